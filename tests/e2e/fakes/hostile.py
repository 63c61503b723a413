"""Scenarios of the real program with hostile and unusual pages in window "app" (run by e2e.py,
each a single start of the program):

  hostile       request bodies of every kind from the hosted page and from a refused one, deep
                nesting, many calls at once, prompt/print/before-unload, downloads, and events
                kept from a frame and a document of another origin; after each the program
                still runs and answers
  clipboard     a hosted page without a transcript field: a recording started and stopped with
                the shortcut puts the transcript on the X clipboard and shows the notice
  back-forward  a hosted page, another one, back: the shortcut still reaches the page
"""
import json
import os
import time

from e2e_board import REPORT_JS, WAIT, Fail, check
from services import PAGE, ROUTES

TRANSCRIPT = "Hallo Welt."  # what the test model says to any audio of 100 ms or more
RECORD_SECONDS = 1.5
COPIED = "Transkript in Zwischenablage kopiert. Bitte im Upload-Formular einfügen."
IDLE = '200 {"paused":false,"recording":false}'
BODY_REFUSED = "400 invalid request: command arguments belong in the address; a request body is not read"
DOWNLOADED = "vorblant-download.txt"


# ---------------------------------------------------------------- pages of their own

def page_without_field(board, host, query):
    return 200, PAGE.replace('<label>Transkript <textarea name="transcript"></textarea></label>', ""), \
        "text/html; charset=utf-8", ()


def cacheable_page(board, host, query):
    """A hosted page the engine may keep in its back/forward cache (the fakes' other pages are
    no-store, which keeps them out of it)."""
    return 200, PAGE, "text/html; charset=utf-8", (("Cache-Control", "private, max-age=600"),)


def attachment(board, host, query):
    board.add({"kind": "download-served", "host": host, "query": query})
    return 200, "what a page offered to download\n", "text/plain", \
        (("Content-Disposition", f'attachment; filename="{DOWNLOADED}"'),)


# A frame of another origin inside a hosted page: what it may do with the page API, reported
# to the board, then a message to the page that holds it.
FRAME = """<!doctype html><html><body><script>""" + REPORT_JS + """
window.addEventListener('load', async function () {
  var api = window.__VORBLANT__;
  var tries = {
    listen: function () { return api.event.listen('vb-isolation', function (e) { report('frame-event', {payload: e.payload}); }); },
    poll: function () { return api.core.invoke('plugin:event|poll', {channel: 'frame0'}); },
  };
  for (var name in tries) {
    try { await tries[name](); await report('frame-try', {name: name, ok: true}); }
    catch (e) { await report('frame-try', {name: name, ok: false, error: String(e)}); }
  }
  parent.postMessage('tried', '*');
});
</script></body></html>"""


def frame(board, host, query):
    return 200, FRAME, "text/html; charset=utf-8", ()


ROUTES.update({"/no-field": page_without_field, "/download": attachment, "/frame": frame, "/first": cacheable_page})


# ---------------------------------------------------------------- scripts run in a page

# Every kind of request body, each sent to get_recording_state by fetch; answers per kind the
# status and text, or how the engine refused to send it.
BODIES_JS = """(async () => {
  const mib = 1024 * 1024;
  const form = (value) => { const f = new FormData(); f.append('a', value, 'a.txt'); return f; };
  const kinds = {
    'text': () => '{"a":1}',
    'empty text': () => '',
    'blob': () => new Blob(['{"a":1}']),
    'blob typed as text': () => new Blob(['{"a":1}'], {type: 'text/plain;charset=UTF-8'}),
    'empty blob': () => new Blob([]),
    'file': () => new File(['{}'], 'a.json'),
    'form data': () => { const f = new FormData(); f.append('a', '1'); return f; },
    'form data with a file': () => form(new Blob(['x'])),
    'search parameters': () => new URLSearchParams('a=1'),
    'array buffer': () => new Uint8Array([123, 125]).buffer,
    'invalid UTF-8': () => new Uint8Array([0xff, 0xfe, 0x7b]),
    'stream': () => new ReadableStream({start(c) { c.enqueue(new Uint8Array([123, 125])); c.close(); }}),
    'just under 64 MiB': () => new Uint8Array(64 * mib - 1),
    'just over 64 MiB': () => new Uint8Array(64 * mib + 1),
    'text just over 64 MiB': () => 'x'.repeat(64 * mib + 1),
  };
  const out = {};
  for (const [name, make] of Object.entries(kinds)) {
    const init = {method: 'POST', body: make()};
    if (name === 'stream') init.duplex = 'half';
    try {
      const r = await fetch('ipc://localhost/get_recording_state', init);
      out[name] = r.status + ' ' + await r.text();
    } catch (e) {
      out[name] = 'not sent: ' + e.name;
    }
  }
  return out;
})()"""

