#!/usr/bin/env bash
# Runs the real Kestrum on an X server (under xvfb-run), presses Repair once the scan has ended, then
# closes the window and answers the question about what is left, taking a screenshot at each step.
#
#   screen-session.sh <Kestrum executable> <state file> <screenshot folder> [<program arguments>...]
#
# With program arguments (as the launcher gives them) it only shows the scanned window, then ends it.
# With SESSION_MODE=notice the program shows a notice instead of scanning (no system image, unless
# SESSION_NOTICE names another state line to wait for): the session waits for it, takes a screenshot and
# presses the notice's button, after which the program must end.
# With SESSION_MODE=eventlog the session repairs the Application log's tab: a screenshot while the engine's
# run is under way (its installer started, as the image's StandIns/calls.log tells), Stop Repair, a
# screenshot of the stopped repair, Continue, and a screenshot of the finished one.
# SESSION_SCALE is the DPI factor in percent (100 unless set); the program is given the matching DPI, and
# every click below is a design position scaled by it.
# The program appends "scan-finished N", "repair-finished TOTAL REPAIRED" and "no-system-image" to the
# state file; the session writes the window's screen position to <screenshot folder>/window.txt.
set -euo pipefail
exe=$1 state=$2 shots=$3
shift 3
mkdir -p "$shots"
: > "$state"
scale=${SESSION_SCALE:-100}
export QT_FONT_DPI=$((96 * scale / 100))

wait_for() {   # wait_for <pattern>: until the state file has a line matching it (at most 90 s)
    for _ in $(seq 1 900); do
        grep -q "$1" "$state" && return 0
        kill -0 "$pid" 2>/dev/null || { echo "Kestrum ended early" >&2; return 1; }
        sleep 0.1
    done
    echo "timed out waiting for '$1'" >&2
    return 1
}
wait_exit() {
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then echo "Kestrum did not close" >&2; exit 1; fi
    wait "$pid"
}
shot() { import -window root "$shots/$1.png"; }
wait_dialog() {   # until a second window of the program (its modal dialog) is mapped, then a moment to paint
    for _ in $(seq 1 300); do
        [ "$(xdotool search --onlyvisible --class Kestrum 2>/dev/null | wc -l)" -ge 2 ] && { sleep 0.5; return 0; }
        sleep 0.1
    done
    echo "no dialog appeared" >&2
    return 1
}
s() { echo $(($1 * scale / 100)); }
# Clicks at a point of the main window, given in design coordinates of the window.
click() { xdotool mousemove --sync $((wx + $(s "$1"))) $((wy + $(s "$2"))) click 1; }
hover() { xdotool mousemove --sync $((wx + $(s "$1"))) $((wy + $(s "$2"))); }

"$exe" "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
wid=$(xdotool search --sync --onlyvisible --class Kestrum | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
echo "$wx $wy" > "$shots/window.txt"

if [ "${SESSION_MODE:-}" = notice ]; then
    wait_for "${SESSION_NOTICE:-^no-system-image}"
    wait_dialog
    shot 1-notice
    # The notice's one button: the dialog's right button, 103 x 33 at (447, 141) of the 560 x 190 dialog.
    click $(((1150 - 560) / 2 + 447 + 50)) $(((760 - 190) / 2 + 141 + 16))
    wait_exit
    exit 0
fi

if [ "${SESSION_MODE:-}" = eventlog ]; then
    wait_for '^scan-finished'
    # The Application tab: the second tab of 40 below the title at 91 + 12.
    click $((1 + 5 + 42 + 20)) $((91 + 12 + 1 * 40 + 20))
    wait_for '^tab-selected 1'
    click $((201 + 826 + 50)) $((60 + 43 + 16))
    calls="$TOVREL_SYSTEM_DRIVE/StandIns/calls.log"
    for _ in $(seq 1 600); do [ -s "$calls" ] && break; sleep 0.1; done
    [ -s "$calls" ] || { echo "the engine's run never started its installer" >&2; exit 1; }
    sleep 0.6
    shot 5-eventlog-under-way
    # Stop Repair (at the repair button's place, so the pointer leaves it first: a move to where it already
    # is never ends), then the question's left button (go on and stop).
    hover 600 400
    click $((201 + 826 + 50)) $((60 + 43 + 16))
    wait_dialog
    click $(((1150 - 560) / 2 + 333 + 50)) $(((760 - 190) / 2 + 141 + 16))
    wait_for '^repair-finished 3 0'
    sleep 0.6
    shot 6-eventlog-stopped
    # Continue, at the place of the scan button when problems are shown.
    click $((201 + 707 + 50)) $((60 + 43 + 16))
    wait_for '^repair-finished 3 3'
    sleep 0.6
    shot 7-eventlog-finished
    kill "$pid"
    wait "$pid" || true
    exit 0
fi

sleep 0.5
[ $# -gt 0 ] || shot 1-scanning
wait_for '^scan-finished'
sleep 0.6
shot 2-scanned
if [ $# -gt 0 ]; then
    kill "$pid"
    wait "$pid" || true
    exit 0
fi

# The close button hovered: its picture's hover background fills the button.
hover $((1150 - 40 + 12)) $((12 + 12))
sleep 0.6
shot 2-close-hovered

# The repair button: header at (201, 60), button at (826, 43) in the header, 103 x 33.
click $((201 + 826 + 50)) $((60 + 43 + 16))
wait_for '^repair-finished'
sleep 0.6
shot 3-repaired

# The caption of the system-DLL tab (the fourth tab of 40 below the title at 91 + 12): a press there must
# not start dragging the window, which would swallow the release that selects the tab.
click $((1 + 5 + 42 + 20)) $((91 + 12 + 3 * 40 + 20))
wait_for '^tab-selected 3'
sleep 0.6
shot 3-dll-tab

# The close button, then the question about the problems left; its right button leaves them.
click $((1150 - 40 + 12)) $((12 + 12))
wait_dialog
shot 4-close-question
click $(((1150 - 560) / 2 + 560 - 10 - 50)) $(((760 - 190) / 2 + 141 + 18))
wait_exit
