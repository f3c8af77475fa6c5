# dism: servicing of the running image. /enable-feature turns the feature on as Windows would: NetFx3 leaves
# the .NET Framework 3.5 keys, NetFx4 the 4.5 keys (unless a newer 4.x is there). The DISM of Windows 7
# knows no /all and answers error 87 to it. Every other operation succeeds.

standin_enable=
standin_all=
standin_feature=
for arg in "$@"; do
  case "$(standin_lower "$arg")" in
    /enable-feature) standin_enable=1 ;;
    /all) standin_all=1 ;;
    /featurename:*) standin_feature=$(standin_lower "${arg#*:}") ;;
  esac
done

printf '\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.3636\r\n\r\n'
if [ -n "$standin_all" ] && [ "$(standin_software_value 'Microsoft\Windows NT\CurrentVersion' CurrentVersion)" = 6.1 ]; then
  printf '\r\nError: 87\r\n\r\nThe all option is not recognized in this context.\r\n'
  exit 87
fi
printf 'Image Version: 10.0.19045.3803\r\n\r\n'
if [ -n "$standin_enable" ]; then
  printf 'Enabling feature(s)\r\n'
  case "$standin_feature" in
    netfx3)
      standin_merge_software <<'REG' || exit 14
[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\v3.5]
"Install"=dword:00000001
"Version"="3.5.30729.4926"
"InstallPath"="C:\\Windows\\Microsoft.NET\\Framework64\\v3.5\\"
"SP"=dword:00000001
REG
      ;;
    netfx4)
      if [ -z "$(standin_software_value 'Microsoft\NET Framework Setup\NDP\v4\Full' Release)" ]; then
        standin_merge_software <<'REG' || exit 14
[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\NET Framework Setup\NDP\v4\Full]
"Install"=dword:00000001
"Version"="4.5.51209"
"Release"=dword:0005c615
"InstallPath"="C:\\Windows\\Microsoft.NET\\Framework64\\v4.0.30319\\"
REG
      fi
      ;;
  esac
fi
printf '[==========================100.0%%==========================]\r\n'
for arg in "$@"; do
  if [ "$(standin_lower "$arg")" = /restorehealth ]; then
    printf 'The restore operation completed successfully.\r\n'
  fi
done
printf 'The operation completed successfully.\r\n'
exit 0
