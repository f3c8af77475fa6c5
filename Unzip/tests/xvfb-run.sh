#!/usr/bin/env bash
# The real Unzip program under Xvfb: a self-extracting file made from a fresh 7z archive, its output and
# password dialogs answered through the X server, its progress window paused, photographed and resumed,
# and the extracted files compared with the originals. Unzip extracts through the stand-in 7-Zip library
# (the real one's calls), which holds the extraction while the session asks: so each step finds it under
# way, however fast or loaded the machine. While paused, not one byte more reaches the output folder: the
# hold is let go, and the session sees the worker asleep on the pause with the library's next report in
# hand, and the output folder as it was; after Continue the extraction goes on to its end.
#   xvfb-run.sh <Unzip stub> <tovrel-mksfx> <artifacts folder> <stand-in 7-Zip library>
set -euo pipefail
stub=$1 mksfx=$2 artifacts=$3 held7z=$4
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb xdotool import 7z; do
  command -v "$tool" >/dev/null || { echo "xvfb-run.sh: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
mkdir -p "$artifacts"
rm -f "$artifacts"/unzip-progress*.png
work=$(mktemp -d "${TMPDIR:-/tmp}/unzip-xvfb.XXXXXX")
trap 'rm -rf "$work"' EXIT

marker=$(sed -n 's/.*kMarkerName = "\(.*\)";/\1/p' "$here/../SfxLayout.h")
mkdir -p "$work/content/docs"
echo "read me" > "$work/content/readme.txt"
echo "a guide" > "$work/content/docs/guide.txt"
echo "tovrel" > "$work/content/$marker"
head -c $((32 * 1024 * 1024)) /dev/urandom > "$work/content/large.bin"
(cd "$work/content" && 7z a -t7z -bd -mx=0 -mhe=on "-ppass word" "$work/archive.7z" -- readme.txt docs "$marker" large.bin >/dev/null)
"$mksfx" "$stub" "$work/archive.7z" "$work/Setup.exe"
# Only the checksums of the originals are kept, to spare the disk.
(cd "$work/content" && sha256sum readme.txt docs/guide.txt large.bin > "$work/sums")
rm -f "$work/archive.7z" "$work/content/large.bin"
mkdir -p "$work/out" "$work/tmp"

cat > "$work/drive.sh" <<'EOF'
set -euo pipefail
work=$1 artifacts=$2 shots=$2 held7z=$4
source "$3/tools/testsupport/screen-waits.sh"
export TMPDIR="$work/tmp" LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$work/tmp"
unset TOVREL_SYSTEM_DRIVE
program_log="$artifacts/unzip-output.log"
# focus <window name pattern>: waits for such a window and gives it the keyboard's focus.
focus() {
  wait_window --name "$1"
  timeout "$wait_limit" xdotool windowfocus --sync "$wid" ||
    { echo "timed out waiting for the focus on the window '$1'" >&2; return 1; }
}
# The widths of the buttons' captions (dark pixels, runs less than 9 columns apart) in the strip at the
# bottom of the progress window, left to right: "Background", then "Pause" (narrower than "Cancel") or,
# once the extraction is paused, "Continue" (wider than "Cancel"), then "Cancel".
caption_widths() {
  convert "$1" -crop "${WIDTH}x40+${X}+$((Y + HEIGHT - 40))" +repage -colorspace sRGB -type TrueColor -depth 8 txt:- 2>/dev/null |
    awk -F '[,:( ]+' -v width="$WIDTH" '
      NR > 1 {
        r = $3 + 0; g = $4 + 0; b = $5 + 0
        hi = r > g ? r : g; hi = hi > b ? hi : b; lo = r < g ? r : g; lo = lo < b ? lo : b
        if ((hi + lo) / 2 < 100) ink[$1 + 0] = 1
      }
      END {
        start = -1
        for (x = 0; x < width; ++x) {
          if (x in ink) { if (start < 0) start = x; last = x }
          else if (start >= 0 && x - last > 8) { printf "%d ", last - start + 1; start = -1 }
        }
        if (start >= 0) printf "%d ", last - start + 1
        print ""
      }'
}
# caption_is <png> paused|running
caption_is() {
  local w
  read -ra w < <(caption_widths "$1")
  [ "${#w[@]}" -eq 3 ] || return 1
  if [ "$2" = paused ]; then [ "${w[1]}" -gt $((w[2] + 6)) ]; else [ "${w[1]}" -lt "${w[2]}" ]; fi
}
# Whether the program is still running; says so and fails the session when it is not.
still_running() { program_ended && { program_died "$1"; exit 1; }; return 0; }
# The bytes in the output folder, files being written included.
output_bytes() { { find "$work/out" -type f -printf '%s\n' 2>/dev/null || true; } | awk '{ n += $1 } END { print n + 0 }'; }
failed() { echo "FAILED: $*" >&2; exit 1; }
# paused_on <report> <bytes>: whether the worker thread that the library handed the report to is asleep
# (waiting on the pause) and has not answered it; fails the session when it has answered it, when the output
# folder no longer holds <bytes>, or when the program has ended.
answered() { grep -q "^answered $1\$" "$log"; }
paused_on() {
  local report=$1 bytes=$2 thread state
  answered "$report" && failed "the extraction went on while paused: Unzip let the library's report $report go"
  [ "$(output_bytes)" -eq "$bytes" ] || failed "bytes reached the output folder while paused ($(output_bytes), not $bytes)"
  still_running "the extraction was paused"
  thread=$(sed -n "s/^handed $report //p" "$log")
  [ -n "$thread" ] || return 1
  state=$(sed -n 's/.*) \([A-Z]\) .*/\1/p' "/proc/$pid/task/$thread/stat" 2>/dev/null)
  [ "$state" = S ] && ! answered "$report"
}

# The extraction held at its first progress report once 4 MiB are extracted: the output folder then holds
# part of the archive, the large file still being written.
hold="$work/hold" log="$work/hold.log"
: > "$hold"
TOVREL_7Z_LIBRARY=$held7z SESSION_EXTRACT_HOLD=$hold SESSION_EXTRACT_HOLD_FROM=$((4 << 20)) SESSION_EXTRACT_LOG=$log \
  start_program "$work/Setup.exe"
trap 'rm -f "$hold"; kill "$pid" 2>/dev/null || true' EXIT
focus '^Extract'
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$work/out"
xdotool key Return
focus '^Enter password'
xdotool type --delay 5 "pass word"
xdotool key Return
focus '^Extract'
eval "$(xdotool getwindowgeometry --shell "$wid")"
shot_when unzip-progress-running "the progress window with its Pause button" caption_is running

# Pause: the caption turns into Continue while the extraction is under way (held).
wait_state "$log" '^held '
report=$(sed -n 's/^held //p' "$log" | tail -n 1)
xdotool key alt+p
shot_when unzip-progress-paused "the Continue caption" caption_is paused
still_running "the extraction was let go"
before=$(output_bytes)
[ "$before" -gt 0 ] || failed "nothing was in the output folder when the extraction was paused"
# Let go while paused: the library hands its report to Unzip at once, and a paused Unzip keeps it and writes
# nothing more.
rm -f "$hold"
wait_until "the worker asleep on the pause with the library's report $report" paused_on "$report" "$before"
[ "$(output_bytes)" -eq "$before" ] || failed "bytes reached the output folder while paused"

# Continue, held again at the next report so that the window is photographed going on; then let go to its
# end, every byte written.
: > "$hold"
xdotool key alt+c
wait_state "$log" "^answered $report\$"
shot_when unzip-progress "the Pause caption again" caption_is running
still_running "the extraction went on"
rm -f "$hold"
wait_exit
EOF
# The session has a time limit of its own, well under ctest's.
timeout -k 10 "${SESSION_LIMIT:-200}" bash "$here/../../tools/testsupport/own-display.sh" -s "-screen 0 1024x768x24" \
  bash "$work/drive.sh" "$work" "$artifacts" "$here/../.." "$held7z" ||
  { status=$?; [ "$status" -ne 124 ] || echo "xvfb-run.sh: the session took longer than its limit"; exit "$status"; }

(cd "$work/out/Setup" && sha256sum --quiet -c "$work/sums") || { echo "FAILED: extracted files differ"; cat "$artifacts/unzip-output.log"; exit 1; }
[ ! -e "$work/out/Setup/$marker" ] || { echo "FAILED: the marker entry was extracted"; exit 1; }
leftover=$(find "$work/tmp" -maxdepth 1 -name 'qz_*' | head -1)
[ -z "$leftover" ] || { echo "FAILED: work folder left behind: $leftover"; exit 1; }
echo "Unzip under Xvfb: paused, resumed, extracted and verified; screenshots $artifacts/unzip-progress-running.png, $artifacts/unzip-progress-paused.png, $artifacts/unzip-progress.png"
