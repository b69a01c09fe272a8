#!/usr/bin/env python3
"""The browser page in headless Chromium, driven through the DevTools protocol.

Serves the built site (web-dist/) on localhost and checks, in one browser:
  - frame N of the page with the demo input and a fixed clock is within
    40 dB PSNR of ffgl-render's frame N at the same settings, for the default
    look and for a look with debris;
  - a parameter changed in the panel changes the picture as it does in
    ffgl-render (the page's frame N after the change matches ffgl-render's
    frame N at the new value, and differs from the frame before);
  - a browser without WebGL2, or whose WebGL2 has no float render targets,
    gets a clear message on the page;
  - the page logs no error or warning while it runs the effect;
and prints the page's frame rate at 640x360 beside ffgl-render's --bench
figure for the same size, measured in this same run.

Usage: browser_test.py --site web-dist --render build/tools/ffgl-render
                       [--plugin build/ZynGlintcast.so] [--screenshot docs/browser.png]
                       [--serve "bash scripts/web.sh"]
With --serve, the page comes from that command's server (run from the
project's root, the address read from what it prints), else from a server of
the test's own.
The browser is `chromium` on PATH, or the one named by --chromium or the
ZYN_CHROMIUM setting. Nothing is downloaded.
"""

import argparse
import base64
import functools
import http.server
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import websocket  # python3-websocket

WIDTH, HEIGHT = 640, 360
FRAMES = 24  # frame N = the 24th frame, 0.77 s into the demo at 30 fps
# With debris, the 3rd frame: the first pieces are out. Later frames are no
# test of the port: where a piece is born hangs on thresholds of the motion
# fields, so the rounding of any two GL implementations sends the pieces
# apart within a few frames (Mesa's softpipe and llvmpipe, both desktop GL,
# are 20 dB apart at frame 24 with Water debris; see docs/browser.md).
DEBRIS_FRAMES = 3
PSNR_MIN = 40.0


def fail(message):
    print("browser test: FAILED: " + message, flush=True)
    sys.exit(1)


# ---- The site on localhost ---------------------------------------------------------


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript"})

    def log_message(self, *args):
        pass


def serve_with(command, root):
    """Runs the user's serving command; answers the process and the address it printed."""
    proc = subprocess.Popen(command, shell=True, cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, start_new_session=True)
    deadline = time.time() + 600
    seen = []
    while time.time() < deadline:
        line = proc.stdout.readline()
        if not line:
            break
        seen.append(line.rstrip())
        m = re.search(r"(http://127\.0\.0\.1:\d+/)", line)
        if m:
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, m.group(1)
    stop_serving(proc)
    fail("%r printed no address:\n  %s" % (command, "\n  ".join(seen[-20:])))


def stop_serving(proc):
    if proc.poll() is None:
        os.killpg(proc.pid, 15)  # the command's own process group
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, 9)
            proc.wait()


