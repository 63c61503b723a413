#!/usr/bin/env python3
"""Start-up end to end: the real program, or the test host (the program's own start-up with
window "app" opened on a test page and the recording flag driven from its standard input),
under an Xvfb of its own, with a private HOME and XDG folders, against local pages.

Runs inside tests/support/netns-run.sh, which maps the hosted application's host, a subdomain
of it and another host to 127.0.0.1 and trusts the test CA. Serves the same pages over HTTPS
(443) and HTTP (80); pages report to POST /report and take instructions from GET /next.
Usage: e2e.py SCENARIO --program ... --harness ... (see main()).
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qs, quote, urlparse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from e2e_board import (REPORT_JS, WAIT, Board, Fail, check, end_process_group, private_env,  # noqa: E402
                       process_output, run_support, serve, start_xvfb)


# ---------------------------------------------------------------- pages and their reports

# A page off the hosted application: any run of the bridge in it reports at once.
OFF_HOST_PAGE = """<!doctype html><html><head><title>off</title><script>%(report)s
Object.defineProperty(window, '__vorblantBridgeLoaded', {configurable: true, get: function () { return undefined; },
  set: function () {
    // Synchronous, so the report is out before the document can go away.
    var xhr = new XMLHttpRequest();
    xhr.open('POST', '/report', false);
    xhr.send(JSON.stringify({kind: 'bridge-ran', href: location.href}));
  }});
