# Sourced by the scripts that need an X server: starts Xvfb on a free display when there is none,
# leaving its process id in xvfb_pid (empty when a display was already there) for the caller to end.
xvfb_pid=""
start_xvfb_if_needed() {
    if [ -z "${DISPLAY:-}" ]; then
        for n in $(seq 90 140); do
            [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
            # A server in another root (a chroot) leaves no file here, only its abstract socket.
            grep -q "@/tmp/.X11-unix/X$n\$" /proc/net/unix 2>/dev/null && continue
            Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb_pid=$!
            export DISPLAY=":$n"
            break
        done
        for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    fi
    export QT_QPA_PLATFORM=xcb
}
