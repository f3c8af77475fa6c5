# SystemPropertiesProtection: the restore-point protection settings; a window on Windows, so it only
# records that it was opened.
exit 0
