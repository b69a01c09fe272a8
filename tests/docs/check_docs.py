#!/usr/bin/env python3
"""Checks the user documentation against the code, so that it cannot drift.

  params    docs/parameters.md's table holds, row by row, each parameter's
            index, name, display name, range, default and options as the
            module itself reports them (ffgl-render --list-params);
            docs/parameter-summaries.tsv names the module's parameters in its
            order, and each summary is the first paragraph of that
            parameter's section in docs/parameters.md and an entry of the
            Parameters list of the Windows archive's README.txt.
  messages  every message docs/troubleshooting.md quotes is one the code
            still prints: each entry's heading holds a distinctive part of it
            ("..." where the text varies), which must occur in the sources
            and in the full message quoted under the heading.
  commands  every command in the ```sh blocks of README.md and docs/*.md,
            and in the man pages' EXAMPLES (docs/man/*.h2m, .nf blocks), is
            run as written: here (the tools, in a folder holding the clip the
            examples read, ffgl-play under a virtual X server and closed with
            Esc), or by the step of .ci/run that runs it, or, for the frei0r
            clients' commands, by zyn_frei0r_clients_tests, which reads them
            from the README. A command none of these runs fails the check.

Usage: check_docs.py SOURCE_DIR BUILD_TOOLS_DIR MODULE {params|messages|commands}
"""
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SOURCE, TOOLS, MODULE, WHAT = sys.argv[1:5]
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL: " + text, file=sys.stderr)