# Arguments in the address that no page should get through, and many calls at once.
ADDRESS_JS = """(async () => {
  const call = async (command, argsText) => {
    const r = await fetch('ipc://localhost/' + encodeURIComponent(command) + '?' + argsText, {method: 'POST'});
    return r.status + ' ' + await r.text();
  };
  const nested = (n) => encodeURIComponent('{"event":"vb-deep","payload":' + '['.repeat(n) + ']'.repeat(n) + '}');
  await window.__VORBLANT__.event.listen('vb-deep', () => {});  // so an emitted value is copied and sent
  const out = {
    'invalid UTF-8': await call('get_recording_state', '%FF'),
    'broken escape': await call('get_recording_state', '%7'),
    '127 levels': await call('plugin:event|emit', nested(126)),
    '100000 levels': await call('plugin:event|emit', nested(100000)),
    'a file from the hosted page': await call('plugin:fs|read_text_file', encodeURIComponent('{"path":"/etc/hostname"}')),
  };
  const many = await Promise.all(Array.from({length: 300}, () =>
    window.__VORBLANT__.core.invoke('get_recording_state').then((v) => JSON.stringify(v), (e) => String(e))));
  out['300 at once'] = [...new Set(many)];
  return out;
})()"""

DIALOGS_JS = """(() => {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  const out = {
    prompt: prompt('Zugangsschlüssel?', 'geheim'),
    confirm: confirm('Sicher?'),
    alert: alert('Hinweis'),
    'alert of a fresh frame': frame.contentWindow.alert('Hinweis'),
    print: print(),
  };
  frame.remove();
  return out;
})()"""

# An attachment the page navigates to and a file it offers itself. The engine cancels the
# page's open requests as the navigation starts, and the page stays on screen once the download
# is refused. So the script goes on after each download only once the harness has seen the
# program refuse it, asking again for what a cancelled request may have missed. The bridge's
# request that collects events is cancelled too, and the program can't tell it from one still
# open: an event sent before the bridge collects again goes nowhere. The page has it collect
# again (a listen does) and hears an event of its own before it goes on.
DOWNLOADS_JS = """(async () => {
  const api = window.__VORBLANT__;
  const refused = async (what) => {
    for (;;) {
      try {
        const r = await fetch('/next');
        if (r.status === 200 && (await r.json()).refused === what) return;
      } catch (e) {
        await sleep(100);
      }
    }
  };
  location.href = '/download?token=geheim#teil';
  await refused('attachment');
  let heard;
  const hearing = new Promise((r) => { heard = r; });
  await api.event.listen('vb-after-download', () => heard());
  await api.event.emit('vb-after-download', null);
  await hearing;
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob(['made by the page']));
  a.download = 'blob-download.txt';
  document.body.appendChild(a);
  a.click();
  await refused('blob');
  return a.href.replace(/[0-9a-f-]+$/, '');
})()"""

ISOLATION_JS = """(async (elsewhere) => {
  const heard = [];
  // An event a page sends itself must not count as a user gesture there.
  await window.__VORBLANT__.event.listen('vb-isolation', (e) => heard.push([e.payload, navigator.userActivation.isActive]));
  const tried = new Promise((r) => window.addEventListener('message', (e) => e.data === 'tried' && r(), {once: true}));
  const frame = document.createElement('iframe');
  frame.src = 'https://' + elsewhere + '/frame';
  document.body.appendChild(frame);
  await tried;
  await window.__VORBLANT__.event.emit('vb-isolation', 'für die Seite');
  while (!heard.length) await sleep(100);  // as long as the harness waits for the script
  await sleep(1000);  // time enough for a stray delivery to the frame
  frame.remove();
  return heard;
})(%s)"""

NOTICES_JS = """(() => {
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) {
      if (n.classList && n.classList.contains('vb-notice')) report('notice', {text: n.textContent});
    }
  }).observe(document.body, {childList: true});
  return document.querySelectorAll('textarea').length;
})()"""


# ---------------------------------------------------------------- helpers

def run(s, proc, script, wait=WAIT):
    """Runs a script in the page in window "app" and answers its value; fails at once when the
    program ends meanwhile."""
    s.steps += 1
    step = s.steps
    mark = s.board.mark()
    s.board.instruct({"script": script, "id": step})
    deadline = time.monotonic() + wait
    while True:
        found = s.board.find(lambda e: e.get("kind") == "answer" and e.get("id") == step, mark)
        if found:
            check(found[0]["ok"], f"the script failed in the page: {found[0]}")
            return found[0]["value"]
        check(proc.poll() is None, f"the program ended ({proc.returncode}):\n" + s.desktop.output(proc))
        check(time.monotonic() < deadline, f"waited {wait} s for the page to run a script:\n{s.board.dump(mark)}")
        time.sleep(0.1)


