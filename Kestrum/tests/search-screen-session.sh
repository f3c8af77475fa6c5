#!/usr/bin/env bash
# Runs the real Kestrum on an X server (under xvfb-run): opens the Hand tab, searches for a name by typing
# it, opens a hit's details, then repairs that hit, taking a screenshot at each step.
#
#   search-screen-session.sh <Kestrum executable> <state file> <screenshot folder> <name to search>
#
# The program appends "search-finished N", "details-shown", "repair-dialog-shown" and
# "search-repair-finished R" to the state file.
set -euo pipefail
exe=$1 state=$2 shots=$3 name=$4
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

"$exe" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
wid=$(xdotool search --sync --onlyvisible --class Kestrum | head -n 1)
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
echo "window $wx $wy" >> "$state"
wait_for '^scan-finished'

# The Hand tab: the seventh tab of 40 below the title at 91 + 12.
click $((1 + 5 + 42 + 20)) $((91 + 12 + 6 * 40 + 20))
wait_for '^tab-selected 6'
sleep 0.3
shot 5-hand-tab
# The search box of the Hand panel (at 201, 60): a click empties its hint; Enter searches.
click $((201 + 30 + 100)) $((60 + 92 + 16))
xdotool type --delay 20 "$name"
xdotool key Return
wait_for '^search-finished'
sleep 0.3
shot 6-search-hits

# The first row of the search list (at 216, 255): its details link, then the dialog's close button.
click $((216 + 610 + 8)) $((255 + 20))
wait_for '^details-shown'
sleep 0.5
shot 7-details
click $(((1150 - 680) / 2 + 680 - 12 - 12)) $(((760 - 420) / 2 + 6 + 12))
sleep 0.3

# Its repair link: the dialog shows until a second after the engine's answer.
click $((216 + 700 + 8)) $((255 + 20))
wait_for '^repair-dialog-shown'
sleep 0.4
shot 8-repair-dialog
wait_for '^search-repair-finished'
sleep 0.3
shot 9-repaired
kill "$pid"
wait "$pid" || true
