#!/usr/bin/env bash
# Zyn Glintcast in the browser: the effect's core compiled to WebAssembly
# (WebGL2) with Debian's emscripten, and the playground page around it.
#
# Usage: bash scripts/web.sh [serve [PORT]]   build, then serve web-dist/ on http://127.0.0.1:PORT/ and print
#                                             that address (default: the first free port from 8000)
#        bash scripts/web.sh build            build the static site into web-dist/ (index.html, its JS and WASM)
#        bash scripts/web.sh test             build, then test the page in headless Chromium against
#                                             ffgl-render (needs the desktop build in build/, as
#                                             scripts/test.sh makes it); ZYN_UPDATE_SCREENSHOT=1 also
#                                             writes the page's screenshot to docs/browser.png
#
# Installs what it needs first (scripts/setup.sh web). The browser for the
# test is `chromium` on PATH, or the one ZYN_CHROMIUM names.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR="${ZYN_WEB_BUILD_DIR:-build-web}"
SITE_DIR=web-dist

build() {
    bash scripts/setup.sh web
    # emscripten runs its tools with node; Debian's node modules (acorn)
    # live where a node from elsewhere does not look.
    export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
    # emscripten keeps the system libraries it builds in a cache; Debian's is
    # writable by root only.
    local cache
    cache="$(em-config CACHE 2>/dev/null || true)"
    if [ -z "${EM_CACHE:-}" ] && { [ -z "$cache" ] || [ ! -w "$cache" ]; }; then
        export EM_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/zyn-glintcast-emscripten"
    fi
    emcmake cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
    rm -rf "$SITE_DIR"
    mkdir -p "$SITE_DIR"
    cp "$BUILD_DIR"/site/index.html "$BUILD_DIR"/site/app.js "$BUILD_DIR"/site/style.css \
       "$BUILD_DIR"/site/zyn-glintcast.js "$BUILD_DIR"/site/zyn-glintcast.wasm "$SITE_DIR"/
    echo "web.sh: the site is in $SITE_DIR/"
}

serve() {
    exec python3 - "${1:-}" "$SITE_DIR" <<'EOF'
import functools, http.server, sys
wanted, site = sys.argv[1], sys.argv[2]
class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})
    def log_message(self, *args):
        pass
server, error = None, None
for port in [int(wanted)] if wanted else range(8000, 8020):
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=site))
        break
    except OSError as e:
        error = e
if server is None:
    sys.exit("web.sh: cannot serve on %s: %s" % (wanted or "ports 8000 to 8019", error))
print("web.sh: Zyn Glintcast in the browser: http://127.0.0.1:%d/  (Ctrl+C stops)" % server.server_address[1],
      flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
EOF
}

run_test() {
    local render=build/tools/ffgl-render module=build/ZynGlintcast.so
    if [ ! -x "$render" ] || [ ! -f "$module" ]; then
        echo "web.sh: no desktop build in build/ (run: bash scripts/test.sh, or cmake -S . -B build && cmake --build build)" >&2
        exit 1
    fi
    local shot=()
    if [ "${ZYN_UPDATE_SCREENSHOT:-0}" = "1" ]; then shot=(--screenshot docs/browser.png); fi
    # Debian's python3, which has python3-websocket.
    # The page is served by this script's own command, as a user starts it.
    /usr/bin/python3 tests/web/browser_test.py --site "$SITE_DIR" --serve "bash scripts/web.sh" \
        --render "$render" --plugin "$module" "${shot[@]}"
}

case "${1:-serve}" in
    build) build ;;
    serve) build; serve "${2:-}" ;;
    test) build; run_test ;;
    *) echo "usage: bash scripts/web.sh [build | serve [PORT] | test]" >&2; exit 2 ;;
esac
