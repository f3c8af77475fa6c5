# chkdsk: a check of the volume; with /f or /r it repairs, which clears the volume's dirty bit
# (its letter leaves StandIns/DirtyVolumes).

letter=C
repair=no
for arg in "$@"; do
  case "$(standin_lower "$arg")" in
    [a-z]:) letter=$(standin_upper "$(printf '%s' "$arg" | cut -c1)") ;;
    /f|/r) repair=yes ;;
  esac
done

printf 'The type of the file system is NTFS.\r\n\r\n'
printf 'Stage 1: Examining basic file system structure ...\r\n'
printf 'Stage 2: Examining file name linkage ...\r\n'
printf 'Stage 3: Examining security descriptors ...\r\n\r\n'
if [ "$repair" = yes ] && [ -f "$STANDIN_STATE/DirtyVolumes" ]; then
  # The list may hold several letters on one line: only this volume's letter goes.
  tr -d "$letter$(standin_lower "$letter")" < "$STANDIN_STATE/DirtyVolumes" > "$STANDIN_STATE/DirtyVolumes.new"
  mv "$STANDIN_STATE/DirtyVolumes.new" "$STANDIN_STATE/DirtyVolumes"
fi
printf 'Windows has scanned the file system and found no problems.\r\nNo further action is required.\r\n'
exit 0
