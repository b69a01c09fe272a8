#!/usr/bin/env bash
# Cross-builds the Windows DLL (ZynGlintcast.dll) with MinGW-w64, checks its
# export and import tables, writes the release archive
# dist/ZynGlintcast-<version>-win64.zip, and runs the black-box and Windows
# tests under wine on a virtual X server (Mesa's llvmpipe, GL 4.1 core)
# against the DLL unpacked from that archive, as a user gets it.
#
# Usage: scripts/windows.sh [--archive]   (--archive: build and write the
# archive, no tests; scripts/package.sh uses it)
#
# Installs what it needs through scripts/setup.sh (group "windows", or with
# --archive "windows-build", which has no wine; both add a deb-src entry when
# there is none), fetches GLEW's source package with
# apt-get source into the build folder, and uses a throw-away wine prefix (and
# home folder, so nothing reaches the user's documents) for the whole run, in
# /tmp/zyn-wine.XXXXXX; that folder, with the wineserver's socket folder, is
# removed when the run ends.
#
# Environment: BUILD_DIR (default build-win), JOBS (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
ARCHIVE_ONLY=0
case "${1:-}" in
    "") ;;
    --archive) ARCHIVE_ONLY=1 ;;
    *) echo "usage: windows.sh [--archive]" >&2; exit 2 ;;
esac
BUILD_DIR="${BUILD_DIR:-build-win}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
JOBS="${JOBS:-2}"

APT_OPTS=(-o DPkg::Lock::Timeout=600 -o Acquire::Retries=3)

# --- Packages, and the deb-src entry that apt-get source needs ---------------
if [ "$ARCHIVE_ONLY" -eq 1 ]; then
    bash scripts/setup.sh windows-build
else
    bash scripts/setup.sh windows
fi
# The archive's entries carry the commit's time (the same commit, the same
# archive), unless the caller set one.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null || true)"
    [ -n "$SOURCE_DATE_EPOCH" ] && export SOURCE_DATE_EPOCH || unset SOURCE_DATE_EPOCH
fi

# --- GLEW source -----------------------------------------------------------
DEPS_DIR="$BUILD_DIR/deps"
mkdir -p "$DEPS_DIR"
glew_dir="$(find "$DEPS_DIR" -maxdepth 1 -type d -name 'glew-*' | head -n 1)"
if [ -z "$glew_dir" ] || [ ! -f "$glew_dir/src/glew.c" ]; then
    echo "Fetching GLEW's source package"
    rm -rf "$DEPS_DIR"/glew-* "$DEPS_DIR"/glew_*
    (cd "$DEPS_DIR" && apt-get "${APT_OPTS[@]}" source --download-only glew >/dev/null 2>&1) || {
        echo "apt-get source glew failed" >&2
        exit 1
    }
    # The release tarball already holds the generated src/glew.c and headers.
    tar -C "$DEPS_DIR" -xf "$(ls "$DEPS_DIR"/glew_*.orig.tar.* | head -n 1)"
    glew_dir="$(find "$DEPS_DIR" -maxdepth 1 -type d -name 'glew-*' | head -n 1)"
fi
[ -f "$glew_dir/src/glew.c" ] || { echo "no GLEW source in $DEPS_DIR" >&2; exit 1; }

# --- Cross-build -----------------------------------------------------------
echo "== Windows cross-build ($BUILD_DIR)"
cmake -S . -B "$BUILD_DIR" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DZYN_BUILD_TOOLS=OFF \
    -DZYN_GLEW_SOURCE_DIR="$glew_dir" >/dev/null
cmake --build "$BUILD_DIR" -j"$JOBS"

# --- Export and import tables ----------------------------------------------
DLL="$BUILD_DIR/ZynGlintcast.dll"
echo "== Export and import tables of $(basename "$DLL")"
table="$(x86_64-w64-mingw32-objdump -p "$DLL")"
exports="$(printf '%s\n' "$table" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')"
echo "exports: $exports"
if [ "$exports" != "SetLogCallback plugMain " ]; then
    echo "FAIL: the DLL must export exactly plugMain and SetLogCallback, undecorated" >&2
    exit 1
fi
imports="$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r')"
echo "imports: $(echo $imports)"
bad_imports=""
for dll in $imports; do
    case "${dll,,}" in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | opengl32.dll | user32.dll | gdi32.dll | \
            advapi32.dll | shell32.dll) ;;
        *) bad_imports="$bad_imports $dll" ;;
    esac
