#!/usr/bin/env python3
"""Start-up time and idle memory of the program beside the floor of any such program, under an
Xvfb of its own with a fresh HOME.

  tests/support/netns-run.sh -- /usr/bin/python3 bench/startup_measure.py build/vorblant-desktop [RUNS] [FLOOR]

(The private network namespace keeps the start page's requests on this machine.) FLOOR is the
minimal window with one web view loading a short local page (default: bench/startup_floor of the
program's build folder). Each run starts both, taking turns at going first: the time from a
start (the clock read right before the program is executed) to its window being visible (polled
every 5 ms); for the program then, after 10 s of idling, the proportional set size (PSS) of the
program and its web-view processes together (their RSS sum would count shared pages twice) and
the RSS of the program process. Prints median, range and the ratio to the floor.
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


def start(command, env, stamp):
    # A private bus with an unlocked keyring, as the end-to-end tests run the program; the
    # clock is read right before the program replaces the shell.
    keyring = ('eval "$(printf vb | gnome-keyring-daemon --unlock --components=secrets)"; '
               'date +%s.%N > "$0"; exec "$@"')
    return subprocess.Popen(["dbus-run-session", "--", "sh", "-c", keyring, stamp] + command, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def until_visible(proc, title, env, stamp):
    while True:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                           capture_output=True, text=True)
        if r.stdout.strip():
            return time.time() - float(open(stamp).read())
        if proc.poll() is not None:
            raise SystemExit(f"{title}: no window")
        time.sleep(0.005)


def stop(proc, title, env):
    os.killpg(proc.pid, 15)
    proc.wait()
    # The next start must not find this one's window.
    while subprocess.run(["xdotool", "search", "--name", title], env=env, capture_output=True,
                         text=True).stdout.strip():
        time.sleep(0.05)


def program_run(program, env, stamp):
    proc = start([program], env, stamp)
    try:
        mapped = until_visible(proc, "^Vorblant$", env, stamp)
        time.sleep(10)
        pids = descendants(proc.pid)
        names = {p: open(f"/proc/{p}/comm").read().strip() for p in pids if os.path.exists(f"/proc/{p}/comm")}
        main = [p for p, n in names.items() if n.startswith("vorblant-deskto")]
        webkit = [p for p, n in names.items() if n.startswith("WebKit")]
        rss_main = sum(kib(p, "VmRSS") for p in main)
        pss_all = sum(kib(p, "Pss", "smaps_rollup") for p in main + webkit)
        return mapped, pss_all, rss_main
    finally:
        stop(proc, "^Vorblant$", env)


def floor_run(floor, page, env, stamp):
    proc = start([floor, page], env, stamp)
    try:
        return until_visible(proc, "^Startup floor$", env, stamp)
    finally:
        stop(proc, "^Startup floor$", env)


def summary(label, values, unit):
    return (f"{label}: median {statistics.median(values):.0f} {unit} "
            f"(min {min(values):.0f}, max {max(values):.0f}, {len(values)} runs)")


def main():
    program = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    floor = os.path.abspath(sys.argv[3] if len(sys.argv) > 3
                            else os.path.join(os.path.dirname(program), "bench", "startup_floor"))
    root = tempfile.mkdtemp(prefix="vb-bench-")
    page = os.path.join(root, "floor.html")
    with open(page, "w") as f:
        f.write("<!doctype html><html><head><meta charset=utf-8><title>Floor</title></head>"
                "<body><p>A short local page.</p></body></html>\n")
    state = os.path.join(root, "xvfb")
    subprocess.run([os.path.join(SUPPORT, "xvfb-start.sh"), state], check=True, stdout=subprocess.DEVNULL)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "DISPLAY": open(os.path.join(state, "display")).read().strip()}
    programs, floors = [], []
    print(f"load before: {' '.join(open('/proc/loadavg').read().split()[:3])}, {os.cpu_count()} cores")
    try:
        for i in range(runs):
            home = os.path.join(root, f"home{i}")
            os.makedirs(home)
            env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"))
            stamp = os.path.join(home, "exec-time")
            if i % 2 == 0:
                programs.append(program_run(program, env, stamp))
                floors.append(floor_run(floor, page, env, stamp))
            else:
                floors.append(floor_run(floor, page, env, stamp))
                programs.append(program_run(program, env, stamp))
    finally:
        subprocess.run([os.path.join(SUPPORT, "xvfb-stop.sh"), state])
        subprocess.run(["rm", "-rf", root])
    mapped = [r[0] * 1000 for r in programs]
    floor_mapped = [t * 1000 for t in floors]
    print(summary('start to window "main" visible', mapped, "ms"))
    print(summary("start to the floor's window visible", floor_mapped, "ms"))
    print(f"ratio of the medians, program / floor: {statistics.median(mapped) / statistics.median(floor_mapped):.3f}")
    print(summary("idle PSS, program + web-view processes", [r[1] / 1024 for r in programs], "MiB"))
    print(summary("idle RSS, program process", [r[2] / 1024 for r in programs], "MiB"))
    print(f"load after: {' '.join(open('/proc/loadavg').read().split()[:3])}")


if __name__ == "__main__":
    main()
