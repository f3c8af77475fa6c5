#!/usr/bin/env bash
# Runs the real Kestrum on an X server of its own: opens the Hand tab, searches for a name by typing
# it, opens a hit's details, then repairs that hit, taking a screenshot at each step.
#
#   search-screen-session.sh <Kestrum executable> <state file> <screenshot folder> <name to search>
#
# The program appends "search-finished N", "details-shown", "repair-dialog-shown" and
# "search-repair-finished R" to the state file.
set -euo pipefail
exe=$1 state=$2 shots=$3 name=$4
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"
: > "$state"

wait_for() { wait_state "$state" "$1"; }
# Clicks at a point of the main window, given in window coordinates.
click() { move_pointer $((wx + $1)) $((wy + $2)) click 1; }
only_main_window() { [ "$(visible_windows --class Kestrum | wc -l)" -le 1 ]; }
# pixels <png> <x> <y> <width> <height> <condition>: count_pixels over a rectangle in window coordinates.
pixels() { count_pixels "$1" $((wx + $2)) $((wy + $3)) "$4" "$5" "$6"; }

# What the screenshots must show (as SearchScreenTest.cpp judges them). The window's own colour:
back='r == 241 && g == 244 && b == 253'
white='r == 255 && g == 255 && b == 255'
# The Hand panel: its empty search list, the window's colour where the rows will be.
hand_panel() { [ "$(pixels "$1" $((216 + 20)) $((255 + 84)) 400 30 "$back")" -gt $((400 * 30 * 9 / 10)) ]; }
# Two white rows of 40 pixels in the search list, the window's own colour below them.
two_hits() {
    [ "$(pixels "$1" $((216 + 20)) $((255 + 2)) 400 76 "$white")" -gt $((400 * 76 * 8 / 10)) ] && hand_panel "$1"
}
# A dialog in the middle, white, over the dimmed window (the window's colour gone beside and below it).
dimmed() { [ "$(pixels "$1" 100 700 60 40 "$back")" -eq 0 ] && [ "$(pixels "$1" 1000 650 60 40 "$back")" -eq 0 ]; }
details() { [ "$(pixels "$1" $((235 + 300)) $((170 + 300)) 60 60 "$white")" -gt 3000 ] && dimmed "$1"; }
undimmed() { [ "$(pixels "$1" 1000 650 60 40 "$back")" -gt $((60 * 40 * 9 / 10)) ]; }
# The repaired row's success text, in green where its repair link was.
repaired() { [ "$(pixels "$1" $((216 + 700 + 20)) $((255 + 10)) 150 20 'r == 5 && g == 130 && b == 5')" -gt 10 ]; }

start_program "$exe"
trap 'kill "$pid" 2>/dev/null || true' EXIT
wait_window --class Kestrum
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
echo "window $wx $wy" >> "$state"
wait_for '^scan-finished'

# The Hand tab: the seventh tab of 40 below the title at 91 + 12.
click $((1 + 5 + 42 + 20)) $((91 + 12 + 6 * 40 + 20))
wait_for '^tab-selected 6'
shot_when 5-hand-tab "the Hand panel" hand_panel
# The search box of the Hand panel (at 201, 60): a click empties its hint; Enter searches.
click $((201 + 30 + 100)) $((60 + 92 + 16))
xdotool type --delay 20 "$name"
xdotool key Return
wait_for '^search-finished'
shot_when 6-search-hits "two hits in the search list" two_hits

# The first row of the search list (at 216, 255): its details link, then the dialog's close button.
click $((216 + 610 + 8)) $((255 + 20))
wait_for '^details-shown'
shot_when 7-details "the details dialog" details
click $(((1150 - 680) / 2 + 680 - 12 - 12)) $(((760 - 420) / 2 + 6 + 12))
wait_until "the details dialog to close" only_main_window
shot_when 7-details-closed "the window without the details dialog" undimmed

# Its repair link: the dialog shows until a second after the engine's answer (the file server of the test
# is slow enough for the session to see it).
click $((216 + 700 + 8)) $((255 + 20))
wait_for '^repair-dialog-shown'
shot_while_up 8-repair-dialog "the repair dialog" "$state" '^repair-dialog-shown' '^search-repair-finished' dimmed
wait_for '^search-repair-finished'
shot_when 9-repaired "the repaired row" repaired
end_program