def table(got, expected, what):
    wrong = {k: (got.get(k), v) for k, v in expected.items() if got.get(k) != v}
    check(not wrong, f"{what}, (got, expected) where they differ:\n" + json.dumps(wrong, ensure_ascii=False, indent=1))


def go(s, url, host):
    """Window "app" on url; answers the page's "ready" report."""
    mark = s.board.mark()
    s.navigate(url)
    return s.wait_ready(host, mark)


def refusal(command, host):
    return f'400 Command {command} is not allowed for this page (window "app", origin https://{host})'


def files_named(root, name):
    return [os.path.join(p, n) for p, _, names in os.walk(root) for n in names if n == name]


def record_with_shortcut(s, proc, mark):
    """Super+Shift+R twice around a short recording; answers once the page shows the overlay."""
    d = s.desktop
    d.keys("super+shift+r")
    overlay = s.board.wait_for(lambda e: e.get("kind") == "overlay" and e["visible"] and e["label"] == "Aufnahme läuft…",
                               "the overlay of a running recording", WAIT, mark)
    time.sleep(RECORD_SECONDS)
    d.keys("super+shift+r")
    return overlay


# ---------------------------------------------------------------- the scenarios

def hostile(s):
    d, args = s.desktop, s.args
    app_host, elsewhere = args.app_host, args.elsewhere
    proc, app, _ = s.open_hosted_page("program")

    # Bodies of every kind from the hosted page: none is read, the ones with a type are refused.
    table(run(s, proc, BODIES_JS), {
        "text": BODY_REFUSED, "empty text": BODY_REFUSED, "blob": IDLE, "blob typed as text": BODY_REFUSED,
        "empty blob": IDLE, "file": IDLE, "form data": BODY_REFUSED, "form data with a file": BODY_REFUSED,
        "search parameters": BODY_REFUSED, "array buffer": IDLE, "invalid UTF-8": IDLE,
        "stream": "not sent: NotSupportedError", "just under 64 MiB": IDLE, "just over 64 MiB": IDLE,
        "text just over 64 MiB": BODY_REFUSED}, "bodies from the hosted page")
    table(run(s, proc, ADDRESS_JS), {
        "invalid UTF-8": "400 invalid request: the arguments are not valid JSON",
        "broken escape": "400 invalid request: broken percent escape in the arguments",
        "127 levels": "200 null",
        "100000 levels": "400 invalid request: the arguments are JSON nested deeper than 128 levels",
        "a file from the hosted page": refusal("plugin:fs|read_text_file", app_host),
        "300 at once": ['{"paused":false,"recording":false}']}, "arguments from the hosted page")

    # No box and no print dialog: the page goes on at once, and no window is added.
    windows = d.windows(visible_only=True, title=".*")
    table(run(s, proc, DIALOGS_JS), {"prompt": None, "confirm": False, "alert": None,
                                     "alert of a fresh frame": None, "print": None}, "dialogs in window \"app\"")
    time.sleep(1)
    check(d.windows(visible_only=True, title=".*") == windows, "a window opened for a dialog or for printing")

    # Downloads: refused and logged without query and fragment; nothing lands on disk, and the
    # page and its bridge go on (the engine cancels the page's open requests meanwhile).
    mark = s.board.mark()
    s.steps += 1
    s.board.instruct({"script": DOWNLOADS_JS, "id": s.steps})
    d.wait_until(lambda: f"Download refused: https://{app_host}/download\n" in d.output(proc),
                 "the attachment to be refused", proc)
    s.board.instruct({"refused": "attachment"})
    d.wait_until(lambda: "Download refused: blob:" in d.output(proc), "the page's own file to be refused", proc)
    s.board.instruct({"refused": "blob"})
    answer = s.board.wait_for(lambda e: e.get("kind") == "answer" and e.get("id") == s.steps,
                              "the page to go on after the downloads", WAIT, mark)
    check(answer["ok"], f"the script failed in the page: {answer}")
    check(s.board.find(lambda e: e.get("kind") == "download-served", mark), "the attachment was never asked for")
    refused = [f"Download refused: https://{app_host}/download\n", f"Download refused: {answer['value']}"]
    check(all(line in d.output(proc) for line in refused), f"the downloads were refused as: {d.output(proc)}")
    check("geheim" not in d.output(proc), "the download's query reached the log")
    for name in (DOWNLOADED, "blob-download.txt"):
        check(not files_named(d.root, name), f"{name} was saved: {files_named(d.root, name)}")
    mark = s.board.mark()
    run(s, proc, "window.__VORBLANT__.event.emit('transcribe-status', 'nach dem Download')")
    s.board.wait_for(lambda e: e.get("kind") == "overlay" and e["label"] == "nach dem Download",
                     "the bridge to hear an event after the downloads", WAIT, mark)

    # Events: a frame of another origin may neither listen nor collect, and hears nothing.
    mark = s.board.mark()
    heard = run(s, proc, ISOLATION_JS % json.dumps(elsewhere))
    check(heard == [["für die Seite", False]], f"the hosted page heard (payload, gesture): {heard}")
    tries = {e["name"]: e for e in s.board.find(lambda e: e.get("kind") == "frame-try", mark)}
    for name, command in (("listen", "plugin:event|listen"), ("poll", "plugin:event|poll")):
        check(tries.get(name, {}).get("error") == refusal(command, elsewhere)[4:], f"the frame's {name}: {tries}")
    check(not s.board.find(lambda e: e.get("kind") == "frame-event", mark), "the frame heard an event")

    # A before-unload question after a real click keeps nobody on the page.
    d.click(app, 700, 600)
    d.wait_until(lambda: run(s, proc, "navigator.userActivation.hasBeenActive"), "the click to reach the page", proc)
    run(s, proc, "window.onbeforeunload = (e) => { e.preventDefault(); e.returnValue = 'Bleiben?'; return 'Bleiben?'; }; null")
    # A document of another origin in the same window: its listens are refused, and every
    # kind of body it sends is refused before it is read.
    mark = s.board.mark()
    ready = go(s, f"https://{elsewhere}/elsewhere", elsewhere)
    check(ready["bridge"] == "undefined", f"the page of another host got the bridge: {ready}")
    # The page reports each refusal as its answer comes, which may be after it said it was ready.
    for event in ("transcript-saved", "transcribe-status"):
        s.board.wait_for(lambda e, event=event: e.get("kind") == "listen-refused" and e.get("event") == event,
                         f"the refusal of the other host's listen to {event}", WAIT, mark)
    refused_listens = s.board.find(lambda e: e.get("kind") == "listen-refused", mark)
    check(len(refused_listens) == 2 and all(e["error"] == refusal("plugin:event|listen", elsewhere)[4:]
                                            for e in refused_listens), f"listens of another host: {refused_listens}")
    bodies = run(s, proc, BODIES_JS)
    expected = {kind: refusal("get_recording_state", elsewhere) for kind in bodies}
    expected["stream"] = "not sent: NotSupportedError"
    table(bodies, expected, "bodies from a page of another host")

    go(s, f"https://{app_host}/tasks", app_host)
    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False}, "the program no longer answers")
    s.close_app(proc, app)