def serve(site):
    handler = functools.partial(QuietHandler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d/" % server.server_address[1]


# ---- Chromium through the DevTools protocol ------------------------------------------


def find_chromium(given):
    for name in [given, os.environ.get("ZYN_CHROMIUM"), "chromium", "chromium-browser", "google-chrome"]:
        if name:
            path = shutil.which(name)
            if path:
                return path
    fail("no chromium found on PATH (install Debian's chromium, or name one with --chromium / ZYN_CHROMIUM)")


class Browser:
    def __init__(self, executable, profile):
        args = [
            executable, "--headless=new",
            # A software WebGL2 with float targets, where there is no GPU.
            "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--no-first-run", "--disable-quic", "--no-default-browser-check",
            "--user-data-dir=" + profile, "--remote-debugging-port=0",
            "--window-size=1280,900", "about:blank",
        ]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to start as root otherwise
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        url = None
        deadline = time.time() + 60
        while time.time() < deadline:
            line = self.proc.stderr.readline()
            if not line:
                break
            m = re.search(r"DevTools listening on (ws://\S+)", line)
            if m:
                url = m.group(1)
                break
        if not url:
            self.close()
            fail("chromium did not start its DevTools endpoint")
        # Keep reading its output so it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in self.proc.stderr], daemon=True).start()
        self.ws = websocket.create_connection(url, timeout=120, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def send(self, method, params=None, session=None, timeout=120):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        self.ws.send(json.dumps(msg))
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.ws.settimeout(max(0.1, deadline - time.time()))
            reply = json.loads(self.ws.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)
        raise TimeoutError(method)

    def open(self, url, before_load=None):
        """A new tab at `url`; answers its session. `before_load` is a script
        run in the page before any of its own."""
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.send(domain + ".enable", session=session)
        if before_load:
            self.send("Page.addScriptToEvaluateOnNewDocument", {"source": before_load}, session=session)
        self.send("Page.navigate", {"url": url}, session=session)
        return session

    def evaluate(self, session, expression, timeout=120):
        r = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True},
                      session=session, timeout=timeout)
        if "exceptionDetails" in r:
            raise RuntimeError("page script failed: %s" % json.dumps(r["exceptionDetails"])[:800])
        return r.get("result", {}).get("value")

    def wait_for(self, session, expression, timeout=180):
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.evaluate(session, expression)
            if value:
                return value
            time.sleep(0.2)
        raise TimeoutError("waited %d s for: %s" % (timeout, expression))

    def problems(self, session):
        """Console errors and warnings, exceptions and failed loads of the tab."""
        found = []
        for e in self.events:
            if e.get("sessionId") != session:
                continue
            p = e.get("params", {})
            if e["method"] == "Runtime.consoleAPICalled" and p.get("type") in ("error", "warning", "assert"):
                found.append("console.%s: %s" % (p["type"], " ".join(str(a.get("value", a.get("description")))
                                                                  for a in p.get("args", []))))
            elif e["method"] == "Runtime.exceptionThrown":
                found.append("exception: %s" % json.dumps(p.get("exceptionDetails", {}))[:500])
            elif e["method"] == "Log.entryAdded" and p.get("entry", {}).get("level") in ("error", "warning"):
                found.append("log: %s" % p["entry"].get("text"))
        return found

    def close_tab(self, session):
        self.send("Target.detachFromTarget", {"sessionId": session})

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# ---- Pictures -------------------------------------------------------------------------


def psnr(a, b):
    if len(a) != len(b):
        fail("pictures of different sizes (%d and %d bytes)" % (len(a), len(b)))
    sq = sum((x - y) * (x - y) for x, y in zip(a, b))
    return float("inf") if sq == 0 else 10.0 * math.log10(255.0 * 255.0 * len(a) / sq)


