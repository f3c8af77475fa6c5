#!/usr/bin/env bash
# Puts the launcher's optional modules on the demo's download server, so a module download installs a
# module for real: <demo>/www/qz/corvane/corvane-module.json with the archive of each module beside it,
# and the video downloader's archive under /qz/cindrel/. Each archive is a 7z archive holding the module's
# program, signed by the demo's CA (TOVREL_TEST_CA_DIR), which the demo's trust roots accept.
#
#   make-modules.sh <build-dir> <demo-dir>
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <build-dir> <demo-dir>" >&2; exit 2; }
build=$(cd -- "$1" && pwd)
demo=$(cd -- "$2" && pwd)
signfile=$build/tools/tovrel-signfile
[ -x "$signfile" ] || signfile=$(find "$build" -name tovrel-signfile -type f -perm -u+x | head -n 1)
[ -n "$signfile" ] && [ -x "$signfile" ] || { echo "tovrel-signfile not built in $build" >&2; exit 1; }
command -v 7z >/dev/null || { echo "7z is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/demo-modules.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf -- "$demo/www/qz"
mkdir -p "$demo/www/qz/corvane" "$demo/www/qz/cindrel"

# archive name, then the programs it holds (relative to the folder it is unpacked into)
module() {
    local archive=$1; shift
    rm -rf "$work/content" && mkdir -p "$work/content"
    for program in "$@"; do
        mkdir -p "$work/content/$(dirname "$program")"
        "$signfile" pe "$work/content/$program" --payload "demo $program" >/dev/null
    done
    (cd "$work/content" && 7z a -t7z -bd -y "$archive" . >/dev/null)
}
module "$demo/www/qz/corvane/ocr.zip" OCR/Glyphern.exe
module "$demo/www/qz/corvane/tts.zip" TTS/Voxtrel.exe
module "$demo/www/qz/corvane/asr.zip" ASR/Sonnevar.exe
module "$demo/www/qz/corvane/translate.zip" Translate/qzTranslate.exe
module "$demo/www/qz/corvane/blotwick.zip" Blotwick/Erasmyn.exe
module "$demo/www/qz/corvane/wasm.zip" wasm/Cutout.exe wasm/Inpaint.exe
module "$demo/www/qz/cindrel/youtube-dl.zip" youtube-dl/qz-youtube-dl.exe

cat > "$demo/www/qz/corvane/corvane-module.json" <<'JSON'
{"version": "1.0.0", "ocr": "ocr.zip", "tts": "tts.zip", "asr": "asr.zip", "translate": "translate.zip",
 "blotwick": "blotwick.zip", "wasm": "wasm.zip"}
JSON
echo "download server: 7 module archives and the manifest under $demo/www/qz"
