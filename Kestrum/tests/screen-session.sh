#!/usr/bin/env bash
# Runs the real Kestrum on an X server (under xvfb-run), presses Repair once the scan has ended, then
# closes the window and answers the question about what is left, taking a screenshot at each step.
#
#   screen-session.sh <Kestrum executable> <state file> <screenshot folder> [<program arguments>...]
#
# With program arguments (as the launcher gives them) it only shows the scanned window, then ends it.
# The program appends "scan-finished N" and "repair-finished TOTAL REPAIRED" to the state file.
set -euo pipefail
exe=$1 state=$2 shots=$3
shift 3
mkdir -p "$shots"
: > "$state"

wait_for() {   # wait_for <pattern>: until the state file has a line matching it (at most 90 s)
    for _ in $(seq 1 900); do
        grep -q "$1" "$state" && return 0
        kill -0 "$pid" 2>/dev/null || { echo "Kestrum ended early" >&2; return 1; }
        sleep 0.1
    done
    echo "timed out waiting for '$1'" >&2
    return 1
}
shot() { import -window root "$shots/$1.png"; }
# Clicks at a point of the main window, given in window coordinates.
click() { xdotool mousemove --sync $((wx + $1)) $((wy + $2)) click 1; }

"$exe" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
wid=$(xdotool search --sync --onlyvisible --class Kestrum | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
sleep 1
[ $# -gt 0 ] || shot 1-scanning
wait_for '^scan-finished'
sleep 0.3
shot 2-scanned
if [ $# -gt 0 ]; then
    kill "$pid"
    wait "$pid" || true
    exit 0
fi

# The repair button: header at (201, 60), button at (826, 43) in the header, 103 x 33.
click $((201 + 826 + 50)) $((60 + 43 + 16))
wait_for '^repair-finished'
sleep 0.3
shot 3-repaired

# The caption of the system-DLL tab (the fourth tab of 40 below the title at 91 + 12): a press there must
# not start dragging the window, which would swallow the release that selects the tab.
click $((1 + 5 + 42 + 20)) $((91 + 12 + 3 * 40 + 20))
wait_for '^tab-selected 3'
sleep 0.3
shot 3-dll-tab

# The close button, then the question about the problems left; its right button leaves them.
click $((1150 - 40 + 12)) $((12 + 12))
sleep 1
shot 4-close-question
click $(((1150 - 560) / 2 + 560 - 10 - 50)) $(((760 - 190) / 2 + 141 + 18))
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then echo "Kestrum did not close" >&2; exit 1; fi
wait "$pid"
