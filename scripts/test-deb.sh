#!/usr/bin/env bash
# Installs the Debian package into this system the way a user does and works a first session with
# it; meant for a brand-new Debian 12 root, as CI runs it:
#
#   scripts/in-fresh-root.sh scripts/test-deb.sh build-deb/ketrel_<version>_amd64.deb
#
# With nothing but the package: `apt-get install ./ketrel_*.deb`, which must pull the Qt runtime
# and none of the build or test tools; then, with the test tools installed, desktop-file-validate,
# --version, `ketrel-cli --port SIM codes` from /, the window started as its desktop entry says
# (Exec in Path) under Xvfb: connected to "SIM", the trouble codes read, a few seconds of
# streaming, screenshots into build-deb/; and `apt-get remove --purge ketrel`, which must leave no
# file of the package. Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=$(realpath "${1:?usage: scripts/test-deb.sh PACKAGE.deb}")
shots=$(dirname "$deb")
work=$(mktemp -d)
program_pid=""
. scripts/xvfb.sh
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "test-deb: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q)

echo "== apt-get install ./${deb##*/}"
dpkg-query -W -f='${Package}\n' | sort >"$work/before"
"${apt[@]}" update
(cd "$(dirname "$deb")" && "${apt[@]}" install "./${deb##*/}")
dpkg-query -W -f='${Package}\n' | sort >"$work/after"
comm -13 "$work/before" "$work/after" >"$work/pulled"
echo "pulled $(wc -l <"$work/pulled") packages, $(grep -c '^libqt6' "$work/pulled" || true) of them Qt's"
grep -q '^libqt6widgets6$' "$work/pulled" || fail "Qt's widget library was not pulled"
if grep -E -- '-dev$|-dev-tools$|^(cmake|ninja-build|gcc|g\+\+|clang|build-essential|googletest|xvfb|xdotool)' \
    "$work/pulled"; then
    fail "the package pulled build or test tools (above)"
fi
dpkg -L ketrel | grep -vx '/\.' | sort >"$work/files"

echo "== the programs"
ketrel --version
ketrel-cli --version
ketrel-dli --version
ketrel-ecu-sim --help >/dev/null 2>&1 || [ $? -eq 2 ] || fail "ketrel-ecu-sim does not start"
(cd / && ketrel-cli --port SIM codes >"$work/codes" 2>"$work/codes-err") || fail "ketrel-cli --port SIM codes: $(cat "$work/codes-err")"
cat "$work/codes" "$work/codes-err"
[ "$(grep -c '^P[0-9]' "$work/codes")" -eq 6 ] || fail "ketrel-cli did not list six codes"
grep -q '/usr/share/ketrel' "$work/codes-err" || fail "ketrel-cli did not say it read /usr/share/ketrel"
grep -q '^P0102 :  [^ ]' "$work/codes" || fail "the codes came without their texts from errors.txt"

echo "== the window, as the desktop entry starts it"
"${apt[@]}" install --no-install-recommends desktop-file-utils xvfb xauth xdotool x11-utils imagemagick >/dev/null
entry=/usr/share/applications/ketrel.desktop
desktop-file-validate "$entry"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
path=$(sed -n 's/^Path=//p' "$entry")
[ -f "$path/tarvo.dli" ] && [ -f "$path/errors.txt" ] || fail "Path=$path does not hold the two data files"
[ -f /usr/share/icons/hicolor/48x48/apps/ketrel.png ] && [ -f /usr/share/icons/hicolor/scalable/apps/ketrel.svg ] ||
    fail "no icon in the hicolor theme"
start_xvfb_if_needed
(cd "$path" && exec $exec_line) >"$work/window.log" 2>&1 &
program_pid=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -1) && [ -n "$window" ] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/window.log"; fail "ketrel ended before its window showed"; }
    sleep 0.1
done
[ -n "$window" ] || fail "no window"
sleep 1
# Places in the window (no window manager, so the window's own coordinates): the toolbar's gear,
# connect, disconnect and start, "Считать ошибки", the green lamp, the code list.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }
lamp_is_green() {
    import -window "$window" "$work/now.png"
    convert "$work/now.png" -crop 1x1+791+14 -format '%[fx:p.g > 0.7 && p.r < 0.5 ? 1 : 0]' info:
}
click 24 14
sleep 1
xdotool key ctrl+a type SIM
xdotool key Return
sleep 0.5
click 66 14
for _ in $(seq 30); do [ "$(lamp_is_green)" = 1 ] && break; sleep 0.2; done
[ "$(lamp_is_green)" = 1 ] || fail "the port lamp is not lit after connecting to SIM"
sleep 2
click 86 73
sleep 2
import -window "$window" "$shots/ketrel-installed-codes.png"
# The list holds text: far from all white.
busy=$(convert "$shots/ketrel-installed-codes.png" -crop 330x160+12+100 -format '%[fx:standard_deviation > 0.2 ? 1 : 0]' info:)
[ "$busy" = 1 ] || fail "the code list is empty (build-deb/ketrel-installed-codes.png)"
click 221 14
sleep 4
import -window "$window" "$shots/ketrel-installed.png"
sleep 1
import -window "$window" "$work/later.png"
# Streaming: the value table changes from one second to the next.
changed=$(compare -metric AE -crop 490x420+306+52 "$shots/ketrel-installed.png" "$work/later.png" null: 2>&1 || true)
[ "${changed%% *}" != 0 ] || fail "the value table does not move while streaming"
click 255 14
sleep 0.5
click 108 14
sleep 1
kill -0 "$program_pid" 2>/dev/null || fail "ketrel ended during the session"
kill "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""
echo "screenshots: $shots/ketrel-installed-codes.png, $shots/ketrel-installed.png"

echo "== apt-get remove --purge ketrel"
"${apt[@]}" remove --purge ketrel
left=0
while read -r f; do
    # Folders shared with other packages (/usr, /usr/share/man/man1 …) stay.
    if [ -d "$f" ] && [ ! -L "$f" ]; then
        dpkg -S "$f" >/dev/null 2>&1 || [ -z "$(ls -A "$f")" ] || { echo "left: $f/"; left=1; }
    elif [ -e "$f" ] || [ -L "$f" ]; then
        echo "left: $f"
        left=1
    fi
done <"$work/files"
[ -e /usr/share/ketrel ] && { echo "left: /usr/share/ketrel"; left=1; }
[ $left -eq 0 ] || fail "the purge left files of the package (above)"
echo "== the package installed, worked and was removed without a trace"
