"""flood: a hosted page in window "app" floods the page API's events: a channel nobody collects
fed with large emits of many small values, emits at and beyond the argument limit, thousands of
listeners and thousands of polls on channels of their own. The program's own process (not its
web processes) may grow by at most 64 MB, the program still answers, and the next document
starts with nothing of the flood.

Prints the growth it measured; run with ctest -V to see it."""
import json
import time

from e2e_board import check
from hostile import go, run

MB = 1000 * 1000
MAX_GROWTH = 64 * MB
ARGUMENTS_LIMIT = 1 << 20  # the longest arguments' JSON text of a call
TOO_LARGE = "invalid request: the arguments are larger than 1 MiB"
MAX_CHANNELS = 16
MAX_LISTENERS = 256

# Calls in rounds of at most `wave` at once, so that the page itself stays responsive; answers
# how many calls gave each answer (errors by their text, values as "ok").
TALLY_JS = """
async function tally(count, wave, call) {
  const seen = {};
  for (let i = 0; i < count; i += wave) {
    const round = [];
    for (let j = i; j < Math.min(count, i + wave); j++) {
      round.push(call(j).then(() => 'ok', (e) => String(e)));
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
  return {
    'arrays': await tally(80, 1, () => invoke('plugin:event|emit', {event: 'flood', payload: arrays})),
    'objects': await tally(40, 1, () => invoke('plugin:event|emit', {event: 'flood', payload: objects})),
    'text at the limit': await tally(40, 4, () => invoke('plugin:event|emit', {event: 'flood', payload: text(%(limit)d)})),
    'text beyond the limit': await tally(20, 4, () => invoke('plugin:event|emit', {event: 'flood', payload: text(%(limit)d + 1)})),
    '64 MiB': await tally(2, 1, () => invoke('plugin:event|emit', {event: 'flood', payload: text(64 * %(limit)d)})),
  };
})()""" % {"limit": ARGUMENTS_LIMIT}

LISTENERS_JS = TALLY_JS + """(async () => {
  return await tally(20000, 500, (i) => window.__VORBLANT__.event.listen('flood-' + i, () => {}));
})()"""

# Polls stay open on the channels admitted; the refused ones answer at once.
POLLS_JS = TALLY_JS + """(async () => {
  const open = [];
  const seen = await tally(20000, 500, (i) => {
    const poll = invoke('plugin:event|poll', {channel: 'flood' + i});
    return Promise.race([poll, sleep(2000).then(() => { open.push(poll); })]);
  });
  return {answers: seen, open: open.length};
})()"""


def main_process_rss(pid):
    """The resident memory of the program's own process, in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def flood(s):
    args = s.args
    proc, app, _ = s.open_hosted_page("program")
    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False}, "the program does not answer")
    time.sleep(2)  # the page's start has settled
    before = main_process_rss(proc.pid)
    figures = {"before": before}

    events = run(s, proc, EVENTS_JS)
    figures["after the events"] = main_process_rss(proc.pid)
    check(events == {"arrays": {"ok": 80}, "objects": {"ok": 40}, "text at the limit": {"ok": 40},
                     "text beyond the limit": {TOO_LARGE: 20}, "64 MiB": {TOO_LARGE: 2}},
          f"the emits were answered: {events}")

    listeners = run(s, proc, LISTENERS_JS)
    figures["after the listeners"] = main_process_rss(proc.pid)
    refused = listeners.get(f"a page may hold at most {MAX_LISTENERS} event listeners", 0)
    # The page's own listeners (the test page's two, the bridge's) and the one above count too.
    check(listeners.get("ok", 0) + refused == 20000 and MAX_LISTENERS - 16 < listeners.get("ok", 0) < MAX_LISTENERS,
          f"the listens were answered: {listeners}")

    polls = run(s, proc, POLLS_JS)
    figures["after the polls"] = main_process_rss(proc.pid)
    refused = polls["answers"].get(f"a page may collect events on at most {MAX_CHANNELS} channels", 0)
    # The page's own channel and the one nobody collects are two of the sixteen.
    check(polls["open"] == MAX_CHANNELS - 2 and refused == 20000 - polls["open"], f"the polls were answered: {polls}")

    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False},
          "the program no longer answers after the flood")
    grown = max(figures.values()) - before
    print("main process (pid %d) VmRSS, MB: %s; grew by %.1f MB" % (
        proc.pid, json.dumps({k: round(v / MB, 1) for k, v in figures.items()}), grown / MB), flush=True)
    check(grown <= MAX_GROWTH, f"the main process grew by {grown / MB:.1f} MB: {figures}")

    # The next document starts with nothing of the flood: its channel and listeners work again.
    go(s, f"https://{args.app_host}/tasks", args.app_host)
    mark = s.board.mark()
    run(s, proc, "window.__VORBLANT__.event.emit('transcript-saved', 'nach der Flut')")
    s.board.wait_for(lambda e: e.get("kind") == "event" and e["payload"] == "nach der Flut",
                     "the next document to hear its event", 60, mark)
    print("main process VmRSS after the next document: %.1f MB" % (main_process_rss(proc.pid) / MB), flush=True)
    s.close_app(proc, app)


SCENARIOS = {"flood": flood}