def premultiplied_png(path):
    """A PNG (straight RGBA, as ffgl-render writes them) as premultiplied RGBA bytes."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgba", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    out = bytearray(raw)
    for i in range(0, len(out), 4):
        a = out[i + 3]
        if a != 255:
            for k in range(3):
                out[i + k] = (out[i + k] * a + 127) // 255
    return bytes(out)


def reference(args, settings, work, name, frames=FRAMES):
    path = os.path.join(work, name + ".png")
    cmd = [args.render, "--no-progress", "--frames", str(frames), "--size", "%dx%d" % (WIDTH, HEIGHT),
           "--output", path]
    if args.plugin:
        cmd += ["--plugin", args.plugin]
    for k, v in settings.items():
        cmd += ["--set", "%s=%s" % (k, v)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return premultiplied_png(path)


def page_url(base, settings, frames=FRAMES, extra=None):
    from urllib.parse import quote
    extra = extra or "clock=fixed&fps=30&frames=%d" % frames
    q = "&".join("%s=%s" % (quote(k), quote(str(v))) for k, v in settings.items())
    return base + "index.html?" + extra + ("&" + q if q else "")


def page_frame(browser, session, frames=FRAMES):
    browser.wait_for(session, "window.zyn && (zyn.state.error || (zyn.state.ready && zyn.state.frame >= %d))" % frames)
    error = browser.evaluate(session, "zyn.state.error")
    if error:
        fail("the page says: " + error)
    return base64.b64decode(browser.evaluate(session, "zyn.pixels()"))


# ---- The checks -----------------------------------------------------------------------------


def check_against_render(browser, base, args, work):
    debris = {"Material": "Water", "Debris": "1", "Density": "0.6"}
    cases = [
        ("default look", {}, FRAMES),
        # The reduced-scale route (its copy to full size) and the lit relief.
        ("50% scale, 3D", {"Render_Scale": "50%", "Studio_3D": "0.6"}, FRAMES),
        ("debris (Water)", debris, DEBRIS_FRAMES),
    ]
    # The debris must be in the picture by then, or the second case would
    # only repeat the first.
    without = reference(args, {"Density": "0.6"}, work, "no_debris", DEBRIS_FRAMES)
    with_debris = reference(args, debris, work, "debris", DEBRIS_FRAMES)
    changed = sum(1 for i in range(0, len(without), 4) if without[i:i + 4] != with_debris[i:i + 4])
    if changed < 100:
        fail("ffgl-render's frame %d shows no debris (%d pixels changed by it)" % (DEBRIS_FRAMES, changed))
    for label, settings, frames in cases:
        ref = with_debris if settings is debris else reference(args, settings, work, re.sub(r"\W+", "_", label), frames)
        session = browser.open(page_url(base, settings, frames))
        got = page_frame(browser, session, frames)
        value = psnr(got, ref)
        print("browser test: %-16s frame %d: %.1f dB PSNR against ffgl-render" % (label, frames, value), flush=True)
        if value < PSNR_MIN:
            fail("%s: %.1f dB, below %.0f dB" % (label, value, PSNR_MIN))
        problems = browser.problems(session)
        if problems:
            fail("%s: the page logged:\n  %s" % (label, "\n  ".join(problems)))
        browser.close_tab(session)
    print("browser test: (the debris changes %d pixels of that frame)" % changed, flush=True)


def check_panel_change(browser, base, args, work):
    session = browser.open(page_url(base, {}))
    before = page_frame(browser, session)
    # As a user does: two sliders moved and an option chosen in the panel.
    browser.evaluate(session, """(() => {
        const pick = (name) => document.querySelector('#params [name="' + name + '"]');
        for (const [name, value] of [['Hue', '0.6'], ['Dot', '4']]) {
            const slider = pick(name);
            slider.value = value;
            slider.dispatchEvent(new Event('input', {bubbles: true}));
        }
        const mode = pick('Motion_Mode');
        mode.value = String([...mode.options].findIndex((o) => o.text === 'Motion'));
        mode.dispatchEvent(new Event('change', {bubbles: true}));
        return true;
    })()""")
    address = browser.evaluate(session, "location.search")
    for part in ("Hue=0.6", "Dot=4", "Motion_Mode=Motion"):
        if part not in address:
            fail("the address does not carry the panel's change (%s): %s" % (part, address))
    after = page_frame(browser, session)
    ref = reference(args, {"Hue": "0.6", "Dot": "4", "Motion_Mode": "Motion"}, work, "panel_change")
    moved = psnr(before, after)
    value = psnr(after, ref)
    print("browser test: panel change     frame %d: %.1f dB against ffgl-render at the new values "
          "(%.1f dB against the frame before the change)" % (FRAMES, value, moved), flush=True)
    if value < PSNR_MIN:
        fail("after the panel change: %.1f dB against ffgl-render, below %.0f dB" % (value, PSNR_MIN))
    if moved >= 30.0:
        fail("the panel change hardly changed the picture (%.1f dB against the frame before)" % moved)
    # The shared address alone gives the same picture.
    shared = browser.open(base + "index.html" + address)
    again = page_frame(browser, shared)
    if psnr(again, after) < 60.0:
        fail("the page opened at the shared address %s draws another picture" % address)
    browser.close_tab(shared)
    problems = browser.problems(session)
    if problems:
        fail("panel change: the page logged:\n  %s" % "\n  ".join(problems))
    return session


# Scripts run before the page's own: a browser without WebGL2, and one whose
# WebGL2 lacks float render targets.
NO_WEBGL2 = """(() => {
    const get = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : get.call(this, kind, ...rest);
    };
})();"""
NO_FLOAT_TARGETS = """(() => {
    const proto = WebGL2RenderingContext.prototype;
    const get = proto.getExtension, list = proto.getSupportedExtensions;
    proto.getExtension = function (name) { return name === 'EXT_color_buffer_float' ? null : get.call(this, name); };
    proto.getSupportedExtensions = function () {
        return (list.call(this) || []).filter((n) => n !== 'EXT_color_buffer_float');
    };
})();"""


def check_messages(browser, base):
    for label, script, words in [("no WebGL2", NO_WEBGL2, "WebGL2"),
                                 ("no float targets", NO_FLOAT_TARGETS, "EXT_color_buffer_float")]:
        session = browser.open(page_url(base, {}), before_load=script)
        message = browser.wait_for(session, "window.zyn && zyn.state.error", timeout=120)
        shown = browser.evaluate(session, "(() => { const m = document.getElementById('message');"
                                          " return m.hidden ? '' : m.textContent; })()")
        if words not in (shown or ""):
            fail("%s: the page shows %r, not a message naming %s" % (label, shown, words))
        print("browser test: %-16s the page says: %s" % (label, message), flush=True)
        browser.close_tab(session)


def measure_rates(browser, base, args):
    """Frames per second at 640x360: the page (effect alone, on the input of
    the frame before) and ffgl-render --bench, in this run, on this machine."""
    page = {}
    for label, settings in [("plugin", {}), ("debris", {"Material": "Water", "Debris": "1"})]:
        session = browser.open(page_url(base, settings, 3))
        page_frame(browser, session, frames=3)
        browser.evaluate(session, "zyn.bench(3)")  # warm-up
        page[label] = browser.evaluate(session, "zyn.bench(20)")
        browser.close_tab(session)
    cmd = [args.render, "--no-progress", "--bench", "--bench-sizes", "%dx%d" % (WIDTH, HEIGHT),
           "--bench-frames", "20", "--bench-warmup", "3"]
    if args.plugin:
        cmd += ["--plugin", args.plugin]
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    native = None
    for line in out.splitlines():
        if line.startswith("bench-json: "):
            native = json.loads(line[len("bench-json: "):])
    if not native:
        fail("ffgl-render --bench printed no figures:\n" + out)
    for label, name in [("plugin", "default look"), ("debris", "Water debris")]:
        ms = native[label]["median"]
        print("browser test: %dx%d %-12s page in headless Chromium (SwiftShader WebGL2) %6.1f fps;"
              " ffgl-render --bench (llvmpipe GL 4.1) %6.1f fps (%.2f ms median)"
              % (WIDTH, HEIGHT, name, page[label], 1000.0 / ms, ms), flush=True)
    print("browser test: (load average during the run: %s)" % native.get("load", "?"), flush=True)


def check_inputs(browser, base, work):
    """A picture and a clip opened through the page's file input, as a user
    picks them, become the effect's input (the real-time clock running)."""
    picture = os.path.join(work, "picture.png")
    clip = os.path.join(work, "clip.webm")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30",
                    "-frames:v", "1", picture], check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "2",
                    "-c:v", "libvpx", "-b:v", "400k", clip], check=True)
    session = browser.open(base + "index.html")
    browser.wait_for(session, "window.zyn && (zyn.state.error || (zyn.state.ready && zyn.state.frame > 3))")
    demo = base64.b64decode(browser.evaluate(session, "zyn.pixels()"))
    root = browser.send("DOM.getDocument", session=session)["root"]["nodeId"]
    node = browser.send("DOM.querySelector", {"nodeId": root, "selector": "#src-file"}, session=session)["nodeId"]
    for path, kind in [(picture, "picture"), (clip, "clip")]:
        browser.send("DOM.setFileInputFiles", {"files": [path], "nodeId": node}, session=session)
        name = os.path.basename(path)
        start = browser.wait_for(session, "document.getElementById('source-name').textContent === %s && zyn.state.frame"
                                 % json.dumps(name), timeout=60)
        browser.wait_for(session, "zyn.state.frame > %d" % (start + 10), timeout=60)
        got = base64.b64decode(browser.evaluate(session, "zyn.pixels()"))
        value = psnr(got, demo)
        print("browser test: opened %-7s the picture moved to %.1f dB against the demo's" % (kind, value), flush=True)
        if value > 25.0:
            fail("the opened %s did not become the effect's input (%.1f dB against the demo picture)" % (kind, value))
        if kind == "clip":  # it plays: testsrc's counter and sweep move
            time.sleep(0.6)
            later = base64.b64decode(browser.evaluate(session, "zyn.pixels()"))
            if later == got:
                fail("the opened clip does not play: two frames 0.6 s apart are the same")
    problems = browser.problems(session)
    if problems:
        fail("opening a picture and a clip: the page logged:\n  %s" % "\n  ".join(problems))
    browser.close_tab(session)


