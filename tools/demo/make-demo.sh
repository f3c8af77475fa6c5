#!/usr/bin/env bash
# Lays out the demo PC for the DLL scan and repair:
#   <demo>/image         a Windows 10 x64 system image holding the system and DirectX files that
#                        fileinfo.db lists, except a few that are missing
#   <demo>/www           the file server's folder with replacements for the missing files under the
#                        server paths (/DllFiles/Win10/... and, for files of the common table,
#                        /DllFiles/Windows_Common/...); one missing file is on no server at all
#   <demo>/data          the per-user data folder (XDG_DATA_HOME) with KestrumAssistant/fileinfo.db
#   the stand-in console tools in the image's System32 (the disk tool's answers come from them), with
#   the volume C: flagged dirty so that a disk check has something to clear
#
#   make-demo.sh <build-dir> <demo-dir>
#
# The image is written by tovrel-mkimage from <demo>/image-dll.json. Further parts of the demo PC
# (registry, event logs, runtimes) are laid over it by further tovrel-mkimage passes, which must repeat
# the "windows" facts because every pass rewrites the hives.
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <build-dir> <demo-dir>" >&2; exit 2; }
build=$(cd -- "$1" && pwd)
mkdir -p -- "$2"
demo=$(cd -- "$2" && pwd)
listing=$here/../../data/fileinfo/listing.csv
mkimage=$build/suite/tovrel-mkimage
[ -x "$mkimage" ] || mkimage=$(find "$build" -name tovrel-mkimage -type f -perm -u+x | head -n 1)
[ -n "$mkimage" ] && [ -x "$mkimage" ] || { echo "tovrel-mkimage not built in $build" >&2; exit 1; }
[ -f "$build/suite/fileinfo.db" ] || { echo "fileinfo.db not built in $build/suite" >&2; exit 1; }

rm -rf -- "$demo/image" "$demo/www"
mkdir -p "$demo/www" "$demo/data/KestrumAssistant"
cp "$build/suite/fileinfo.db" "$demo/data/KestrumAssistant/fileinfo.db"

# One pass over the listing: every file of the version, common and DirectX tables of Windows 10 x64 goes
# into the image, except every 97th row of a table (every 29th DirectX row), which is missing and gets a
# replacement on the server instead. The first missing file of the version table stays unserved. The file
# the program's texts give as their example of a name to search for (msvcp140.dll, which the Application log
# below also reports missing) is missing and served too, so searching for it finds something to repair.
LC_ALL=C awk -F, -v www="$demo/www" -v json="$demo/image-dll.json" -v served="$demo/served.txt" \
    -v examples="msvcp140.dll" '
function winFolder(f) { return f == "SysWow64" ? "SysWOW64" : f }
function esc(s) { gsub(/\\/, "\\\\\\\\", s); gsub(/"/, "\\\"", s); return s }
$1 == "Win10_x64" || $1 == "Common_x64" || $1 == "DirectX_x64" {
    folder = $3; sub(/\\$/, "", folder)
    if (folder != "System32" && folder != "SysWow64") next
    n[$1]++
    path = "C:\\Windows\\" winFolder(folder) "\\" $2
    gone = ($1 == "DirectX_x64") ? (n[$1] % 29 == 5) : (n[$1] % 97 == 11)
    if (index(" " examples " ", " " tolower($2) " ")) gone = 1
    if (gone) {
        missing[path] = 1
        if ($1 == "Win10_x64" && !skipped) { skipped = 1; unserved[path] = 1; next }
        server = ($1 == "Common_x64") ? "Windows_Common" : "Win10"
        serve[path] = "DllFiles/" server "/Common/x64/" folder "/" $2
    } else if (!(path in present)) {
        present[path] = 1; order[++count] = path
    }
}
END {
    printf "{\n  \"windows\": \"win10\",\n  \"files\": [\n" > json
    first = 1
    for (i = 1; i <= count; i++) {
        p = order[i]
        if (p in missing) continue
        name = p; sub(/.*\\/, "", name)
        printf "%s    {\"path\": \"%s\", \"content\": \"MZ demo system file %s\\n\"}", (first ? "" : ",\n"), esc(p), esc(name) > json
        first = 0
    }
    printf "\n  ]\n}\n" > json
    for (p in serve) {
        target = www "/" serve[p]
        dir = target; sub(/\/[^\/]*$/, "", dir)
        system("mkdir -p \"" dir "\"")
        name = p; sub(/.*\\/, "", name)
        printf "MZ demo replacement for %s\n", name > target
        close(target)
        print "/" serve[p] > served
    }
    for (p in unserved) print "not served: " p > served
}' "$listing"