window.addEventListener('load', function () {
  setTimeout(function () { report('visited').then(function () { location.href = %(next)s; }); }, 300);
});
</script></head><body><p>off the hosted application</p></body></html>"""

# A page of the hosted application: reports once the bridge is in (or after 50 s without it,
# as long as a busy machine may take).
HOSTED_PAGE = """<!doctype html><html><head><title>hosted</title><script>%(report)s
window.addEventListener('load', async function () {
  for (var i = 0; i < 500 && !window.__vorblantBridgeLoaded; i++) await sleep(100);
  await sleep(500);
  await report('bridged', {doc: %(doc)s, loaded: window.__vorblantBridgeLoaded === true,
    overlays: document.querySelectorAll('[id="__vorblant-overlay"]').length,
    api: typeof window.__vorblant});
  var next = %(next)s;
  if (next) location.href = next;
});
</script></head><body><p>hosted application</p></body></html>"""

# A page of the hosted application that listens to the shortcut's events and runs commands
# on instruction.
SHORTCUT_PAGE = """<!doctype html><html><head><title>shortcut</title><script>%(report)s
window.addEventListener('load', async function () {
  var api = window.__VORBLANT__;
  for (const name of ['shortcut-start-recording', 'shortcut-stop-recording']) {
    await api.event.listen(name, function (e) { report('event', {event: name, payload: e.payload}); });
  }
  await report('ready');
  for (;;) {
    var r = await fetch('/next');
    if (r.status !== 200) continue;
    var step = await r.json();
    try {
      var value = await api.core.invoke(step.invoke, step.args || {});
      await report('answer', {id: step.id, ok: true, value: value === undefined ? null : value});
    } catch (e) {
      await report('answer', {id: step.id, ok: false, error: String(e)});
    }
  }
});
</script></head><body><p>shortcut listener</p></body></html>"""


def make_handler(board):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            if os.environ.get("VB_E2E_VERBOSE"):
                sys.stderr.write("page server: " + (fmt % args) + "\n")

        def send_body(self, status, body, content_type="text/html; charset=utf-8"):
            data = body.encode()
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            url = urlparse(self.path)
            query = {k: v[0] for k, v in parse_qs(url.query).items()}
            fill = {"report": REPORT_JS, "next": json.dumps(query.get("next", "")), "doc": json.dumps(query.get("doc", ""))}
            if url.path.endswith("/off"):
                self.send_body(200, OFF_HOST_PAGE % fill)
            elif url.path in ("/hosted", "/slow/hosted"):
                if url.path.startswith("/slow/"):
                    time.sleep(2)  # the previous document stays while this one loads
                self.send_body(200, HOSTED_PAGE % fill)
            elif url.path == "/shortcut":
                self.send_body(200, SHORTCUT_PAGE % fill)
            elif url.path == "/next":
                step = board.next_instruction(20)
                if step is None:
                    self.send_body(204, "")
                else:
                    self.send_body(200, json.dumps(step), "application/json")
            else:
                self.send_body(404, "not found")

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            if urlparse(self.path).path != "/report":
                self.send_body(404, "not found")
                return
            try:
                report = json.loads(body or b"{}")
            except ValueError:
                report = {"kind": "unreadable", "body": body.decode(errors="replace")}
            report["host"] = self.headers.get("Host", "")
            board.add(report)
            self.send_body(200, "{}", "application/json")

    return Handler


def serve_pages(board, tls_dir, host):
    """The pages over HTTPS and HTTP, once they answer on every host name the scenarios use."""
    handler = make_handler(board)
    names = (host, f"sub.{host}", "other.test")
    return [serve(handler, 443, tls_dir, names), serve(handler, 80, None, names)]


# ---------------------------------------------------------------- X server and program

class Session:
    """A private Xvfb and private folders; programs started here are ended here."""

    def __init__(self, artifacts):
        self.root = tempfile.mkdtemp(prefix="vb-startup-")
        self.artifacts = artifacts
        self.procs = []
        self.xvfb = None
        self.keyring = os.path.join(self.root, "keyring")
        try:
            # An X server of its own: other tests start programs that grab Super+Shift+R too.
            self.xvfb, self.display = start_xvfb()
            self.env = private_env(self.root)
            self.env["DISPLAY"] = self.display
            # A private session bus with an unlocked keyring of its own, so nothing talks to (or
            # starts) a bus of the machine and the start page finds its protected storage; the
            # script returns once the keyring's default collection answers unlocked.
            run_support("keyring-start.sh", self.keyring)
            self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={self.keyring}/bus"
        except BaseException:
            self.close()
            raise

    def start(self, argv, name):
        log = open(os.path.join(self.root, name + ".log"), "w+")
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.PIPE, stdout=log,
                                stderr=subprocess.STDOUT, start_new_session=True, text=True)
        proc.log = log
        self.procs.append(proc)
        return proc

    def tell(self, proc, line):
        """Sends the test host one line and waits for its acknowledgement."""
        done = "done " + line.split()[0]
        before = self.output(proc).count(done)
        proc.stdin.write(line + "\n")
        proc.stdin.flush()
        deadline = time.monotonic() + WAIT
        while self.output(proc).count(done) <= before:
            check(proc.poll() is None and time.monotonic() < deadline, f"the host did not do \"{line}\":\n"
                  + self.output(proc))
            time.sleep(0.02)

    output = staticmethod(process_output)

    def x(self, *argv, check_rc=True):
        r = subprocess.run(list(argv), env=self.env, capture_output=True, text=True, timeout=WAIT)
        if check_rc and r.returncode != 0:
            raise Fail(f"{' '.join(argv)} failed: {r.stderr}")
        return r.stdout

    def windows_named(self, title, visible_only=False):
        r = subprocess.run(["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", f"^{title}$"],
                           env=self.env, capture_output=True, text=True, timeout=WAIT)
        return r.stdout.split()

    def wait_for_window(self, title, proc):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            check(proc.poll() is None, f"the program ended ({proc.returncode}) before a window opened:\n"
                                       + self.output(proc))
            windows = self.windows_named(title, visible_only=True)
            if windows:
                return windows[0]
            time.sleep(0.05)
        raise Fail(f"no window \"{title}\" appeared:\n" + self.output(proc))

    def press(self, keys):
        self.x("xdotool", *keys.split())

    def screenshot(self, window, name):
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, name)
        self.x("import", "-window", window, path)
        return path

    def close(self):
        for proc in self.procs:
            end_process_group(proc)
        try:
            run_support("keyring-stop.sh", self.keyring)
        except Fail as e:
            print(e, file=sys.stderr)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
        subprocess.run(["rm", "-rf", self.root])


# ---------------------------------------------------------------- scenarios

def main_window(session, args, board):
    proc = session.start([args.program], "program")
    window = session.wait_for_window("Vorblant", proc)
    info = session.x("xwininfo", "-id", window)
    check("Width: 1280" in info and "Height: 900" in info, "window \"main\" is not 1280 by 900:\n" + info)
    hints = session.x("xprop", "-id", window, "WM_NORMAL_HINTS")
    check("minimum size: 900 by 600" in hints, "window \"main\" has no minimum size of 900 by 600:\n" + hints)

    # The start page comes from the app protocol; the placeholder and the real page both have
    # a visible body, so the shot is more than one colour once it has loaded.
    deadline = time.monotonic() + WAIT
    while True:
        shot = session.screenshot(window, "startup-main-window.png")
        colours = int(session.x("identify", "-format", "%k", shot).strip() or "0")
        if colours > 1:
            break
        check(time.monotonic() < deadline, "window \"main\" stays blank: the start page did not load")
        time.sleep(0.5)
    data_dir = os.path.join(session.env["XDG_DATA_HOME"], "com.morvek.vorblant-desktop", "webview_data")
    check(os.path.isdir(data_dir), f"the web view keeps no data in {data_dir}")
    check(proc.poll() is None, "the program ended while idle:\n" + session.output(proc))


def shortcut_taken(session, args, board):
    grabber = session.start([args.grabber], "grabber")
    deadline = time.monotonic() + WAIT
    while "grabbed" not in session.output(grabber):
        check(grabber.poll() is None and time.monotonic() < deadline, "the other client could not grab the keys:\n"
              + session.output(grabber))
        time.sleep(0.05)
    proc = session.start([args.program], "program")
    seen_window = False
    while proc.poll() is None:
        seen_window = seen_window or bool(session.windows_named("Vorblant"))
        time.sleep(0.02)
        check(time.monotonic() < deadline + WAIT, "the program kept running with the shortcut taken")
    out = session.output(proc)
    check(proc.returncode == 101, f"exit code {proc.returncode}, not 101:\n{out}")
    check("Failed to setup app: " in out, "no \"Failed to setup app: \" message:\n" + out)
    check("already registered by another application" in out, "the message does not say why:\n" + out)
    check(not seen_window and not session.windows_named("Vorblant"), "a window opened although start-up failed")


def no_display(session, args, board):
    session.env.pop("DISPLAY")
    proc = session.start([args.program], "program")
    proc.wait(WAIT)
    out = session.output(proc)
    check(proc.returncode == 101, f"exit code {proc.returncode}, not 101:\n{out}")
    check("error while running Vorblant Desktop: " in out, "no \"error while running Vorblant Desktop\" message:\n" + out)


def shortcut_events(session, args, board):
    proc = session.start([args.harness, f"https://{args.app_host}/shortcut"], "host")
    board.wait_for(lambda r: r.get("kind") == "ready", "the listening page being ready")
    window = session.wait_for_window("Vorblant", proc)
    steps = iter(range(1, 1000))

    def invoke(name, args_=None):
        step = next(steps)
        board.instruct({"id": step, "invoke": name, "args": args_ or {}})
        answer = board.wait_for(lambda r: r.get("kind") == "answer" and r.get("id") == step, f"the answer of {name}")
        check(answer["ok"], f"{name} failed: {answer}")
        return answer["value"]

    def events():
        return [r["event"] for r in board.of_kind("event")]

    def wait_events(count):
        board.wait_for(lambda r: len(board.of_kind("event")) >= count if r.get("kind") == "event" else False,
                       f"{count} shortcut events")
        return events()

    session.press("key super+shift+r")
    check(wait_events(1) == ["shortcut-start-recording"], f"events: {events()}")
    check(all(r["payload"] is None for r in board.of_kind("event")), "an event carries a payload")

    # Held past the server's auto-repeat delay: one event. The stop event after it proves that
    # nothing else came from the hold (one connection, one main loop, one order).
    session.press("keydown super+shift+r sleep 1.5 keyup r sleep 0.1 keyup super+shift")
    wait_events(2)
    session.tell(proc, "set 1")
    session.press("key super+shift+r")
    check(wait_events(3) == ["shortcut-start-recording", "shortcut-start-recording", "shortcut-stop-recording"],
          f"events: {events()}")

    # While a stop holds the flag, a press waits off the main loop: calls from the page are
    # still answered, and the press is answered after the stop, with the flag as it was left.
    session.tell(proc, "hold")
    session.press("key super+shift+r")
    check(invoke("plugin:app|name") == "Vorblant", "the main loop did not answer")
    check(len(events()) == 3, f"a press was answered while the flag was held: {events()}")
    session.tell(proc, "release 0")
    check(wait_events(4)[3] == "shortcut-start-recording", f"events: {events()}")
    session.screenshot(window, "startup-app-window.png")


def bridge_injection(session, args, board):
    host = args.app_host
    chain = [
        f"https://other.test/off?mention=https://{host}/",
        f"http://{host}/off",
        f"https://sub.{host}/off",
        f"https://other.test/{host}/off",
        # Served after a pause, so the other host's document is still shown when the load starts.
        f"https://{host}/slow/hosted?doc=first",
        f"https://{host}/hosted?doc=second",
        f"https://{host}/hosted?doc=last",
    ]
    url = chain[-1]
    for prev in reversed(chain[:-1]):
        url = prev + ("&" if "?" in prev else "?") + "next=" + quote(url, safe="")
    proc = session.start([args.harness, url], "host")
    # Seven documents one after the other, three of which may each wait 50 s for the bridge.
    board.wait_for(lambda r: r.get("kind") == "bridged" and r.get("doc") == "last", "the last hosted page", 4 * WAIT)
    check(proc.poll() is None, "the program ended:\n" + session.output(proc))

    visited = {urlparse(r["href"])._replace(query="").geturl() for r in board.of_kind("visited")}
    for off in chain[:4]:
        check(urlparse(off)._replace(query="").geturl() in visited, f"{off} was never shown")
    check(not board.of_kind("bridge-ran"), f"the bridge ran off the hosted application: {board.of_kind('bridge-ran')}")
    for doc in ("first", "second", "last"):
        r = board.wait_for(lambda r, d=doc: r.get("kind") == "bridged" and r.get("doc") == d, f"hosted page {doc}")
        check(r["loaded"], f"hosted page {doc} has no bridge: {r}")
        if args.real_bridge:
            check(r["overlays"] == 1 and r["api"] == "object", f"hosted page {doc} is not bridged exactly once: {r}")


SCENARIOS = {
    "main-window": main_window,
    "shortcut-taken": shortcut_taken,
    "no-display": no_display,
    "shortcut-events": shortcut_events,
    "bridge-injection": bridge_injection,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--harness", required=True)
    parser.add_argument("--grabber", required=True)
    parser.add_argument("--app-host", required=True)
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--real-bridge", action="store_true")
    args = parser.parse_args()

    board = Board()
    servers, session = [], None
    try:
        servers = serve_pages(board, args.tls_dir, args.app_host)
        session = Session(args.artifacts)
        SCENARIOS[args.scenario](session, args, board)
    except Fail as e:
        print(f"FAIL {args.scenario}: {e}", file=sys.stderr)
        for proc in session.procs if session is not None else ():
            print("---- output of " + " ".join(proc.args), file=sys.stderr)
            print(session.output(proc), file=sys.stderr)
        return 1
    finally:
        if session is not None:
            session.close()
        for s in servers:
            s.shutdown()
    print(f"1 passed, 0 failed: {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