NO_TIMER_QUERIES = """(() => {
    const proto = WebGL2RenderingContext.prototype;
    const get = proto.getExtension, list = proto.getSupportedExtensions;
    const hidden = (n) => n.startsWith('EXT_disjoint_timer_query');
    proto.getExtension = function (name) { return hidden(name) ? null : get.call(this, name); };
    proto.getSupportedExtensions = function () { return (list.call(this) || []).filter((n) => !hidden(n)); };
})();"""


def check_pass_times(browser, base):
    """The effect's GPU stage times (FX_PASS_TIMES, here from the address)
    through EXT_disjoint_timer_query_webgl2, and one clear line without it."""
    for label, script, pattern in [
            ("timer queries", None, r"^passes ms: stab \d+\.\d{3} fields \d+\.\d{3} .* debris \d+\.\d{3}$"),
            ("no timer query", NO_TIMER_QUERIES, r"^passes ms: off: .*EXT_disjoint_timer_query_webgl2")]:
        session = browser.open(page_url(base, {}, 40, extra="clock=fixed&fps=30&frames=40&passtimes=1"),
                               before_load=script)
        page_frame(browser, session, frames=40)
        lines = [" ".join(str(a.get("value")) for a in e["params"].get("args", []))
                 for e in browser.events if e.get("sessionId") == session and e["method"] == "Runtime.consoleAPICalled"]
        found = [l for l in lines if re.search(pattern, l)]
        if not found:
            fail("%s: no console line like %r among %r" % (label, pattern, lines[:5]))
        print("browser test: %-16s %s" % (label, found[0]), flush=True)
        problems = browser.problems(session)
        if problems:
            fail("%s: the page logged:\n  %s" % (label, "\n  ".join(problems)))
        browser.close_tab(session)


