#!/usr/bin/env bash
# Runs the real launcher on an X server of its own with its temporary folder in <temp>: waits for its
# window, notes the launcher's work folders in <temp> while it is open, closes it with its own close
# button and notes how it ended. Facts go to <log>, one "name=value" a line (followed by the end of the
# launcher's output when it ended without a window); the launcher's output goes beside <log>.
#
#   close-session.sh <VelandraMain executable> <temp> <log> [arguments...]
set -euo pipefail
exe=$1 temp=$2 log=$3
shift 3
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
: > "$log"
visible() { visible_windows --class VelandraMain | head -n 1; }
workFolders() { find "$temp" -mindepth 1 -maxdepth 1 -name 'qz_*' | wc -l; }
shown_or_ended() { [ -n "$(visible)" ] || program_ended; }

program_log="${log%.*}-program-output.log"
TMPDIR=$temp start_program "$exe" "$@"
trap 'kill "$pid" 2>/dev/null || true' EXIT
wait_until "the launcher's window or its end" shown_or_ended
wid=$(visible)
if [ -z "$wid" ]; then
    echo "window=none" >> "$log"
    rc=0
    wait "$pid" || rc=$?
    echo "exit=$rc" >> "$log"
    # Why it ended, for the test that finds no window.
    show_output 2>> "$log"
    exit 0
fi
echo "window=shown" >> "$log"
echo "work-folders-while-open=$(workFolders)" >> "$log"
# The close button: 24 x 24 at 33 from the window's right edge, 7 from its top.
eval "$(xdotool getwindowgeometry --shell "$wid")"
move_pointer $((X + WIDTH - 33 + 12)) $((Y + 7 + 12)) click 1
if ! wait_until "the launcher to end" program_ended 2>/dev/null; then
    echo "exit=still-running" >> "$log"
    exit 0
fi
rc=0
wait "$pid" || rc=$?
trap - EXIT
echo "exit=$rc" >> "$log"
echo "work-folders-after-close=$(workFolders)" >> "$log"
