# fsutil: the TRIM setting (StandIns/DisableDeleteNotify.NTFS and .ReFS hold 0 or 1, default 0) and the
# dirty bit of volumes (StandIns/DirtyVolumes lists the letters of the dirty ones).

trim_line() {  # file system, value
  if [ "$2" = 1 ]; then what=Disallows; else what=Allows; fi
  printf '%s DisableDeleteNotify = %s  (%s TRIM operations to be sent to the storage device)\r\n' "$1" "$2" "$what"
}
trim_value() { cat "$STANDIN_STATE/DisableDeleteNotify.$1" 2>/dev/null || printf 0; }

fail() {
  printf '%s\r\n' "$1"
  exit 1
}


case "$(standin_lower "$1") $(standin_lower "$2")" in
  "behavior query")
    [ "$(standin_lower "$3")" = disabledeletenotify ] || fail "Error:  The parameter is incorrect."
    trim_line NTFS "$(trim_value NTFS)"
    trim_line ReFS "$(trim_value ReFS)"
    ;;
  "behavior set")
    [ "$(standin_lower "$3")" = disabledeletenotify ] || fail "Error:  The parameter is incorrect."
    fs=NTFS
    value=$4
    case "$(standin_lower "$4")" in
      ntfs) value=$5 ;;
      refs) fs=ReFS; value=$5 ;;
    esac
    case "$value" in 0|1) ;; *) fail "Error:  The parameter is incorrect." ;; esac
    printf '%s' "$value" > "$STANDIN_STATE/DisableDeleteNotify.$fs"
    trim_line "$fs" "$value"
    ;;
  "dirty query")
    case "$3" in
      [A-Za-z]:|[A-Za-z]:\\) letter=$(standin_upper "$(printf '%s' "$3" | cut -c1)") ;;
      *) fail "Error:  The filename, directory name, or volume label syntax is incorrect." ;;
    esac
    if grep -qi "$letter" "$STANDIN_STATE/DirtyVolumes" 2>/dev/null; then
      printf 'Volume - %s: is Dirty\r\n' "$letter"
    else
      printf 'Volume - %s: is NOT Dirty\r\n' "$letter"
    fi
    ;;
  *)
    printf '%s\r\n\r\n' '---- Commands Supported ----'
    printf 'behavior      Control file system behavior\r\ndirty         Manage volume dirty bit\r\n'
    exit 1
    ;;
esac
exit 0
