#!/usr/bin/env bash
# Renders the README's two pictures of the look, from the built-in dancing
# figure through Zyn Glintcast, all at the same moment of the dance:
#   materials.png   one still per debris "Material" option, "Debris" at 1 and
#                   "Rays" at 0, so that the fan does not hide the pieces
#   parameters.png  a row per parameter a user tunes first, three or four
#                   values each, every other parameter at its default
# Each cell is a separate ffgl-render run of the same frames (the effect's
# clock follows the host time, FX_DEMO_CLOCK, so a run is reproducible; the
# debris is shed by the figure's motion, so every run plays the dance from
# its start and keeps the last frame). ffmpeg lays the transparent result
# over a dark background, crops it round the figure, labels it and tiles the
# cells; the pictures are written as palette PNGs to stay small.
#
# Usage: scripts/gallery.sh [--out DIR] [--size WxH] [--frames N]
#                           [--render PATH --plugin PATH]
#   --out DIR      where the pictures go (default docs/)
#   --size WxH     render size of a cell before its crop to 4:3 (default 384x216)
#   --frames N     frames rendered per cell at 30 fps; the last is shown (default 30)
#   --render PATH, --plugin PATH
#                  use this ffgl-render and this effect module; without them
#                  the script installs what is missing (scripts/setup.sh
#                  gallery) and builds both in BUILD_DIR (default build/)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="$ROOT/docs"
SIZE=384x216
FRAMES=30
RENDER=""
PLUGIN=""

# The usage text is the comment block above, from its "Usage:" line on.
usage() { awk '/^# Usage:/ { on = 1 } on && !/^#/ { exit } on { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"; }
while [ $# -gt 0 ]; do
    case "$1" in
        --out) OUT="${2:?}"; shift 2 ;;
        --size) SIZE="${2:?}"; shift 2 ;;
        --frames) FRAMES="${2:?}"; shift 2 ;;
        --render) RENDER="${2:?}"; shift 2 ;;
        --plugin) PLUGIN="${2:?}"; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) echo "gallery.sh: unknown argument '$1'" >&2; usage >&2; exit 2 ;;
    esac
done
if ! [[ "$SIZE" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]]; then
    echo "gallery.sh: --size must be WxH, not '$SIZE'" >&2; exit 2
fi
W="${BASH_REMATCH[1]}"
H="${BASH_REMATCH[2]}"
if ! [[ "$FRAMES" =~ ^[1-9][0-9]*$ ]]; then
    echo "gallery.sh: --frames must be a whole number above 0, not '$FRAMES'" >&2; exit 2
fi
if { [ -n "$RENDER" ] && [ -z "$PLUGIN" ]; } || { [ -z "$RENDER" ] && [ -n "$PLUGIN" ]; }; then
    echo "gallery.sh: --render and --plugin go together" >&2; exit 2
fi

# --- Tools: given, or installed and built here ------------------------------
# shellcheck source=scripts/render-tools.sh
. "$ROOT/scripts/render-tools.sh"
render_tools_or_build
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
FONT_BOLD=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for f in "$FONT" "$FONT_BOLD"; do
    [ -f "$f" ] || { echo "gallery.sh: font $f missing (bash scripts/setup.sh gallery installs it)" >&2; exit 1; }
done
command -v ffmpeg >/dev/null || { echo "gallery.sh: ffmpeg missing (bash scripts/setup.sh gallery installs it)" >&2; exit 1; }

export FX_DEMO_CLOCK=1
export MESA_GL_VERSION_OVERRIDE="${MESA_GL_VERSION_OVERRIDE:-4.1}"
export MESA_GLSL_VERSION_OVERRIDE="${MESA_GLSL_VERSION_OVERRIDE:-410}"
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"

