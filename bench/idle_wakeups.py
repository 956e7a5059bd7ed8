#!/usr/bin/env python3
"""Idle wake-ups of the program beside a bare WebKitGTK window on the same page.

Each subject runs alone on a virtual X display with a private session bus (one for the
whole run): the program signed in to the fixture server (tests/peers/hub_server.js) with a
stored token, its main window on the server's "/activity" page, and the bare window
(build/bench/bare_webview) on that page. Once the page is loaded (and, for the program,
the event stream is open), the settling time lets the engine finish what follows a page
load (its garbage collection runs for about a minute) and lets the start-up tasks end; the
fixture pings the program's stream meanwhile, as a live server does, and no frame comes
while it is measured.

Then `perf record` takes every context switch of the machine for the measured time. A
switch away from a thread of the subject or of one of its child processes (WebKit's web
and network processes) that is not a preemption is a thread going back to sleep after it
was woken (or ending), so their number is the number of wake-ups, counted the same way for
every subject, threads that start and end meanwhile included. Every subject is measured
shown and hidden (the program started with --hidden, the bare window never mapped).

    bench/idle_wakeups.py [--program LABEL=PATH]... [--bare PATH] [--seconds 60] [--settle 60] [--detail]

Without --program it measures build/varnisk-hub. Give two to compare builds side by side,
for example --program main=/work/main/build/varnisk-hub --program branch=build/varnisk-hub.
--detail adds the threads that woke, per subject. Needs root (perf), Xvfb and Node.
"""
import argparse
import collections
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOKEN = "idle-bench-token"
USER = "u1"
PING_INTERVAL = 45


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--program", action="append", default=[], help="LABEL=PATH of a program build")
    p.add_argument("--bare", default=os.path.join(ROOT, "build/bench/bare_webview"))
    p.add_argument("--seconds", type=float, default=60.0, help="measured idle time per subject")
    p.add_argument("--settle", type=float, default=60.0, help="wait after the page loaded, before measuring")
    p.add_argument("--detail", action="store_true", help="list the threads that woke")
    p.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if not args.program:
        args.program = ["program=" + os.path.join(ROOT, "build/varnisk-hub")]
    return args


def reexec_on_virtual_display():
    """The whole run on one Xvfb display and one private session bus."""
    command = ["xvfb-run", "-a", "-s", "-screen 0 1400x900x24", "dbus-run-session", "--",
               sys.executable, os.path.abspath(__file__), "--inner"] + sys.argv[1:]
    sys.exit(subprocess.call(command))


