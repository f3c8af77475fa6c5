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
work=$(mktemp -d "${TMPDIR:-/tmp}/unzip-xvfb.XXXXXX")
trap 'rm -rf "$work"' EXIT

marker=$(sed -n 's/.*kMarkerName = "\(.*\)";/\1/p' "$here/../SfxLayout.h")
mkdir -p "$work/content/docs"
echo "read me" > "$work/content/readme.txt"
echo "a guide" > "$work/content/docs/guide.txt"
echo "tovrel" > "$work/content/$marker"
# Large and stored, so the progress window stays up long enough to be paused.
head -c $((768 * 1024 * 1024)) /dev/urandom > "$work/content/large.bin"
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
start_program "$work/Setup.exe"
# focus <window name pattern>: waits for such a window and gives it the keyboard's focus.
focus() {
  wait_window --name "$1"
  timeout "$wait_limit" xdotool windowfocus --sync "$wid" ||
    { echo "timed out waiting for the focus on the window '$1'" >&2; return 1; }
}
focus '^Extract'
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$work/out"
xdotool key Return
focus '^Enter password'
xdotool type --delay 5 "pass word"
xdotool key Return
focus '^Extract'
# Bytes extracted so far.
extracted() { du -sb "$work/out" 2>/dev/null | cut -f1; }
# Paused: nothing more is extracted over a second (the worker stops at its next block).
unchanged_for_a_second() {
  local before
  before=$(extracted)
  sleep 1
  [ "$(extracted)" = "$before" ]
}
grown_or_ended() { [ "$(extracted)" -gt "$paused_at" ] || program_ended; }
xdotool key alt+p
wait_until "the extraction to pause" unchanged_for_a_second
import -window root "$artifacts/unzip-progress-paused.png"
paused_at=$(extracted)
xdotool key alt+c
# Running again: a second picture while the window still shows, with the counters moving.
wait_until "the extraction to go on" grown_or_ended
if xdotool search --onlyvisible --name '^Extract' >/dev/null 2>&1; then
  import -window root "$artifacts/unzip-progress.png"
else
  cp "$artifacts/unzip-progress-paused.png" "$artifacts/unzip-progress.png"
fi
if ! wait_until "Unzip to finish" program_ended; then
  echo "Unzip did not finish"; kill "$pid"; exit 1
fi
wait_exit
EOF
bash "$here/../../tools/testsupport/own-display.sh" -s "-screen 0 1024x768x24" bash "$work/drive.sh" "$work" "$artifacts" "$here/../.."

(cd "$work/out/Setup" && sha256sum --quiet -c "$work/sums") || { echo "FAILED: extracted files differ"; cat "$artifacts/unzip-output.log"; exit 1; }
[ ! -e "$work/out/Setup/$marker" ] || { echo "FAILED: the marker entry was extracted"; exit 1; }
leftover=$(find "$work/tmp" -maxdepth 1 -name 'qz_*' | head -1)
[ -z "$leftover" ] || { echo "FAILED: work folder left behind: $leftover"; exit 1; }
[ -s "$artifacts/unzip-progress.png" ] || { echo "FAILED: no screenshot"; exit 1; }
echo "Unzip under Xvfb: extracted and verified; screenshot $artifacts/unzip-progress.png"
