#!/usr/bin/env python3
"""One headless OBS Studio session, driven through obs-websocket 5.

Starts a virtual X server (Xvfb, on a display number it picks itself) and the
real `obs` with the profile and scene collection found in
$XDG_CONFIG_HOME/obs-studio (written by the caller), recording from the
start. Then, through obs-websocket on 127.0.0.1:<free port> without
authentication:
  1. waits for the recording to run;
  2. waits until the OBS log says every filter named by --wait-frames has
     shown its first effect frame and shows every --wait-log text; with
     --filter-defaults, records the filter type's default settings; with
     --set-filter, lays settings over a source's filter's; with
     --cycle-filter, removes that source's "FFGL Effect" filter and adds it
     again, with the same settings, as many times as asked, after pauses from
     none to a third of a second, then waits for the last one's first effect
     frame; then waits until the screenshots of --settle (a source) stop
     changing;
  3. saves a PNG screenshot of each --shot source, and optionally of the
     whole screen (--screen, through ffmpeg's x11grab);
  4. reads OBS's statistics twice, --stats-seconds apart;
  5. stops the recording and waits for it to end;
  6. quits OBS with Ctrl+Q (xdotool) as a user would: SIGTERM would end it
     without its clean shutdown.
Every wait is on a condition with a deadline; every child runs under a
time limit and is killed at the end. The outcome goes to --result as JSON.
"""
import argparse
import glob
import json
import os
import signal
import socket
import subprocess
import sys
import time

import websocket


def resident_kb(pid):
    """Resident memory in KiB of the first child of `pid` (obs runs under
    timeout), or 0 when it cannot be read."""
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    with open("/proc/%s/status" % child) as status:
                        for line in status:
                            if line.startswith("VmRSS:"):
                                return int(line.split()[1])
    except OSError:
        pass
    return 0


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    def __init__(self, url, deadline):
        self.ws = None
        self.next_id = 0
        while time.monotonic() < deadline:
            try:
                self.ws = websocket.create_connection(url, timeout=10)
                break
            except (OSError, websocket.WebSocketException):
                time.sleep(0.25)
        if self.ws is None:
            raise RuntimeError("obs-websocket did not answer on " + url)
        hello = json.loads(self.ws.recv())
        if hello.get("op") != 0:
            raise RuntimeError("expected Hello, got %r" % hello)
        if hello["d"].get("authentication"):
            raise RuntimeError("obs-websocket asks for a password; global.ini should turn that off")
        self.ws.send(json.dumps({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 0}}))
        ident = json.loads(self.ws.recv())
        if ident.get("op") != 2:
            raise RuntimeError("expected Identified, got %r" % ident)

    def request(self, kind, data=None, timeout=60):
        self.next_id += 1
        rid = str(self.next_id)
        msg = {"op": 6, "d": {"requestType": kind, "requestId": rid}}
        if data is not None:
            msg["d"]["requestData"] = data
        self.ws.settimeout(timeout)
        self.ws.send(json.dumps(msg))
        while True:
            answer = json.loads(self.ws.recv())
            if answer.get("op") == 7 and answer["d"].get("requestId") == rid:
                status = answer["d"]["requestStatus"]
                if not status.get("result"):
                    raise RuntimeError("%s failed: %s" % (kind, status))
                return answer["d"].get("responseData", {})

    def close(self):
        try:
            self.ws.close()
        except Exception:
            pass


