"""The bridge gives the hosted page nothing of a user's input, and only the hosted origin gets
it (run by e2e.py, a single start of the program):

  activation  for 2 s after its load a hosted page watches for user activation from timers and
              from inside built-ins it wraps and the bridge calls while it installs itself; it
              sees none, and full screen and clipboard writes without input are refused. A page
              of the hosted host on another port gets no bridge; the default port is the same
              origin and does.
"""
import json

from e2e_board import REPORT_JS, WAIT, check, serve
from hostile import refusal, run
from services import PAGE, ROUTES, make_handler

OTHER_PORT = 8443
PROBE_SECONDS = 2
PROBE_AT_MOST = 45  # seconds after the load: the probe reports then whatever it has seen
WRITTEN = "von der Seite ohne Eingabe"

# Runs before anything else of the page: wraps two built-ins that the bridge calls while it
# installs itself, and from the load until PROBE_SECONDS after the bridge is in looks for user
# activation from timers and from inside those calls; also until its timers have run often
# enough to count, however busy the machine. Whatever activation it finds it uses as a page
# after a gesture would: a clipboard write, full screen and a copy command.
PROBE = """<script>""" + REPORT_JS + """
(function () {
  var seen = {timer: 0, keys: 0, append: 0, bridgeAppends: 0, polls: 0, everActive: false};
  var tries = [];
  var active = function () { seen.everActive = seen.everActive || navigator.userActivation.hasBeenActive;
                             return navigator.userActivation.isActive; };
  var attempt = function (what, where, act) {
    var done;
    try { done = Promise.resolve(act()); } catch (e) { done = Promise.reject(e); }
    tries.push(done.then(function (ok) { return ok === false ? what + ': refused' : what + ' in ' + where; },
                         function (e) { return what + ': ' + e.name; }));
  };
  var use = function (where) {
    attempt('clipboard', where, function () { return navigator.clipboard.writeText(%(written)s + ' (' + where + ')'); });
    attempt('full screen', where, function () { return document.documentElement.requestFullscreen(); });
    attempt('copy', where, function () { return document.execCommand('copy'); });
  };
  var keys = Object.keys;
  Object.keys = function () {
    seen.keys++;
    if (active()) use('Object.keys');
    return keys.apply(this, arguments);
  };
  var append = Node.prototype.appendChild;
  Node.prototype.appendChild = function (child) {
    seen.append++;
    if (child && typeof child.id === 'string' && child.id.indexOf('__vorblant-') === 0) seen.bridgeAppends++;
    if (active()) use('appendChild');
    return append.apply(this, arguments);
  };
  var rounds = 0;
  var poll = setInterval(function () { seen.polls++; if (active()) { seen.timer++; use('a timer'); } }, 5);
  var anyway = setInterval(function () { rounds++; use('a timer without activation'); }, 250);
  window.addEventListener('load', function () {
    var loaded = Date.now(), installed = null;
    var end = setInterval(function () {
      if (installed === null && seen.bridgeAppends >= 2 && window.__vorblant) installed = Date.now();
      var enough = installed !== null && Date.now() - installed >= %(ms)d && seen.polls > 50 && rounds >= 4;
      if (!enough && Date.now() - loaded < %(at_most)d) return;
      clearInterval(end);
      clearInterval(poll);
      clearInterval(anyway);
      Promise.all(tries).then(function (outcomes) {
        var counts = {};
        outcomes.forEach(function (o) { counts[o] = (counts[o] || 0) + 1; });
        report('probe', {seen: seen, outcomes: counts, fullscreen: document.fullscreenElement !== null,
                         bridge: typeof window.__vorblant, ms: Date.now() - loaded});
      });
    }, 100);
  });
})();
</script>""" % {"written": json.dumps(WRITTEN), "ms": PROBE_SECONDS * 1000, "at_most": PROBE_AT_MOST * 1000}


def probed_page(board, host, query):
    return 200, PAGE.replace("</head>", PROBE + "</head>", 1), "text/html; charset=utf-8", ()


ROUTES["/probe"] = probed_page


def ready_at(s, url, href=None):
    """Window "app" on url; answers the "ready" report of the page, which names its address
    (href, when the engine writes it differently)."""
    mark = s.board.mark()
    s.navigate(url)
    href = href or url
    return s.board.wait_for(lambda e: e.get("kind") == "ready" and e["href"] == href, f"{url} to be ready", WAIT, mark)


def activation(s):
    d, host = s.desktop, s.args.app_host
    other_port = serve(make_handler(s.board, s.tokens, {"app": host, "auth": s.args.auth_host,
                                                        "elsewhere": s.args.elsewhere, "anon_key": s.args.anon_key}),
                       OTHER_PORT, s.args.tls_dir)
    try:
        proc, app, _ = s.open_hosted_page("program")
        mark = s.board.mark()
        url = f"https://{host}/probe"
        ready = ready_at(s, url)
        check(ready["bridge"] == "object" and ready["overlays"] == 1, f"the probed page is not bridged: {ready}")
        probe = s.board.wait_for(lambda e: e.get("kind") == "probe", "the page's probe", WAIT, mark)
        seen = probe["seen"]
        # The wrappers were in place when the bridge installed itself, and the timers ran.
        check(seen["bridgeAppends"] >= 2 and seen["keys"] > 0 and seen["polls"] > 50, f"the probe saw too little: {probe}")
        check(seen["timer"] == 0 and not seen["everActive"], f"the page was given activation: {probe}")
        outcomes = probe["outcomes"]
        gained = [o for o in outcomes if " in " in o]
        check(not gained and not probe["fullscreen"], f"the page used a gesture it never had: {outcomes}")
        check(outcomes.get("clipboard: NotAllowedError", 0) >= 4 and outcomes.get("copy: refused", 0) >= 4
              and sum(n for o, n in outcomes.items() if o.startswith("full screen: ")) >= 4,
              f"the page's tries without input: {outcomes}")
        held = d.run("sh", "-c", "xclip -o -selection clipboard 2>/dev/null || true").decode()
        check(WRITTEN not in held, f"the page wrote the clipboard: {held!r}")

        # The hosted host on another port is another origin: no bridge, and its calls are refused.
        url = f"https://{host}:{OTHER_PORT}/tasks"
        ready = ready_at(s, url)
        check(ready["bridge"] == "undefined" and ready["overlays"] == 0, f"{url} got the bridge: {ready}")
        check(run(s, proc, "navigator.userActivation.hasBeenActive") is False, f"{url} was given activation")
        answer = s.invoke("get_recording_state")
        check(not answer["ok"] and "400 " + answer["error"] == refusal("get_recording_state", f"{host}:{OTHER_PORT}"),
              f"get_recording_state from {url}: {answer}")
        # Port 443 written out is the hosted origin itself.
        ready = ready_at(s, f"https://{host}:443/tasks", f"https://{host}/tasks")
        check(ready["bridge"] == "object" and ready["overlays"] == 1, f"the default port written out: {ready}")
        check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False}, "the program no longer answers")
        s.close_app(proc, app)
    finally:
        other_port.shutdown()


SCENARIOS = {"activation": activation}
