#!/usr/bin/env bash
# The real Unzip program under Xvfb: a self-extracting file made from a fresh 7z archive, its output and
# password dialogs answered through the X server, its progress window paused, photographed and resumed,
# and the extracted files compared with the originals.
#   xvfb-run.sh <Unzip stub> <tovrel-mksfx> <artifacts folder>
set -euo pipefail
stub=$1 mksfx=$2 artifacts=$3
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
# Large and stored, so that the extraction is mostly still under way when the pause lands (the session
# runs the case again when it was not); no larger, so that making and checking it stays quick on a loaded
# machine.
head -c $((384 * 1024 * 1024)) /dev/urandom > "$work/content/large.bin"
(cd "$work/content" && 7z a -t7z -bd -mx=0 -mhe=on "-ppass word" "$work/archive.7z" -- readme.txt docs "$marker" large.bin >/dev/null)
"$mksfx" "$stub" "$work/archive.7z" "$work/Setup.exe"
# Only the checksums of the originals are kept, to spare the disk.
(cd "$work/content" && sha256sum readme.txt docs/guide.txt large.bin > "$work/sums")
rm -f "$work/archive.7z" "$work/content/large.bin"
mkdir -p "$work/out" "$work/tmp"

cat > "$work/drive.sh" <<'EOF'
set -euo pipefail
work=$1 artifacts=$2 shots=$2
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
paused_or_ended() { program_ended || shot_holds unzip-progress-paused caption_is paused; }
# Whether every file of the archive is in place under its own name (a file being extracted has another).
all_placed() {
  local f
  for f in readme.txt docs/guide.txt large.bin; do [ -e "$work/out/Setup/$f" ] || return 1; done
}

# One run of the program up to its paused progress window: sets under_way to 1 when the extraction was
# still under way when the pause landed, to 0 when it was not (it had ended, or its last block was being
# written), in which case the program ends by itself with everything extracted.
progress_or_end() { [ -n "$(visible_windows --name '^Extract' | head -n 1)" ] || program_ended; }
paused_run() {
  under_way=0
  start_program "$work/Setup.exe"
  focus '^Extract'
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$work/out"
  xdotool key Return
  focus '^Enter password'
  xdotool type --delay 5 "pass word"
  xdotool key Return
  # Pause, as soon as the progress window has the keyboard's focus (a window that has just closed takes
  # none).
  wait_until "the progress window or the program's end" progress_or_end
  program_ended && return 0
  wid=$(visible_windows --name '^Extract' | head -n 1)
  timeout "$wait_limit" xdotool windowfocus --sync "$wid" 2>/dev/null || program_ended ||
    { echo "timed out waiting for the focus on the progress window" >&2; exit 1; }
  program_ended && return 0
  xdotool key alt+p
  eval "$(xdotool getwindowgeometry --shell "$wid" 2>/dev/null)" || true
  wait_until "the Continue caption or the program's end" paused_or_ended
  program_ended && return 0
  # A paused extraction places no more files until Continue: one still missing shows that the pause
  # landed while the extraction was under way.
  all_placed || under_way=1
}

# A fast machine may extract everything before the pause lands: then the case runs again, a few times.
attempt=1
while :; do
  paused_run
  [ "$under_way" -eq 0 ] || break
  wait_exit
  if [ "$attempt" -ge 3 ]; then
    echo "the extraction had ended before the pause landed in each of $attempt runs" >&2
    exit 1
  fi
  echo "run $attempt: the extraction ended before the pause landed; running it again" >&2
  rm -rf "${work:?}/out" && mkdir -p "$work/out"
  attempt=$((attempt + 1))
done
echo "paused in run $attempt" >&2
# Continue: the caption turns back and the rest is extracted (a picture of the window going on, unless the
# little that was left is done first), then the program ends by itself.
xdotool key alt+c
going_on_or_ended() { program_ended || shot_holds unzip-progress caption_is running; }
wait_until "the Pause caption again or the program's end" going_on_or_ended
wait_exit
EOF
# The session has a time limit of its own, well under ctest's.
timeout -k 10 "${SESSION_LIMIT:-200}" bash "$here/../../tools/testsupport/own-display.sh" -s "-screen 0 1024x768x24" \
  bash "$work/drive.sh" "$work" "$artifacts" "$here/../.." ||
  { status=$?; [ "$status" -ne 124 ] || echo "xvfb-run.sh: the session took longer than its limit"; exit "$status"; }

(cd "$work/out/Setup" && sha256sum --quiet -c "$work/sums") || { echo "FAILED: extracted files differ"; cat "$artifacts/unzip-output.log"; exit 1; }
[ ! -e "$work/out/Setup/$marker" ] || { echo "FAILED: the marker entry was extracted"; exit 1; }
leftover=$(find "$work/tmp" -maxdepth 1 -name 'qz_*' | head -1)
[ -z "$leftover" ] || { echo "FAILED: work folder left behind: $leftover"; exit 1; }
echo "Unzip under Xvfb: paused, resumed, extracted and verified; screenshots $artifacts/unzip-progress.png (running), $artifacts/unzip-progress-paused.png"