def read(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        return f.read()


def doc_files():
    docs = sorted(f for f in os.listdir(os.path.join(SOURCE, "docs")) if f.endswith(".md"))
    return ["README.md"] + ["docs/" + f for f in docs]


def render_tool():
    return os.path.join(TOOLS, "ffgl-render")


# --- Parameters -------------------------------------------------------------

def module_params():
    """The module's parameters as ffgl-render --list-params prints them: a
    list of (index, name, display, range, default, options)."""
    out = subprocess.run([render_tool(), "--plugin", MODULE, "--list-params"], check=True,
                         capture_output=True, text=True).stdout
    params = []
    for line in out.splitlines():
        m = re.match(r"^\s+option (\d+): (.*)$", line)
        if m:
            params[-1][5].append(m.group(1) + ": " + m.group(2))
            continue
        m = re.match(r"^\s*(\d+)\s{2,}(.*)$", line)
        if not m:
            continue
        cols = re.split(r"\s{2,}", m.group(2).strip())
        if len(cols) != 5:
            raise SystemExit("cannot read this --list-params line: " + line)
        name, display, _kind, rng, default = cols
        params.append([m.group(1), name, display, rng, default, []])
    if not params:
        raise SystemExit("ffgl-render --list-params listed no parameter:\n" + out)
    return [(i, n, d, r, df, ", ".join(o)) for i, n, d, r, df, o in params]


def check_params():
    params = module_params()
    page = read("docs/parameters.md")
    rows = []
    for line in page.splitlines():
        m = re.match(r"^\|\s*(\d+)\s*\|(.*)\|\s*$", line)
        if m:
            cells = [c.strip() for c in m.group(2).split("|")]
            rows.append(tuple([m.group(1)] + cells))
    if rows != params:
        for want, got in zip(params, rows):
            if want != got:
                fail("docs/parameters.md's row %s is %s; the module says %s" % (want[0], got, want))
        if len(rows) != len(params):
            fail("docs/parameters.md's table has %d rows; the module has %d parameters" % (len(rows), len(params)))
    else:
        print("ok: docs/parameters.md's table is the module's %d parameters" % len(params))

    # The summaries: the module's names, in order, each the first paragraph
    # of its section.
    summaries = []
    for n, line in enumerate(read("docs/parameter-summaries.tsv").split("\n")):
        if line == "":
            continue
        parts = line.split("\t")
        if len(parts) != 2 or not parts[1].strip() or "\n" in parts[1]:
            fail("docs/parameter-summaries.tsv line %d is not NAME<TAB>summary: %r" % (n + 1, line))
            continue
        summaries.append(parts)
    names = [p[1] for p in params]
    if [s[0] for s in summaries] != names:
        fail("docs/parameter-summaries.tsv names %s; the module's parameters, in order, are %s"
             % ([s[0] for s in summaries], names))
    sections = {}
    for m in re.finditer(r"^### (\S+)\n\n(.*?)(?:\n\n|\Z)", page, re.M | re.S):
        sections[m.group(1)] = " ".join(m.group(2).split("\n"))
    for name, summary in summaries:
        if name not in sections:
            fail("docs/parameters.md has no section '### %s'" % name)
        elif sections[name] != summary:
            fail("the summary of %s differs:\n  docs/parameters.md:          %s\n  docs/parameter-summaries.tsv: %s"
                 % (name, sections[name], summary))
    for name in sections:
        if name not in names:
            fail("docs/parameters.md has a section for '%s', which is no parameter of the module" % name)
    # The Windows archive's README.txt lists them too: "- NAME: summary",
    # wrapped, in the same order.
    text = read("docs/windows-README.txt")
    m = re.search(r"^Parameters\n-+\n(.*?)\n\n", text, re.M | re.S)
    listed = []
    for line in (m.group(1).splitlines() if m else []):
        if line.startswith("- "):
            listed.append(line[2:])
        elif listed:
            listed[-1] += " " + line.strip()
    if listed != ["%s: %s" % (n, t) for n, t in summaries]:
        fail("docs/windows-README.txt's Parameters list is not the summaries of docs/parameter-summaries.tsv, "
             "in order, as '- NAME: summary'")
    if not FAILURES:
        print("ok: each of the %d summaries opens its parameter's section and is in the Windows README.txt"
              % len(summaries))


# --- Messages ---------------------------------------------------------------

SOURCE_DIRS = ["plugin", "effects", "framework", "passes", "debris", "glres", "ffgl", "platform", "host",
               "tools", "bridges", "shaderlib"]


def sources():
    texts = []
    for d in SOURCE_DIRS:
        for root, _dirs, files in os.walk(os.path.join(SOURCE, d)):
            for f in files:
                if f.endswith((".cpp", ".h", ".glsl", ".sh", ".cmake")):
                    with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
                        texts.append(fh.read())
    # Quotes inside C++ string literals are written \".
    return "\n".join(texts).replace('\\"', '"')


def check_messages():
    page = read("docs/troubleshooting.md")
    code = sources()
    entries = re.findall(r"^### `([^`]+)`\n\n((?:> .*\n)+)", page, re.M)
    headings = re.findall(r"^### `", page, re.M)
    if len(entries) != len(headings):
        fail("docs/troubleshooting.md: %d message headings, but %d of them are followed by the quoted message"
             % (len(headings), len(entries)))
    if len(entries) < 10:
        fail("docs/troubleshooting.md quotes only %d messages" % len(entries))
    for part, quote in entries:
        message = " ".join(l[2:] for l in quote.splitlines())
        pieces = [p.strip() for p in part.split("...") if p.strip()]
        for piece in pieces:
            if len(piece) < 8:
                fail("'%s': the piece '%s' is too short to be distinctive" % (part, piece))
            if piece not in code:
                fail("'%s' is no longer in the sources (from the message '%s')" % (piece, part))
            if piece not in message:
                fail("'%s' is not in the message quoted under it: %s" % (piece, message))
    if not FAILURES:
        print("ok: the %d messages of docs/troubleshooting.md are all still in the sources" % len(entries))


# --- Commands ---------------------------------------------------------------

def doc_commands():
    """(file, block number, command) for every command of every ```sh block;
    a line ending in a backslash continues on the next; a trailing # comment
    is dropped."""
    commands = []
    for path in doc_files():
        blocks = re.findall(r"^```sh\n(.*?)^```", read(path), re.M | re.S)
        for b, block in enumerate(blocks):
            joined = ""
            for line in block.splitlines():
                if line.endswith("\\"):
                    joined += line[:-1]
                    continue
                joined += line
                command = re.sub(r"\s+#\s.*$", "", joined).strip()
                joined = ""
                if command:
                    commands.append((path, b, command))
    # The man pages' EXAMPLES (help2man include files): each .nf ... .fi block.
    man = os.path.join(SOURCE, "docs", "man")
    for f in sorted(os.listdir(man)) if os.path.isdir(man) else []:
        if f.endswith(".h2m"):
            for block in re.findall(r"^\.nf\n(.*?)^\.fi$", read("docs/man/" + f), re.M | re.S):
                for line in block.splitlines():
                    if line.strip():
                        commands.append(("docs/man/" + f, -1, line.replace("\\-", "-").strip()))
    return commands


def ci_steps():
    return [m.group(1).strip() for m in re.finditer(r'^\s*step "[^"]*" (.*?) \|\|', read(".ci/run"), re.M)]


def is_frei0r_client(command):
    return (command.startswith("ffmpeg ") and "frei0r=" in command) or command.startswith(("melt ", "gst-launch-1.0 "))


def is_install(command):
    return command.startswith(("echo \"deb ", "sudo apt ", "apt ", "apt-get "))


def start_xvfb():
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        display += chunk
    os.close(r)
    if not display.strip():
        xvfb.kill()
        raise SystemExit("Xvfb did not report a display")
    return xvfb, ":" + display.decode().strip()


def run_play(command, env, work):
    """ffgl-play as written, under Xvfb: its window appears, Esc closes it,
    and it exits 0. With --quit it ends by itself, having saved its
    screenshot."""
    xvfb, display = start_xvfb()
    env = dict(env, DISPLAY=display)
    if "--quit" in command.split():
        try:
            words = shlex.split(command)
            shot = os.path.join(work, words[words.index("--screenshot") + 1]) if "--screenshot" in words else None
            r = subprocess.run(["sh", "-c", command], cwd=work, env=env, capture_output=True, text=True,
                               timeout=300)
            if r.returncode != 0:
                fail("%s exited %d: %s" % (command, r.returncode, r.stderr.strip()))
            elif shot and not (os.path.isfile(shot) and os.path.getsize(shot)):
                fail("%s saved no screenshot" % command)
            else:
                print("ok: %s (ended by itself, exit 0)" % command)
        finally:
            xvfb.terminate()
            xvfb.wait()
        return
    try:
        with open(os.path.join(work, "play.err"), "w") as err:
            play = subprocess.Popen(["sh", "-c", command], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                    stderr=err, start_new_session=True)
        try:
            windows = []
            deadline = time.monotonic() + 120
            while not windows and play.poll() is None and time.monotonic() < deadline:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^ffgl-play - "],
                                       env=env, capture_output=True, text=True, timeout=30)
                windows = found.stdout.split()
                if not windows:
                    time.sleep(0.3)
            if not windows:
                why = ("exited %s" % play.returncode) if play.poll() is not None else "no window within 120 s"
                fail("%s: %s: %s" % (command, why, open(os.path.join(work, "play.err")).read().strip()))
                return
            time.sleep(2)  # a few frames drawn
            if play.poll() is not None:
                fail("%s: exited %s while it should be playing" % (command, play.returncode))
                return
            subprocess.run(["xdotool", "windowfocus", "--sync", windows[0], "key", "Escape"], env=env,
                           timeout=30, check=False)
            rc = play.wait(timeout=60)
            if rc != 0:
                fail("%s: exited %d after Esc: %s" % (command, rc, open(os.path.join(work, "play.err")).read()))
            else:
                print("ok: %s (window shown, closed with Esc, exit 0)" % command)
        except subprocess.TimeoutExpired:
            fail("%s: did not end after Esc" % command)
        finally:
            if play.poll() is None:
                os.killpg(play.pid, signal.SIGKILL)
                play.wait()
    finally:
        xvfb.terminate()
        xvfb.wait()


