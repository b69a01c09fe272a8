# Sourced by the scripts that render the README's pictures (gallery.sh,
# preview.sh): with no --render and --plugin given, installs the "gallery"
# packages and builds the module and ffgl-render in Release, then points
# RENDER and PLUGIN at them. Needs ROOT (the source tree); BUILD_DIR picks the
# build folder (default build/).
render_tools_or_build() {
    [ -z "$RENDER" ] || return 0
    bash "$ROOT/scripts/setup.sh" gallery
    local build="${BUILD_DIR:-$ROOT/build}"
    echo "==> Building the module and ffgl-render in $build"
    cmake -S "$ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target ZynGlintcast ffgl-render
    RENDER="$build/tools/ffgl-render"
    PLUGIN="$build/ZynGlintcast.so"
}
