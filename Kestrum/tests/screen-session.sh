#!/usr/bin/env bash
# Runs the real Kestrum on an X server of its own, presses Repair once the scan has ended, then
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
# screenshot of the stopped repair, Continue, and a screenshot of the finished one. SESSION_INSTALLER_HOLD
# names the file that keeps the stand-in installers working; the session removes it before Continue.
# With SESSION_MODE=unfinished the session stops the scan once the progress shows the System log being read
# (at the scan's order, past 46 % of the track), then photographs the All tab, the System tab, the System tab
# after its repair, and the Application tab.
# Every screenshot is taken once the screen shows what it is for (see screen-waits.sh). Where a screenshot or
# a click must find the scan still under way and the state lines show the scan ended first, the session ends
# with too_late_status (screen-waits.sh) and the test runs the case again; a click they show handled in time
# with another outcome fails the session at once.
# SESSION_SCALE is the DPI factor in percent (100 unless set); the program is given the matching DPI, and
# every click below is a design position scaled by it.
# The program appends "scan-finished N", "repair-finished TOTAL REPAIRED" and "no-system-image" to the
# state file; the session writes the window's screen position to <screenshot folder>/window.txt.
set -euo pipefail
exe=$1 state=$2 shots=$3
shift 3
source "$(dirname "$0")/../../tools/testsupport/screen-waits.sh"
mkdir -p "$shots"
: > "$state"
scale=${SESSION_SCALE:-100}
export QT_FONT_DPI=$((96 * scale / 100))

wait_for() { wait_state "$state" "$1"; }
# Until a second window of the program (its modal dialog) is shown.
wait_dialog() { wait_windows 2 --class Kestrum; }
s() { echo $(($1 * scale / 100)); }
# A design position of the main window on the screen.
sx() { echo $((wx + $(s "$1"))); }
sy() { echo $((wy + $(s "$1"))); }
# Clicks at a point of the main window, given in design coordinates of the window.
click() { move_pointer "$(sx "$1")" "$(sy "$2")" click 1; }
hover() { move_pointer "$(sx "$1")" "$(sy "$2")"; }
# pixels <png> <x> <y> <width> <height> <condition>: count_pixels over a design rectangle of the window.
pixels() { count_pixels "$1" "$(sx "$2")" "$(sy "$3")" "$(s "$4")" "$(s "$5")" "$6"; }
# share_of <png> <x> <y> <width> <height> <condition> <percent>: share_above over a design rectangle.
share_of() { share_above "$1" "$(sx "$2")" "$(sy "$3")" "$(s "$4")" "$(s "$5")" "$6" "$7"; }
at() { pixel_is "$1" "$(sx "$2")" "$(sy "$3")" "$4"; }