# --- Layout -----------------------------------------------------------------
CW=$(( (H * 4 / 3) / 2 * 2 ))    # the cell: a 4:3 crop round the middle, where the figure dances
(( CW > W )) && CW=$(( W / 2 * 2 ))
FS=$(( H / 12 < 9 ? 9 : H / 12 ))  # label font size
LH=$(( FS * 2 ))                   # label strip under each cell
TH=$(( FS * 5 / 2 ))               # title strip over each picture
RW=$(( FS * 8 ))                   # the row names of the parameter sheet
GAP=2                              # dark line between cells
BG=0x0d0f14                        # behind the transparent output
STRIP=0x1b1e26                     # label strips
MATERIALS=("Fragment" "Solid" "Leaf Paper" "Water" "Viscous" "Gas Fire" "Light" "Sparks" "Sand Dust" "Digital")
DEBRIS=1

WORK="$(mktemp -d "${TMPDIR:-/tmp}/zyn-gallery.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$OUT"

# ffmpeg, quiet, bounded in time, never reading standard input.
ff() { timeout -s KILL 120 ffmpeg -nostdin -v error -y "$@"; }

# text FILE TEXT: drawtext reads its texts from files, so that no text needs
# escaping inside a filter graph.
text() { printf '%s' "$2" >"$1"; }

# render_cell OUT LABEL [--set NAME=VALUE ...]: one labelled cell.
cell_no=0
render_cell() {
    local out="$1" label="$2"; shift 2
    local raw="$WORK/raw.png"
    cell_no=$((cell_no + 1))
    echo "    cell $cell_no: $label"
    if ! timeout -s KILL 600 "$RENDER" --plugin "$PLUGIN" -i demo --size "$SIZE" --fps 30 \
        --frames "$FRAMES" --no-progress "$@" -o "$raw" >"$WORK/render.log" 2>&1; then
        cat "$WORK/render.log" >&2
        echo "gallery.sh: ffgl-render failed for '$label'" >&2
        return 1
    fi
    text "$WORK/label.txt" "$label"
    ff -f lavfi -i "color=c=$BG:s=${W}x${H}" -i "$raw" -filter_complex \
        "[0][1]overlay=format=auto:shortest=1,crop=$CW:$H,pad=$CW:$((H + LH)):0:0:color=$STRIP,format=rgb24,drawtext=fontfile=$FONT:expansion=none:textfile=$WORK/label.txt:fontsize=$FS:fontcolor=0xe8e8e8:x=(w-text_w)/2:y=$H+($LH-$FS)/2" \
        -frames:v 1 "$out"
}

# header_cell OUT NAME RANGE: the cell that names a row of the parameter sheet.
header_cell() {
    text "$WORK/name.txt" "$2"
    text "$WORK/range.txt" "$3"
    ff -f lavfi -i "color=c=$STRIP:s=${RW}x$((H + LH))" -vf \
        "drawtext=fontfile=$FONT_BOLD:expansion=none:textfile=$WORK/name.txt:fontsize=$FS:fontcolor=white:x=$((FS / 2)):y=(h-$LH)/2-$FS,drawtext=fontfile=$FONT:expansion=none:textfile=$WORK/range.txt:fontsize=$FS:fontcolor=0xa0a4b0:x=$((FS / 2)):y=(h-$LH)/2+$((FS / 2))" \
        -frames:v 1 -pix_fmt rgb24 "$1"
}

# blank_cell OUT: an empty cell of the same size, to fill a short row.
blank_cell() {
    ff -f lavfi -i "color=c=$BG:s=${CW}x$((H + LH))" -frames:v 1 -pix_fmt rgb24 "$1"
}

