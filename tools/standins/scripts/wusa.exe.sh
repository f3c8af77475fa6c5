# wusa: installs an update package (.msu, a CAB) given by its path: "<package> /quiet /norestart". The
# package's hotfix id and architecture come from its name (Windows reads them from the package); a package
# of the other architecture is not applicable. An installed update appears as the servicing stack's package
# with CurrentState 0x70.

standin_package=$1
if [ ! -f "$standin_package" ]; then
  exit 2                                        # ERROR_FILE_NOT_FOUND
fi
if [ "$(head -c 4 "$standin_package")" != MSCF ]; then
  exit 87                                       # not an update package
fi
standin_name=$(basename "$standin_package")
standin_kb=$(printf '%s' "$standin_name" | sed -n 's/.*\([Kk][Bb][0-9][0-9]*\).*/\1/p' | tr 'a-z' 'A-Z')
case "$(standin_lower "$standin_name")" in
  *-x64.msu) standin_arch=amd64 ;;
  *-x86.msu) standin_arch=x86 ;;
  *) exit 87 ;;
esac
standin_system=$(standin_hive system)
standin_set=$(hivexget "$standin_system" Select Current 2>/dev/null)
standin_cpu=$(hivexget "$standin_system" "$(printf 'ControlSet%03d' "${standin_set:-1}")\\Control\\Session Manager\\Environment" PROCESSOR_ARCHITECTURE 2>/dev/null)
if [ "$(standin_lower "$standin_cpu")" != "$standin_arch" ]; then
  exit 1                                        # not applicable to this computer
fi
[ -n "$standin_kb" ] || exit 87
standin_merge_software <<REG || exit 14
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing\\Packages\\Package_for_${standin_kb}~31bf3856ad364e35~${standin_arch}~~6.2.1.0]
"CurrentState"=dword:00000070
"InstallClient"="WindowsUpdateAgent"
REG
exit 0