class Fixture:
    """The fixture server on a pipe that keeps it alive; ends when the pipe closes."""

    def __init__(self):
        self.process = subprocess.Popen(["node", os.path.join(ROOT, "tests/peers/hub_server.js")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, cwd=ROOT)
        self.port = json.loads(self.process.stdout.readline())["port"]
        self.server = "http://127.0.0.1:%d" % self.port
        self.post("/_peer/tokens", {"token": TOKEN, "user": {"id": USER, "display_name": "Bench"}})

    def get(self, path):
        with urllib.request.urlopen(self.server + path, timeout=10) as answer:
            return json.loads(answer.read() or b"null")

    def post(self, path, body):
        request = urllib.request.Request(self.server + path, data=json.dumps(body).encode(), method="POST",
                                         headers={"Content-Type": "application/json"})
        urllib.request.urlopen(request, timeout=10).read()

    def page_loads(self):
        return sum(1 for r in self.get("/_peer/requests") if r["path"] == "/activity")

    def open_streams(self):
        return self.get("/_peer/streams")["open"]

    def upgrades(self):
        return sum(1 for r in self.get("/_peer/requests") if r["method"] == "UPGRADE")

    def settle_with_pings(self, seconds):
        """Waits `seconds`, pinging the open streams as a live server does (the program reconnects
        after 100 s without a frame) and once more at the end, so no frame is due while measured."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            time.sleep(min(PING_INTERVAL, left))
            self.post("/_peer/push", {"ping": True})
        time.sleep(1)

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


def wait_for(condition, limit, what):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise RuntimeError("timed out waiting for " + what)


def process_tree(root_pid):
    """The root and every process below it."""
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        parents[int(name)] = int(stat[stat.rindex(")") + 2:].split()[1])
    tree, grew = {root_pid}, True
    while grew:
        below = {pid for pid, parent in parents.items() if parent in tree and pid not in tree}
        tree |= below
        grew = bool(below)
    return tree


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def process_names(root_pid):
    return {pid: (read_text("/proc/%d/comm" % pid) or "?").strip() for pid in process_tree(root_pid)}


# "pid/tid  prev_comm=NAME prev_pid=... prev_state=S ==> next_comm=..."; names may hold spaces.
SWITCH = re.compile(r"\s*(\d+)/\d+\s+prev_comm=(.*?) prev_pid=\S+ prev_prio=\S+ prev_state=(\S+)")


class Measurement:
    """Switches away from a thread of the subject's processes, other than preemptions."""

    def __init__(self, processes, trace, seconds):
        self.per_thread = collections.Counter()
        for line in trace.splitlines():
            switch = SWITCH.match(line)
            if not switch or int(switch.group(1)) not in processes:
                continue
            if switch.group(3).startswith("R"):
                continue  # preempted while running: not a wake-up
            self.per_thread["%s/%s" % (processes[int(switch.group(1))], switch.group(2))] += 1
        self.rate = sum(self.per_thread.values()) / seconds


def record_switches(base, seconds):
    """Every context switch of the machine for `seconds`, as `perf script` prints them."""
    data = os.path.join(base, "perf.data")
    subprocess.run(["perf", "record", "-q", "-o", data, "-e", "sched:sched_switch", "-a", "--",
                    "sleep", str(seconds)], check=True, stdout=subprocess.DEVNULL)
    trace = subprocess.run(["perf", "script", "-i", data, "-F", "pid,tid,trace"], check=True,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    os.remove(data)
    return trace


def subject_home(base, server):
    """A fresh home with the server in the settings and its token in the fallback file."""
    home = tempfile.mkdtemp(dir=base)
    config = os.path.join(home, ".config", "com.varnisk.hub")
    os.makedirs(config, mode=0o700)
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"server": server, "accounts": [{"server": server, "user_id": USER}]}, f)
    token_file = os.path.join(config, "token-%s.secret" % hashlib.sha256(server.encode()).hexdigest()[:16])
    with open(os.open(token_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
        f.write(TOKEN)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
    for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
        env.pop(name, None)
    return env


def end_subject(process, tree):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists("/proc/%d" % pid) for pid in tree):
        time.sleep(0.1)
    for pid in tree:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def measure(fixture, base, command, is_program, args):
    env = subject_home(base, fixture.server)
    loads = fixture.page_loads()
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tree = {process.pid}
    try:
        wait_for(lambda: fixture.page_loads() > loads, 60, "the page of " + command[0])
        if is_program:
            wait_for(lambda: fixture.open_streams() >= 1, 60, "the event stream of " + command[0])
            fixture.settle_with_pings(args.settle)
        else:
            time.sleep(args.settle)
        upgrades = fixture.upgrades()
        processes = process_names(process.pid)
        trace = record_switches(base, args.seconds)
        processes.update(process_names(process.pid))
        tree = set(processes)
        if process.poll() is not None:
            raise RuntimeError(command[0] + " ended while it was measured")
        if fixture.upgrades() != upgrades:
            print("note: %s connected its event stream again while it was measured" % command[0])
        return Measurement(processes, trace, args.seconds)
    finally:
        end_subject(process, tree)
        if is_program:
            wait_for(lambda: fixture.open_streams() == 0, 20, "the event stream to close")


def main():
    args = parse_args()
    if not args.inner:
        reexec_on_virtual_display()
    subjects = [("bare WebKitGTK", [args.bare, "{page}"], False)]
    for item in args.program:
        label, _, path = item.partition("=")
        subjects.append((label, [path], True))
    for _, command, _ in subjects:
        if not os.access(command[0], os.X_OK):
            sys.exit("not a program: " + command[0])
    fixture = Fixture()
    base = tempfile.mkdtemp(prefix="idle-wakeups-")
    results = {}
    try:
        for mode in ("shown", "hidden"):
            for label, command, is_program in subjects:
                line = [part.format(page=fixture.server + "/activity") for part in command]
                if mode == "hidden":
                    line.append("--hidden")
                results[(label, mode)] = measure(fixture, base, line, is_program, args)
    finally:
        fixture.close()
        shutil.rmtree(base, ignore_errors=True)
    width = max(len(label) for label, _, _ in subjects)
    print("idle wake-ups per second over %g s, with child processes" % args.seconds)
    print("%-*s  %8s  %8s" % (width, "", "shown", "hidden"))
    for label, _, _ in subjects:
        print("%-*s  %8.2f  %8.2f" % (width, label, results[(label, "shown")].rate, results[(label, "hidden")].rate))
    if args.detail:
        for label, _, _ in subjects:
            for mode in ("shown", "hidden"):
                m = results[(label, mode)]
                print("\n%s, %s:" % (label, mode))
                for name, count in m.per_thread.most_common():
                    print("  %6d  %s" % (count, name))


if __name__ == "__main__":
    main()
