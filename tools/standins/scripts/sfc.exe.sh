# sfc: System File Checker; "/scannow" finds nothing to repair.

if [ "$(standin_lower "$1")" != /scannow ]; then
  printf '\r\nMicrosoft (R) Windows (R) Resource Checker Version 6.0\r\n\r\nSFC [/SCANNOW] [/VERIFYONLY]\r\n'
  exit 1
fi
printf '\r\nBeginning system scan.  This process will take some time.\r\n\r\n'
printf 'Beginning verification phase of system scan.\r\nVerification 100%% complete.\r\n\r\n'
printf 'Windows Resource Protection did not find any integrity violations.\r\n'
exit 0
