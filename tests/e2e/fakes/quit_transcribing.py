"""quit-transcribing: window "app" is closed while a stop transcribes. The program ends only
after the transcription, with exit code 0: the transcript is written and neither the temporary
WAV nor the kept recording is left behind. Signed in as in the road scenario.

The transcription lasts as long as the harness likes, however fast the machine: the model file
is a named pipe that gets the model's bytes only once the windows are gone."""
import errno
import fcntl
import os
import shutil
import time

from e2e_board import WAIT, check

RECORD_SECONDS = 2


def feed(pipe, model, proc, d):
    """Gives the model's bytes to the program's transcription, which waits for them at the other
    end of the pipe; fails should the program end first."""
    deadline = time.monotonic() + WAIT
    while True:
        check(proc.poll() is None, f"the program ended ({proc.returncode}) before its transcription had a model:\n"
              + d.output(proc))
        try:
            fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO:  # no reader yet
                raise
        check(time.monotonic() < deadline, "the transcription never opened its model")
        time.sleep(0.1)
    fcntl.fcntl(fd, fcntl.F_SETFL, fcntl.fcntl(fd, fcntl.F_GETFL) & ~os.O_NONBLOCK)
    with open(model, "rb") as source, os.fdopen(fd, "wb") as into:
        shutil.copyfileobj(source, into)


def quit_transcribing(s):
    d = s.desktop
    proc, app, _ = s.open_hosted_page("program")
    pipe = os.path.join(s.folder("models"), "ggml-medium.bin")
    os.remove(pipe)
    os.mkfifo(pipe)

    check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
    time.sleep(RECORD_SECONDS)
    mark = s.board.mark()
    s.board.instruct({"invoke": "stop_recording", "args": {}, "id": "stop"})
    s.board.wait_for(lambda e: e.get("kind") == "event" and e["payload"] == "Transkribiere…",
                     '"Transkribiere…"', WAIT, mark)
    d.close_window(app)
    d.wait_until(lambda: not d.windows(visible_only=False), "the windows to go", timeout=WAIT)
    # Neither the answer nor "transcript-saved" reached the page: the window was closed while
    # the transcription waited for its model.
    late = s.board.find(lambda e: e.get("kind") == "answer" or e.get("event") == "transcript-saved", mark)
    check(not late, f"the stop answered before its transcription had a model: {late}")
    feed(pipe, s.args.model, proc, d)

    code = d.wait_exit(proc, 'closing window "app" during the transcription')
    check(code == 0, f"the program ended with {code}:\n" + d.output(proc))
    transcripts = os.listdir(s.folder("transcripts")) if os.path.isdir(s.folder("transcripts")) else []
    check(len(transcripts) == 1, f"transcripts after the quit: {transcripts}\n" + d.output(proc))
    with open(os.path.join(s.folder("transcripts"), transcripts[0]), encoding="utf-8") as f:
        text = f.read()
    check(text == "Hallo Welt.", f"the transcript holds {text!r}")
    check(not os.listdir(s.folder("recordings")), f"recordings left: {os.listdir(s.folder('recordings'))}")
    s.check_no_temporary_wav()
