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

# The image's hives (the folder and file names of an image may be of any letter case).
standin_hive() {
  find "$STANDIN_SYS32" -maxdepth 2 -ipath "$STANDIN_SYS32/config/$1" -type f 2>/dev/null | head -n 1
}
# One value of the SOFTWARE hive ("Microsoft\Windows NT\CurrentVersion" CurrentVersion); empty when absent.
standin_software_value() {
  hivexget "$(standin_hive software)" "$1" "$2" 2>/dev/null
}
# Merges .reg sections (standard input, below HKEY_LOCAL_MACHINE\SOFTWARE, values after each header) into
# the SOFTWARE hive, as the Windows tool's work would leave it; every missing parent key is made first.
standin_merge_software() {
  standin_reg="$STANDIN_STATE/.merge.$$.reg"
  awk 'BEGIN { print "Windows Registry Editor Version 5.00" }
    /^\[/ {
      key = substr($0, 2, length($0) - 2); n = split(key, part, "\\\\"); path = part[1]
      for (i = 2; i < n; i++) { path = path "\\" part[i]; if (!(path in seen) && i > 2) { seen[path] = 1; print ""; print "[" path "]" } }
      print ""; print $0; next }
    NF { print }' > "$standin_reg"
  hivexregedit --merge --prefix 'HKEY_LOCAL_MACHINE\SOFTWARE' "$(standin_hive software)" "$standin_reg"
  standin_rc=$?
  rm -f "$standin_reg"
  return $standin_rc
}
