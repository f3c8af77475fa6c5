# cmd: "/c" or "/k" followed by a program and its arguments runs that program from System32 (letter case
# and ".exe" optional) with the arguments as given; a single text after the switch is split at blanks.
# The text is never evaluated, so redirections, pipes and "&" stay plain arguments. The program is a Windows
# program like cmd itself: it runs through the same Windows runner that runs cmd.

while [ $# -gt 0 ]; do
  case "$(standin_lower "$1")" in
    /c|/k) shift; break ;;
    /*) shift ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || exit 0
if [ $# -eq 1 ]; then
  set -- $1
fi

program=$(printf '%s' "$1" | sed 's/.*\\//')
shift
wanted=$(standin_lower "$program")
found=$(find "$STANDIN_SYS32" -maxdepth 1 -type f | while IFS= read -r candidate; do
  name=$(standin_lower "$(basename "$candidate")")
  if [ "$name" = "$wanted" ] || [ "$name" = "$wanted.exe" ]; then
    printf '%s\n' "$candidate"
    break
  fi
done)
if [ -z "$found" ]; then
  printf "'%s' is not recognized as an internal or external command,\r\noperable program or batch file.\r\n" "$program"
  exit 1
fi
if [ -z "$TOVREL_WINDOWS_RUNNER" ]; then
  printf "'%s' cannot be started: no Windows runner (TOVREL_WINDOWS_RUNNER)\r\n" "$program"
  exit 1
fi
exec "$TOVREL_WINDOWS_RUNNER" "$found" "$@"
