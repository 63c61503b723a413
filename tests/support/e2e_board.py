"""Pieces the end-to-end harnesses share: their failure type, the board on which the local
test servers collect what pages and fakes report (and hand pages their next instruction), a
private X server, and the end of the processes they start.

Import it with sys.dont_write_bytecode set, so the source tree stays clean.
"""
import http.client
import json
import os
import re
import select
import signal
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import ThreadingHTTPServer

WAIT = 60  # seconds any one expected thing may take before a test fails

# The page side of the board, for the test pages' scripts: report() posts what happened to
# POST /report, where the servers put it on the board.
REPORT_JS = """
function report(kind, data) {
  return fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign({kind: kind, href: location.href}, data || {}))});
}
function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }
"""


class Fail(Exception):
    pass


def check(ok, message):
    if not ok:
        raise Fail(message)


def output_of(env, *argv, stdin=None):
    """The trimmed output of a command that must succeed within 30 s."""
    r = subprocess.run(argv, env=env, input=stdin, capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, f"{' '.join(argv)} failed: {r.stderr}")
    return r.stdout.strip()


def check_screen_and_keyring(env, who):
    """What the tests take from the X server and keyring of `who`: a 1600x1200 screen, and a
    secret that the keyring stores and gives back."""
    check("1600x1200 pixels" in output_of(env, "xdpyinfo"), f"the {who}'s X screen is not 1600x1200")
    output_of(env, "secret-tool", "store", "--label=fixture check", "vb-fixture", who, stdin=f"{who} secret")
    check(output_of(env, "secret-tool", "lookup", "vb-fixture", who) == f"{who} secret",
          f"the {who}'s keyring does not give the secret back")


