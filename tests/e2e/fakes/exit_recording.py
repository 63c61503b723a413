"""exit-recording: the program ends while a dual recording runs, and the recording is kept.

  unplugged while paused  the microphone vanishes during a pause: the resume goes on with the
                          system audio, which runs to the end of the recording
  window closed           window "app" closed 3 s into a recording: exit code 0, and a WAV of
                          at least 2.5 s in the recordings folder, named in the log
  SIGTERM, SIGINT, SIGHUP the same, each in a program started anew (the stored session opens
                          window "app" without a sign-in)
  X server gone           the display ends 3 s into a recording (a session that ended before its
                          signal came): the process ends as GDK ends it, with exit code 1, and the
                          recording is kept as above
"""
import os
import signal
import time

from e2e_board import check
from recording_faults import check_system_audio_to_the_end, plugged_microphone, read_mono_wav

SECONDS_BEFORE_EXIT = 3.0
KEPT_AT_LEAST = 2.5
ENDINGS = (("SIGTERM", signal.SIGTERM), ("SIGINT", signal.SIGINT), ("SIGHUP", signal.SIGHUP))


def recordings(s):
    folder = s.folder("recordings")
    return {os.path.join(folder, n) for n in os.listdir(folder)} if os.path.isdir(folder) else set()


def unplugged_while_paused(s, proc):
    with plugged_microphone(s) as unplug:
        check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
        time.sleep(1.0)
        s.invoke_ok("pause_recording")
        unplug()
        s.desktop.wait_until(lambda: "Mikrofon-Fehler: " in s.desktop.output(proc), "the program to hear that the "
                             "microphone's stream has ended", proc)
        answer = s.invoke("resume_recording")
        check(answer["ok"], f"unplugged while paused: the resume answered {answer}")
        state = s.invoke_ok("get_recording_state")
        check(state == {"paused": False, "recording": True}, f"unplugged while paused: after the resume {state}")
        time.sleep(9.0)
        answer = s.invoke("stop_recording")
    check(answer["ok"] and answer["value"]["dual_stream"] is True, f"unplugged while paused: the stop {answer}")
    log = s.desktop.output(proc)
    check("Mikrofon nicht mehr verfügbar" in log, "unplugged while paused: the microphone's end is not in the "
          "log:\n" + log)
    # The microphone delivered 1 s and what the sine source rendered ahead (up to 2 s in all);
    # the loopback ran 1 s before the pause and 9 s after it, of which the test daemon's null
    # sink delivers the blocks it completed by the stop: they start afresh after the pause.
    check_system_audio_to_the_end(answer["value"]["wav_path"], 3.5, "unplugged while paused")


def end_while_recording(s, proc, end, what, exit_code=0):
    """Starts a dual recording on the default microphone, ends the program with end() after a
    while, and checks that it ended with exit_code and that the recording was kept."""
    before = recordings(s)
    s.invoke_ok("set_audio_input", {"deviceName": None})
    s.invoke_ok("set_system_audio_device", {"deviceName": "Monitor of Loopback"})
    check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
    time.sleep(SECONDS_BEFORE_EXIT)
    end()
    code = s.desktop.wait_exit(proc, what)
    log = s.desktop.output(proc)
    check(code == exit_code, f"{what}: the program ended with {code}:\n" + log)
    check("Dual-Stream aktiv" in log, f"{what}: the recording was not dual:\n" + log)
    kept = sorted(recordings(s) - before)
    check(len(kept) == 1, f"{what}: new in the recordings folder: {kept}\n" + log)
    check(f"Laufende Aufnahme beim Beenden gespeichert: {kept[0]}\n" in log,
          f"{what}: no log line names {kept[0]}:\n" + log)
    rate, samples = read_mono_wav(kept[0])
    seconds = len(samples) / rate
    print(f"{what}: the recording holds {seconds:.2f} s")
    check(seconds >= KEPT_AT_LEAST, f"{what}: the recording holds {seconds:.2f} s")
    s.check_no_temporary_wav()


def exit_recording(s):
    d = s.desktop
    proc, app, _ = s.open_hosted_page("program")
    unplugged_while_paused(s, proc)
    end_while_recording(s, proc, lambda: d.close_window(app), 'window "app" closed')

    # Each in a program started anew; the display's end last, since nothing shows after it.
    endings = [(name, lambda proc, signum=signum: proc.send_signal(signum), 0) for name, signum in ENDINGS]
    endings.append(("X server gone", lambda proc: d.xvfb.terminate(), 1))
    for name, end, exit_code in endings:
        mark = s.board.mark()
        proc = d.start([s.args.program], name)
        s.app_window(proc)
        s.wait_ready(s.args.app_host, mark)
        end_while_recording(s, proc, lambda: end(proc), name, exit_code)


SCENARIOS = {"exit-recording": exit_recording}
