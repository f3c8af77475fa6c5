#!/usr/bin/env bash
# Runs the real Dravick on an X server of its own on a PC whose disk check cannot be started: clicks
# Check Disk, takes a screenshot of the message that says so, answers it and closes the window.
#
#   failed-check-session.sh <Dravick executable> <screenshot folder> <DPI factor> <language file>
#
# Writes the window's geometry ("X Y WIDTH HEIGHT") to window.txt, the message's to dialog.txt.
set -euo pipefail
exe=$1 shots=$2 factor=$3 lang=$4
source "$(dirname "$0")/session-common.sh"

start_dravick
# The disk-check button once the window is painted.
button_shown() { pixel_is "$1" "$(sx 213)" "$(sy 320)" "$accent"; }
shot_when 0-window "the disk-check button" button_shown

# The disk check (the button centred at the bottom); the message is a second window.
click 263 320
wait_dialog
# Its one OK button, centred, and dark letters in its text.
failure_shown() {
  message_painted "$1" 200 &&
    [ "$(count_pixels "$1" "$((dx + $(s 20)))" "$((dy + $(s 52)))" $(($(s 380) - $(s 20))) $(($(s 114) - $(s 52))) 'light < 100')" -gt "$(s 100)" ]
}
shot_when 1-failed "the message that the check cannot start" failure_shown
move_pointer $((dx + dw / 2)) $((dy + $(s 158))) click 1
wait_until "the message to close" only_main_window
shot_when 2-answered "the window no longer dimmed" window_undimmed

close_dravick