# sheet OUT TITLE COLUMNS CELL...: tiles the cells row by row under a title,
# with a dark line between them, and writes a palette PNG.
sheet() {
    local out="$1" title="$2" cols="$3"; shift 3
    local n=$# rows=$(( ($# + cols - 1) / cols ))
    local inputs=() graph="" i r c
    for f in "$@"; do inputs+=(-i "$f"); done
    for ((i = 0; i < n; i++)); do
        graph+="[$i]pad=iw+$GAP:ih+$GAP:0:0:color=black[p$i];"
    done
    for ((r = 0; r < rows; r++)); do
        local row=""
        for ((c = 0; c < cols; c++)); do row+="[p$((r * cols + c))]"; done
        if (( cols > 1 )); then graph+="${row}hstack=inputs=$cols[r$r];"; else graph+="${row}null[r$r];"; fi
    done
    local all=""
    for ((r = 0; r < rows; r++)); do all+="[r$r]"; done
    if (( rows > 1 )); then graph+="${all}vstack=inputs=$rows[g];"; else graph+="${all}null[g];"; fi
    graph+="[g]pad=iw:ih+$TH:0:$TH:color=black,drawtext=fontfile=$FONT_BOLD:expansion=none:textfile=$WORK/title.txt:fontsize=$FS:fontcolor=white:x=$((FS / 2)):y=($TH-$FS)/2,"
    graph+="split[a][b];[a]palettegen=max_colors=256:stats_mode=full[pal];[b][pal]paletteuse=dither=none"
    text "$WORK/title.txt" "$title"
    ff "${inputs[@]}" -filter_complex "$graph" -frames:v 1 -compression_level 9 "$WORK/sheet.png"
    mv -f "$WORK/sheet.png" "$out"
}

moment="demo figure after $(awk -v n="$FRAMES" 'BEGIN { printf "%.2f", n / 30 }') s (frame $FRAMES at 30 fps)"

# --- Materials --------------------------------------------------------------
echo "==> Materials ($SIZE, $moment)"
cells=()
for m in "${MATERIALS[@]}"; do
    f="$WORK/material_${#cells[@]}.png"
    render_cell "$f" "$m" --set "Material=$m" --set "Debris=$DEBRIS" --set Rays=0
    cells+=("$f")
done
sheet "$OUT/materials.png" "Material, with Debris $DEBRIS and Rays 0; $moment" 5 "${cells[@]}"
echo "    wrote $OUT/materials.png"

# --- Parameters -------------------------------------------------------------
# A row per parameter: its name, its range, then one value per cell, the
# default marked with "*". "VALUE+NAME=VALUE" also sets a second parameter.
ROWS=(
    "Density|0 to 1|0.2 0.5 0.8* 1"
    "Dot|0.8 to 6 px|0.8 2.2* 4 6"
    "Rays|0 to 1|0 0.3 0.6* 1"
    "Scatter|0 to 1|0 0.4* 0.7 1"
    "Hue|0 to 1|0.1* 0.35 0.6 0.85"
    "Volume_3D|0 to 1|0* 0.33 0.66 1"
    "Studio_3D|0 to 1|0* 0.33 0.66 1"
    "Motion_Mode|option|No_Motion* Motion+Motion=0.5 Motion"
    "Inertia|0 to 2|0 0.5 1* 2"
)
COLS=4
echo "==> Parameters ($SIZE, $moment)"
cells=()
for row in "${ROWS[@]}"; do
    IFS='|' read -r name range values <<<"$row"
    echo "  $name"
    f="$WORK/param_${#cells[@]}.png"
    header_cell "$f" "$name" "$range"
    cells+=("$f")
    n=0
    for v in $values; do
        sets=()
        label=""
        if [[ "$v" == *+* ]]; then
            extra="${v#*+}"
            v="${v%%+*}"
            sets+=(--set "$extra")
            label=" (${extra/=/ })"
        fi
        value="${v%\*}"
        value="${value//_/ }"
        label="$value$label"
        [ "$v" != "${v%\*}" ] && label="$label (default)"
        f="$WORK/param_${#cells[@]}.png"
        render_cell "$f" "$label" --set "$name=$value" "${sets[@]}"
        cells+=("$f")
        n=$((n + 1))
    done
    for ((; n < COLS; n++)); do
        f="$WORK/param_${#cells[@]}.png"
        blank_cell "$f"
        cells+=("$f")
    done
done
sheet "$OUT/parameters.png" "Parameters, each row one parameter, the others at their defaults; $moment" \
    $((COLS + 1)) "${cells[@]}"
echo "    wrote $OUT/parameters.png"