done
if [ -n "$bad_imports" ]; then
    echo "FAIL: the DLL imports DLLs that Windows does not ship:$bad_imports" >&2
    exit 1
fi
# The test programs run under wine from the build folder: they must not need
# the compiler's runtime DLLs either.
for exe in "$BUILD_DIR"/tests/*.exe; do
    exe_table="$(x86_64-w64-mingw32-objdump -p "$exe")"
    if printf '%s\n' "$exe_table" | grep -iE 'DLL Name:[[:space:]]*lib(stdc\+\+|gcc|winpthread)' >/dev/null; then
        echo "FAIL: $(basename "$exe") imports a MinGW runtime DLL" >&2
        exit 1
    fi
done

# --- The release archive -----------------------------------------------------
echo "== Windows archive"
cmake --build "$BUILD_DIR" --target win64-zip
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
ARCHIVE="$ROOT/dist/ZynGlintcast-$version-win64.zip"
[ -s "$ARCHIVE" ] || { echo "FAIL: no $ARCHIVE" >&2; exit 1; }
if [ "$ARCHIVE_ONLY" -eq 1 ]; then
    echo "Wrote $ARCHIVE"
    exit 0
fi

# --- Tests under wine --------------------------------------------------------
echo "== Black-box and Windows tests under wine, on the DLL unpacked from $(basename "$ARCHIVE")"
RUN_DIR="$(mktemp -d /tmp/zyn-wine.XXXXXX)"
cleanup() {
    WINEPREFIX="$RUN_DIR/prefix" TMPDIR="$RUN_DIR/tmp" wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX="$RUN_DIR/prefix" TMPDIR="$RUN_DIR/tmp" timeout 30 wineserver -w >/dev/null 2>&1 || true
    rm -rf "$RUN_DIR"
}
trap cleanup EXIT
mkdir -p "$RUN_DIR/home" "$RUN_DIR/tmp" "$RUN_DIR/unpacked"
# The archive as a user unpacks it: one folder with the DLL, its README and
# the licences, and nothing else.
(cd "$RUN_DIR/unpacked" && cmake -E tar xf "$ARCHIVE")
folder="$RUN_DIR/unpacked/ZynGlintcast-$version-win64"
listing="$(cd "$RUN_DIR/unpacked" && find . -type f | sort | tr '\n' ' ')"
expected="./ZynGlintcast-$version-win64/GLEW-LICENSE.txt ./ZynGlintcast-$version-win64/LICENSE.txt ./ZynGlintcast-$version-win64/README.txt ./ZynGlintcast-$version-win64/ZynGlintcast.dll "
if [ "$listing" != "$expected" ]; then
    echo "FAIL: $(basename "$ARCHIVE") holds: $listing; expected: $expected" >&2
    exit 1
fi
if ! grep -q "Zyn Glintcast $version for 64-bit Windows" "$folder/README.txt"; then
    echo "FAIL: the archive's README.txt does not name version $version" >&2
    exit 1
fi
echo "archive: $listing"

# Debian's wineserver makes its socket folder (wine-XXXXXX/server-DEV-INODE)
# in TMPDIR and leaves it there when it exits: TMPDIR points into the run
# folder so that it goes with the prefix.
export TMPDIR="$RUN_DIR/tmp"
export WINEPREFIX="$RUN_DIR/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
export ZYN_BUILD_DIR="$BUILD_DIR" ZYN_RUN_DIR="$RUN_DIR"
# Every test that loads the module loads the one from the archive.
export ZYN_MODULE_PATH="$folder/ZynGlintcast.dll"
# HOME points into the run folder so that the prefix's documents folder is a
# throw-away one too.
HOME="$RUN_DIR/home" timeout 1200 xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    set -u
    if ! timeout 300 wineboot -i >"$ZYN_RUN_DIR/wineboot.log" 2>&1; then
        echo "wineboot failed:" >&2
        cat "$ZYN_RUN_DIR/wineboot.log" >&2
        wineserver -k
        exit 1
    fi
    wineserver -w
    ctest --test-dir "$ZYN_BUILD_DIR" --output-on-failure --timeout 900
    rc=$?
    wineserver -w
    exit $rc
'
echo "Windows build and tests passed."
