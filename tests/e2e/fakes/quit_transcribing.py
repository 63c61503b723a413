"""quit-transcribing: window "app" is closed while a stop transcribes. The program ends only
after the transcription, with exit code 0: the transcript is written and neither the temporary
WAV nor the kept recording is left behind. Signed in as in the road scenario."""
import os
import time

from e2e_board import WAIT, check

# The test model spends seconds on any recording (its cost is per 30-s window of audio), far
# longer than the close takes to land once "Transkribiere…" shows.
RECORD_SECONDS = 2


def quit_transcribing(s):
    d = s.desktop
    proc, app, _ = s.open_hosted_page("program")

    check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
    time.sleep(RECORD_SECONDS)
    mark = s.board.mark()
    s.board.instruct({"invoke": "stop_recording", "args": {}, "id": "stop"})
    s.board.wait_for(lambda e: e.get("kind") == "event" and e["payload"] == "Transkribiere…",
                     '"Transkribiere…"', WAIT, mark)
    d.close_window(app)
    d.wait_until(lambda: not d.windows(visible_only=False), "the windows to go", timeout=WAIT)
    # Neither the answer nor "transcript-saved" reached the page: the window was closed while
    # the transcription ran.
    late = s.board.find(lambda e: e.get("kind") == "answer" or e.get("event") == "transcript-saved", mark)
    check(not late, f"the transcription ended before the window closed (record longer): {late}")

    code = d.wait_exit(proc, 'closing window "app" during the transcription')
    check(code == 0, f"the program ended with {code}:\n" + d.output(proc))
    transcripts = os.listdir(s.folder("transcripts")) if os.path.isdir(s.folder("transcripts")) else []
    check(len(transcripts) == 1, f"transcripts after the quit: {transcripts}\n" + d.output(proc))
    with open(os.path.join(s.folder("transcripts"), transcripts[0]), encoding="utf-8") as f:
        text = f.read()
    check(text == "Hallo Welt.", f"the transcript holds {text!r}")
    check(not os.listdir(s.folder("recordings")), f"recordings left: {os.listdir(s.folder('recordings'))}")
    s.check_no_temporary_wav()