class Board:
    """What reached the test servers, in order, and the instructions waiting for the pages."""

    def __init__(self):
        self.cond = threading.Condition()
        self.entries = []
        self.instructions = []

    def add(self, entry):
        with self.cond:
            self.entries.append(entry)
            self.cond.notify_all()

    def mark(self):
        """A position on the board; wait_for(after=mark) looks only at what came later."""
        with self.cond:
            return len(self.entries)

    def wait_for(self, predicate, what, timeout=WAIT, after=0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for entry in self.entries[after:]:
                    if predicate(entry):
                        return entry
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Fail(f"waited {timeout} s for {what}; so far:\n{self.dump(after)}")
                self.cond.wait(left)

    def find(self, predicate, after=0):
        with self.cond:
            return [e for e in self.entries[after:] if predicate(e)]

    def of_kind(self, kind):
        return self.find(lambda e: e.get("kind") == kind)

    def dump(self, after=0):
        with self.cond:
            return "\n".join(json.dumps(e, ensure_ascii=False) for e in self.entries[after:]) or "(nothing)"

    def instruct(self, instruction):
        with self.cond:
            self.instructions.append(instruction)
            self.cond.notify_all()

    def next_instruction(self, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.instructions:
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.instructions.pop(0)


def serve(handler, port, tls_dir=None, names=("127.0.0.1",)):
    """Serves handler on 127.0.0.1:port from a thread of its own, over HTTPS with the test
    certificate in tls_dir when one is given; answers the server, to be shut down by the caller,
    once a request to each of names answers (see answered)."""
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    if tls_dir is not None:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(tls_dir, "server.pem"), os.path.join(tls_dir, "server.key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        for name in names:
            answered(name, port, tls_dir is not None)
    except Fail:
        server.shutdown()
        server.server_close()
        raise
    return server


def answered(name, port, secure):
    """Waits until name:port answers a request the way the program's will reach it: the name
    looked up (inside the test's namespace it is 127.0.0.1) and, when secure, the server's
    certificate checked against the machine's trust (where the namespace adds the test CA).
    OPTIONS, which no test server puts on its board. A refused certificate fails at once."""
    deadline = time.monotonic() + WAIT
    while True:
        if secure:
            conn = http.client.HTTPSConnection(name, port, context=ssl.create_default_context(), timeout=WAIT)
        else:
            conn = http.client.HTTPConnection(name, port, timeout=WAIT)
        try:
            conn.request("OPTIONS", "/")
            conn.getresponse().read()
            return
        except ssl.SSLError as e:
            raise Fail(f"{name}:{port} does not answer over TLS: {e}")
        except OSError as e:
            if time.monotonic() > deadline:
                raise Fail(f"{name}:{port} did not answer within {WAIT} s: {e}")
        finally:
            conn.close()
        time.sleep(0.1)


def private_env(root, extra_folders=()):
    """An environment for the program whose HOME and XDG folders (and any of extra_folders,
    pairs of variable and sub-folder) are fresh folders below root, for it alone."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "VORBLANT_LOG": "info"}
    for var, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                     ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")) + tuple(extra_folders):
        path = os.path.join(root, sub)
        os.makedirs(path, mode=0o700)
        env[var] = path
    return env


def process_output(proc):
    """Everything a process started with its output in proc.log has written so far."""
    proc.log.flush()
    proc.log.seek(0)
    return proc.log.read()


def start_xvfb():
    """An X server of its own on a display it picks itself (-displayfd), so tests started at
    once never share one: a grab of Super+Shift+R is per server. It does not reset when its
    last client leaves, so a client that connects just then is not turned away. Answers the
    process (end it with terminate()) once a client can connect and the screen is 1600x1200 at
    depth 24, and the display name."""
    deadline = time.monotonic() + WAIT
    log = tempfile.TemporaryFile("w+")

    def fail(what, xvfb):
        xvfb.kill()
        xvfb.wait()
        log.seek(0)
        raise Fail(f"{what}; its log ends:\n" + "\n".join(log.read().splitlines()[-30:]))

    # Two servers started at the same moment can both go for the same free display; the one
    # that loses the lock ends without a number, and a second try finds the next display.
    for _ in range(5):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1600x1200x24", "-nolisten",
                                 "tcp", "-noreset"], pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=log,
                                stderr=log, start_new_session=True)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            # The number comes once the server takes connections; a cold start takes seconds.
            if not select.select([f], [], [], max(0.0, deadline - time.monotonic()))[0]:
                fail(f"Xvfb named no display within {WAIT} s", xvfb)
            number = f.readline().strip()
        if number:
            break
        xvfb.kill()
        xvfb.wait()
    else:
        fail("Xvfb ended five times without a display", xvfb)
    display = ":" + number
    # Under load a client can still be turned away right after the number is written; wait
    # until the server answers one.
    while True:
        try:
            r = subprocess.run(["xdpyinfo", "-display", display], capture_output=True, text=True,
                               timeout=max(1.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            r = None
        if r is not None and r.returncode == 0:
            break
        if xvfb.poll() is not None:
            fail(f"Xvfb on {display} ended", xvfb)
        if time.monotonic() > deadline:
            fail(f"Xvfb on {display} took no client within {WAIT} s", xvfb)
        time.sleep(0.05)
    screen = re.search(r"dimensions:\s+(\S+) pixels", r.stdout), re.search(r"depth of root window:\s+(\d+) planes", r.stdout)
    if not all(screen) or (screen[0].group(1), screen[1].group(1)) != ("1600x1200", "24"):
        fail(f"the screen of {display} is not 1600x1200 at depth 24:\n{r.stdout}", xvfb)
    return xvfb, display


SUPPORT = os.path.dirname(os.path.abspath(__file__))


def run_support(script, folder):
    """Runs a start or stop script of tests/support on folder. Each script bounds its own waits
    and names what did not come up; this bound is only for a script that hangs all the same."""
    try:
        r = subprocess.run([os.path.join(SUPPORT, script), folder], capture_output=True, text=True, timeout=4 * WAIT)
    except subprocess.TimeoutExpired as e:
        raise Fail(f"{script} did not end within {4 * WAIT} s:\n{e.stdout or ''}{e.stderr or ''}")
    check(r.returncode == 0, f"{script} failed:\n{r.stdout}{r.stderr}")


def end_process_group(proc):
    """Ends a process started with start_new_session=True and everything it started: politely
    first, then for good."""
    if proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


def next_instruction_while(board, timeout, alive, interval=0.2):
    """The board's next instruction, taken only while alive() holds (asked again at least every
    interval): a page that has gone while it waited (its program ended, or its engine gave the
    request up) must leave the instruction to the page that asks next. None after timeout."""
    deadline = time.monotonic() + timeout
    with board.cond:
        while alive():
            if board.instructions:
                return board.instructions.pop(0)
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            board.cond.wait(min(left, interval))
        return None