# What the screenshots must show (the colours of the window's own drawing, as ScreenTest.cpp judges them).
accent='near(47, 124, 246, 40)'
header_back='near(241, 244, 253, 12)'
# The header's progress track near its right end (never filled there before 100 %): empty or filling.
track_x=$((201 + 130 + 560 - 8)) track_y=$((60 + 94 + 4))
track_shown() { at "$1" $track_x $track_y 'near(223, 214, 211, 12) || near(30, 127, 255, 40)'; }
# The track gone and the finished picture at the header's left.
scanned_header() { at "$1" $track_x $track_y "$header_back" && share_of "$1" $((201 + 30 + 8)) $((60 + 20 + 8)) 64 64 "$accent" 20; }
# The close button's red hover background.
close_hovered() { share_of "$1" $((1150 - 40)) 12 24 24 'near(232, 74, 74, 60)' 50; }
# The 560 x 190 question in the middle of the window, and the window dimmed around it (darker than on the
# screenshot named by the second argument).
dialog_x=$(((1150 - 560) / 2)) dialog_y=$(((760 - 190) / 2))
light_at() { lightness "$1" "$(sx "$2")" "$(sy "$3")"; }
question_over_dimmed() {
    at "$1" $((dialog_x + 280)) $((dialog_y + 20)) 'near(255, 255, 255, 6)' &&
        [ $(($(light_at "$1" 600 700) + 40)) -lt "$(light_at "$2" 600 700)" ]
}
# The notice: its icon, its one (primary) button at the right and nothing where the left one would be.
notice_shown() {
    share_of "$1" $((dialog_x + 24)) $((dialog_y + 48)) 48 48 "$accent" 40 &&
        at "$1" $((dialog_x + 447 + 8)) $((dialog_y + 141 + 16)) "$accent" &&
        share_of "$1" $((dialog_x + 333)) $((dialog_y + 141)) 103 33 'near(255, 255, 255, 6)' 95
}
# The repair button's place (201 + 826, 60 + 43, 103 x 33): the stop button while a repair is under way.
button_x=$((201 + 826)) button_y=$((60 + 43))
repair_under_way() {
    [ $(($(pixels "$1" $button_x $button_y 103 33 "$accent || near(255, 255, 255, 6)") * 100)) -gt \
      $((50 * $(s 103) * $(s 33))) ] && track_shown "$1"
}
# The system-DLL tab (the fourth) selected: the accent marker at its left edge, none at the first tab's.
dll_tab_selected() { at "$1" 8 $((91 + 12 + 3 * 40 + 20)) "$accent" && at "$1" 8 $((91 + 12 + 20)) 'near(255, 255, 255, 6)'; }
# The continue button (at the place of the scan button, 201 + 707): shown after a stopped repair, gone
# after a full one.
continue_x=$((201 + 707))
continue_shown() {
    local back
    back=$(pixels "$1" $continue_x $button_y 103 33 'near(241, 244, 253, 6)')
    [ "$back" -gt 0 ] && [ $((back * 100)) -lt $((60 * $(s 103) * $(s 33))) ]
}
continue_gone() { share_of "$1" $continue_x $button_y 103 33 'near(241, 244, 253, 6)' 90; }

start_program "$exe" "$@"
trap 'kill "$pid" 2>/dev/null || true' EXIT
wait_window --class Kestrum
eval "$(xdotool getwindowgeometry --shell "$wid")"
wx=$X wy=$Y
echo "$wx $wy" > "$shots/window.txt"

if [ "${SESSION_MODE:-}" = notice ]; then
    wait_for "${SESSION_NOTICE:-^no-system-image}"
    wait_dialog
    shot_when 1-notice "the notice" notice_shown
    # The notice's one button: the dialog's right button, 103 x 33 at (447, 141) of the 560 x 190 dialog.
    click $((dialog_x + 447 + 50)) $((dialog_y + 141 + 16))
    wait_exit
    exit 0
fi

if [ "${SESSION_MODE:-}" = eventlog ]; then
    wait_for '^scan-finished'
    # The Application tab: the second tab of 40 below the title at 91 + 12.
    click $((1 + 5 + 42 + 20)) $((91 + 12 + 1 * 40 + 20))
    wait_for '^tab-selected 1'
    click $((button_x + 50)) $((button_y + 16))
    # The engine's run has started its installer (the image's StandIns/calls.log tells), which works until
    # the session removes SESSION_INSTALLER_HOLD: the run stays under way for as long as the session needs.
    calls="$TOVREL_SYSTEM_DRIVE/StandIns/calls.log"
    wait_until "the engine's run to start its installer" test -s "$calls"
    shot_when 5-eventlog-under-way "the repair under way on screen" repair_under_way
    # Stop Repair (at the repair button's place, so the pointer leaves it first: a move to where it already
    # is never ends), then the question's left button (go on and stop).
    hover 600 400
    click $((button_x + 50)) $((button_y + 16))
    wait_dialog
    click $((dialog_x + 333 + 50)) $((dialog_y + 141 + 16))
    wait_for '^repair-finished 3 0'
    shot_when 6-eventlog-stopped "the continue button" continue_shown
    # Continue, at the place of the scan button when problems are shown; its run's installer may finish.
    [ -z "${SESSION_INSTALLER_HOLD:-}" ] || rm -f "$SESSION_INSTALLER_HOLD"
    click $((continue_x + 50)) $((button_y + 16))
    wait_for '^repair-finished 3 3'
    shot_when 7-eventlog-finished "the continue button to go" continue_gone
    end_program
    exit 0
