"""System audio on a desktop without a loopback driver: the daemon's only output is a sound
card's sink ("Built-in Audio Analog Stereo"), as on a normal Linux desktop. The program's
system-audio device is then that sink's monitor: the hosted page chooses it at load instead of
showing the BlackHole hint, and a tone played into the sink during a dual recording is in the
recording. Headphones plugged in later are what the next recording captures, though the page
keeps its choice. The answer follows the default output as it changes, a device the user named
"Loopback" keeps its precedence, and without any output there is no system audio.

  system-audio   one program start; the sinks are set up before it with pactl
  no-microphone  one program start; the sound card's sink is the only output. Once the page has
                 chosen its monitor as system audio, the microphone is unplugged and the daemon
                 makes that monitor the default input, the only one left: microphone and system
                 audio are one device, and a tone played into the sink is in the recording once,
                 at its own level. A USB microphone plugged in makes it a dual recording again;
                 after its unplug the monitor is recorded once again.
"""
import os
import shutil
import subprocess
import time

from e2e_board import WAIT, check
from recording_faults import amplitude, read_mono_wav, read_wav_channels

MIC_HZ, TONE_HZ = 440, 1000
CARD = "Built-in Audio Analog Stereo"
HEADSET = "USB Headset"
RECORD_SECONDS = 4.0
HEARD = 0.1  # 1 kHz amplitude in the recording that counts as the tone being there
SILENT = 0.01  # ... and as it being absent
TONE = 0.5  # the amplitude of the tone played into a sink
SYSTEM_GAIN = 0.75  # what the mix-down gives the system audio beside the microphone
TOLERANCE = 0.03
USB_MIC = "USB Microphone"


