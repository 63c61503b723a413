"""calls-under-way: a hosted page in window "app" fires calls that stay unanswered, without
awaiting them: pause_recording while a stop transcribes (the recording lock is held to the end
of the transcription), a thousand with half a megabyte of arguments each and hundreds without.
The calls beyond the bound on what one page may have under way are refused at once; the
program's own process (not its web processes) grows by at most 64 MB and still answers; once
the transcription is over, every call admitted gets its answer and the page can call again.

Prints the growth it measured; run with ctest -V to see it."""
import time

from e2e_board import WAIT, check
from flood import MAX_GROWTH, MB, main_process_rss

LARGE_CALLS, SMALL_CALLS = 1000, 300
JUNK = 512 * 1024  # characters of arguments that the address carries as they are
MAX_CALLS = 128
TOO_MANY = f"too many calls under way: a page may have at most {MAX_CALLS} unanswered calls"
TOO_MUCH = "too many calls under way: the unanswered calls of a page may hold at most 96 MiB"
RECORD_SECONDS = 2

# The stop is not awaited: the page fires its calls once "Transkribiere…" shows, waits until no
# more answers come, and takes stock while the transcription still runs.
FLOOD_JS = """(async () => {
  const api = window.__VORBLANT__, invoke = api.core.invoke;
  const tell = (p) => p.then(() => 'ok', (e) => String(e));
  let transcribing;
  const started = new Promise((r) => { transcribing = r; });
  await api.event.listen('transcribe-status', () => transcribing());
  const stop = tell(invoke('stop_recording')).then((answer) => ({answer, at: performance.now()}));
  await started;
  const junk = 'x'.repeat(%(junk)d);
  const answers = {};
  let settled = 0;
  const calls = [];
  const fire = (args) => calls.push(tell(invoke('pause_recording', args)).then((a) => {
    answers[a] = (answers[a] || 0) + 1;
    settled++;
  }));
  for (let i = 0; i < %(large)d; i++) fire({junk});
  for (let i = 0; i < %(small)d; i++) fire({});
  for (let last = -1; settled !== last;) { last = settled; await sleep(1500); }
  const during = {answers: {...answers}, unanswered: calls.length - settled};
  const still = await tell(invoke('plugin:event|emit', {event: 'vb-still-answers', payload: 1}));
  const taken = performance.now();
  const stopped = await stop;
  await Promise.all(calls);
  const again = {large: await tell(invoke('pause_recording', {junk})), state: await invoke('get_recording_state')};
  return {during, still, stop: stopped.answer, stopped_after_stock: stopped.at > taken, again};
})()""" % {"junk": JUNK, "large": LARGE_CALLS, "small": SMALL_CALLS}


def run_sampling(s, proc, script, samples):
    """Runs a script in the page in window "app" and answers its value, sampling the program's
    own memory meanwhile."""
    s.steps += 1
    step = s.steps
    mark = s.board.mark()
    s.board.instruct({"script": script, "id": step})
    deadline = time.monotonic() + WAIT * 4
    while True:
        found = s.board.find(lambda e: e.get("kind") == "answer" and e.get("id") == step, mark)
        if found:
            check(found[0]["ok"], f"the script failed in the page: {found[0]}")
            return found[0]["value"]
        check(proc.poll() is None, f"the program ended ({proc.returncode}):\n" + s.desktop.output(proc))
        check(time.monotonic() < deadline, f"the page's script did not end:\n{s.board.dump(mark)}")
        samples.append(main_process_rss(proc.pid))
        time.sleep(0.1)


def calls_under_way(s):
    proc, app, _ = s.open_hosted_page("program")
    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False}, "the program does not answer")
    time.sleep(2)  # the page's start has settled
    before = main_process_rss(proc.pid)
    print(f"main process (pid {proc.pid}) VmRSS before: {before / MB:.1f} MB", flush=True)

    check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
    time.sleep(RECORD_SECONDS)
    samples = []
    got = run_sampling(s, proc, FLOOD_JS, samples)
    peak = max(samples, default=before)
    print(f"main process VmRSS at most {peak / MB:.1f} MB while the calls were under way; the page saw {got}",
          flush=True)

    check(got["stopped_after_stock"], f"the transcription ended before the page took stock (record longer): {got}")
    check(got["still"] == "ok", f"the program did not answer while the calls were under way: {got['still']}")
    during = got["during"]
    refused_large, refused_small = during["answers"].get(TOO_MUCH, 0), during["answers"].get(TOO_MANY, 0)
    check(set(during["answers"]) <= {TOO_MUCH, TOO_MANY}
          and refused_large + refused_small + during["unanswered"] == LARGE_CALLS + SMALL_CALLS,
          f"answers while the transcription ran: {during}")
    # What fits the budget: a handful of the large ones, each counted at its parsed worst.
    check(LARGE_CALLS - 10 <= refused_large < LARGE_CALLS and refused_small > 0
          and during["unanswered"] <= MAX_CALLS, f"the calls under way were not bounded: {during}")
    check(got["stop"] == "ok", f"the stop failed: {got['stop']}")
    check(not got["again"]["large"].startswith("too many calls under way")
          and got["again"]["state"] == {"paused": False, "recording": False},
          f"the page could not call again after the transcription: {got['again']}")

    grown = peak - before
    print(f"the main process grew by {grown / MB:.1f} MB at most", flush=True)
    check(grown <= MAX_GROWTH, f"the main process grew by {grown / MB:.1f} MB while the calls were under way")
    s.close_app(proc, app)


SCENARIOS = {"calls-under-way": calls_under_way}
