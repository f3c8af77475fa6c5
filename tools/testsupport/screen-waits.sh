# The waits every screen session shares; sourced by a session script. A session never waits a fixed time:
# it waits for the state it needs (a state line of the program, a window, a pixel of a screenshot) with a
# limit that only a real fault reaches, however loaded the machine.
#
# The script starts the program under test with start_program (which sets `pid`) before it waits on state
# lines; `shots` is its screenshot folder.

# Seconds any one wait may take (a longer session is given a longer limit: runWithin in ScreenSession.h).
wait_limit=${SESSION_WAIT_LIMIT:-120}

# The program's own output. start_program sends the program's standard output and error to `program_log`,
# a file in the screenshot folder unless the script names another, so that it stays with the test's
# artifacts; a wait that finds the program ended (or still waits at its limit) prints the output's end.
output_lines=200

# start_program <command...>: starts the program in the background with its output in `program_log`; sets
# pid.
start_program() {
    program_log=${program_log:-$shots/program-output.log}
    mkdir -p "$(dirname "$program_log")"
    "$@" >"$program_log" 2>&1 &
    pid=$!
}

# show_output: the last lines of the program's output, on standard error.
show_output() {
    [ -n "${program_log:-}" ] || return 0
    if [ -s "$program_log" ]; then
        echo "the program's output ($program_log), its last $output_lines lines:" >&2
        tail -n "$output_lines" "$program_log" | sed 's/^/  | /' >&2
    else
        echo "the program wrote nothing ($program_log)" >&2
    fi
}

# exit_text <status>: "exit status N", with the signal's name for a program a signal ended.
exit_text() {
    local name
    if [ "$1" -gt 128 ] && name=$(kill -l $(($1 - 128)) 2>/dev/null); then
        echo "exit status $1, SIG$name"
    else
        echo "exit status $1"
    fi
}

# program_died <what>: says that the program (ended) ended before <what>, how it ended and what it wrote.
program_died() {
    local status=0
    wait "$pid" 2>/dev/null || status=$?
    echo "the program ended ($(exit_text "$status")) before $1" >&2
    show_output
}

# wait_until <what> <command...>: runs the command every 0.1 s until it succeeds; fails saying what it
# waited for once the limit has passed.
wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + wait_limit))
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "timed out waiting for $what" >&2
            show_output
            return 1
        fi
        sleep 0.1
    done
}

# wait_state <state file> <pattern>: until the file has a line matching the pattern; fails at once when
# the program has ended without writing it.
wait_state() {
    local file=$1 pattern=$2
    local deadline=$((SECONDS + wait_limit))
    until grep -q -- "$pattern" "$file" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null; then
            grep -q -- "$pattern" "$file" 2>/dev/null && return 0
            program_died "'$pattern'"
            return 1
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "timed out waiting for '$pattern'" >&2
            show_output
            return 1
        fi
        sleep 0.1
    done
}

# visible_windows <xdotool search arguments...>: the ids of the visible windows that match, one a line.
visible_windows() { xdotool search --onlyvisible "$@" 2>/dev/null || true; }
# window_count_at_least <n> <xdotool search arguments...>
window_count_at_least() {
    local n=$1
    shift
    [ "$(visible_windows "$@" | wc -l)" -ge "$n" ]
}
# wait_windows <n> <xdotool search arguments...>: until at least n such windows are shown; fails at once
# when the program has ended.
windows_or_end() {
    window_count_at_least "$@" && return 0
    if [ -n "${pid:-}" ] && ! kill -0 "$pid" 2>/dev/null; then
        program_died "showing $1 window(s) of '${*:2}'"
        exit 1
    fi
    return 1
}
wait_windows() { wait_until "$1 visible window(s) of '${*:2}'" windows_or_end "$@"; }
# wait_window <xdotool search arguments...>: until such a window is shown (as wait_windows); sets wid to
# the first one's id.
wait_window() {
    wait_windows 1 "$@" || return 1
    wid=$(visible_windows "$@" | head -n 1)
}
no_window() { [ -z "$(visible_windows "$@")" ]; }
# wait_no_window <xdotool search arguments...>: until no such window is shown.
wait_no_window() { wait_until "no visible window of '$*'" no_window "$@"; }

