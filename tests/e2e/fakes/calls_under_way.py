"""calls-under-way: a hosted page in window "app" fires calls that stay unanswered, without
awaiting them: pause_recording while a stop transcribes (the recording lock is held to the end
of the transcription), hundreds with half a megabyte of arguments each and hundreds without.
The stop's transcription waits as long as the harness likes: the model file is a named pipe that
gets the model's bytes only once the page has taken stock. The calls beyond the bound on what one
page may have under way are refused at once; once every refusal is in, the program's own process
(not its web processes) holds at most 64 MB more than before the calls and still answers at once;
once the transcription is over, every call admitted gets its answer and the page can call again.

Prints the memory it measured, the peak while the calls came in among it; run with ctest -V to
see it."""
import os
import shutil
import time

from e2e_board import WAIT, check
from flood import MAX_GROWTH, MB, main_process_rss

LARGE_CALLS, SMALL_CALLS = 500, 300
JUNK = 512 * 1024  # characters of arguments that the address carries as they are
MAX_CALLS = 128
TOO_MANY = f"too many calls under way: a page may have at most {MAX_CALLS} unanswered calls"
TOO_MUCH = "too many calls under way: the unanswered calls of a page may hold at most 96 MiB"
RECORD_SECONDS = 1

# The stop is not awaited: once it transcribes, the page has the harness take its measure of the
# program, then sends its calls. Each large call is followed by a handshake, a call the program
# answers at once (admitted or refused): the page's requests reach the program in the order it
# makes them, so once the handshake's answer is in, the program has taken the large call too, and
# the engine never piles them up on their way, however slow the machine. When a handshake goes by
# without another answer, every refusal is in: the page takes stock and tells the harness, which
# then lets the transcription go on.
FLOOD_JS = """(async () => {
  const api = window.__VORBLANT__, invoke = api.core.invoke;
  const tell = (p) => p.then(() => 'ok', (e) => String(e));
  const handshake = () => tell(invoke('plugin:event|emit', {event: 'vb-handshake', payload: null}));
  let transcribing;
  const started = new Promise((r) => { transcribing = r; });
  await api.event.listen('transcribe-status', () => transcribing());
  const stop = tell(invoke('stop_recording'));
  await started;
  await report('measure', {});
  for (;;) {  // until the harness has measured
    const r = await fetch('/next');
    if (r.status === 200 && (await r.json()).measured) break;
  }
  const junk = 'x'.repeat(%(junk)d);
  const answers = {};
  let settled = 0, stocked = false, lateRefusals = 0;  // refusals that came after their handshake
  const calls = [];
  const fire = (args) => {
    const call = {handshaken: false};
    calls.push(tell(invoke('pause_recording', args)).then((a) => {
      answers[a] = (answers[a] || 0) + 1;
      settled++;
      if (call.handshaken && !stocked) lateRefusals++;
    }));
    return call;
  };
  for (let i = 0; i < %(large)d; i++) {
    const call = fire({junk});
    await handshake();
    call.handshaken = true;
  }
  for (let i = 0; i < %(small)d; i++) fire({});
  for (let last = -1; settled !== last;) { last = settled; await handshake(); }
  const during = {answers: {...answers}, unanswered: calls.length - settled};
  const still = await tell(invoke('plugin:event|emit', {event: 'vb-still-answers', payload: 1}));
  stocked = true;
  await report('stock', {});
  const stopped = await stop;
  await Promise.all(calls);
  const again = {large: await tell(invoke('pause_recording', {junk})), state: await invoke('get_recording_state')};
  return {during, still, stop: stopped, again, lateRefusals};
})()""" % {"junk": JUNK, "large": LARGE_CALLS, "small": SMALL_CALLS}


def run_holding_the_model(s, proc, model):
    """Runs FLOOD_JS in the page in window "app" with the model held back until the page has
    taken stock; answers its value and the program's own memory before the calls, at the stock
    (every refusal in, the admitted calls still held) and at most in between."""
    s.steps += 1
    step = s.steps
    mark = s.board.mark()
    s.board.instruct({"script": FLOOD_JS, "id": step})
    deadline = time.monotonic() + WAIT * 4
    before, samples, at_stock = None, [], None
    while True:
        found = s.board.find(lambda e: e.get("kind") == "answer" and e.get("id") == step, mark)
        if found:
            check(found[0]["ok"], f"the script failed in the page: {found[0]}")
            check(before is not None and at_stock is not None, "the page never took stock")
            return found[0]["value"], before, at_stock, max(samples)
        check(proc.poll() is None, f"the program ended ({proc.returncode}):\n" + s.desktop.output(proc))
        check(time.monotonic() < deadline, f"the page's script did not end:\n{s.board.dump(mark)}")
        if before is None and s.board.find(lambda e: e.get("kind") == "measure", mark):
            before = main_process_rss(proc.pid)
            samples.append(before)
            s.board.instruct({"measured": True})
        elif before is not None and at_stock is None:
            # What the transcription itself takes, once it goes on, is not the calls'.
            stocked = s.board.find(lambda e: e.get("kind") == "stock", mark)
            samples.append(main_process_rss(proc.pid))
            if stocked:
                at_stock = samples[-1]
                with open(model, "rb") as source, open(s.model_pipe, "wb") as pipe:
                    shutil.copyfileobj(source, pipe)
        time.sleep(0.1)


def calls_under_way(s):
    proc, app, _ = s.open_hosted_page("program")
    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False}, "the program does not answer")
    time.sleep(2)  # the page's start has settled
    print(f"main process (pid {proc.pid}) VmRSS idle: {main_process_rss(proc.pid) / MB:.1f} MB", flush=True)

    check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
    time.sleep(RECORD_SECONDS)
    s.model_pipe = os.path.join(s.folder("models"), "ggml-medium.bin")
    os.remove(s.model_pipe)
    os.mkfifo(s.model_pipe)
    got, before, at_stock, peak = run_holding_the_model(s, proc, s.args.model)
    print(f"main process VmRSS {before / MB:.1f} MB before the calls, {at_stock / MB:.1f} MB once every refusal"
          f" was in, at most {peak / MB:.1f} MB while they came; the page saw {got}", flush=True)
    grown = at_stock - before
    print(f"the main process holds {grown / MB:.1f} MB more with its calls under way"
          f" (at the peak {(peak - before) / MB:.1f} MB more)", flush=True)
    check(grown <= MAX_GROWTH, f"the main process grew by {grown / MB:.1f} MB while the calls were under way")

    # A call beyond the bound is answered at once: the program does not wait for room.
    check(got["still"] == TOO_MANY, f"a call while the page had its calls under way was answered {got['still']}")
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
    s.close_app(proc, app)


SCENARIOS = {"calls-under-way": calls_under_way}
