#!/usr/bin/env bash
# Checks that the same commit builds the same release binaries in another
# folder: copies the tree's tracked files into a folder of another name and
# length, builds there what the packages and the Windows archive hold, and
# compares each file byte for byte with the build the tests used.
#
# Usage: scripts/repro-check.sh              after scripts/test.sh: the module, ffgl-render,
#                                            ffgl-play, the frei0r filter, its Kdenlive
#                                            description and the OBS plugin against build/,
#                                            and, when build-win/ holds the DLL, the DLL and
#                                            the Windows archive against build-win/ and dist/
#        scripts/repro-check.sh --no-windows the same without the DLL and the archive
#        scripts/repro-check.sh --packages   after scripts/package.sh: the whole Debian
#                                            package build again, its .deb files against dist/
#
# The second build runs without ccache (a cached object would make any two
# builds agree). It works in build-repro/, removed first; about a minute on 2
# cores (--packages: as long as scripts/package.sh's Debian part).
# Environment: JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
JOBS="${JOBS:-2}"
WORK="$ROOT/build-repro"
MODE=binaries
WINDOWS=1
case "${1:-}" in
    "") ;;
    --no-windows) WINDOWS=0 ;;
    --packages) MODE=packages ;;
    *) echo "usage: repro-check.sh [--no-windows | --packages]" >&2; exit 2 ;;
esac
export CCACHE_DISABLE=1
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
    export SOURCE_DATE_EPOCH
fi

rm -rf "$WORK"
tree="$WORK/another-clone-of-the-tree"
mkdir -p "$tree"
if [ "$MODE" = packages ]; then
    # A clean clone of the commit, as a second builder has it.
    git clone -q --no-hardlinks "$ROOT" "$tree"
    git -C "$tree" checkout -q --detach "$(git rev-parse HEAD)"
    [ -z "$(git status --porcelain --untracked-files=no)" ] ||
        echo "repro-check: note: uncommitted changes in $ROOT are not in the second build"
else
    # The tracked files as they are in the work tree.
    git ls-files -z | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
        tar --null -T - -cf - | tar -C "$tree" -xf -
fi

failed=0
# compare FIRST SECOND: says whether two files are the same.
compare() {
    if [ ! -f "$1" ] || [ ! -f "$2" ]; then
        echo "repro-check: FAIL: $1 or $2 is missing" >&2
        failed=1
    elif cmp -s "$1" "$2"; then
        echo "repro-check: same: ${1#"$ROOT"/} ($(stat -c %s "$1") bytes)"
    else
        echo "repro-check: FAIL: ${1#"$ROOT"/} and ${2#"$ROOT"/} differ in $(cmp -l "$1" "$2" 2>/dev/null | wc -l) bytes" >&2
        failed=1
    fi
}

began=$SECONDS
if [ "$MODE" = packages ]; then
    compgen -G "$ROOT/dist/*.deb" >/dev/null || { echo "repro-check: no .deb in dist/: run scripts/package.sh first" >&2; exit 1; }
    (cd "$tree" && ZYN_SKIP_WINDOWS=1 JOBS="$JOBS" bash scripts/package.sh >"$WORK/package.log" 2>&1) || {
        tail -n 30 "$WORK/package.log" >&2
        echo "repro-check: FAIL: the second package build failed" >&2
        exit 1
    }
    for deb in "$ROOT"/dist/*.deb; do compare "$deb" "$tree/dist/$(basename "$deb")"; done
    compare "$ROOT/dist/Packages" "$tree/dist/Packages"
else
    [ -f "$ROOT/build/ZynGlintcast.so" ] || { echo "repro-check: no build/: run scripts/test.sh first" >&2; exit 1; }
    echo "== the release binaries again, in $tree"
    cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DZYN_BUILD_TESTS=OFF >/dev/null
    cmake --build "$tree/build" -j"$JOBS" --target ZynGlintcast ffgl-render ffgl-play \
        frei0r_zyn_glintcast obs_zyn_glintcast_obs >"$WORK/build.log" 2>&1 || {
        tail -n 30 "$WORK/build.log" >&2
        exit 1
    }
    for f in ZynGlintcast.so tools/ffgl-render tools/play/ffgl-play frei0r/zyn_glintcast.so \
        frei0r/zyn_glintcast.xml obs/zyn_glintcast_obs/bin/64bit/zyn_glintcast_obs.so; do
        compare "$ROOT/build/$f" "$tree/build/$f"
    done
    if [ "$WINDOWS" -eq 1 ] && [ -f "$ROOT/build-win/ZynGlintcast.dll" ]; then
        echo "== the Windows DLL and archive again"
        glew="$(find "$ROOT/build-win/deps" -maxdepth 1 -type d -name 'glew-*' | head -n 1)"
        mkdir -p "$tree/build-win/deps"
        cp -a "$glew" "$tree/build-win/deps/"
        cmake -S "$tree" -B "$tree/build-win" -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64-x86_64.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DZYN_BUILD_TOOLS=OFF -DZYN_BUILD_TESTS=OFF \
            -DZYN_GLEW_SOURCE_DIR="$tree/build-win/deps/$(basename "$glew")" >/dev/null
        cmake --build "$tree/build-win" -j"$JOBS" --target win64-zip >"$WORK/build-win.log" 2>&1 || {
            tail -n 30 "$WORK/build-win.log" >&2
            exit 1
        }
        compare "$ROOT/build-win/ZynGlintcast.dll" "$tree/build-win/ZynGlintcast.dll"
        for zip in "$ROOT"/dist/ZynGlintcast-*-win64.zip; do compare "$zip" "$tree/dist/$(basename "$zip")"; done
    fi
fi
echo "repro-check: took $((SECONDS - began)) s"
if [ "$failed" -ne 0 ]; then
    echo "repro-check: FAIL: the same commit built in another folder gives other files" >&2
    exit 1
fi
rm -rf "$WORK"
echo "repro-check: the same commit built in another folder gives the same files"
