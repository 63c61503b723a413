"""Faults a recording must survive, with the real program, a real PulseAudio daemon and real
file systems: HOME and the temporary folder each on a small tmpfs of their own (mounted inside
the test's private mount namespace) that the cases fill up, and a microphone whose PulseAudio
module is unloaded mid-recording.

  no-recording-lost   one program start; its cases, in order:
      home full       the text is answered, and the temporary WAV, the only copy, stays where
                      the answer and the log say; no empty file in the home folder
      temp full       the recording goes straight to the recordings folder
      both full       the stop says the recording was not saved; nothing half-written stays
      temp part-full  the temporary folder fills part-way through the WAV and the home folder is
                      full: the answer names the part that stays, a valid WAV of what reached it
      unplugged       the microphone vanishes 1 s into an 8 s dual recording: the system audio
                      after that is kept, the microphone silent there
"""
import cmath
import contextlib
import errno
import math
import os
import shutil
import subprocess
import time
import wave

from e2e_board import check

TINY_DISK = "4m"  # each tmpfs; the filler takes whatever room is left
MIC_HZ, LOOP_HZ = 440, 1000


def mount_tmpfs(folder):
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={TINY_DISK},mode=0700", "tmpfs", folder], check=True)


def fill(folder):
    """Takes every free byte of the file system of folder."""
    fd = os.open(os.path.join(folder, ".filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for size in (1 << 20, 1 << 12, 1):
            chunk = b"\0" * size
            while True:
                try:
                    os.write(fd, chunk)
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
    finally:
        os.close(fd)


def unfill(folder):
    os.remove(os.path.join(folder, ".filler"))


def files_below(folder):
    return sorted(os.path.join(p, n) for p, _, names in os.walk(folder) for n in names if n != ".filler")


def amplitude(samples, rate, hz):
    """Amplitude of the component at hz (a single-bin DFT)."""
    w = -2j * math.pi * hz / rate
    return 2 * abs(sum(x * cmath.exp(w * i) for i, x in enumerate(samples))) / max(len(samples), 1)


def read_wav_channels(path):
    """The rate and each channel's samples of a 16-bit WAV file, as floats."""
    with wave.open(path, "rb") as w:
        check(w.getsampwidth() == 2, f"{path}: not 16-bit")
        rate, channels, data = w.getframerate(), w.getnchannels(), w.readframes(w.getnframes())
    samples = [int.from_bytes(data[i:i + 2], "little", signed=True) / 32767 for i in range(0, len(data), 2)]
    return rate, [samples[c::channels] for c in range(channels)]


def read_mono_wav(path):
    rate, channels = read_wav_channels(path)
    check(len(channels) == 1, f"{path}: not mono")
    return rate, channels[0]


class Faults:
    def __init__(self, s, proc):
        self.s, self.d, self.proc = s, s.desktop, proc
        self.home, self.tmp = self.d.home, self.d.env["TMPDIR"]

    def record(self, seconds, during=None):
        """A recording of seconds; during(), if given, runs after its first second. Answers the
        stop's answer as the page got it."""
        check(self.s.invoke_ok("start_recording") is None, "start_recording answered a value")
        time.sleep(1.0)
        if during:
            during()
        time.sleep(seconds - 1.0)
        return self.s.invoke("stop_recording")

    def stop_answer(self, answer, what):
        check(answer["ok"], f"{what}: stop_recording failed: {answer}")
        value = answer["value"]
        check(value["text"] == "Hallo Welt." and value["hallucination"] is False, f"{what}: answered {value}")
        return value["wav_path"]

    def home_full(self):
        mark = len(self.d.output(self.proc))
        answer = self.record(1.5, during=lambda: fill(self.home))
        unfill(self.home)
        wav = self.stop_answer(answer, "home full")
        check(os.path.dirname(wav) == self.tmp and os.path.exists(wav), f"home full: wav_path {wav}, which "
              + ("exists" if os.path.exists(wav) else "does not exist"))
        rate, samples = read_mono_wav(wav)
        check(len(samples) >= 1.5 * rate, f"home full: {wav} holds {len(samples) / rate:.2f} s of 1.5")
        vorblant = os.path.join(self.home, ".vorblant")
        left = [f for f in files_below(vorblant) if not f.startswith(os.path.join(vorblant, "models"))]
        check(not left, f"home full: left in the home folder: {left}")
        log = self.d.output(self.proc)[mark:]
        for line in (f"sie bleibt erhalten: {wav}\n", f"die Aufnahme bleibt erhalten: {wav}\n"):
            check(line in log, f"home full: no log line ending {line!r}:\n{log}")
        os.remove(wav)

    def temp_full(self):
        answer = self.record(1.5, during=lambda: fill(self.tmp))
        unfill(self.tmp)
        wav = self.stop_answer(answer, "temporary folder full")
        check(os.path.dirname(wav) == self.s.folder("recordings"), f"temporary folder full: wav_path {wav}")
        self.s.check_transcript(wav, "Hallo Welt.")
        check(files_below(self.tmp) == [], f"temporary folder full: left there: {files_below(self.tmp)}")

    def both_full(self):
        answer = self.record(1.5, during=lambda: (fill(self.home), fill(self.tmp)))
        unfill(self.home)
        unfill(self.tmp)
        check(not answer["ok"] and answer["error"] == "Aufnahme nicht gespeichert: No space left on device",
              f"both full: {answer}")
        check(self.s.invoke_ok("get_recording_state") == {"paused": False, "recording": False}, "both full: still recording")
        wavs = [f for f in files_below(self.tmp) + files_below(self.s.folder("recordings")) if f.endswith(".wav")]
        check(not wavs, f"both full: left behind: {wavs}")

    def temp_part_full(self):
        def fill_up():
            fill(self.home)
            fill(self.tmp)
            filler = os.path.join(self.tmp, ".filler")
            os.truncate(filler, os.path.getsize(filler) - 96 * 1024)  # room for the first blocks

        answer = self.record(1.5, during=fill_up)
        unfill(self.home)
        unfill(self.tmp)
        check(not answer["ok"], f"temp part-full: {answer}")
        prefix = "Aufnahme nur teilweise gespeichert (No space left on device): "
        check(answer["error"].startswith(prefix), f"temp part-full: {answer}")
        wav = answer["error"][len(prefix):]
        check(files_below(self.tmp) == [wav], f"temp part-full: answered {wav}, in the folder {files_below(self.tmp)}")
        rate, samples = read_mono_wav(wav)
        check(0 < len(samples) < 1.5 * rate and os.path.getsize(wav) == 44 + 2 * len(samples),
              f"temp part-full: {wav} holds {len(samples)} samples in {os.path.getsize(wav)} bytes")
        check(self.s.invoke_ok("get_recording_state") == {"paused": False, "recording": False},
              "temp part-full: still recording")
        os.remove(wav)

    def unplugged(self):
        with plugged_microphone(self.s) as unplug:
            answer = self.record(8.0, during=unplug)
        wav = self.stop_answer(answer, "unplugged")
        check(answer["value"]["dual_stream"] is True, f"unplugged: {answer}")
        log = self.d.output(self.proc)
        check("Mikrofon-Fehler: The requested device is no longer available. For example, it has been unplugged."
              in log, "unplugged: the microphone's end is not in the log:\n" + log)
        # The microphone delivered 1 s and what the sine source rendered ahead (up to 2 s); the
        # loopback ran the whole 8 s, of which the test daemon's null sink delivers all but its
        # last block (up to 2 s) by the stop.
        check_system_audio_to_the_end(wav, 4.5, "unplugged")


@contextlib.contextmanager
def plugged_microphone(s):
    """A microphone "Steckmikrofon" (a sine source of MIC_HZ) and the loopback with a tone of
    LOOP_HZ playing, chosen as the recording's devices; what it yields unplugs the microphone.
    The transcript can't be written meanwhile, so a stop's kept recording stays to be looked at."""
    d = s.desktop

    def pactl(*args):
        return d.run("pactl", *args).decode().strip()

    def loop_running():
        sinks = pactl("list", "short", "sinks")
        return "\tloop\t" in sinks and sinks.split("\tloop\t")[1].split("\n")[0].endswith("RUNNING")

    module = pactl("load-module", "module-sine-source", "source_name=plug", f"frequency={MIC_HZ}",
                   "rate=48000", "source_properties=device.description=Steckmikrofon")
    tone = subprocess.Popen(
        f"sox -q -n -t raw -r 44100 -c 2 -e floating-point -b 32 - synth 60 sine {LOOP_HZ} vol 0.5 | "
        "pacat --playback -d loop --format=float32le --rate=44100 --channels=2",
        shell=True, env=d.env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        d.wait_until(loop_running, "the loopback tone")
        s.invoke_ok("set_audio_input", {"deviceName": "Steckmikrofon"})
        s.invoke_ok("set_system_audio_device", {"deviceName": "Monitor of Loopback"})
        shutil.rmtree(s.folder("transcripts"), ignore_errors=True)
        with open(s.folder("transcripts"), "w") as blocker:
            blocker.write("a file where the folder belongs")
        yield lambda: pactl("unload-module", module)
    finally:
        os.killpg(tone.pid, 15)
        tone.wait()


def check_system_audio_to_the_end(wav, least_seconds, what):
    """The recording at wav holds at least least_seconds, and its last half second the loopback's
    tone without the microphone's."""
    rate, samples = read_mono_wav(wav)
    seconds = len(samples) / rate
    print(f"{what}: the recording holds {seconds:.2f} s")
    check(seconds > least_seconds, f"{what}: the recording holds {seconds:.2f} s, not more than {least_seconds}")
    tail = samples[-rate // 2:]
    loop, mic = amplitude(tail, rate, LOOP_HZ), amplitude(tail, rate, MIC_HZ)
    check(abs(loop - 0.375) < 0.05 and mic < 0.02, f"{what}: the last half second has {LOOP_HZ} Hz at "
          f"{loop:.3f} and {MIC_HZ} Hz at {mic:.3f}")


def no_recording_lost(s):
    d = s.desktop
    # HOME and the temporary folder on a tmpfs each; the model stays outside, linked.
    model = os.path.join(d.root, "ggml-medium.bin")
    os.rename(os.path.join(s.folder("models"), "ggml-medium.bin"), model)
    mounted = []
    try:
        for folder in (d.home, d.env["TMPDIR"]):
            mount_tmpfs(folder)
            mounted.append(folder)
        os.makedirs(s.folder("models"))
        os.symlink(model, os.path.join(s.folder("models"), "ggml-medium.bin"))

        proc, app, _ = s.open_hosted_page("program")
        faults = Faults(s, proc)
        for case in (faults.home_full, faults.temp_full, faults.both_full, faults.temp_part_full, faults.unplugged):
            case()
        s.close_app(proc, app)
    finally:
        for folder in mounted:
            subprocess.run(["umount", "-l", folder])


SCENARIOS = {"no-recording-lost": no_recording_lost}
