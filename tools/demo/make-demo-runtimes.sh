#!/usr/bin/env bash
# Lays the runtimes part of the demo PC over the image make-demo.sh wrote:
#   - the stand-in console tools (dism.exe, wusa.exe, ...) in the image
#   - Visual C++ runtimes of some years and one .NET desktop runtime installed; the rest missing
#   - .NET Framework 4.8 installed, .NET Framework 3.5 missing, the two .NET updates not installed
#   - <demo>/www: signed stand-in installers and update packages under the server paths the repairs use,
#     signed with the demo's CA in <demo>/ca (which the file server then also uses)
#
#   make-demo-runtimes.sh <build-dir> <demo-dir>
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
[ $# -eq 2 ] || { echo "usage: $0 <build-dir> <demo-dir>" >&2; exit 2; }
build=$(cd -- "$1" && pwd)
demo=$(cd -- "$2" && pwd)
tool() {
    local found
    found=$(find "$build" -name "$1" -type f -perm -u+x | head -n 1)
    [ -n "$found" ] || { echo "$1 not built in $build" >&2; exit 1; }
    printf '%s' "$found"
}
standins=$(tool tovrel-standins)
signfile=$(tool tovrel-signfile)

ca=${TOVREL_TEST_CA_DIR:-$demo/ca}
"$here/../certs/make-test-ca.sh" "$ca" >/dev/null

uninstall='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
uninstall32='HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
# entry <key> <32|64> <DisplayName> <DisplayVersion>
entry() {
    local root=$uninstall
    [ "$2" = 32 ] && root=$uninstall32
    printf '[%s\\%s]\n"DisplayName"="%s"\n"DisplayVersion"="%s"\n"Publisher"="Microsoft Corporation"\n\n' \
        "$root" "$1" "$3" "$4"
}

{
    entry '{6E8E85E8-CE4B-4FF5-91F7-04999C9FAE6A}' 64 'Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130' 14.38.33130
    entry '{C0B2C673-ECAA-372D-94E5-E89440D087AD}' 64 'Microsoft Visual C++ 2022 X64 Minimum Runtime - 14.38.33130' 14.38.33130
    entry '{D4BE0E9E-5A6E-4C58-ACB6-5F9E8B7E2A63}' 32 'Microsoft Visual C++ 2015-2022 Redistributable (x86) - 14.38.33130' 14.38.33130
    entry '{042d26ef-3dbe-4c25-95d3-4c1b11b235a7}' 64 'Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.40664' 12.0.40664
    entry '{9dff3540-fc85-4ed5-ac84-9e3c7fd8bece}' 32 'Microsoft Visual C++ 2013 Redistributable (x86) - 12.0.40664' 12.0.40664
    entry '{33d1fd90-4274-48a1-9bc1-97e33d9c2d6f}' 32 'Microsoft Visual C++ 2012 Redistributable (x86) - 11.0.61030' 11.0.61030
    entry '{8C775E70-A791-4F3D-9B6A-7B3F2D6E4A10}' 64 'Microsoft Windows Desktop Runtime - 8.0.10 (x64)' 8.0.10
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full]\n'
    printf '"Install"=dword:00000001\n"Release"=dword:00080ea8\n"Version"="4.8.04084"\n'
    printf '"InstallPath"="C:\\\\Windows\\\\Microsoft.NET\\\\Framework64\\\\v4.0.30319\\\\"\n\n'
} > "$demo/runtimes.reg"
"$standins" "$demo/image" --software-reg "$demo/runtimes.reg"

# installer <server path> <reg text>: a signed stand-in installer that leaves the reg text in the hive.
installer() {
    local payload
    payload=$(printf 'TOVREL-INSTALLER\nseconds=1\n%sTOVREL-END\n' "$2")
    "$signfile" pe "$demo/www$1" --payload "$payload" --ca "$ca" >/dev/null
}

vc_all=''
for spec in '2015-2022 Redistributable (x64) - 14.38.33130|64|14.38.33130' \
            '2015-2022 Redistributable (x86) - 14.38.33130|32|14.38.33130' \
            '2013 Redistributable (x64) - 12.0.40664|64|12.0.40664' '2013 Redistributable (x86) - 12.0.40664|32|12.0.40664' \
            '2012 Redistributable (x64) - 11.0.61030|64|11.0.61030' '2012 Redistributable (x86) - 11.0.61030|32|11.0.61030' \
            '2010 x64 Redistributable - 10.0.40219|64|10.0.40219' '2010 x86 Redistributable - 10.0.40219|32|10.0.40219' \
            '2008 Redistributable - x64 9.0.30729.6161|64|9.0.30729.6161' '2008 Redistributable - x86 9.0.30729.6161|32|9.0.30729.6161' \
            '2005 Redistributable (x64)|64|8.0.61000' '2005 Redistributable|32|8.0.61001'; do
    IFS='|' read -r name view version <<<"$spec"
    vc_all+=$(entry "{VCRedist $name}" "$view" "Microsoft Visual C++ $name" "$version")$'\n'
done
installer /DllFiles/runtime/VisualCppRedist_AIO_x86_x64.exe "$vc_all"
for full in 6.0.35 7.0.20 8.0.10 9.0.0; do
    for arch in x86 x64; do
        view=64; [ "$arch" = x86 ] && view=32
        installer "/DllFiles/runtime/$arch/windowsdesktop-runtime-$full-win-$arch.exe" \
            "$(entry "{Desktop Runtime $full $arch}" "$view" "Microsoft Windows Desktop Runtime - $full ($arch)" "$full")"$'\n'
    done
done
installer /nettool/netfx/fx40.exe ''
installer /nettool/netfx/fx461.exe ''
installer /nettool/update/ndp48.exe ''
installer /nettool/runtime.exe ''
printf 'update package of the demo\n' > "$demo/update.txt"
for arch in x64 x86; do
    "$signfile" cab "$demo/www/nettool/update/KB2813430-$arch.msu" "$demo/update.txt" --ca "$ca" >/dev/null
done
echo "demo runtimes: 7 installed, the rest missing; .NET Framework 3.5 missing; installers served from $demo/www"