def outputs_of(command):
    words = shlex.split(command)
    return [words[i + 1] for i, w in enumerate(words[:-1]) if w in ("-o", "--output", "--contact-sheet")]


def check_commands():
    commands = doc_commands()
    steps = ci_steps()
    readme_blocks = re.findall(r"^```sh\n(.*?)^```", read("README.md"), re.M | re.S)
    first_block = [c for p, b, c in commands if p == "README.md" and b == 0]

    work = tempfile.mkdtemp(prefix="zyn-docs-commands.")
    try:
        env = dict(os.environ)
        env["PATH"] = TOOLS + ":" + os.path.join(TOOLS, "play") + ":" + env.get("PATH", "")
        # What the examples read: a keyed clip (in.mov) and its frames.
        subprocess.run([render_tool(), "--plugin", MODULE, "-i", "demo", "--size", "320x180", "--frames", "6",
                        "--set", "Mix=0", "--no-progress", "-o", "in.mov", "-o", "in_%04d.png"],
                       cwd=work, check=True)
        ran = 0
        for path, block, command in commands:
            where = "%s: %s" % (path, command)
            if command in steps:
                print("ok: %s (run by .ci/run)" % where)
            elif path == "README.md" and block == 0 and command == first_block[0]:
                # The bare-root check runs the README's first command.
                if "README.md" not in read("scripts/fresh-root-check.sh"):
                    fail("%s: scripts/fresh-root-check.sh no longer reads the README's first command" % where)
                else:
                    print("ok: %s (run by scripts/fresh-root-check.sh)" % where)
            elif is_frei0r_client(command):
                if path != "README.md":
                    fail("%s: frei0r clients' commands are run from the README only" % where)
                elif "ZYN_README" not in read("tests/bridges/Frei0rClientsTest.cpp"):
                    fail("%s: zyn_frei0r_clients_tests no longer runs the README's commands" % where)
                else:
                    print("ok: %s (run by zyn_frei0r_clients_tests)" % where)
            elif is_install(command):
                if path != "README.md":
                    fail("%s: installing commands belong to the README's Install section" % where)
                else:
                    print("not run here: %s (it installs the packages; scripts/fresh-root-check.sh --packages "
                          "checks them installed)" % where)
            elif command.startswith("ffgl-play "):
                run_play(command, env, work)
                ran += 1
            elif command.startswith(("ffgl-render ", "ffgl-render")) or command.startswith("FX_"):
                for out in outputs_of(command):
                    if os.path.exists(os.path.join(work, out)):
                        os.remove(os.path.join(work, out))
                r = subprocess.run(["sh", "-c", command], cwd=work, env=env, capture_output=True, text=True,
                                   timeout=600)
                ran += 1
                unwritten = [o for o in outputs_of(command) if "%" not in o and
                             not (os.path.isfile(os.path.join(work, o)) and os.path.getsize(os.path.join(work, o)))]
                if r.returncode != 0:
                    fail("%s exited %d: %s" % (where, r.returncode, r.stderr.strip()))
                elif unwritten:
                    fail("%s: wrote no %s" % (where, ", ".join(unwritten)))
                else:
                    print("ok: %s (run here)" % where)
            elif command.startswith(("mkdir -p ~/", "cp -r build/")):
                # A build used in place: run in a folder whose build/ is this
                # build, with a home folder of its own.
                home = os.path.join(work, "home")
                os.makedirs(home, exist_ok=True)
                if not os.path.exists(os.path.join(work, "build")):
                    os.symlink(os.path.dirname(os.path.abspath(TOOLS)), os.path.join(work, "build"))
                r = subprocess.run(["sh", "-c", command], cwd=work, env=dict(env, HOME=home), capture_output=True,
                                   text=True, timeout=120)
                ran += 1
                words = shlex.split(command)
                copied = None
                if words[:2] == ["cp", "-r"]:
                    dest = words[-1].replace("~", home, 1)
                    copied = os.path.join(dest, os.path.basename(words[-2].rstrip("/")))
                if r.returncode != 0:
                    fail("%s exited %d: %s" % (where, r.returncode, r.stderr.strip()))
                elif copied and not os.listdir(copied):
                    fail("%s: %s is empty" % (where, copied))
                else:
                    print("ok: %s (run here, with a home folder of its own)" % where)
            elif command.startswith(("bash scripts/bench.sh", "bash scripts/setup.sh ")):
                # The benchmark and its set-up, run in the tree, where the
                # benchmark finds the build in build/ (or builds it there).
                r = subprocess.run(["sh", "-c", command], cwd=SOURCE, env=env, capture_output=True, text=True,
                                   timeout=900)
                ran += 1
                wanted = "instructions a frame" if "--instructions" in command else (
                    "plugin" if command.startswith("bash scripts/bench.sh") else "")
                if r.returncode != 0:
                    fail("%s exited %d: %s" % (where, r.returncode, r.stderr.strip()[-2000:]))
                elif wanted not in r.stdout:
                    fail("%s printed no '%s': %r" % (where, wanted, r.stdout[-2000:]))
                else:
                    print("ok: %s (run here, in the tree)" % where)
            elif command.startswith("bash scripts/web.sh") and (
                    command in read("scripts/test.sh") or '--serve "%s"' % command in read("scripts/web.sh")):
                # The browser step of scripts/test.sh builds the page with the
                # first and serves it with the second, as written.
                print("ok: %s (run by scripts/test.sh's browser step)" % where)
            elif command.startswith("bash scripts/") and ("--list" in command or "--help" in command):
                r = subprocess.run(["sh", "-c", command], cwd=SOURCE, env=env, capture_output=True, text=True,
                                   timeout=120)
                ran += 1
                if r.returncode != 0 or not r.stdout.strip():
                    fail("%s exited %d with %r: %s" % (where, r.returncode, r.stdout[:200], r.stderr.strip()))
                else:
                    print("ok: %s (run here, in the tree)" % where)
            else:
                fail("%s: no test runs this command as written" % where)
        if ran == 0:
            fail("no command of the docs was run here")
        if not readme_blocks:
            fail("README.md has no ```sh block")
    finally:
        shutil.rmtree(work, ignore_errors=True)


{"params": check_params, "messages": check_messages, "commands": check_commands}[WHAT]()
sys.exit(1 if FAILURES else 0)