"$mkimage" "$demo/image-dll.json" "$demo/image"
echo "demo PC: $demo/image ($(grep -c '"path"' "$demo/image-dll.json") system files, $(grep -c '^/' "$demo/served.txt") replacements served)"

# Event logs with error entries, binary .evtx logs as on Windows, written by tovrel-mkimage (the project's
# own .evtx writer) into a scratch image, of which only the logs are kept (a pass over the demo image itself
# would rewrite its hives).
events=$demo/events-scratch
rm -rf -- "$events"
cat > "$demo/image-events.json" <<'JSON'
{
  "windows": "win10",
  "evtx": ["Application", "System"],
  "events": {
    "Application": [
      {"provider": "Application Error", "eventId": 1000, "qualifiers": 0, "level": 2, "timeCreated": "2024-05-02T08:15:02.1234567Z",
       "data": ["PhotoView.exe", "3.2.0.0", "MSVCP140.dll", "14.38.33130.0", "c0000135"]},
      {"provider": "SideBySide", "eventId": 33, "qualifiers": 49409, "level": 2, "timeCreated": "2024-05-02T08:15:03.0000000Z",
       "data": ["Microsoft.VC90.CRT,processorArchitecture=\"x86\",type=\"win32\",version=\"9.0.21022.8\""]},
      {"provider": "Microsoft-Windows-Security-SPP", "eventId": 1003, "level": 4, "timeCreated": "2024-05-02T08:16:00.0000000Z"},
      {"provider": ".NET Runtime", "eventId": 1026, "qualifiers": 0, "level": 2, "timeCreated": "2024-05-02T09:40:11.5000000Z",
       "data": ["Application: LegacyTool.exe Framework Version: v2.0.50727 Description: The process was terminated due to an unhandled exception."]},
      {"provider": "Microsoft-Windows-WMI", "eventSourceName": "WinMgmt", "eventId": 10, "level": 2, "timeCreated": "2024-05-03T07:01:45.0000000Z"},
      {"provider": "Application Hang", "eventId": 1002, "qualifiers": 0, "level": 2, "timeCreated": "2024-05-03T11:22:33.0000000Z",
       "data": ["Editor.exe", "5.1.0.0"]},
      {"provider": "Microsoft-Windows-RestartManager", "eventId": 10001, "level": 4, "timeCreated": "2024-05-03T11:30:00.0000000Z"},
      {"provider": "MsiInstaller", "eventId": 11708, "qualifiers": 0, "level": 1, "timeCreated": "2024-05-04T14:05:09.0000000Z",
       "data": ["Product: Microsoft .NET Framework 3.5 -- Installation failed."]}
    ],
    "System": [
      {"provider": "EventLog", "eventId": 6005, "qualifiers": 32768, "level": 4, "timeCreated": "2024-05-02T08:14:21.0000000Z"},
      {"provider": "Microsoft-Windows-Kernel-General", "providerGuid": "{A68CA8B7-004F-D7B6-A698-07E2DE0F1F5D}", "eventId": 12,
       "level": 4, "task": 1, "keywords": "0x8000000000000080", "timeCreated": "2024-05-02T08:14:21.5000000Z",
       "data": {"MajorVersion": "10", "MinorVersion": "0", "BuildVersion": "19045"}},
      {"provider": "Service Control Manager", "eventSourceName": "Service Control Manager", "eventId": 7000, "qualifiers": 49152,
       "level": 2, "timeCreated": "2024-05-02T08:14:40.0000000Z", "data": {"param1": "Demo Service", "param2": "%%2"}},
      {"provider": "Microsoft-Windows-DistributedCOM", "eventSourceName": "DCOM", "eventId": 10016, "level": 2,
       "timeCreated": "2024-05-02T08:14:52.0000000Z"}
    ]
  }
}
JSON
"$mkimage" "$demo/image-events.json" "$events"
logs=$demo/image/Windows/System32/winevt/Logs
mkdir -p "$logs"
cp "$events/Windows/System32/winevt/Logs/"*.evtx "$logs/"
rm -rf -- "$events"
echo "demo PC: event logs $(cd "$logs" && echo *)"

standins=$build/tools/tovrel-standins
[ -x "$standins" ] || { echo "tovrel-standins not built in $build/tools" >&2; exit 1; }
"$standins" "$demo/image"
printf 'C' > "$demo/image/StandIns/DirtyVolumes"

bash "$here/make-demo-runtimes.sh" "$build" "$demo"