def take_screenshot(browser, base, path):
    """The page as a user meets it, with a look that shows the debris."""
    session = browser.open(page_url(base, {"Material": "Sparks", "Debris": "0.7", "Rays": "0.8"}, 40))
    page_frame(browser, session, frames=40)
    time.sleep(1.2)  # the rate line settles
    shot = browser.send("Page.captureScreenshot", {"format": "png", "clip": {
        "x": 0, "y": 0, "width": 1280, "height": 700, "scale": 1}}, session=session)
    with open(path, "wb") as f:
        f.write(base64.b64decode(shot["data"]))
    problems = browser.problems(session)
    if problems:
        fail("screenshot page: the page logged:\n  %s" % "\n  ".join(problems))
    browser.close_tab(session)
    print("browser test: screenshot written to " + path, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--site", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--plugin")
    ap.add_argument("--chromium")
    ap.add_argument("--screenshot")
    ap.add_argument("--serve")
    args = ap.parse_args()
    if not os.path.isfile(os.path.join(args.site, "index.html")):
        fail("no site in %s (run: bash scripts/web.sh build)" % args.site)

    began = time.time()
    if args.serve:
        root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        serving, base = serve_with(args.serve, root)
        print("browser test: %s serves the page at %s" % (args.serve, base), flush=True)
    else:
        serving, base = serve(args.site)
    work = tempfile.mkdtemp(prefix="zyn-web-test-")
    browser = Browser(find_chromium(args.chromium), os.path.join(work, "profile"))
    try:
        check_messages(browser, base)
        check_against_render(browser, base, args, work)
        session = check_panel_change(browser, base, args, work)
        browser.close_tab(session)
        check_inputs(browser, base, work)
        check_pass_times(browser, base)
        if args.screenshot:
            take_screenshot(browser, base, args.screenshot)
        measure_rates(browser, base, args)
    finally:
        browser.close()
        if args.serve:
            stop_serving(serving)
        else:
            serving.shutdown()
        shutil.rmtree(work, ignore_errors=True)
    print("browser test: passed in %.0f s" % (time.time() - began), flush=True)


if __name__ == "__main__":
    main()
