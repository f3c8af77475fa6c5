#!/usr/bin/env bash
# Runs the real Kestrum on an X server of its own, asks one of its questions about a scan or a repair and
# leaves it unanswered while that work ends: the question must go by itself, with answer 0.
#
#   question-session.sh <Kestrum executable> <state file> <screenshot folder>
#
# SESSION_MODE says which question:
#   stop-scan      Stop Scan while the System log is read; the scan then runs to its end.
#   close-scan     the close button while the System log is read; the window stays once the scan has ended,
#                  and a second close asks about the problems left, whose right button leaves them.
#   stop-repair    the Application tab's repair, Stop Repair while the engine's run installs a runtime, then
#                  the run let go (SESSION_INSTALLER_HOLD removed) to its end.
#   close-pending  close during the scan and stop it, repair everything at the question that follows, then
#                  the close button during that repair, the run let go: once the repair has ended the window
#                  asks about the problems left, alone, and its right button leaves them.
# Every screenshot is taken once the screen shows what it is for (see screen-waits.sh). SESSION_SCALE is the
# DPI factor in percent (100 unless set). The program appends "question-shown KIND" and "question-closed KIND
# ANSWER" for every question, beside its other state lines.
# A repair is held where a click must find it running (SESSION_INSTALLER_HOLD); a scan cannot be: where no
# state line shows a click meant for it handled before the scan's end, the session ends with too_late_status
# and the test runs the case again. A click handled in time with another outcome than the one wanted (another
# question, another answer), or a question up in time that the screenshots never showed as asked, fails the
# session at once.
set -euo pipefail
exe=$1 state=$2 shots=$3
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"
: > "$state"
scale=${SESSION_SCALE:-100}
export QT_FONT_DPI=$((96 * scale / 100))
mode=${SESSION_MODE:?}

wait_for() { wait_state "$state" "$1"; }
s() { echo $(($1 * scale / 100)); }
sx() { echo $((wx + $(s "$1"))); }
sy() { echo $((wy + $(s "$1"))); }
# Clicks at a point of the main window, given in design coordinates of the window.
click() { move_pointer "$(sx "$1")" "$(sy "$2")" click 1; }
hover() { move_pointer "$(sx "$1")" "$(sy "$2")"; }
share_of() { share_above "$1" "$(sx "$2")" "$(sy "$3")" "$(s "$4")" "$(s "$5")" "$6" "$7"; }
at() { pixel_is "$1" "$(sx "$2")" "$(sy "$3")" "$4"; }

accent='near(47, 124, 246, 40)'
header_back='near(241, 244, 253, 12)'
# The progress track near its right end, and the scanned header (the track gone, the finished picture).
track_x=$((201 + 130 + 560 - 8)) track_y=$((60 + 94 + 4))
scanned_header() { at "$1" $track_x $track_y "$header_back" && share_of "$1" $((201 + 30 + 8)) $((60 + 20 + 8)) 64 64 "$accent" 20; }
# The System log's reading, the scan's third category: the track filled past 46 %.
system_read() { at "$1" $((201 + 130 + 260)) $track_y 'near(30, 127, 255, 40)'; }
# Stop Scan and Stop Repair stand where the repair button is; the close button at the top right.
button_x=$((201 + 826 + 50)) button_y=$((60 + 43 + 16))
close_x=$((1150 - 40 + 12)) close_y=$((12 + 12))
# The 560 x 190 question in the middle of the window; its left and right buttons.
dialog_x=$(((1150 - 560) / 2)) dialog_y=$(((760 - 190) / 2))
left_x=$((dialog_x + 333 + 50)) right_x=$((dialog_x + 560 - 10 - 50)) buttons_y=$((dialog_y + 141 + 16))
# A question whether to stop (its right button the primary one) or whether to repair what is left (its left).
asks_to_stop() { at "$1" $((dialog_x + 447 + 8)) $buttons_y "$accent" && ! at "$1" $((dialog_x + 333 + 8)) $buttons_y "$accent"; }
asks_to_repair() { at "$1" $((dialog_x + 333 + 8)) $buttons_y "$accent" && ! at "$1" $((dialog_x + 447 + 8)) $buttons_y "$accent"; }

