#!/usr/bin/env bash
# Builds Zyn Glintcast and the ffgl-render tool, then renders the built-in
# dancing figure through the effect: an MP4 to watch, a ProRes 4444 .mov
# with the keyed (transparent) result, and a contact sheet.
#
# Usage: scripts/demo.sh [extra ffgl-render options, e.g. --set "Material=Sand Dust"]
# Environment: BUILD_DIR (default build/), OUT_DIR (default out/),
#              DEMO_SIZE (default 640x360), DEMO_SECONDS (default 3).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
OUT="${OUT_DIR:-$ROOT/out}"
SIZE="${DEMO_SIZE:-640x360}"
LENGTH="${DEMO_SECONDS:-3}"

# --- Packages: the "demo" group of scripts/setup.sh, only what is missing ---
bash "$ROOT/scripts/setup.sh" demo

# --- Build (Release) --------------------------------------------------------
jobs="$(nproc 2>/dev/null || echo 2)"
echo "==> Building in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$jobs" --target ZynGlintcast ffgl-render

# --- Render -----------------------------------------------------------------
mkdir -p "$OUT"
echo "==> Rendering the demo dancer through Zyn Glintcast ($SIZE, $LENGTH s)"
"$BUILD/tools/ffgl-render" \
    --plugin "$BUILD/ZynGlintcast.so" \
    --input demo --size "$SIZE" --seconds "$LENGTH" --fps 30 \
    --output "$OUT/glintcast_demo.mp4" \
    --output "$OUT/glintcast_demo_keyed.mov" \
    --contact-sheet "$OUT/glintcast_contact_sheet.png" \
    "$@"

echo
echo "Done:"
echo "  video (H.264):            $OUT/glintcast_demo.mp4"
echo "  keyed video (ProRes 4444): $OUT/glintcast_demo_keyed.mov"
echo "  contact sheet:            $OUT/glintcast_contact_sheet.png"
echo "More: $BUILD/tools/ffgl-render --help   (parameters: --list-params)"
