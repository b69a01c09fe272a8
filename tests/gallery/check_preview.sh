#!/usr/bin/env bash
# Runs scripts/preview.sh, the command that makes the README's moving
# preview, with small cells and a short loop, and checks what it leaves:
#   - it exits 0 and writes an animated WebP: a RIFF/WEBP file whose VP8X
#     header says "animated", whose canvas is the 2x2 grid of cells and which
#     holds one frame (ANMF chunk) per rendered frame, the whole loop;
#   - with a module that cannot be loaded it fails and writes no file;
#   - the preview the README shows, docs/preview.webp, is such a file too,
#     under 3 MB.
# The pixels are not compared: the preview changes with every change of look.
#
# Usage: check_preview.sh FFGL_RENDER MODULE
set -euo pipefail

RENDER="$1"
PLUGIN="$2"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
W=160
H=96
FPS=10
SECS=1

TMP="$(mktemp -d "${TMPDIR:-/tmp}/zyn-preview-test.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# webp_info FILE: "WIDTH HEIGHT FRAMES" of an animated WebP, or a complaint
# and a non-zero exit.
webp_info() {
    python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
if data[:4] != b"RIFF" or data[8:12] != b"WEBP":
    sys.exit("not a RIFF/WEBP file")
if struct.unpack("<I", data[4:8])[0] + 8 != len(data):
    sys.exit("the RIFF size does not match the file's")
at, chunks = 12, []
while at + 8 <= len(data):
    tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
    chunks.append((tag, data[at + 8:at + 8 + size]))
    at += 8 + size + (size & 1)
vp8x = [body for tag, body in chunks if tag == b"VP8X"]
if not vp8x or not vp8x[0][0] & 0x02:
    sys.exit("no VP8X header with the animation flag")
w = 1 + int.from_bytes(vp8x[0][4:7], "little")
h = 1 + int.from_bytes(vp8x[0][7:10], "little")
frames = sum(1 for tag, _ in chunks if tag == b"ANMF")
print(w, h, frames)
PY
}

rc=0
timeout -s KILL 600 bash "$ROOT/scripts/preview.sh" --out "$TMP/ok/preview.webp" --size "${W}x$H" \
    --seconds "$SECS" --fps "$FPS" --render "$RENDER" --plugin "$PLUGIN" >"$TMP/ok.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
    cat "$TMP/ok.log" >&2
    fail "preview.sh exited $rc"
elif ! info="$(webp_info "$TMP/ok/preview.webp")"; then
    fail "preview.webp: $info"
else
    read -r w h frames <<<"$info"
    if [ "$w" != $((2 * W)) ] || [ "$h" != $((2 * H)) ]; then
        fail "the preview is ${w}x$h, $((2 * W))x$((2 * H)) (2x2 cells) expected"
    fi
    if [ "$frames" != $((FPS * SECS)) ]; then
        fail "the preview holds $frames frames, $((FPS * SECS)) expected"
    fi
    echo "ok: preview.webp is an animated WebP of ${w}x$h, $frames frames"
fi

# --- The preview the README shows -------------------------------------------
committed="$ROOT/docs/preview.webp"
if ! info="$(webp_info "$committed")"; then
    fail "docs/preview.webp: $info"
elif [ "$(stat -c %s "$committed")" -ge $((3 * 1024 * 1024)) ]; then
    fail "docs/preview.webp is $(stat -c %s "$committed") bytes, 3 MB at most expected"
else
    echo "ok: docs/preview.webp is an animated WebP ($info: width, height, frames) of $(stat -c %s "$committed") bytes"
fi

# --- A render that fails fails the command ----------------------------------
rc=0
timeout -s KILL 300 bash "$ROOT/scripts/preview.sh" --out "$TMP/bad/preview.webp" --size "${W}x$H" \
    --seconds "$SECS" --fps "$FPS" --render "$RENDER" --plugin "$TMP/no-such-module.so" >"$TMP/bad.log" 2>&1 || rc=$?
if [ "$rc" -eq 0 ]; then
    fail "preview.sh exited 0 with a module that does not exist"
elif [ -e "$TMP/bad/preview.webp" ]; then
    fail "preview.sh wrote a preview although a render failed"
else
    echo "ok: with a missing module preview.sh exits $rc and writes no preview"
fi

exit $failed
