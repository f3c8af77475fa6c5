#!/usr/bin/env bash
# Runs the real launcher on an X server (under xvfb-run) with its temporary folder in <temp>: waits for its
# window, notes the launcher's work folders in <temp> while it is open, closes it with its own close
# button and notes how it ended. Facts go to <log>, one "name=value" a line.
#
#   close-session.sh <VelandraMain executable> <temp> <log> [arguments...]
set -euo pipefail
exe=$1 temp=$2 log=$3
shift 3
: > "$log"
visible() { { xdotool search --onlyvisible --class VelandraMain 2>/dev/null || true; } | head -n 1; }
workFolders() { find "$temp" -mindepth 1 -maxdepth 1 -name 'qz_*' | wc -l; }

TMPDIR=$temp "$exe" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do
    [ -n "$(visible)" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
wid=$(visible)
if [ -z "$wid" ]; then
    echo "window=none" >> "$log"
    rc=0
    wait "$pid" || rc=$?
    echo "exit=$rc" >> "$log"
    exit 0
fi
echo "window=shown" >> "$log"
echo "work-folders-while-open=$(workFolders)" >> "$log"
sleep 0.5
# The close button: 24 x 24 at 33 from the window's right edge, 7 from its top.
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --sync $((X + WIDTH - 33 + 12)) $((Y + 7 + 12)) click 1
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
    echo "exit=still-running" >> "$log"
    exit 0
fi
rc=0
wait "$pid" || rc=$?
trap - EXIT
echo "exit=$rc" >> "$log"
echo "work-folders-after-close=$(workFolders)" >> "$log"
