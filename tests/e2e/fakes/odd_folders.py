"""odd-folders: a recording's road through the real program and PulseAudio when HOME is a
folder path of over 1,000 bytes whose name is not UTF-8 (Latin-1 "Jürgen") and TMPDIR names a
folder that doesn't exist. The start makes its file in the recordings folder and says so in
the log, the model under that home loads, the text is kept as a transcript, and no audio
stays behind."""
import os
import shutil
import time

from e2e_board import check

RECORD_SECONDS = 2


def odd_folders(s):
    d = s.desktop
    # A path is bytes: "\udcfc" stands for the single byte 0xFC, the Latin-1 "ü".
    home = os.path.join(d.root, "J\udcfcrgen")
    for part in "abcde":
        home = os.path.join(home, part * 200)
    check(len(os.fsencode(home)) > 1000, f"home folder of only {len(os.fsencode(home))} bytes")
    os.makedirs(os.path.join(home, ".vorblant"))
    shutil.move(os.path.join(d.home, ".vorblant", "models"), os.path.join(home, ".vorblant", "models"))
    d.home = d.env["HOME"] = home
    d.env["TMPDIR"] = os.path.join(d.root, "no-such-folder")

    proc, app, _ = s.open_hosted_page("odd-folders")
    check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
    time.sleep(RECORD_SECONDS)
    result = s.invoke_ok("stop_recording")
    check(result["text"] == "Hallo Welt." and result["hallucination"] is False, f"stop_recording answered {result}")
    s.check_transcript(result["wav_path"], result["text"])
    check(not os.listdir(s.folder("recordings")), f"recordings left: {os.listdir(s.folder('recordings'))}")
    check("Temporärer Ordner nicht nutzbar (No such file or directory); die Aufnahme entsteht in " in output(proc),
          "no log line for the start in the recordings folder:\n" + output(proc))
    d.close_window(app)
    code = d.wait_exit(proc, 'closing window "app"')
    check(code == 0, f"the program ended with {code} after window \"app\" was closed:\n" + output(proc))


def output(proc):
    """What the program wrote; its log names paths as the bytes they are."""
    with open(proc.log.name, encoding="utf-8", errors="backslashreplace") as f:
        return f.read()