class Sinks:
    """The test daemon's outputs, changed the way plugging devices in and out changes them."""

    def __init__(self, desktop):
        self.d = desktop

    def pactl(self, *args):
        return self.d.run("pactl", *args).decode().strip()

    def unload_all(self, keep=None):
        """Every null sink, but the one named `keep`."""
        for line in self.pactl("list", "short", "modules").splitlines():
            index, module, args = (line.split("\t") + ["", ""])[:3]
            if module == "module-null-sink" and not (keep and args.startswith(f"sink_name={keep} ")):
                self.pactl("unload-module", index)

    def add(self, name, description, default=True):
        self.pactl("load-module", "module-null-sink", f"sink_name={name}",
                   f"sink_properties='device.description=\"{description}\"'")
        if default:
            self.pactl("set-default-sink", name)

    def play(self, sink, hz):
        """A tone into the sink until the answer's stop() is called; answers once it plays."""
        tone = subprocess.Popen(
            f"sox -q -n -t raw -r 44100 -c 2 -e floating-point -b 32 - synth 60 sine {hz} vol 0.5 | "
            # A player's usual latency; pacat's own default of 2 s holds the sink's monitor back
            # by as much.
            f"pacat --playback -d {sink} --latency-msec=50 --format=float32le --rate=44100 --channels=2",
            shell=True, env=self.d.env, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def running():
            for line in self.pactl("list", "short", "sinks").splitlines():
                fields = line.split("\t")
                if fields[1] == sink:
                    return fields[-1] == "RUNNING"
            return False

        self.d.wait_until(running, f"the tone in sink {sink}")
        return tone

    def unload_sources(self):
        """The test daemon's microphones: every sine source."""
        for line in self.pactl("list", "short", "modules").splitlines():
            index, module = line.split("\t")[:2]
            if module == "module-sine-source":
                self.pactl("unload-module", index)

    def sources(self):
        return [line.split("\t")[1] for line in self.pactl("list", "short", "sources").splitlines()]


def stop_tone(tone):
    os.killpg(tone.pid, 15)
    tone.wait()


def record_levels(s, sinks, sink):
    """A dual recording with a tone played into `sink` (none: no tone); the amplitudes of the
    tone and of the microphone's sine in its first second."""
    tone = sinks.play(sink, TONE_HZ) if sink else None
    try:
        check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
        time.sleep(RECORD_SECONDS)
        result = s.invoke_ok("stop_recording")
    finally:
        if tone:
            stop_tone(tone)
    check(result["dual_stream"] is True, f"the recording was not dual: {result}")
    rate, samples = read_mono_wav(result["wav_path"])
    check(len(samples) >= rate, f"{result['wav_path']} holds {len(samples) / rate:.2f} s")
    # The first second: the system audio lies at the recording's start, and the monitor
    # delivers all but its last blocks by the stop, which a loaded machine makes long.
    window = samples[:rate]
    os.remove(result["wav_path"])
    return amplitude(window, rate, TONE_HZ), amplitude(window, rate, MIC_HZ)


def system_audio(s):
    d = s.desktop
    sinks = Sinks(d)
    sinks.unload_all()
    sinks.add("builtin", CARD)
    sinks.pactl("set-default-source", "mic")
    card_monitor = f"Monitor of {CARD}"

    proc, app, _ = s.open_hosted_page("program")

    # At load the page asks for the system-audio device and chooses what it was told, with no
    # BlackHole hint.
    def chosen():
        answer = s.ask({"script": "[window.__vorblant.systemAudioDevice(), !!document.getElementById('__vb-bh-hint')]"})
        check(answer["ok"], f"the page could not tell its system-audio device: {answer}")
        return answer["value"] if answer["value"][0] is not None else None

    device, hint = d.wait_until(chosen, "the page to choose a system-audio device", proc)
    check(device == card_monitor and not hint, f"the page chose {device!r}, hint shown: {hint}")
    check(s.invoke_ok("check_system_audio") == {"available": True, "device": card_monitor},
          "check_system_audio does not answer the sound card's monitor")
    check(card_monitor in s.invoke_ok("list_audio_inputs"), "the monitor is not among the input devices")

    # The kept recording stays to be measured: its transcript can't be written.
    shutil.rmtree(s.folder("transcripts"), ignore_errors=True)
    with open(s.folder("transcripts"), "w") as blocker:
        blocker.write("a file where the folder belongs")
    levels = {played: record_levels(s, sinks, "builtin" if played else None) for played in (True, False)}
    print(f"system-audio: {TONE_HZ} Hz / {MIC_HZ} Hz amplitude with the tone {levels[True][0]:.4f} / "
          f"{levels[True][1]:.4f}, without {levels[False][0]:.6f} / {levels[False][1]:.4f}")
    check(levels[True][0] > HEARD and levels[False][0] < SILENT,
          f"{TONE_HZ} Hz at {levels[True][0]:.4f} with the tone in the sink and {levels[False][0]:.6f} without")
    check(min(levels[True][1], levels[False][1]) > HEARD, f"the microphone is missing: {levels}")

    # Headphones plugged in after the page chose the sound card's monitor: the page keeps its
    # choice (it stores it for later starts too), and a recording captures what the headphones
    # play, the default output when it starts.
    sinks.add("headset", HEADSET)
    tone_level, _ = record_levels(s, sinks, "headset")
    print(f"system-audio: {TONE_HZ} Hz amplitude played into the headphones {tone_level:.4f}")
    device, _ = chosen()
    check(device == card_monitor, f"the page's choice changed to {device!r}")
    check(tone_level > HEARD, f"{TONE_HZ} Hz played into the headphones at {tone_level:.4f} in the recording")

    # Headphones plugged in become the default output; a device the user named "Loopback" wins
    # over any default output; without an output there is no system audio.
    steps = (
        (lambda: None, f"Monitor of {HEADSET}"),
        (lambda: sinks.pactl("set-default-sink", "builtin"), card_monitor),
        (lambda: sinks.add("user_loop", "Loopback", default=False), "Monitor of Loopback"),
        (sinks.unload_all, None),
    )
    for change, expected in steps:
        change()
        answer = s.invoke_ok("check_system_audio")
        check(answer == {"available": expected is not None, "device": expected},
              f"check_system_audio answered {answer}, not {expected!r}")
    s.close_app(proc, app)


def record_tone(s, sinks):
    """A recording with the tone played into the sound card's sink: the stop's answer, and of
    the kept WAV the tone's and the microphone's amplitudes in the first second, the highest
    level anywhere, its channel count and rate."""
    tone = sinks.play("builtin", TONE_HZ)
    try:
        check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
        time.sleep(RECORD_SECONDS)
        result = s.invoke_ok("stop_recording")
    finally:
        stop_tone(tone)
    rate, channels = read_wav_channels(result["wav_path"])
    check(len(channels[0]) >= rate, f"{result['wav_path']} holds {len(channels[0]) / rate:.2f} s")
    # The first second: where system audio beside the microphone lies, whatever a loaded machine
    # does to the stop.
    window = [ch[:rate] for ch in channels]
    levels = {
        "tone": max(amplitude(ch, rate, TONE_HZ) for ch in window),
        "mic": max(amplitude(ch, rate, MIC_HZ) for ch in window),
        "peak": max(abs(x) for ch in channels for x in ch),
        "channels": len(channels),
        "rate": rate,
    }
    os.remove(result["wav_path"])
    return result, levels


def check_once(result, levels, what):
    """The tone once, at its own level, from the one stream on the sound card's monitor."""
    check(levels["peak"] <= TONE + TOLERANCE,
          f"{what}: a tone of {TONE} in the sink peaks at {levels['peak']:.4f} in the recording")
    check(abs(levels["tone"] - TONE) <= TOLERANCE,
          f"{what}: a tone of {TONE} in the sink is at {levels['tone']:.4f} in the recording")
    check(result["dual_stream"] is False, f"{what}: dual_stream is {result['dual_stream']!r}: {result}")


def no_microphone(s):
    d = s.desktop
    sinks = Sinks(d)
    card_monitor = f"Monitor of {CARD}"
    line = (f"Mikrofon und System-Audio sind dasselbe Gerät, {card_monitor} (builtin.monitor): es wird nur einmal "
            "aufgenommen, ein zweiter Stream darauf nähme denselben Ton doppelt auf.")
    # The sound card's sink is the only output. The test daemon's microphone stays for the
    # first-run wizard, whose microphone step asks the web view for a capture device: WebKitGTK
    # offers no monitor as one.
    sinks.add("builtin", CARD)
    sinks.unload_all(keep="builtin")
    sinks.pactl("set-default-source", "mic")

    proc, app, _ = s.open_hosted_page("program")

    def chosen():
        answer = s.ask({"script": "window.__vorblant.systemAudioDevice()"})
        check(answer["ok"], f"the page could not tell its system-audio device: {answer}")
        return answer["value"]

    device = d.wait_until(chosen, "the page to choose a system-audio device", proc)
    check(device == card_monitor, f"the page chose {device!r}")

    # The microphone unplugged: the daemon itself makes the sound card's monitor the default
    # input, and it is the only input left.
    sinks.unload_sources()
    d.wait_until(lambda: sinks.sources() == ["builtin.monitor"] and sinks.pactl("get-default-source") == "builtin.monitor",
                 "the sound card's monitor as the only input and the default one")
    check(s.invoke_ok("list_audio_inputs") == [card_monitor], "the monitor is not the only input device")
    check(s.invoke_ok("check_system_audio") == {"available": True, "device": card_monitor},
          "check_system_audio does not answer the sound card's monitor")

    # The kept recording stays to be measured: its transcript can't be written.
    shutil.rmtree(s.folder("transcripts"), ignore_errors=True)
    with open(s.folder("transcripts"), "w") as blocker:
        blocker.write("a file where the folder belongs")

    result, once = record_tone(s, sinks)
    print(f"no-microphone: a {TONE} tone at {TONE_HZ} Hz played into the sink: amplitude {once['tone']:.4f}, "
          f"peak {once['peak']:.4f} in the recording ({once['channels']} channels, {once['rate']} Hz)")
    check_once(result, once, "without a microphone")
    check(d.output(proc).count(line) == 1, f"the log does not say why one stream was left out:\n{d.output(proc)}")

    # A USB microphone plugged in becomes the default input: a dual recording, the tone at the
    # system-audio gain beside the microphone's own sound.
    usb = sinks.pactl("load-module", "module-sine-source", "source_name=usbmic", f"frequency={MIC_HZ}", "rate=48000",
                      f"source_properties='device.description=\"{USB_MIC}\"'")
    sinks.pactl("set-default-source", "usbmic")
    check(USB_MIC in s.invoke_ok("list_audio_inputs"), "the USB microphone is not listed")
    result, dual = record_tone(s, sinks)
    print(f"no-microphone: with {USB_MIC}: {TONE_HZ} Hz at {dual['tone']:.4f}, {MIC_HZ} Hz at {dual['mic']:.4f}")
    check(result["dual_stream"] is True, f"with a USB microphone the recording was not dual: {result}")
    check(abs(dual["tone"] - TONE * SYSTEM_GAIN) <= TOLERANCE and dual["mic"] > HEARD,
          f"with a USB microphone: {TONE_HZ} Hz at {dual['tone']:.4f}, {MIC_HZ} Hz at {dual['mic']:.4f}")

    # Unplugged again: every later recording has the tone once, as the first did.
    sinks.pactl("unload-module", usb)
    d.wait_until(lambda: sinks.pactl("get-default-source") == "builtin.monitor",
                 "the daemon to fall back to the sound card's monitor")
    result, again = record_tone(s, sinks)
    print(f"no-microphone: after the USB microphone's unplug: amplitude {again['tone']:.4f}, peak {again['peak']:.4f}")
    check_once(result, again, "after the USB microphone's unplug")
    check(d.output(proc).count(line) == 2, "the log does not say why one stream was left out after the unplug")
    s.close_app(proc, app)


SCENARIOS = {"system-audio": system_audio, "no-microphone": no_microphone}
