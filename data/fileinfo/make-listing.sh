#!/usr/bin/env bash
# Writes the listing of known system files (listing.csv) that the build turns into fileinfo.db.
# Names are composed from library stems and the usual suffixes of Windows system files; sizes, dates
# and versions come from a hash of the name, so every run writes the same listing.
#   data/fileinfo/make-listing.sh > data/fileinfo/listing.csv
set -euo pipefail
LC_ALL=C awk '
function hash(s,   h, i) {
  h = 5381
  for (i = 1; i <= length(s); i++) h = (h * 33 + index(chars, substr(s, i, 1))) % 2147483647
  return h
}
function row(table, name, folder, build,   h, size, mtime, desc, stem) {
  h = hash(table name folder)
  size = 8192 + (h % 2000) * 1024
  if (h % 23 == 0) mtime = "\\N"
  else mtime = sprintf("20%02d-%02d-%02d %02d:%02d:%02d", 15 + h % 9, 1 + h % 12, 1 + h % 28, h % 24, h % 60, (h / 7) % 60)
  stem = name; sub(/\.[a-z]+$/, "", stem)
  desc = toupper(substr(stem, 1, 1)) substr(stem, 2) " " kind[h % nkind]
  printf "%s,%s,%s\\,%d,%s,%s,%s.%d\n", table, name, folder, size, desc, mtime, build, 100 + h % 4000
}
function emit(table, folder, build, count, salt,   i, n, name, seen) {
  n = 0
  for (i = 0; n < count && i < nnames; i++) {
    name = names[(i * 7 + salt) % nnames]
    if (name in seen) continue
    seen[name] = 1
    if (hash(name salt) % 100 < 85) { row(table, name, folder, build); n++ }
  }
}
BEGIN {
  chars = "abcdefghijklmnopqrstuvwxyz0123456789_-."
  nkind = split("system library|runtime component|service host library|user interface library|provider library|resource library|API library|helper library", kind, "|")
  for (i = 1; i <= nkind; i++) kind[i - 1] = kind[i]
  ns = split("kernel32 kernelbase user32 gdi32 gdi32full advapi32 shell32 ole32 oleaut32 combase comctl32 comdlg32 ws2_32 winhttp wininet crypt32 bcrypt ncrypt secur32 sspicli rpcrt4 msvcrt ntdll setupapi cfgmgr32 devobj winmm version imm32 msctf uxtheme dwmapi dxgi d3d11 d3d10 d3d9 d2d1 dwrite mfplat mfreadwrite propsys shlwapi userenv wtsapi32 netapi32 iphlpapi dnsapi mswsock wintrust msi cabinet dbghelp dbgcore powrprof winspool hid usp10 gdiplus windowscodecs xmllite urlmon mpr credui cryptui samcli sxs wer wevtapi taskschd vssapi msasn1 cryptbase wldap32 normaliz nsi winnsi srvcli profapi sechost bcryptprimitives cryptsp rsaenh dpapi msimg32 oleacc clbcatq shcore twinapi wininetui edputil mlang msxml3 msxml6 jscript vbscript mshtml ieframe actxprxy apphelp audioses avrt mmdevapi ksuser dsound msacm32 midimap winmmbase mscms icm32 fontsub t2embed dciman32 ddraw opengl32 glu32 netutils wkscli dhcpcsvc dhcpcsvc6 rasapi32 rasman rtutils tapi32 fwpuclnt wlanapi wlanutil ncsi mobilenetworking winsta wtsapi logoncli authz feclient efswrt slc sppc wbemcomn fastprox wmiclnt pdh perfos perfproc tdh sysntfy umpdc ntmarta devrtl drvstore newdev spfileq wintypes windows.storage windows.ui coremessaging textinputframework inputhost dataexchange dcomp d3d12 dxcore directmanipulation mfcore mfmp4srcsnk mfsrcsnk msmpeg2vdec msvproc wmvcore wmasf quartz qedit devenum msdmo dmoguids evr", stem, " ")
  nsuf = split(".dll|res.dll|ext.dll|svc.dll|ui.dll|prov.dll|api.dll|core.dll|host.dll|mgr.dll", suf, "|")
  nnames = 0
  for (s = 1; s <= ns; s++) for (k = 1; k <= nsuf; k++) if (k == 1 || (s * 13 + k * 7) % 5 < 2) names[nnames++] = stem[s] suf[k]
  na = split("console datetime debug errorhandling fibers file handle heap interlocked io libraryloader localization memory namedpipe processenvironment processthreads processtopology profile realtime rtlsupport string synch sysinfo timezone util com delayload registry shlwapi-legacy path version wow64 kernel32-legacy privateprofile quirks appcompat crt-runtime crt-string crt-stdio crt-math crt-heap crt-locale crt-time crt-filesystem crt-environment crt-convert crt-conio crt-multibyte crt-process crt-utility security-base security-lsalookup security-sddl eventing-provider eventing-controller", area, " ")
  for (a = 1; a <= na; a++) for (v = 0; v < 3; v++) {
    if (area[a] ~ /^crt-/) { if (v == 0) names[nnames++] = "api-ms-win-" area[a] "-l1-1-0.dll"; continue }
    names[nnames++] = "api-ms-win-core-" area[a] "-l1-" (1 + v % 2) "-" v ".dll"
  }
  # DirectX runtime files, listed in their own tables and in the version tables for the name look-up.
  ndx = 0
  for (v = 24; v <= 43; v++) dx[ndx++] = "d3dx9_" v ".dll"
  for (v = 33; v <= 43; v++) dx[ndx++] = "d3dx10_" v ".dll"
  dx[ndx++] = "d3dx11_42.dll"; dx[ndx++] = "d3dx11_43.dll"
  for (v = 33; v <= 47; v++) dx[ndx++] = "d3dcompiler_" v ".dll"
  split("xinput1_1.dll xinput1_2.dll xinput1_3.dll xinput9_1_0.dll xaudio2_0.dll xaudio2_1.dll xaudio2_2.dll xaudio2_3.dll xaudio2_4.dll xaudio2_5.dll xaudio2_6.dll xaudio2_7.dll x3daudio1_0.dll x3daudio1_1.dll x3daudio1_2.dll x3daudio1_3.dll x3daudio1_4.dll x3daudio1_5.dll x3daudio1_6.dll x3daudio1_7.dll xactengine2_0.dll xactengine2_10.dll xactengine3_0.dll xactengine3_7.dll d3dcsx_42.dll d3dcsx_43.dll", extra, " ")
  for (i = 1; i in extra; i++) dx[ndx++] = extra[i]

  split("Win7:6.1.7601 Win8:6.3.9600 Win10:10.0.19041 Win11:10.0.22621", vers, " ")
  for (i = 1; i in vers; i++) {
    split(vers[i], vb, ":")
    n64 = (vb[1] == "Win10" || vb[1] == "Win11") ? 700 : 350
    emit(vb[1] "_x64", "System32", vb[2], n64, i)
    emit(vb[1] "_x64", "SysWow64", vb[2], int(n64 * 0.7), i + 3)
    emit(vb[1] "_x86", "System32", vb[2], int(n64 * 0.6), i + 5)
    for (d = 0; d < ndx; d += 3) {
      row(vb[1] "_x64", dx[d], "System32", vb[2]); row(vb[1] "_x64", dx[d], "SysWow64", vb[2])
      row(vb[1] "_x86", dx[d], "System32", vb[2])
    }
  }
  emit("Common_x64", "System32", "10.0.19041", 250, 11)
  emit("Common_x64", "SysWow64", "10.0.19041", 180, 12)
  emit("Common_x86", "System32", "10.0.19041", 200, 13)
  emit("Search_x64", "System32", "10.0.19041", 120, 17)
  emit("Search_x86", "System32", "10.0.19041", 80, 19)
  for (d = 0; d < ndx; d++) {
    row("DirectX_x64", dx[d], "System32", "9.29.1974"); row("DirectX_x64", dx[d], "SysWow64", "9.29.1974")
    row("DirectX_x86", dx[d], "System32", "9.29.1974")
  }
  # The file the program'"'"'s texts give as their example of a name to search for (the search hint, the
  # Hand tab'"'"'s description), where the Visual C++ runtime puts it.
  row("Common_x64", "msvcp140.dll", "System32", "14.38.33130"); row("Common_x64", "msvcp140.dll", "SysWow64", "14.38.33130")
  row("Common_x86", "msvcp140.dll", "System32", "14.38.33130")
}'
