#!/bin/sh
# A recording stand-in for a program the launcher starts: writes what it was started with (its own path,
# working folder, where its output goes, each argument on a line of its own) to
# $VELANDRA_RECORD_DIR/<name>.<pid>.start, waits until the file "gate" appears there (at most two minutes,
# so that a test on a loaded machine still finds it running), then writes <name>.<pid>.end and ends; with
# $VELANDRA_RECORD_DIR/crash present it is killed by a signal instead.
dir=${VELANDRA_RECORD_DIR:?}
rec="$dir/$(basename "$0").$$"
out=$(readlink /proc/$$/fd/1)
{
    printf 'program=%s\n' "$0"
    printf 'cwd=%s\n' "$(pwd -P)"
    printf 'stdout=%s\n' "$out"
    for a in "$@"; do printf 'arg=%s\n' "$a"; done
} > "$rec.tmp"
mv "$rec.tmp" "$rec.start"
i=0
while [ ! -e "$dir/gate" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i + 1)); done
if [ -e "$dir/crash" ]; then kill -KILL $$; fi
: > "$rec.end"
