"""flood: a hosted page in window "app" floods the page API's events: a channel nobody collects
fed with large emits of many small values, emits at and beyond the argument limit, thousands of
listeners and thousands of polls on channels of their own. Once each part of the flood is
answered, the program's own process (not its web processes) holds at most 64 MB more than before,
the program still answers, and the next document starts with nothing of the flood.

Prints the memory it measured, also right after each part's answers; run with ctest -V to see it."""
import time

from e2e_board import WAIT, check
from hostile import go, run

MB = 1000 * 1000
MAX_GROWTH = 64 * MB
ARGUMENTS_LIMIT = 1 << 20  # the longest arguments' JSON text of a call
TOO_LARGE = "invalid request: the arguments are larger than 1 MiB"
POLL_TOO_LARGE = "invalid request: the arguments of plugin:event|poll are larger than 1024 bytes"
MAX_CHANNELS = 16
MAX_LISTENERS = 256
# 80 MiB of "[]," in emits just under the limit, 20 MiB of "{},", 20 MiB of one text.
ARRAY_EMITS, OBJECT_EMITS, TEXT_EMITS = 80, 20, 20

# Calls in rounds of at most `wave` at once, so that the page itself stays responsive; answers
# how many calls gave each answer (errors by their text, texts as they are, other values as "ok").
TALLY_JS = """
async function tally(count, wave, call) {
  const seen = {};
  for (let i = 0; i < count; i += wave) {
    const round = [];
    for (let j = i; j < Math.min(count, i + wave); j++) {
      round.push(call(j).then((v) => typeof v === 'string' ? v : 'ok', (e) => String(e)));
    }
    for (const answer of await Promise.all(round)) seen[answer] = (seen[answer] || 0) + 1;
  }
  return seen;
}
const invoke = window.__VORBLANT__.core.invoke;
"""

# 80 MiB of "[]," offered to a channel that nobody collects, in emits just under the limit;
# the same in objects; then emits of one large text at the limit and just beyond it.
EVENTS_JS = TALLY_JS + """(async () => {
  await invoke('plugin:event|listen', {event: 'flood', handler: 7, channel: 'nobodycollects'});
  const wrapper = JSON.stringify({event: 'flood', payload: []}).length;
  const many = (item) => JSON.parse('[' + Array(Math.floor((%(limit)d - wrapper) / (item.length + 1))).fill(item).join(',') + ']');
  const arrays = many('[]'), objects = many('{}');
  const text = (length) => 'x'.repeat(length - wrapper);
  const out = {}, times = {};
  const kinds = {
    'arrays': () => tally(%(arrays)d, 4, () => invoke('plugin:event|emit', {event: 'flood', payload: arrays})),
    'objects': () => tally(%(objects)d, 4, () => invoke('plugin:event|emit', {event: 'flood', payload: objects})),
    'text at the limit': () => tally(%(texts)d, 4, () => invoke('plugin:event|emit', {event: 'flood', payload: text(%(limit)d)})),
    'text beyond the limit': () => tally(4, 4, () => invoke('plugin:event|emit', {event: 'flood', payload: text(%(limit)d + 1)})),
  };
  for (const [name, flood] of Object.entries(kinds)) {
    const start = performance.now();
    out[name] = await flood();
    times[name] = Math.round(performance.now() - start);
  }
  return {answers: out, ms: times};
})()""" % {"limit": ARGUMENTS_LIMIT, "arrays": ARRAY_EMITS, "objects": OBJECT_EMITS, "texts": TEXT_EMITS}

HUGE_JS = """window.__VORBLANT__.event.emit('flood', 'x'.repeat(64 << 20)).then(() => 'ok', (e) => String(e))"""

LISTENERS_JS = TALLY_JS + """(async () => {
  return await tally(20000, 500, (i) => window.__VORBLANT__.event.listen('flood-' + i, () => {}));
})()"""

# Polls stay open on the channels admitted, the first ones with arguments near the limit (three
# bytes of address for each of their bytes); the refused ones answer at once. After each round a
# handshake, a call the program answers at once, follows: the program takes the page's requests in
# the order they are made, so a poll that is still open when a handshake goes by without another
# answer was admitted, however slow the machine.
POLLS_JS = TALLY_JS + """(async () => {
  const junk = 'ä'.repeat(500000);
  const handshake = () => invoke('plugin:event|emit', {event: 'vb-handshake', payload: null}).catch(() => null);
  const seen = {};
  for (let i = 0; i < 20000; i += 500) {
    const answers = [];
    let settled = 0;
    for (let j = i; j < i + 500; j++) {
      invoke('plugin:event|poll', {channel: 'flood' + j, junk: j < 20 ? junk : undefined})
        .then((v) => typeof v === 'string' ? v : 'ok', (e) => String(e))
        .then((a) => { answers[j - i] = a; settled++; });
    }
    for (let last = -1; settled !== last;) { last = settled; await handshake(); }
    for (let k = 0; k < 500; k++) {
      const a = answers[k] === undefined ? 'open' : answers[k];
      seen[a] = (seen[a] || 0) + 1;
    }
  }
  return seen;
})()"""