# wait_exit: until the program has ended; its exit status (one other than 0 is told with the program's
# output).
program_ended() { ! kill -0 "$pid" 2>/dev/null; }
wait_exit() {
    wait_until "the program to end" program_ended || return 1
    local status=0
    wait "$pid" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "the program ended with $(exit_text "$status")" >&2
        show_output
    fi
    return "$status"
}
# end_program: ends the program (SIGTERM) and waits until it has ended, whatever its exit status.
end_program() {
    kill "$pid" 2>/dev/null || true
    wait_until "the program to end after SIGTERM" program_ended
    wait "$pid" || true
}

# move_pointer <x> <y> [further xdotool commands, as "click 1"]: moves the pointer there and waits until it
# is there; fails saying so once the limit has passed (a move to where the pointer already is never ends).
move_pointer() {
    local status=0
    timeout "$wait_limit" xdotool mousemove --sync "$@" || status=$?
    [ "$status" -ne 124 ] || echo "timed out waiting for the pointer to reach $1 $2" >&2
    return "$status"
}

# count_pixels <png> <x> <y> <width> <height> <condition>: how many pixels of that rectangle of the screenshot
# meet the condition, an awk expression over r, g and b (0-255 each), `light` (Qt's lightness: the mean of
# the strongest and the weakest channel) and near(R, G, B, tolerance) (the sum of the three channels'
# differences at most `tolerance`). Grayscale screenshots read the same (ImageMagick names their pixels
# gray(N), never srgb(N,N,N), so a session must not compare names).
count_pixels() {
    local f=$1 x=$2 y=$3 w=$4 h=$5 condition=$6
    convert "$f" -crop "${w}x${h}+${x}+${y}" +repage -colorspace sRGB -type TrueColor -depth 8 txt:- 2>/dev/null |
        awk "function abs(v) { return v < 0 ? -v : v }
             function near(R, G, B, t) { return abs(r - R) + abs(g - G) + abs(b - B) <= t }
             NR > 1 && match(\$0, /\\([0-9]+,[0-9]+,[0-9]+/) {
                 split(substr(\$0, RSTART + 1, RLENGTH - 1), c, \",\")
                 r = c[1] + 0; g = c[2] + 0; b = c[3] + 0
                 hi = r > g ? r : g; hi = hi > b ? hi : b; lo = r < g ? r : g; lo = lo < b ? lo : b
                 light = int((hi + lo) / 2)
                 if ($condition) n++
             }
             END { print n + 0 }"
}
# pixel_is <png> <x> <y> <condition>: whether that one pixel meets the condition (as count_pixels).
pixel_is() { [ "$(count_pixels "$1" "$2" "$3" 1 1 "$4")" -eq 1 ]; }
# lightness <png> <x> <y>: that pixel's lightness (as count_pixels' `light`).
lightness() {
    convert "$1" -crop "1x1+$2+$3" +repage -colorspace sRGB -type TrueColor -depth 8 txt:- 2>/dev/null |
        awk 'NR > 1 && match($0, /\([0-9]+,[0-9]+,[0-9]+/) {
                 split(substr($0, RSTART + 1, RLENGTH - 1), c, ",")
                 hi = c[1] + 0; lo = hi
                 for (i = 2; i <= 3; ++i) { if (c[i] + 0 > hi) hi = c[i] + 0; if (c[i] + 0 < lo) lo = c[i] + 0 }
                 print int((hi + lo) / 2)
             }'
}
# share_above <png> <x> <y> <width> <height> <condition> <percent>: whether more than that percentage of
# the rectangle's pixels meet the condition.
share_above() { [ $(($(count_pixels "$1" "$2" "$3" "$4" "$5" "$6") * 100)) -gt $(($7 * $4 * $5)) ]; }

# shot <name>: a screenshot of the whole screen as <shots>/<name>.png.
shot() { import -window root "$shots/$1.png"; }
# shot_when <name> <what> <test> [arguments...]: takes the screenshot <name> again and again until
# `<test> <its file> [arguments...]` holds for it, so the screenshot kept is one that shows the state.
shot_holds() {
    local name=$1 test=$2
    shift 2
    shot "$name" && "$test" "$shots/$name.png" "$@"
}
shot_when() {
    local name=$1 what=$2
    shift 2
    wait_until "$what" shot_holds "$name" "$@"
}

# A session whose input was meant to land while the program's work runs, but the work had ended first (a
# loaded machine can delay a click past the end of a scan that offers no point to hold it at), ends with
# too_late_status: nothing of its case happened, so there is nothing to judge and nothing more will come. The
# test runs the case again on a fresh world, a few times at most.
too_late_status=3
too_late() {
    echo "came too late: $*" >&2
    exit "$too_late_status"
}

# landed_in_time <state file> <pattern> <end pattern> [<handled pattern>]: judges an input by the state lines
# it causes. <pattern> is the line of the outcome the session wants; <handled pattern> matches the lines of
# every outcome the input can have, the wanted one among them (<pattern> alone when not given). Waits until
# the file has a line of either kind or of the work's end, and judges the first such line. The program writes
# its lines in the order it handles things, so a line that an input causes while the work runs comes before
# the work's end exactly when the input was handled first:
# - the wanted outcome: the input landed in time;
# - another outcome: the input was handled while the work ran, and did something else: the session fails at
#   once, naming that line (a run again would only hide the fault);
# - the work's end: no line shows the input handled before it, and the session came too late (too_late).
landed_in_time() {
    local file=$1 wanted=$2 ended=$3 handled=${4:-$2} first
    wait_state "$file" "$wanted\\|$handled\\|$ended" || return 1
    first=$(grep -m 1 -e "$wanted" -e "$handled" -e "$ended" "$file" 2>/dev/null)
    grep -q -- "$wanted" <<<"$first" && return 0
    if grep -q -- "$handled" <<<"$first"; then
        echo "the input was handled before the work's end with another outcome: '$first' where '$wanted' was wanted" >&2
        exit 1
    fi
    too_late "'$first' came before '$wanted'"
}

# shot_while <name> <what> <state file> <end pattern> <test> [arguments...]: as shot_when, for a screen that
# lasts only while some work runs: when a screenshot taken after the file got a line matching the end
# pattern still fails the test, the screen can no longer come, and the session came too late.
shot_while_holds() {
    local name=$1 what=$2 file=$3 ended=$4 over=false
    shift 4
    if grep -q -- "$ended" "$file" 2>/dev/null; then over=true; fi
    shot_holds "$name" "$@" && return 0
    if $over; then too_late "$what, gone before a screenshot showed it"; fi
    return 1
}
shot_while() {
    wait_until "$2" shot_while_holds "$@"
}

# shot_while_up <name> <what> <state file> <shown pattern> <end pattern> <test> [arguments...]: as shot_while,
# for a screen that a state line says is up (a question: its "question-shown" line) until the work's end.
# Screenshots taken wholly while it was up by the state lines and still failing the test show a fault, not
# lateness: from the second of them on (the first may catch the window before it is drawn) the session fails
# once the screen is gone. Only a screen that went before a second such screenshot came too late.
up_failures=0
shot_while_up_holds() {
    local name=$1 what=$2 file=$3 shown=$4 ended=$5 over=false up=false
    shift 5
    if grep -q -- "$ended" "$file" 2>/dev/null; then over=true; fi
    if grep -q -- "$shown" "$file" 2>/dev/null; then up=true; fi
    shot_holds "$name" "$@" && return 0
    if $up && ! $over && ! grep -q -- "$ended" "$file" 2>/dev/null; then up_failures=$((up_failures + 1)); fi
    $over || return 1
    if [ "$up_failures" -ge 2 ]; then
        echo "$what was up ('$(grep -m 1 -- "$shown" "$file")' came before '$(grep -m 1 -- "$ended" "$file")'), but" \
            "none of the $up_failures screenshots taken meanwhile showed it ($shots/$name.png)" >&2
        exit 1
    fi
    too_late "$what, gone before a screenshot showed it"
}
shot_while_up() {
    up_failures=0
    wait_until "$2" shot_while_up_holds "$@"
}
