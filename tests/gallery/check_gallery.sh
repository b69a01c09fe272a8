#!/usr/bin/env bash
# Runs scripts/gallery.sh, the command that makes the README's pictures, with
# small cells and few frames, and checks what it leaves:
#   - it exits 0 and writes materials.png and parameters.png, each a PNG that
#     ffmpeg decodes without an error and large enough to hold its cells
#     (ten material cells in rows of five; nine parameter rows of four values);
#   - with a module that cannot be loaded it fails and writes no picture.
# The pixels are not compared: the pictures change with every change of look.
#
# Usage: check_gallery.sh FFGL_RENDER MODULE
set -euo pipefail

RENDER="$1"
PLUGIN="$2"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
W=160
H=90
CROP=$(( H * 4 / 3 ))   # each cell is cropped to 4:3 round the figure

TMP="$(mktemp -d "${TMPDIR:-/tmp}/zyn-gallery-test.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# --- The command works and writes two valid PNGs ----------------------------
rc=0
timeout -s KILL 900 bash "$ROOT/scripts/gallery.sh" --out "$TMP/ok" --size "${W}x$H" --frames 3 \
    --render "$RENDER" --plugin "$PLUGIN" >"$TMP/ok.log" 2>&1 || rc=$?
if [ "$rc" -ne 0 ]; then
    cat "$TMP/ok.log" >&2
    fail "gallery.sh exited $rc"
fi

# check_png FILE MIN_WIDTH MIN_HEIGHT
check_png() {
    local f="$1" info w h
    if [ ! -s "$f" ]; then fail "$f was not written"; return; fi
    info="$(timeout -s KILL 60 ffprobe -v error -show_entries stream=codec_name,width,height \
        -of csv=p=0 "$f" 2>&1 || true)"
    if ! [[ "$info" =~ ^png,([0-9]+),([0-9]+)$ ]]; then
        fail "$f: a PNG expected, ffprobe says: $info"; return
    fi
    w="${BASH_REMATCH[1]}"; h="${BASH_REMATCH[2]}"
    if [ "$w" -lt "$2" ] || [ "$h" -lt "$3" ]; then
        fail "$f is ${w}x$h, at least ${2}x$3 expected"
    fi
    if ! timeout -s KILL 60 ffmpeg -nostdin -v error -i "$f" -f null - >"$TMP/decode.log" 2>&1 ||
        [ -s "$TMP/decode.log" ]; then
        fail "$f does not decode cleanly: $(cat "$TMP/decode.log")"
    fi
    echo "ok: $(basename "$f") is a PNG of ${w}x$h"
}
if [ "$rc" -eq 0 ]; then
    check_png "$TMP/ok/materials.png" $((5 * CROP)) $((2 * H))
    check_png "$TMP/ok/parameters.png" $((4 * CROP)) $((9 * H))
fi

# --- A render that fails fails the command ----------------------------------
rc=0
timeout -s KILL 300 bash "$ROOT/scripts/gallery.sh" --out "$TMP/bad" --size "${W}x$H" --frames 1 \
    --render "$RENDER" --plugin "$TMP/no-such-module.so" >"$TMP/bad.log" 2>&1 || rc=$?
if [ "$rc" -eq 0 ]; then
    fail "gallery.sh exited 0 with a module that does not exist"
elif [ -n "$(find "$TMP/bad" -name '*.png' 2>/dev/null)" ]; then
    fail "gallery.sh wrote pictures although a render failed"
else
    echo "ok: with a missing module gallery.sh exits $rc and writes no picture"
fi

exit $failed
