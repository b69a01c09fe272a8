#!/usr/bin/env bash
# Builds the project and runs every test: once in Release, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows DLL
# cross-built and tested under wine. Installs missing packages first. Everything GL runs headless on Mesa's llvmpipe, limited to GL 4.1.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export MESA_GL_VERSION_OVERRIDE=4.1
export MESA_GLSL_VERSION_OVERRIDE=410
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
JOBS="${JOBS:-$(nproc)}"

run_suite() {
    local dir="$1"; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
    ctest --test-dir "$dir" -j"$JOBS" --output-on-failure --timeout 900
}

echo "== Release build and tests"
run_suite build -DCMAKE_BUILD_TYPE=Release

if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
    run_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYN_SANITIZE=ON
fi
if [ "${SKIP_WINDOWS:-0}" != "1" ]; then
    echo "== Windows DLL: cross-build, export and import checks, tests under wine"
    JOBS="$JOBS" bash scripts/windows.sh
fi
echo "All tests passed."