# The program's visible windows of the question's size, one id a line.
question_windows() {
    local w
    for w in $(visible_windows --class Kestrum); do
        (
            eval "$(xdotool getwindowgeometry --shell "$w")"
            [ "$WIDTH" -eq "$(s 560)" ] && [ "$HEIGHT" -eq "$(s 190)" ] && echo "$w"
        ) || true
    done
}
questions_shown() { [ "$(question_windows | wc -l)" -eq "$1" ]; }
wait_question() { wait_until "a question on screen" questions_shown 1; }
wait_no_question() { wait_until "the question to go" questions_shown 0; }
asked_after_the_repair() { sed -n '/^repair-finished/,$p' "$state" | grep -q '^question-shown 4'; }
# How many questions were on screen at once at most, by the state lines so far.
most_at_once() {
    awk '/^question-shown/ { if (++n > most) most = n } /^question-closed/ { --n } END { print most + 0 }' "$state"
}

start_program "$exe"
trap 'kill "$pid" 2>/dev/null || true' EXIT
wait_window --class Kestrum
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
echo "$wx $wy" > "$shots/window.txt"

case "$mode" in
stop-scan | close-scan)
    shot_while 1-scanning "the System log being read" "$state" '^scan-finished' system_read
    if [ "$mode" = stop-scan ]; then click $button_x $button_y; else click $close_x $close_y; fi
    landed_in_time "$state" '^question-shown 2' '^scan-finished' '^question-shown '
    shot_while_up 2-question "the question whether to stop" "$state" '^question-shown 2' '^question-closed 2' asks_to_stop
    # Left alone: the scan runs to its end, and its question goes with it.
    wait_for '^scan-finished'
    wait_no_question
    shot_when 3-scanned "the scanned header" scanned_header
    if [ "$mode" = stop-scan ]; then
        end_program
        exit 0
    fi
    # The window stayed; closing it now asks about the problems left, and its right button leaves them.
    hover 600 400
    click $close_x $close_y
    wait_question
    shot_when 4-close-question "the question about the problems left" asks_to_repair
    click $right_x $buttons_y
    wait_exit
    ;;
stop-repair)
    wait_for '^scan-finished'
    # The Application tab: the second tab of 40 below the title at 91 + 12.
    click $((1 + 5 + 42 + 20)) $((91 + 12 + 1 * 40 + 20))
    wait_for '^tab-selected 1'
    click $button_x $button_y
    wait_until "the engine's run to start its installer" test -s "$TOVREL_SYSTEM_DRIVE/StandIns/calls.log"
    # Stop Repair, at the repair button's place (the pointer leaves it first: a move to where it already is
    # never ends).
    hover 600 400
    click $button_x $button_y
    wait_question
    shot_when 1-question "the question whether to stop" asks_to_stop
    rm -f "$SESSION_INSTALLER_HOLD"
    wait_for '^repair-finished'
    wait_no_question
    shot_when 2-repaired "the repaired header" scanned_header
    end_program
    ;;
close-pending)
    shot_while 1-scanning "the System log being read" "$state" '^scan-finished' system_read
    # Close, and stop the scan: the window closes once the scan has ended, after the question about the
    # problems left, whose left button repairs them all and keeps the window.
    click $close_x $close_y
    landed_in_time "$state" '^question-shown 2' '^scan-finished' '^question-shown '
    shot_while_up 2-question "the question whether to stop" "$state" '^question-shown 2' '^question-closed 2' asks_to_stop
    click $left_x $buttons_y
    # The stop counts only when it was handled before the scan's end: the close is pending then.
    landed_in_time "$state" '^question-closed 2 1' '^scan-finished' '^question-closed 2 '
    # Off the button: the next question's button would show the pointer's hover.
    hover 600 700
    wait_for '^scan-finished'
    wait_for '^question-shown 4'
    wait_question
    shot_when 3-problems-left "the question about the problems left" asks_to_repair
    click $left_x $buttons_y
    wait_until "the engine's run to start its installer" test -s "$TOVREL_SYSTEM_DRIVE/StandIns/calls.log"
    # Close during the repair, and leave the question open while the run goes to its end.
    hover 600 400
    click $close_x $close_y
    wait_question
    shot_when 4-repair-question "the question whether to stop" asks_to_stop
    rm -f "$SESSION_INSTALLER_HOLD"
    wait_for '^repair-finished'
    # The close that was pending comes again: the question about the problems left, alone.
    wait_until "the question about the problems left" asked_after_the_repair
    wait_question
    shot_when 5-problems-left "the question about the problems left" asks_to_repair
    [ "$(most_at_once)" -eq 1 ] || { echo "two questions were on screen at once" >&2; exit 1; }
    click $right_x $buttons_y
    wait_exit
    ;;
*)
    echo "unknown SESSION_MODE '$mode'" >&2
    exit 2
    ;;
esac
