#!/usr/bin/env python3
"""Start-up time and idle memory of the program, under an Xvfb of its own with a fresh HOME.

  tests/support/netns-run.sh -- /usr/bin/python3 bench/startup_measure.py build/vorblant-desktop [RUNS]

(The private network namespace keeps the start page's requests on this machine.) For each run:
the time from the program's start (the clock read right before it is executed) to window
"main" being visible (polled every 5 ms), then,
after 10 s of idling, the resident memory of the program and of its web-view processes
(RSS, and PSS, which shares common pages out fairly). Prints the median and range.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support")


def kib(pid, field, path="status"):
    try:
        with open(f"/proc/{pid}/{path}") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    pairs = [tuple(map(int, l.split())) for l in out.strip().splitlines()]
    for p, pp in pairs:
        children.setdefault(pp, []).append(p)
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            found.append(c)
            todo.append(c)
    return found


def one_run(program, env, stamp):
    # A private bus with an unlocked keyring, as the end-to-end tests run the program; the
    # clock is read right before the program replaces the shell.
    keyring = ('eval "$(printf vb | gnome-keyring-daemon --unlock --components=secrets)"; '
               'date +%s.%N > "$0"; exec "$@"')
    proc = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", keyring, stamp, program], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        while True:
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vorblant$"], env=env,
                               capture_output=True, text=True)
            if r.stdout.strip():
                mapped = time.time() - float(open(stamp).read())
                break
            if proc.poll() is not None:
                raise SystemExit("the program did not open its window")
            time.sleep(0.005)
        time.sleep(10)
        pids = descendants(proc.pid)
        names = {p: open(f"/proc/{p}/comm").read().strip() for p in pids if os.path.exists(f"/proc/{p}/comm")}
        main = [p for p, n in names.items() if n.startswith("vorblant-deskto")]
        webkit = [p for p, n in names.items() if n.startswith("WebKit")]
        rss_main = sum(kib(p, "VmRSS") for p in main)
        rss_all = rss_main + sum(kib(p, "VmRSS") for p in webkit)
        pss_all = sum(kib(p, "Pss", "smaps_rollup") for p in main + webkit)
        return mapped, rss_main, rss_all, pss_all
    finally:
        os.killpg(proc.pid, 15)
        proc.wait()
        # The next run must not find this run's window.
        while subprocess.run(["xdotool", "search", "--name", "^Vorblant$"], env=env, capture_output=True,
                             text=True).stdout.strip():
            time.sleep(0.05)


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    root = tempfile.mkdtemp(prefix="vb-bench-")
    state = os.path.join(root, "xvfb")
    subprocess.run([os.path.join(SUPPORT, "xvfb-start.sh"), state], check=True, stdout=subprocess.DEVNULL)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "DISPLAY": open(os.path.join(state, "display")).read().strip()}
    results = []
    try:
        for i in range(runs):
            home = os.path.join(root, f"home{i}")
            os.makedirs(home)
            env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"))
            results.append(one_run(program, env, os.path.join(home, "exec-time")))
    finally:
        subprocess.run([os.path.join(SUPPORT, "xvfb-stop.sh"), state])
        subprocess.run(["rm", "-rf", root])
    for label, index, scale, unit in (("start to window \"main\" mapped", 0, 1000, "ms"),
                                      ("idle RSS, program process", 1, 1 / 1024, "MiB"),
                                      ("idle RSS, program + web-view processes", 2, 1 / 1024, "MiB"),
                                      ("idle PSS, program + web-view processes", 3, 1 / 1024, "MiB")):
        values = [r[index] * scale for r in results]
        print(f"{label}: median {statistics.median(values):.0f} {unit} "
              f"(min {min(values):.0f}, max {max(values):.0f}, {len(values)} runs)")


if __name__ == "__main__":
    main()
