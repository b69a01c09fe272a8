#!/usr/bin/env bash
# Builds the project and runs every test: once in Release, then the browser
# page against that build, once with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the Windows DLL cross-built and tested
# under wine, and the release binaries built again in another folder and
# compared. Installs missing packages first, through
# scripts/setup.sh. Everything GL runs headless on Mesa's llvmpipe, limited
# to GL 4.1.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh test    # scripts/windows.sh installs the "windows" group itself

export MESA_GL_VERSION_OVERRIDE=4.1
export MESA_GLSL_VERSION_OVERRIDE=410
export LP_NUM_THREADS="${LP_NUM_THREADS:-2}"
JOBS="${JOBS:-$(nproc)}"

# What the plugMain fuzz made (calls, frames, calls per second), from the
# suite's test log: ctest shows a passing test's output nowhere else.
fuzz_figures() {
    grep -h '^plugMain fuzz:' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || true
}

run_suite() {
    local dir="$1"; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
    ctest --test-dir "$dir" -j"$JOBS" --output-on-failure --timeout 900
    fuzz_figures "$dir"
}

echo "== Release build and tests"
run_suite build -DCMAKE_BUILD_TYPE=Release

# LeakSanitizer checks for leaks at process exit by stopping every thread and
# scanning their stacks and thread-local storage. Now and then its tracer
# faults on a bogus range while scanning the threads of a GL test process
# ("Tracer caught signal 11" in ScanRangeForPointers, after every test in the
# process has passed) and the process exits as failed. When that crash is the
# only thing that went wrong in every failed test, those tests run once more
# and must pass; any other failure fails the suite at once.
run_sanitized_suite() {
    local dir="$1"; shift
    cmake -S . -B "$dir" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
    if ctest --test-dir "$dir" -j"$JOBS" --output-on-failure --timeout 900; then
        fuzz_figures "$dir"
        return 0
    fi
    local failed log crashes
    failed="$dir/Testing/Temporary/LastTestsFailed.log"
    log="$dir/Testing/Temporary/LastTest.log"
    [ -s "$failed" ] && [ -f "$log" ] || return 1
    crashes=$(grep -c "LeakSanitizer has encountered a fatal error" "$log" || true)
    if [ "$crashes" -lt "$(wc -l < "$failed")" ]; then
        return 1
    fi
    echo "== Running again the tests whose only failure was the leak tracer's crash:"
    cat "$failed"
    ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 900
}

if [ "${SKIP_WEB:-0}" != "1" ]; then
    echo "== Browser: the page built for WebGL2, tested in headless Chromium against the Release build"
    JOBS="$JOBS" bash scripts/web.sh build
    JOBS="$JOBS" bash scripts/web.sh test
fi
if [ "${SKIP_SANITIZERS:-0}" != "1" ]; then
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
    run_sanitized_suite build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYN_SANITIZE=ON
fi
if [ "${SKIP_WINDOWS:-0}" != "1" ]; then
    echo "== Windows DLL: cross-build, export and import checks, tests under wine"
    JOBS="$JOBS" bash scripts/windows.sh
fi
# The same commit built in another folder gives the same release binaries
# (the module, the tools, the bridges, and the DLL and its archive when the
# Windows part ran).
echo "== Release binaries built again in another folder (scripts/repro-check.sh)"
if [ "${SKIP_WINDOWS:-0}" != "1" ]; then
    JOBS="$JOBS" bash scripts/repro-check.sh
else
    JOBS="$JOBS" bash scripts/repro-check.sh --no-windows
fi
echo "All tests passed."
