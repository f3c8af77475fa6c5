# Shared opening of every stand-in. The stand-in lives at Windows/System32/<tool> of a system image; the
# image's folder "StandIns" records each call and steers the answer:
#   calls.log           one line per call: the tool's name and each argument, separated by tabs
#   <tool>.pause        seconds to wait before answering (a slow tool)
#   <tool>.output       the answer, written instead of the tool's own (exit code 0 unless <tool>.exitcode)
#   <tool>.exitcode     the tool fails with this exit code (after its .output, else after an error line)
# Arguments are data: file-name patterns are never expanded and nothing is evaluated.
set -f
STANDIN_SYS32=$(cd "$(dirname "$0")" && pwd -P)
STANDIN_ROOT=$(cd "$STANDIN_SYS32/../.." && pwd -P)
STANDIN_STATE="$STANDIN_ROOT/StandIns"
mkdir -p "$STANDIN_STATE"

standin_record() {
  standin_line=$STANDIN_TOOL
  for standin_arg in "$@"; do standin_line="$standin_line	$standin_arg"; done
  printf '%s\n' "$standin_line" >> "$STANDIN_STATE/calls.log"
}
standin_record "$@"

standin_file() { printf '%s' "$STANDIN_STATE/$STANDIN_TOOL.$1"; }
standin_lower() { printf '%s' "$1" | tr 'A-Z' 'a-z'; }
standin_upper() { printf '%s' "$1" | tr 'a-z' 'A-Z'; }

if [ -f "$(standin_file pause)" ]; then
  sleep "$(cat "$(standin_file pause)")"
fi
standin_exitcode=0
if [ -f "$(standin_file exitcode)" ]; then
  standin_exitcode=$(cat "$(standin_file exitcode)")
fi
if [ -f "$(standin_file output)" ]; then
  cat "$(standin_file output)"
  exit "$standin_exitcode"
fi
if [ "$standin_exitcode" != 0 ]; then
  printf 'Error:  Access is denied.\r\n'
  exit "$standin_exitcode"
fi