def newest_log(config_home):
    logs = sorted(glob.glob(os.path.join(config_home, "obs-studio", "logs", "*.txt")), key=os.path.getmtime)
    return logs[-1] if logs else None


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def wait_for(what, condition, deadline, step=0.25):
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(step)
    raise RuntimeError("timed out waiting for " + what)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config-home", required=True, help="XDG_CONFIG_HOME holding obs-studio/")
    ap.add_argument("--collection", required=True)
    ap.add_argument("--profile", required=True)
    ap.add_argument("--scene", required=True)
    ap.add_argument("--shot", action="append", default=[], help="SOURCE=FILE.png")
    ap.add_argument("--screen", help="a PNG of OBS's main window")
    ap.add_argument("--screen-filters", help="with --screen: the source whose filters dialog shows beside it")
    ap.add_argument("--wait-frames", action="append", default=[], help="a filter's source that must show effect frames")
    ap.add_argument("--wait-log", action="append", default=[], help="a text the OBS log must show before the shots")
    ap.add_argument("--settle", help="a source whose screenshot must stop changing before the shots")
    ap.add_argument("--cycle-filter", help="SOURCE=COUNT: remove and re-add the source's FFGL filter COUNT times")
    ap.add_argument("--set-filter", action="append", default=[],
                    help="SOURCE=JSON: settings laid over the source's FFGL filter's, after the effect shows; in order")
    ap.add_argument("--filter-defaults", action="store_true",
                    help="record OBS's default settings of the FFGL filter type as filter_defaults")
    ap.add_argument("--stats-seconds", type=float, default=4.0)
    ap.add_argument("--result", required=True)
    ap.add_argument("--time-limit", type=float, default=100.0)
    args = ap.parse_args()

    start = time.monotonic()
    deadline = start + args.time_limit
    result = {"ok": False, "error": "", "phases": {}}
    children = []
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = args.config_home
    limit = str(int(args.time_limit) + 20)

    def phase(name):
        result["phases"][name] = round(time.monotonic() - start, 2)

    xvfb = obs = None
    try:
        # The X server picks a free display and writes its number to us.
        rfd, wfd = os.pipe()
        xvfb = subprocess.Popen(["timeout", "-s", "KILL", limit, "Xvfb", "-displayfd", str(wfd), "-screen", "0",
                                 "1920x1080x24", "-nolisten", "tcp"], pass_fds=(wfd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        children.append(xvfb)
        os.close(wfd)
        number = b""
        with os.fdopen(rfd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            raise RuntimeError("Xvfb did not start")
        display = ":" + number.decode().strip()
        env["DISPLAY"] = display
        env["QT_QPA_PLATFORM"] = "xcb"
        phase("xvfb")

        port = free_port()
        # OBS's plugins fetch updates over HTTP(S) at start (rtmp-services
        # does, whatever --disable-updater says): send them to a closed port
        # on this machine, so that nothing leaves it, not even a name lookup.
        obs_env = dict(env)
        for var in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"):
            obs_env[var] = "http://127.0.0.1:9"
        obs_env["no_proxy"] = obs_env["NO_PROXY"] = ""
        obs_log = open(os.path.join(args.config_home, "obs-stdout.txt"), "wb")
        obs = subprocess.Popen(["timeout", "-s", "KILL", limit, "obs", "--collection", args.collection, "--profile",
                                args.profile, "--scene", args.scene, "--startrecording", "--disable-shutdown-check",
                                "--disable-missing-files-check", "-m", "--websocket_port", str(port)],
                               env=obs_env, stdin=subprocess.DEVNULL, stdout=obs_log, stderr=subprocess.STDOUT,
                               cwd=args.config_home, start_new_session=True)
        children.append(obs)
        session = Session("ws://127.0.0.1:%d" % port, deadline)
        phase("websocket")
        result["version"] = session.request("GetVersion")

        wait_for("the recording to start",
                 lambda: session.request("GetRecordStatus").get("outputActive"), deadline)
        phase("recording")

        log = lambda: read(newest_log(args.config_home) or "/nonexistent").decode("utf-8", "replace")
        for name in args.wait_frames:
            marker = "'%s' / 'FFGL Effect': first effect frame shown" % name
            wait_for("the first effect frame of " + name, lambda: marker in log(), deadline)
        for text in args.wait_log:
            wait_for("'%s' in the OBS log" % text, lambda: text in log(), deadline)
        phase("effect")

        if args.filter_defaults:
            result["filter_defaults"] = session.request("GetSourceFilterDefaultSettings",
                                                        {"filterKind": "zyn_ffgl_filter"})["defaultFilterSettings"]
        for change in args.set_filter:
            source, settings = change.split("=", 1)
            session.request("SetSourceFilterSettings", {"sourceName": source, "filterName": "FFGL Effect",
                                                        "filterSettings": json.loads(settings), "overlay": True})

        if args.cycle_filter:
            source, count = args.cycle_filter.rsplit("=", 1)
            name = "FFGL Effect"
            marker = "'%s' / 'FFGL Effect': first effect frame shown" % source
            settings = session.request("GetSourceFilter", {"sourceName": source, "filterName": name})
            settings = settings.get("filterSettings", {})
            # Pauses after a remove and after an add: a filter removed before
            # its first frame, during it, after a few frames...
            pauses = [0.0, 0.005, 0.02, 0.0, 0.05, 0.1, 0.0, 0.33, 0.01, 0.2]
            # OBS's resident memory before the first cycle and after every
            # hundredth, for the figures of a long run.
            result["rss_kb"] = [resident_kb(obs.pid)]
            for i in range(int(count)):
                if i and i % 100 == 0:
                    result["rss_kb"].append(resident_kb(obs.pid))
                session.request("RemoveSourceFilter", {"sourceName": source, "filterName": name})
                time.sleep(pauses[i % len(pauses)])
                shown = log().count(marker)
                session.request("CreateSourceFilter", {"sourceName": source, "filterName": name,
                                                       "filterKind": "zyn_ffgl_filter", "filterSettings": settings})
                time.sleep(pauses[(i * 3 + 1) % len(pauses)])
            result["cycles"] = int(count)
            wait_for("the first effect frame of the last filter added to " + source,
                     lambda: log().count(marker) > shown, deadline)
            result["rss_kb"].append(resident_kb(obs.pid))
            phase("cycles")

        if args.settle:
            probe = os.path.join(args.config_home, "settle-%d.png")
            previous, n = None, 0
            while True:
                if time.monotonic() > deadline:
                    raise RuntimeError("the screenshot of %s never settled" % args.settle)
                path = probe % (n % 2)
                session.request("SaveSourceScreenshot", {"sourceName": args.settle, "imageFormat": "png",
                                                         "imageFilePath": path})
                data = read(path)
                if previous is not None and data == previous:
                    break
                previous, n = data, n + 1
                time.sleep(0.75)
            result["settle_shots"] = n + 1
        phase("settled")

        for shot in args.shot:
            name, path = shot.split("=", 1)
            session.request("SaveSourceScreenshot", {"sourceName": name, "imageFormat": "png",
                                                     "imageFilePath": path})
        if args.screen:
            # OBS's main window and, with --screen-filters, the filters
            # dialog of that source beside it; then one frame of the screen
            # through ffmpeg's x11grab.
            def xdotool(*words):
                return subprocess.run(["timeout", "-s", "KILL", "20", "xdotool"] + list(words), env=env,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout

            def geometry(name):
                g = dict(line.split("=", 1) for line in xdotool("search", "--name", name, "getwindowgeometry",
                                                                "--shell", "%1").split() if "=" in line)
                return [int(g.get(k, 0)) for k in ("X", "Y", "WIDTH", "HEIGHT")]

            x, y, w, h = geometry("^OBS ")
            if args.screen_filters:
                session.request("OpenInputFiltersDialog", {"inputName": args.screen_filters})
                title = "^Filters for '%s'" % args.screen_filters
                wait_for("the filters dialog", lambda: xdotool("search", "--name", title).strip() != "", deadline)
                xdotool("search", "--name", title, "windowsize", "%1", "780", str(h), "windowmove", "%1",
                        str(x + w), str(y))
                time.sleep(1.5)  # the dialog's first paint; nothing to wait on from outside
                w += 780
            w, h = min(w, 1920 - x), min(h, 1080 - y)
            subprocess.run(["timeout", "-s", "KILL", "60", "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "x11grab",
                            "-draw_mouse", "0", "-video_size", "%dx%d" % (w, h), "-i", "%s+%d,%d" % (display, x, y),
                            "-frames:v", "1", args.screen], env=env, check=True, stdin=subprocess.DEVNULL)
        phase("shots")

        t0 = time.monotonic()
        stats0 = session.request("GetStats")
        time.sleep(args.stats_seconds)  # the span the rates are measured over
        stats1 = session.request("GetStats")
        t1 = time.monotonic()
        result["stats"] = [stats0, stats1]
        if "rss_kb" in result:
            result["rss_kb"].append(resident_kb(obs.pid))
        result["stats_span"] = t1 - t0
        phase("stats")

        result["record_path"] = session.request("StopRecord").get("outputPath", "")
        wait_for("the recording to stop",
                 lambda: not session.request("GetRecordStatus").get("outputActive"), deadline)
        phase("stopped")
        session.close()

        # Ctrl+Q to OBS's main window; OBS then shuts down cleanly.
        quit_deadline = min(deadline, time.monotonic() + 40)
        while obs.poll() is None and time.monotonic() < quit_deadline:
            subprocess.run(["timeout", "-s", "KILL", "20", "xdotool", "search", "--name", "^OBS ", "windowfocus",
                            "--sync", "%1", "key", "--clearmodifiers", "ctrl+q"],
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            try:
                obs.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        if obs.poll() is None:
            raise RuntimeError("OBS did not quit on Ctrl+Q")
        result["exit_code"] = obs.returncode
        phase("quit")
        result["ok"] = True
    except Exception as e:  # reported to the caller, which fails the test with it
        result["error"] = "%s: %s" % (type(e).__name__, e)
    finally:
        # Each child is `timeout` leading a process group of its own with the
        # program in it: the whole group goes (killing `timeout` alone would
        # leave the program running).
        for child in reversed(children):
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                child.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
        result["log"] = newest_log(args.config_home) or ""
        result["seconds"] = round(time.monotonic() - start, 2)
        with open(args.result, "w") as f:
            json.dump(result, f, indent=1)
    return 0 if result["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
