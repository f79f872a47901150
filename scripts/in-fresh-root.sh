#!/usr/bin/env bash
# Runs a command in a brand-new Debian 12 root, so that a missing set-up step fails as it would on a
# new machine.
#
#   scripts/in-fresh-root.sh [--bind HOST[:INSIDE]]... [--] COMMAND [ARG...]
#
#   scripts/in-fresh-root.sh scripts/test.sh
#   scripts/in-fresh-root.sh --bind /var/cache/ketrel:/var/cache/ketrel sh -c 'scripts/test.sh && ...'
#   scripts/in-fresh-root.sh bash          a shell in the new root, to look around
#
# Each run makes a new root with `debootstrap --variant=minbase bookworm` in a temporary folder
# (TMPDIR, /var/tmp by default), using the host's Debian mirror with bookworm-updates and the
# security suite. The tree this script belongs to is bind-mounted at the same path inside, so build
# folders made in the root stay usable on the host; run it from a clean clone, as CI does: build
# folders already in the tree are used as they are. Each --bind mounts another host folder (made
# when missing) at INSIDE (the same path by default), e.g. a cache that should outlive the root.
#
# COMMAND runs as root with chroot, in the tree's folder, with a clean environment: the standard
# PATH, HOME=/root, LANG=C.UTF-8, and TERM, CI and every KETREL_* variable of the caller. The exit
# status is COMMAND's. Needs root (sudo is used otherwise).
#
# Everything is mounted in a mount and process namespace of its own: whatever ends the run, its
# processes are ended and nothing stays mounted on the host. The root is removed afterwards, but
# after a SIGKILL of this script its folder stays behind. Downloaded packages are kept in
# KETREL_ROOT_CACHE (/var/cache/ketrel-fresh-root by default; empty for none), outside the root.
set -euo pipefail

self=$(realpath "$0")
tree=$(cd "$(dirname "$self")/.." && pwd -P)
args=("$@")

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$self"; }

binds=()
while [ $# -gt 0 ]; do
    case $1 in
        --bind) [ $# -ge 2 ] || { usage >&2; exit 2; }; binds+=("$2"); shift 2 ;;
        --bind=*) binds+=("${1#--bind=}"); shift ;;
        -h | --help) usage; exit 0 ;;
        --) shift; break ;;
        -*) echo "in-fresh-root: unknown option $1" >&2; usage >&2; exit 2 ;;
        *) break ;;
    esac
