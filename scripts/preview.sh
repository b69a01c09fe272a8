#!/usr/bin/env bash
# Renders the README's moving preview: the built-in dancing figure through
# Zyn Glintcast in four looks at once, a 2x2 grid of labelled cells, as an
# animated WebP that plays inline on GitHub-style pages:
#   defaults                   every parameter at its default
#   Material=Sand Dust         debris shed by the moving figure
#   Studio_3D                  the lit 3D relief
#   Hue, Dot, Density          another colour, larger and more dots
# Each cell is one ffgl-render run of the same frames (the effect's clock
# follows the host time, FX_DEMO_CLOCK, so a run is reproducible); ffmpeg
# lays the transparent result over a dark background, labels it, tiles the
# four cells and encodes the loop.
#
# Usage: scripts/preview.sh [--out FILE] [--size WxH] [--seconds S] [--fps N]
#                           [--render PATH --plugin PATH]
#   --out FILE     the animated WebP to write (default docs/preview.webp)
#   --size WxH     size of one cell (default 400x224)
#   --seconds S    length of the loop (default 3)
#   --fps N        frame rate of the loop (default 15)
#   --render PATH, --plugin PATH
#                  use this ffgl-render and this effect module; without them
#                  the script installs what is missing (scripts/setup.sh
#                  gallery) and builds both in BUILD_DIR (default build/)
# ZYN_PREVIEW_KEEP=1 keeps the work folder with every cell's frames.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/docs/preview.webp"
SIZE=400x224
SECONDS_=3
FPS=15
RENDER=""
PLUGIN=""

# The usage text is the comment block above, from its "Usage:" line on.
usage() { awk '/^# Usage:/ { on = 1 } on && !/^#/ { exit } on { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"; }
while [ $# -gt 0 ]; do
    case "$1" in
        --out) OUT="${2:?}"; shift 2 ;;
        --size) SIZE="${2:?}"; shift 2 ;;
        --seconds) SECONDS_="${2:?}"; shift 2 ;;
        --fps) FPS="${2:?}"; shift 2 ;;
        --render) RENDER="${2:?}"; shift 2 ;;
        --plugin) PLUGIN="${2:?}"; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "preview.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
if ! [[ "$SIZE" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]]; then
    echo "preview.sh: --size must be WxH, not '$SIZE'" >&2; exit 2
fi
W="${BASH_REMATCH[1]}"
H="${BASH_REMATCH[2]}"
if ! [[ "$SECONDS_" =~ ^[0-9]+([.][0-9]+)?$ ]] || ! [[ "$FPS" =~ ^[1-9][0-9]*$ ]]; then
    echo "preview.sh: --seconds must be a number and --fps a whole number above 0" >&2; exit 2
fi
if { [ -n "$RENDER" ] && [ -z "$PLUGIN" ]; } || { [ -z "$RENDER" ] && [ -n "$PLUGIN" ]; }; then
    echo "preview.sh: --render and --plugin go together" >&2; exit 2
fi
case "$OUT" in
    *.webp) ;;
    *) echo "preview.sh: --out must name a .webp file, not '$OUT'" >&2; exit 2 ;;
esac

# --- Tools: given, or installed and built here ------------------------------
# shellcheck source=scripts/render-tools.sh
. "$ROOT/scripts/render-tools.sh"
render_tools_or_build
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$FONT" ] || { echo "preview.sh: font $FONT missing (bash scripts/setup.sh gallery installs it)" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "preview.sh: ffmpeg missing (bash scripts/setup.sh gallery installs it)" >&2; exit 1; }
encoders="$(ffmpeg -hide_banner -encoders 2>/dev/null || true)"
[[ "$encoders" == *libwebp_anim* ]] ||
    { echo "preview.sh: this ffmpeg cannot write animated WebP (libwebp_anim)" >&2; exit 1; }

export FX_DEMO_CLOCK=1
export MESA_GL_VERSION_OVERRIDE="${MESA_GL_VERSION_OVERRIDE:-4.1}"
export MESA_GLSL_VERSION_OVERRIDE="${MESA_GLSL_VERSION_OVERRIDE:-410}"

# --- The four looks: a label, then ffgl-render's --set arguments ------------
LABELS=("defaults" "Material=Sand Dust, Debris=0.8" "Studio_3D=0.8" "Hue=0.58, Dot=3.5, Density=1")
SETS=("" "Material=Sand Dust|Debris=0.8" "Studio_3D=0.8" "Hue=0.58|Dot=3.5|Density=1")

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zyn-preview.XXXXXX")"
trap '[ -n "${ZYN_PREVIEW_KEEP:-}" ] || rm -rf "$WORK"' EXIT
mkdir -p "$(dirname "$OUT")"

inputs=()
filters=""
for i in "${!LABELS[@]}"; do
    args=()
    if [ -n "${SETS[$i]}" ]; then
        IFS='|' read -r -a pairs <<<"${SETS[$i]}"
        for p in "${pairs[@]}"; do args+=(--set "$p"); done
    fi
    mkdir -p "$WORK/$i"
    echo "==> ${LABELS[$i]}"
    "$RENDER" --plugin "$PLUGIN" -i demo --size "${W}x${H}" --fps "$FPS" --seconds "$SECONDS_" --no-progress \
        "${args[@]}" -o "$WORK/$i/f_%04d.png" >/dev/null
    inputs+=(-framerate "$FPS" -i "$WORK/$i/f_%04d.png")
    label="${LABELS[$i]//:/\\:}"
    label="${label//,/\\,}"
    # Over a dark background (the effect's output is transparent where it
    # draws nothing), with the label in the top left corner.
    filters+="color=c=0x1c1c20:s=${W}x${H}:r=$FPS[bg$i];[bg$i][$i:v]overlay=shortest=1:format=auto,"
    filters+="drawtext=fontfile=$FONT:text='$label':x=8:y=6:fontsize=$((H / 14)):fontcolor=white@0.85[c$i];"
done
filters+="[c0][c1][c2][c3]xstack=inputs=4:layout=0_0|w0_0|0_h0|w0_h0,format=yuv420p[v]"

ffmpeg -nostdin -v error -y "${inputs[@]}" -filter_complex "$filters" -map "[v]" \
    -c:v libwebp_anim -lossless 0 -quality 70 -compression_level 6 -loop 0 -an "$WORK/preview.webp"
mv "$WORK/preview.webp" "$OUT"
echo "preview.sh: wrote $OUT ($(stat -c %s "$OUT") bytes)"
