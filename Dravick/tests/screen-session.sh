#!/usr/bin/env bash
# Runs the real Dravick on an X server of its own: shows the drive's state, asks to switch TRIM and
# refuses, starts a disk check and closes the window, taking a screenshot at each step.
#
#   screen-session.sh <Dravick executable> <screenshot folder> <DPI factor> <language file>
#
# Writes the window's geometry ("X Y WIDTH HEIGHT") to <screenshot folder>/window.txt.
set -euo pipefail
exe=$1 shots=$2 factor=$3 lang=$4
source "$(dirname "$0")/session-common.sh"

start_dravick
shot_when 1-window "the window with the drive's state" window_painted

# The TRIM button (400, 105, 100 x 32), then the question's Cancel button: the 400 x 190 question is
# centred on the window, its Cancel button at (89, 142, 103 x 32), its OK button at (211, 142).
click 450 121
wait_dialog
shot_when 2-question "the TRIM question" message_painted 230
click $(((526 - 400) / 2 + 89 + 51)) $(((350 - 190) / 2 + 142 + 16))
wait_until "the question to close" only_main_window
shot_when 3-refused "the window no longer dimmed" window_undimmed

# The disk check (the button centred at the bottom): its output comes in a console window of its own.
click 263 320
: > "$shots/console.txt"
console_shown() {
  local cid
  cid=$(visible_windows --name 'chkdsk' | head -n 1)
  [ -n "$cid" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$cid")"
  echo "$X $Y $WIDTH $HEIGHT" > "$shots/console.txt"
}
wait_until "the disk check's console window" console_shown
# The stand-in chkdsk notes its call before it writes its lines: once they show in the console, the call
# the test reads is written, and the X server (with the console on it) may end with this session.
console_has_text() { [ "$(count_pixels "$1" "$X" "$Y" "$WIDTH" "$HEIGHT" 'light < 80')" -gt 200 ]; }
shot_when 4-console "the disk check's lines in its console window" console_has_text
# Then the close button at the top right.
close_dravick
