# rstrui: the System Restore wizard; a window on Windows, so it only records that it was opened.
exit 0