done
[ $# -gt 0 ] || { usage >&2; exit 2; }

# ---- Inside the namespaces (process 1 of its own process namespace) ----
if [ -n "${_KETREL_FRESH_ROOT:-}" ]; then
    root=$_KETREL_FRESH_ROOT
    inner_cleanup() {
        local status=$?
        trap '' INT TERM HUP
        # Only as process 1 of the new namespace does -1 mean "every process of this run".
        if [ $$ -eq 1 ]; then
            kill -TERM -1 2>/dev/null || true
            for _ in $(seq 50); do
                kill -0 -1 2>/dev/null || break
                sleep 0.1
            done
            kill -KILL -1 2>/dev/null || true
        fi
        # Deepest first; mount paths escape blanks as octal.
        awk -v r="$root/" 'index($5, r) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
            while read -r m; do
                m=$(printf '%b' "$m")
                umount "$m" 2>/dev/null || umount -l "$m" || true
            done
        exit "$status"
    }
    trap inner_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP

    started=$(date +%s)
    echo "in-fresh-root: debootstrap --variant=minbase bookworm $root ($_KETREL_MIRROR)"
    debootstrap --variant=minbase bookworm "$root" "$_KETREL_MIRROR" >"$root.log" 2>&1 &
    if ! wait $!; then
        tail -n 30 "$root.log" >&2
        echo "in-fresh-root: debootstrap failed" >&2
        exit 1
    fi
    rm -f "$root/etc/apt/sources.list"
    cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $_KETREL_MIRROR
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $_KETREL_SECURITY_MIRROR
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
    echo "in-fresh-root: root made in $(($(date +%s) - started)) s"

    # A proc of this process namespace, so that /proc/self and the sanitizers' thread lists are right.
    mount -t proc proc "$root/proc"
    mount --bind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mkdir -p "$root$tree"
    mount --bind "$tree" "$root$tree"
    for b in "${binds[@]}"; do
        host=${b%%:*}
        inside=${b#*:}
        [ "$b" = "$host" ] && inside=$host
        mkdir -p "$host" "$root$inside"
        mount --bind "$host" "$root$inside"
    done

    environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8)
    while IFS= read -r name; do
        environment+=("$name=${!name}")
    done < <(compgen -e | grep -E '^(TERM|CI|KETREL_.*)$' || true)
    echo "in-fresh-root: $*"
    # In the background so that a signal reaches the trap at once; a background command would
    # otherwise ignore Ctrl+C and read from /dev/null.
    chroot "$root" /usr/bin/env -i --default-signal=INT,QUIT -C "$tree" "${environment[@]}" "$@" <&0 &
    status=0
    wait $! || status=$?
    exit "$status"
fi

# ---- On the host ----
if [ "$(id -u)" -ne 0 ]; then
    keep=$(compgen -e | grep -E '^(TERM|CI|KETREL_.*)$' | paste -sd, || true)
    exec sudo ${keep:+--preserve-env="$keep"} -- "$self" "${args[@]}"
fi
if ! command -v debootstrap >/dev/null; then
    echo "in-fresh-root: installing debootstrap"
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

# The host's mirrors (one-line and deb822 lists), else Debian's own.
host_mirror() {
    local suite=$1
    {
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
            awk -v s="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($2 ~ /^\[/) i++;
                if ($(i + 1) == s) print $i }'
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
            awk -v s="$suite" '
                /^[[:space:]]*$/ { if (ok && uri) print uri; uri = ""; ok = 0; next }
                /^URIs:/ { uri = $2 }
                /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == s) ok = 1 }
                END { if (ok && uri) print uri }'
    } | head -n 1
}
mirror=$(host_mirror bookworm)
security=$(host_mirror bookworm-security)
export _KETREL_MIRROR=${mirror:-http://deb.debian.org/debian}
export _KETREL_SECURITY_MIRROR=${security:-http://deb.debian.org/debian-security}

cache=${KETREL_ROOT_CACHE-/var/cache/ketrel-fresh-root}
root=$(mktemp -d "${TMPDIR:-/var/tmp}/ketrel-root.XXXXXX")
chmod 755 "$root"
launcher=""

# Packages are linked (copied across file systems) from the cache into the root before debootstrap,
# which uses those whose checksum matches, and the root's new ones back afterwards.
link_debs() {
    local from=$1 to=$2 f
    for f in "$from"/*.deb; do
        [ -e "$f" ] && [ ! -e "$to/${f##*/}" ] || continue
        ln "$f" "$to/" 2>/dev/null || { cp "$f" "$to/.${f##*/}.part" && mv "$to/.${f##*/}.part" "$to/${f##*/}"; } || true
    done
}

outer_cleanup() {
    local status=$?
    trap '' INT TERM HUP
    if [ -n "$launcher" ] && kill -0 "$launcher" 2>/dev/null; then
        # Process 1 of the namespace ends the rest and unmounts; it is the launcher's only child.
        kill -TERM $(pgrep -P "$launcher" 2>/dev/null || cat "/proc/$launcher/task/$launcher/children" 2>/dev/null) 2>/dev/null || true
        for _ in $(seq 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
        # The launcher's death takes the namespace's process 1 with it (--kill-child).
        kill -KILL "$launcher" 2>/dev/null || true
        wait "$launcher" 2>/dev/null || true
    fi
    [ -n "$cache" ] && [ -d "$root/var/cache/apt/archives" ] && link_debs "$root/var/cache/apt/archives" "$cache"
    # The mounts were never visible here; should one be, leave the folder rather than delete through it.
    if awk -v r="$root/" 'index($5 "/", r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        echo "in-fresh-root: something is still mounted under $root; not removed" >&2
    else
        rm -rf --one-file-system "$root" "$root.log"
    fi
    exit "$status"
}
trap outer_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ -n "$cache" ]; then
    mkdir -p "$cache" "$root/var/cache/apt/archives/partial"
    link_debs "$cache" "$root/var/cache/apt/archives"
fi

_KETREL_FRESH_ROOT=$root env --default-signal=INT,QUIT \
    unshare --mount --pid --fork --kill-child --propagation private -- bash "$self" "${args[@]}" <&0 &
launcher=$!
wait "$launcher"