def clipboard(s):
    d, args = s.desktop, s.args
    proc, app, _ = s.open_hosted_page("program")
    go(s, f"https://{args.app_host}/no-field", args.app_host)
    check(run(s, proc, NOTICES_JS) == 0, "the page has a text area")
    mark = s.board.mark()
    record_with_shortcut(s, proc, mark)
    notice = s.board.wait_for(lambda e: e.get("kind") == "notice", "a notice", WAIT, mark)
    check(notice["text"] == COPIED, f"the notice reads {notice['text']!r}")
    held = d.run("xclip", "-o", "-selection", "clipboard").decode()
    check(held == TRANSCRIPT, f"the clipboard holds {held!r}")
    # Writing is all a page may do with the clipboard.
    read = run(s, proc, "navigator.clipboard.readText().then((t) => 'read: ' + t, (e) => e.name)")
    check(read == "NotAllowedError", f"the page read the clipboard: {read}")
    check(run(s, proc, "document.execCommand('paste')") is False, "the page pasted")
    s.close_app(proc, app)


def back_forward(s):
    args = s.args
    host = args.app_host
    proc, app, _ = s.open_hosted_page("program")
    go(s, f"https://{host}/first", host)
    go(s, f"https://{host}/second", host)
    mark = s.board.mark()
    run(s, proc, "setTimeout(() => history.back(), 100); null")
    shown = s.board.wait_for(lambda e: e.get("kind") == "shown" and e["href"].endswith("/first"),
                             "the first page to show again", WAIT, mark)
    try:
        # The page watches its overlay only from its "ready" on; a press before that would go unseen.
        s.board.wait_for(lambda e: e.get("kind") == "ready" and e["href"].endswith("/first"),
                         "the first page to be ready again", WAIT, mark)
        overlay = record_with_shortcut(s, proc, mark)
    except Fail as e:
        raise Fail(f"{e}\n(the page came back from the back/forward cache: {shown['persisted']})")
    check(overlay["href"].endswith("/first"), f"the overlay showed on {overlay['href']}")
    field = s.board.wait_for(lambda e: e.get("kind") == "transcript", "the transcript in the field", WAIT, mark)
    check(field["value"] == TRANSCRIPT and field["href"].endswith("/first"), f"the transcript went to {field}")
    s.close_app(proc, app)


SCENARIOS = {"hostile": hostile, "clipboard": clipboard, "back-forward": back_forward}
