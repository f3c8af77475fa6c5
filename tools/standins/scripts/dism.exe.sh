# dism: servicing of the running image; every operation succeeds.

printf '\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.3636\r\n\r\n'
printf 'Image Version: 10.0.19045.3803\r\n\r\n'
printf '[==========================100.0%%==========================]\r\n'
for arg in "$@"; do
  if [ "$(standin_lower "$arg")" = /restorehealth ]; then
    printf 'The restore operation completed successfully.\r\n'
  fi
done
printf 'The operation completed successfully.\r\n'
exit 0