def main_process_rss(pid):
    """The resident memory of the program's own process, in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def steady_rss(pid, within=MB, interval=1.0, timeout=WAIT):
    """The program's own memory once two readings an interval apart differ by at most `within`
    (a page that has just shown is still being laid out and painted, the slower the busier the
    machine); the last reading when that takes longer than timeout."""
    deadline = time.monotonic() + timeout
    last = main_process_rss(pid)
    while True:
        time.sleep(interval)
        now = main_process_rss(pid)
        if abs(now - last) <= within or time.monotonic() > deadline:
            return now
        last = now


def let_go_rss(pid, limit, timeout=WAIT):
    """The program's own memory once it is at most limit, or after timeout: the engine frees the
    requests of answered calls and hands their memory back over the following seconds, the more
    of them the busier the machine. Answers the first and the last reading."""
    first = now = main_process_rss(pid)
    deadline = time.monotonic() + timeout
    while now > limit and time.monotonic() < deadline:
        time.sleep(0.5)
        now = main_process_rss(pid)
    return first, now


def flood(s):
    args = s.args
    proc, app, _ = s.open_hosted_page("program")
    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False}, "the program does not answer")
    figures = {"before": steady_rss(proc.pid)}
    print(f"main process (pid {proc.pid}) VmRSS before: {figures['before'] / MB:.1f} MB", flush=True)

    def measure(when, bounded=True):
        first, figures[when] = let_go_rss(proc.pid, figures["before"] + MAX_GROWTH)
        print(f"main process VmRSS {when}: {figures[when] / MB:.1f} MB (right after the answers {first / MB:.1f} MB)",
              flush=True)
        grown = figures[when] - figures["before"]
        check(not bounded or grown <= MAX_GROWTH, f"the main process grew by {grown / MB:.1f} MB {when}: {figures}")

    events = run(s, proc, EVENTS_JS, wait=200)
    measure("after the emits")
    print(f"the emits took (ms): {events['ms']}", flush=True)
    check(events["answers"] == {"arrays": {"ok": ARRAY_EMITS}, "objects": {"ok": OBJECT_EMITS},
                                "text at the limit": {"ok": TEXT_EMITS}, "text beyond the limit": {TOO_LARGE: 4}},
          f"the emits were answered: {events['answers']}")

    # A 64 MiB address: the engine holds copies of it until the refusal is through, which the
    # program can't spare it; what counts is that none of it stays.
    huge = run(s, proc, HUGE_JS)
    check(huge == TOO_LARGE, f"the 64 MiB emit was answered: {huge}")
    measure("after the 64 MiB emit")

    listeners = run(s, proc, LISTENERS_JS)
    measure("after the listeners")
    refused = listeners.get(f"a page may hold at most {MAX_LISTENERS} event listeners", 0)
    # The page's own listeners (the test page's two, the bridge's) and the one above count too.
    check(listeners.get("ok", 0) + refused == 20000 and MAX_LISTENERS - 16 < listeners.get("ok", 0) < MAX_LISTENERS,
          f"the listens were answered: {listeners}")

    polls = run(s, proc, POLLS_JS)
    measure("after the polls")
    # The page's own channel and the one nobody collects are two of the sixteen; polls with large
    # arguments are refused before they take a channel.
    check(polls == {"open": MAX_CHANNELS - 2, POLL_TOO_LARGE: 20,
                    f"a page may collect events on at most {MAX_CHANNELS} channels": 20000 - 20 - (MAX_CHANNELS - 2)},
          f"the polls were answered: {polls}")

    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False},
          "the program no longer answers after the flood")
    print(f"the main process grew by {(max(figures.values()) - figures['before']) / MB:.1f} MB at most", flush=True)

    # The next document starts with nothing of the flood: its channel and listeners work again.
    go(s, f"https://{args.app_host}/tasks", args.app_host)
    mark = s.board.mark()
    run(s, proc, "window.__VORBLANT__.event.emit('transcript-saved', 'nach der Flut')")
    s.board.wait_for(lambda e: e.get("kind") == "event" and e["payload"] == "nach der Flut",
                     "the next document to hear its event", 60, mark)
    measure("with the next document", bounded=False)
    s.close_app(proc, app)


SCENARIOS = {"flood": flood}