fi

if [ "${SESSION_MODE:-}" = unfinished ]; then
    # The System log's reading is the third category: the track filled past 46 % (40 % before it, and a fifth
    # of its own third), so findings of it have come and much of it is left.
    fill_x=$((201 + 130 + 260))
    system_read() { at "$1" $fill_x $track_y 'near(30, 127, 255, 40)'; }
    shot_while 1-system-read "the System log being read" "$state" '^scan-finished' system_read
    # Stop Scan, where the repair button will be, then the question's left button (stop). Each click counts
    # only when the program handled it before the scan's end, and the stop only when it cut the System log
    # short; where the state lines show neither handled in time, or the stop handled once the System log was
    # read (a later category cut short), nothing of this case happened (too_late) and the test runs it again.
    # A click handled in time with another outcome, or a stop that cut nothing short, fails at once.
    click $((button_x + 50)) $((button_y + 16))
    landed_in_time "$state" '^question-shown 2' '^scan-finished' '^question-shown '
    click $((dialog_x + 333 + 50)) $((dialog_y + 141 + 16))
    landed_in_time "$state" '^question-closed 2 1' '^scan-finished' '^question-closed 2 '
    wait_for '^scan-finished'
    if ! grep -q '^event-log-tab System found .* cut-short' "$state"; then
        grep -Eq '^all-tab found [0-9]+ not-finished .*(DLL|DirectX|Runtime)' "$state" ||
            { echo "the stop was handled before the scan's end but cut nothing short: $(grep '^all-tab' "$state")" >&2; exit 1; }
        too_late "the stop came after the System log was read"
    fi
    shot_when 2-all-stopped "the scanned header" scanned_header
    # The System tab: the third tab of 40 below the title at 91 + 12.
    click $((1 + 5 + 42 + 20)) $((91 + 12 + 2 * 40 + 20))
    wait_for '^tab-selected 2'
    shot_when 3-system-stopped "the scanned header" scanned_header
    click $((button_x + 50)) $((button_y + 16))
    wait_for '^repair-finished'
    # Done, where the repair button was.
    hover 600 400
    click $((button_x + 50)) $((button_y + 16))
    shot_when 4-system-stopped-repaired "the repair panel to go" scanned_header
    click $((1 + 5 + 42 + 20)) $((91 + 12 + 1 * 40 + 20))
    wait_for '^tab-selected 1'
    shot_when 5-application-unreadable "the scanned header" scanned_header
    end_program
    exit 0
fi

[ $# -gt 0 ] || shot_while 1-scanning "the progress track of the scan" "$state" '^scan-finished' track_shown
wait_for '^scan-finished'
shot_when 2-scanned "the scanned header" scanned_header
if [ $# -gt 0 ]; then
    end_program
    exit 0
fi

# The close button hovered: its picture's hover background fills the button.
hover $((1150 - 40 + 12)) $((12 + 12))
shot_when 2-close-hovered "the close button's hover background" close_hovered

# The repair button: header at (201, 60), button at (826, 43) in the header, 103 x 33.
click $((button_x + 50)) $((button_y + 16))
wait_for '^repair-finished'
shot_when 3-repaired "the repaired header" scanned_header

# The caption of the system-DLL tab (the fourth tab of 40 below the title at 91 + 12): a press there must
# not start dragging the window, which would swallow the release that selects the tab.
click $((1 + 5 + 42 + 20)) $((91 + 12 + 3 * 40 + 20))
wait_for '^tab-selected 3'
shot_when 3-dll-tab "the system-DLL tab selected" dll_tab_selected

# The close button, then the question about the problems left; its right button leaves them.
click $((1150 - 40 + 12)) $((12 + 12))
wait_dialog
shot_when 4-close-question "the close question over the dimmed window" question_over_dimmed "$shots/3-repaired.png"
click $((dialog_x + 560 - 10 - 50)) $((dialog_y + 141 + 18))
wait_exit
