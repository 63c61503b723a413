#!/usr/bin/env python3
"""The real program end to end against local fakes of the hosted application and its
authentication service (services.py), on a private desktop (desktop.py).

  road      a page of the hosted application, opened through navigate_to_app after a sign-in,
            records and transcribes through the page API; a page of another host may not
  frontend  first start: wizard, login card, sign-in, hand-off; next start: the stored session
            is restored without the card; in window "app" the overlay and the transcript field
  quit-transcribing  window "app" closed during a transcription (quit_transcribing.py)
  no-recording-lost  full folders and an unplugged microphone (recording_faults.py)
  hostile, clipboard, back-forward: see hostile.py
  system-audio  the default output's monitor as the system-audio device (system_audio.py)
  no-microphone  that monitor as the only input: recorded once (system_audio.py)
  flood     a hosted page floods the page API's events; the program's memory stays bounded (flood.py)
  activation: see activation.py
  odd-folders  a deep home folder not named in UTF-8, a missing TMPDIR (odd_folders.py)
  exit-recording  the program ended during a recording (exit_recording.py)
  calls-under-way  a hosted page's unanswered calls are bounded (calls_under_way.py)

Runs inside tests/support/netns-run.sh, which maps the fakes' host names to 127.0.0.1 and
trusts the test CA. Usage: e2e.py SCENARIO --program ... (see main()).
"""
import argparse
import json
import os
import re
import signal
import sys
import time
import traceback
from urllib.parse import quote

sys.dont_write_bytecode = True  # nothing of the harness lands in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from desktop import WIZARD_BLUE, Desktop, Inotify  # noqa: E402
from e2e_board import WAIT, Board, Fail, check  # noqa: E402
from recording_faults import SCENARIOS as FAULT_SCENARIOS  # noqa: E402
from services import USER_EMAIL, USER_PASSWORD, Tokens, serve_fakes  # noqa: E402
from quit_transcribing import quit_transcribing  # noqa: E402
from hostile import SCENARIOS as HOSTILE_SCENARIOS  # noqa: E402
from system_audio import SCENARIOS as SYSTEM_AUDIO_SCENARIOS  # noqa: E402
from flood import SCENARIOS as FLOOD_SCENARIOS  # noqa: E402
from activation import SCENARIOS as ACTIVATION_SCENARIOS  # noqa: E402
from odd_folders import odd_folders  # noqa: E402
from exit_recording import SCENARIOS as EXIT_SCENARIOS  # noqa: E402
from calls_under_way import SCENARIOS as CALLS_SCENARIOS  # noqa: E402

BUDGET = 300  # seconds a whole scenario may take, so it always ends itself and cleans up
TRANSCRIPT = "Hallo Welt."  # what the test model says to any audio of 100 ms or more
RECORD_SECONDS = 1.5  # how long the test tone is recorded
URI_COMPONENT_SAFE = "-_.!~*'()"  # what encodeURIComponent leaves as it is
LOGIN_BLUE = (0x25, 0x63, 0xeb)  # the login card's button
LOGIN_ROW = 52  # pixels from one row of the login form to the next
SIGN_IN_TRIES = 3


def is_wizard(screen):
    r, g, b = screen.pixel(4, 4)
    # The wizard's backdrop is nearly opaque dark blue; a window not painted yet is black.
    return r + g + b < 120 and b > r


def is_login_card(screen):
    # The white card on the page's light grey-blue.
    return screen.pixel(4, 4) == (0xf1, 0xf5, 0xf9) and screen.count((255, 255, 255)) > 60000


def files_holding(folder, text):
    """The files below folder that hold text, as UTF-8 or UTF-16 (web storage keeps the latter)."""
    forms = (text.encode(), text.encode("utf-16-le"))
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                data = f.read()
            if any(form in data for form in forms):
                yield path


class Scenario:
    def __init__(self, desktop, board, tokens, args):
        self.desktop, self.board, self.tokens, self.args = desktop, board, tokens, args
        self.steps = 0

    # ------------------------------------------------ the start page
    def start_program(self, name):
        proc = self.desktop.start([self.args.program], name)
        windows = self.desktop.wait_until(lambda: self.desktop.windows(visible_only=True), 'window "main"', proc)
        return proc, windows[0]

    def finish_wizard(self, proc, main, shot=None):
        d = self.desktop
        d.wait_until(lambda: is_wizard(d.capture(main)), "the wizard", proc)
        if shot:
            d.screenshot(shot)

        def with_button():
            screen = self.settled(main)
            return screen if screen is not None and is_wizard(screen) and screen.block_of(WIZARD_BLUE) else None

        for label in ("Los geht's", "Berechtigung anfragen", "Weiter", "Weiter", "Speichern & weiter", "Loslegen"):
            button = d.wait_until(with_button, f'the wizard with its button "{label}"', proc).block_of(WIZARD_BLUE)
            d.click(main, *button)
            try:
                d.wait_until(lambda: self.moved_on(main, button), f'a reaction to "{label}"', proc)
            except Fail as e:
                if label != "Berechtigung anfragen":
                    raise
                # Whether the engine asked the audio server for the microphone at all.
                streams = d.run("pactl", "list", "short", "source-outputs").decode().strip() or "(none)"
                raise Fail(f"{e}\n(microphone access refused or never asked for? the audio server's recording"
                           f" streams: {streams})")

    def moved_on(self, main, button):
        """Every step, and the microphone step once access is granted, puts its primary button
        elsewhere; after the last step the wizard is gone."""
        screen = self.settled(main)
        return screen is not None and (not is_wizard(screen) or screen.block_of(WIZARD_BLUE) not in (None, button))

    def settled(self, window):
        """The window's picture once two captures in a row agree (no hover fading, no half
        drawn step), else None."""
        first = self.desktop.capture(window)
        time.sleep(0.2)
        second = self.desktop.capture(window)
        return second if first.pixels == second.pixels else None

    def sign_in(self, proc, main):
        """Types the user's e-mail and password into the login card; answers the session that
        the authentication fake issued and the hand-off request that followed."""
        d = self.desktop
        mark = self.board.mark()
        # The e-mail field lies two rows of the form above the blue "Einloggen" button.
        def with_button():
            screen = self.settled(main)
            return screen is not None and is_login_card(screen) and screen.block_of(LOGIN_BLUE, min_height=20)

        button = d.wait_until(with_button, 'the "Einloggen" button on the login card', proc)
        d.focus(main)

        def sign_ins():
            return self.board.find(lambda e: e.get("kind") == "auth" and e.get("grant") == "password", mark)

        def as_typed():
            return [e for e in sign_ins() if (e.get("email"), e.get("password")) == (USER_EMAIL, USER_PASSWORD)]

        # Keys reach the page in the order they were sent, but a click may overtake keys still
        # on their way: so a try clicks only at its start and then sends only keys. On a busy
        # desktop the e-mail field has been seen to get only part of its keys, so the address is
        # read back; its copy comes after the password's keys, so they have all arrived too. A
        # password field gives nothing to copy: the sign-in the service sees shows what reached
        # it, and a field left empty keeps the form from being sent at all.
        held = []
        for tries in range(1, SIGN_IN_TRIES + 1):
            try_mark = self.board.mark()
            try:
                d.click(main, button[0], button[1] - 2 * LOGIN_ROW)
                d.keys("ctrl+a")
                d.type(USER_EMAIL)
                d.keys("Tab", "ctrl+a")
                d.type(USER_PASSWORD)
                d.keys("shift+Tab")
                held.append(d.field_text())
            except Fail:
                if as_typed():  # the try before was only slow, and its sign-in has taken the window away
                    break
                raise
            if held[-1] != USER_EMAIL:
                continue
            d.keys("Return")
            # Another try is safe: while a sign-in is under way, the form's button is disabled and
            # Return sends nothing.
            try:
                self.board.wait_for(lambda e: e.get("kind") == "auth" and e.get("grant") == "password",
                                    "the password sign-in", WAIT / 2, try_mark)
            except Fail:
                pass
            if as_typed():
                break
        if not as_typed():
            raise Fail(f"no sign-in with the typed address and password after {tries} tries; the e-mail field"
                       f" held {held}, the sign-ins sent {[(e.get('email'), e.get('password')) for e in sign_ins()]}"
                       f"\n(keyboard focus on window {d.run('xdotool', 'getwindowfocus').decode().strip()},"
                       f" window \"main\" is {main})")
        grant = as_typed()[0]
        if tries > 1 or len(sign_ins()) > 1:
            print(f"the sign-in took {tries} tries; the e-mail field held {held}, the service saw "
                  f"{[(e.get('email'), e.get('password'), e['status']) for e in sign_ins()]}", flush=True)
        check(grant["status"] == 200, f"the sign-in was refused: {grant}")
        check(grant["origin"] == "vbapp://localhost", f"the sign-in came from {grant['origin']}")
        handoff = self.wait_handoff(mark)
        return grant["answer"], handoff

    def wait_handoff(self, mark):
        return self.board.wait_for(lambda e: e.get("kind") == "page" and e.get("path") == "/auth/desktop",
                                   "the hand-off to the hosted application", WAIT, mark)

    def check_handoff(self, handoff, session):
        check(handoff["host"] == self.args.app_host, f"the hand-off went to {handoff['host']}")
        expected = {"access_token": session["access_token"], "refresh_token": session["refresh_token"]}
        check(handoff["query"] == expected, f"hand-off query {handoff['query']}, not {expected}")
        # Both tokens, in this order, each percent-encoded as a URI component.
        encoded = "&".join(f"{k}={quote(v, safe=URI_COMPONENT_SAFE)}" for k, v in expected.items())
        check(handoff["raw_query"] == encoded, f"hand-off query text {handoff['raw_query']!r}, not {encoded!r}")

    def app_window(self, proc):
        """Window "app" once it is the only visible window, beside the older window "main",
        which is hidden."""
        d = self.desktop
        seen = {}

        def app_alone():
            seen["visible"] = d.windows(visible_only=True)
            seen["hidden"] = [w for w in d.windows(visible_only=False) if w not in seen["visible"]]
            if len(seen["visible"]) != 1 or not seen["hidden"]:
                return None
            return seen["visible"][0] if int(seen["visible"][0]) > max(map(int, seen["hidden"])) else None

        try:
            return d.wait_until(app_alone, 'window "app" alone on the screen', proc)
        except Fail as e:
            raise Fail(f"{e}\n(windows: {seen})")

    def open_hosted_page(self, name):
        """A first start through the wizard and a sign-in to window "app", on the bridged page
        of the hand-off; answers the program, window "app" and the page's "ready" report."""
        d = self.desktop
        proc, main = self.start_program(name)
        self.finish_wizard(proc, main)
        d.wait_until(lambda: is_login_card(d.capture(main)), "the login card", proc)
        mark = self.board.mark()
        self.sign_in(proc, main)
        app = self.app_window(proc)
        ready = self.wait_ready(self.args.app_host, mark)
        check(ready["bridge"] == "object" and ready["overlays"] == 1, f"the hosted page is not bridged: {ready}")
        return proc, app, ready

    def wait_ready(self, host, mark):
        return self.board.wait_for(lambda e: e.get("kind") == "ready" and e.get("host") == host,
                                   f"a page on {host} to be ready", WAIT, mark)

    def close_app(self, proc, app):
        """Closing window "app" ends the program: window "main" stays hidden for good."""
        self.desktop.close_window(app)
        code = self.desktop.wait_exit(proc, 'closing window "app"')
        check(code == 0, f"the program ended with {code} after window \"app\" was closed:\n"
              + self.desktop.output(proc))

    # ------------------------------------------------ pages of the fake
    def ask(self, instruction):
        """Has the page do one thing; answers its report (ok, and value or error)."""
        self.steps += 1
        step = self.steps
        mark = self.board.mark()
        self.board.instruct(dict(instruction, id=step))
        return self.board.wait_for(lambda e: e.get("kind") == "answer" and e.get("id") == step,
                                   f"the page's answer to {instruction}", WAIT, mark)

    def invoke(self, command, args=None):
        return self.ask({"invoke": command, "args": args or {}})

    def invoke_ok(self, command, args=None):
        answer = self.invoke(command, args)
        check(answer["ok"], f"{command} failed: {answer}")
        return answer["value"]

    def navigate(self, url):
        self.board.instruct({"navigate": url})

    # ------------------------------------------------ files under the private HOME
    def folder(self, name):
        return os.path.join(self.desktop.home, ".vorblant", name)

    def check_transcript(self, wav_path, text):
        """The transcript beside the kept recording's name, with the text that was answered."""
        stem = os.path.splitext(os.path.basename(wav_path))[0]
        names = [n for n in os.listdir(self.folder("transcripts")) if n.endswith(f"_{stem}.txt")]
        check(len(names) == 1, f"transcripts: {os.listdir(self.folder('transcripts'))}, none for {stem}")
        check(re.fullmatch(r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d_" + re.escape(stem) + r"\.txt", names[0]),
              f"transcript name {names[0]}")
        path = os.path.join(self.folder("transcripts"), names[0])
        with open(path, encoding="utf-8") as f:
            check(f.read() == text, f"{path} does not hold {text!r}")
        return path

    def check_no_temporary_wav(self):
        left = [n for n in os.listdir(self.desktop.env["TMPDIR"]) if n.endswith(".wav")]
        check(not left, f"temporary WAV files left: {left}")


# ---------------------------------------------------------------- the scenarios

def road(s):
    """A recording's road through the page API of a hosted-application page in window "app"."""
    d, args = s.desktop, s.args
    proc, app, _ = s.open_hosted_page("program")

    os.makedirs(s.folder("recordings"), exist_ok=True)
    watch = Inotify(s.folder("recordings"))
    check(s.invoke_ok("start_recording") is None, "start_recording answered a value")
    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": True}, "not recording after start")
    time.sleep(RECORD_SECONDS)
    events_from = s.board.mark()
    result = s.invoke_ok("stop_recording")
    d.screenshot("e2e-road-app.png")

    check(isinstance(result, dict) and set(result) == {"text", "wav_path", "hallucination", "dual_stream"},
          f"stop_recording answered {result}")
    check(result["text"] == TRANSCRIPT and result["hallucination"] is False, f"transcription result {result}")
    check(isinstance(result["dual_stream"], bool), f"dual_stream is {result['dual_stream']!r}")
    wav = result["wav_path"]
    check(os.path.dirname(wav) == s.folder("recordings")
          and re.fullmatch(r"\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.wav", os.path.basename(wav)), f"wav_path {wav}")
    transcript = s.check_transcript(wav, result["text"])
    # The page reports each event as it hears it, and its report of the answer may come first.
    s.board.wait_for(lambda e: e.get("kind") == "event" and e["event"] == "transcript-saved", "transcript-saved",
                     WAIT, events_from)
    events = [(e["event"], e["payload"]) for e in s.board.find(lambda e: e.get("kind") == "event", events_from)]
    check(events == [("transcribe-status", "Transkribiere…"), ("transcript-saved", transcript)], f"events {events}")
    # The recording was kept under HOME until its text was accepted, and then removed.
    name = os.path.basename(wav)
    check(watch.read() == [("written", name), ("removed", name)], f"recordings folder: {watch.read()}")
    check(not os.path.exists(wav), f"{wav} stayed although its text was accepted")
    s.check_no_temporary_wav()

    # The web view grants the microphone to the start page only.
    media = s.ask({"media": True})
    check(not media["ok"] and media["error"].startswith("NotAllowedError"), f"microphone on the hosted page: {media}")

    # The same calls from a page of another host in the same window are refused.
    mark = s.board.mark()
    s.navigate(f"https://{args.elsewhere}/elsewhere")
    ready = s.wait_ready(args.elsewhere, mark)
    check(ready["bridge"] == "undefined", f"the page of another host got the bridge: {ready}")
    media = s.ask({"media": True})
    check(not media["ok"] and media["error"].startswith("NotAllowedError"), f"microphone on another host: {media}")
    for command in ("start_recording", "stop_recording", "get_recording_state"):
        answer = s.invoke(command)
        refusal = f'Command {command} is not allowed for this page (window "app", origin https://{args.elsewhere})'
        check(not answer["ok"] and answer["error"] == refusal, f"{command} from another host: {answer}")
    mark = s.board.mark()
    s.navigate(f"https://{args.app_host}/tasks")
    s.wait_ready(args.app_host, mark)
    check(s.invoke_ok("get_recording_state") == {"paused": False, "recording": False},
          "a recording runs after the refused calls")
    check(watch.read() == [("written", name), ("removed", name)], f"recordings folder: {watch.read()}")
    watch.close()

    s.close_app(proc, app)
    log = d.output(proc)
    check(f"Navigating to: https://{args.app_host}/auth/desktop\n" in log, "no navigation line in the log:\n" + log)


def frontend(s):
    """The start page from the first start to the transcript in the hosted application's field."""
    d, args = s.desktop, s.args
    proc, main = s.start_program("first-start")
    s.finish_wizard(proc, main, shot="e2e-wizard.png")
    d.wait_until(lambda: is_login_card(d.capture(main)), "the login card", proc)
    d.screenshot("e2e-login-card.png")
    session, handoff = s.sign_in(proc, main)
    s.check_handoff(handoff, session)
    app = s.app_window(proc)
    s.close_app(proc, app)
    # The session lives in the keyring only: neither the log nor the start page's web storage
    # holds a token.
    log = d.output(proc)
    storage = os.path.join(d.env["XDG_DATA_HOME"], "com.morvek.vorblant-desktop", "webview_data")
    check(os.path.isdir(storage), f"no web storage of window \"main\" in {storage}")
    for token in (session["access_token"], session["refresh_token"]):
        check(token not in log, "a token reached the log:\n" + log)
        held = list(files_holding(storage, token))
        check(not held, f"{held} hold a token of the session")

    # The next start: the stored session, whose access token has run out meanwhile, is renewed
    # and handed off; the login card never shows.
    d.wait_until(lambda: time.time() > session["expires_at"] + 1, "the first access token to run out",
                 timeout=s.tokens.lifetime + 5)
    mark = s.board.mark()
    proc = d.start([args.program], "next-start")
    deadline = time.monotonic() + WAIT
    while not s.board.find(lambda e: e.get("kind") == "page" and e.get("path") == "/auth/desktop", mark):
        check(time.monotonic() < deadline, "no hand-off on the next start:\n" + s.board.dump(mark) + d.output(proc))
        check(proc.poll() is None, "the program ended:\n" + d.output(proc))
        for window in d.windows(visible_only=True):
            try:
                screen = d.capture(window)
            except Fail:
                continue  # hidden meanwhile
            check(not is_login_card(screen), "the login card showed although a session was stored")
    handoff = s.wait_handoff(mark)
    check(not s.board.find(lambda e: e.get("grant") == "password", mark), "the next start signed in again")
    refresh = s.board.wait_for(lambda e: e.get("grant") == "refresh_token" and e["status"] == 200,
                               "the stored session's refresh", WAIT, mark)
    check(refresh["refresh_token"] == session["refresh_token"], f"refreshed with {refresh['refresh_token']!r}")
    s.check_handoff(handoff, refresh["answer"])
    stored = d.run("secret-tool", "lookup", "name", "vb_desktop_session").decode()
    check(json.loads(stored) == {"access_token": refresh["answer"]["access_token"],
                                 "refresh_token": refresh["answer"]["refresh_token"]},
          f"the stored session is {stored!r}, not the renewed one")
    app = s.app_window(proc)
    ready = s.wait_ready(args.app_host, mark)
    check(ready["bridge"] == "object", f"the hosted page is not bridged: {ready}")

    # Super+Shift+R starts a recording: the overlay shows; pressed again, the transcript goes
    # into the page's transcript field.
    d.keys("super+shift+r")
    s.board.wait_for(lambda e: e.get("kind") == "overlay" and e["visible"] and e["label"] == "Aufnahme läuft…",
                     "the overlay of a running recording", WAIT, mark)

    def overlay_drawn():  # the dark pill at the top right
        screen = d.capture(app)
        return screen.dark_pixels(screen.width - 400, 0, screen.width, 80) > 1000

    d.wait_until(overlay_drawn, "the overlay on the screen", proc)
    d.screenshot("e2e-overlay.png")
    time.sleep(RECORD_SECONDS)
    d.keys("super+shift+r")
    field = s.board.wait_for(lambda e: e.get("kind") == "transcript", "the transcript in the field", WAIT, mark)
    check(field["value"] == TRANSCRIPT, f"the transcript field holds {field['value']!r}")
    saved = s.board.wait_for(lambda e: e.get("kind") == "event" and e["event"] == "transcript-saved",
                             "transcript-saved", WAIT, mark)
    with open(saved["payload"], encoding="utf-8") as f:
        check(f.read() == TRANSCRIPT, f"{saved['payload']} does not hold the transcript")
    s.board.wait_for(lambda e: e.get("kind") == "overlay" and not e["visible"], "the overlay to go", WAIT, mark)
    s.close_app(proc, app)


SCENARIOS = {"road": road, "frontend": frontend, "quit-transcribing": quit_transcribing, **FAULT_SCENARIOS,
             **HOSTILE_SCENARIOS, **SYSTEM_AUDIO_SCENARIOS, **FLOOD_SCENARIOS, **ACTIVATION_SCENARIOS, "odd-folders": odd_folders, **EXIT_SCENARIOS,
             **CALLS_SCENARIOS}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--model", required=True, help="the test model, installed as the medium model")
    parser.add_argument("--app-host", required=True)
    parser.add_argument("--auth-host", required=True)
    parser.add_argument("--elsewhere", required=True, help="a host that is not the hosted application")
    parser.add_argument("--anon-key", required=True)
    parser.add_argument("--tls-dir", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()

    def out_of_time(*_):
        raise Fail(f"the scenario took longer than {BUDGET} s")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))  # still through the clean-up below
    signal.alarm(BUDGET)
    board = Board()
    # Short-lived access tokens, so the next start has to renew the stored session.
    tokens = Tokens(lifetime=5)
    hosts = {"app": args.app_host, "auth": args.auth_host, "elsewhere": args.elsewhere, "anon_key": args.anon_key}
    server = None
    desktop = Desktop(args.artifacts)
    scenario = Scenario(desktop, board, tokens, args)
    try:
        server = serve_fakes(board, tokens, hosts, args.tls_dir)
        desktop.start_services()
        desktop.install_model(args.model)
        SCENARIOS[args.scenario](scenario)
    except Exception as e:  # a Fail, or a fault of the harness itself: both end the run the same way
        if not isinstance(e, Fail):
            traceback.print_exc()
        print(f"FAIL {args.scenario}: {e}", file=sys.stderr)
        try:
            print("the screen at the failure: " + desktop.screenshot(f"e2e-{args.scenario}-failed.png"), file=sys.stderr)
        except Exception:  # the failure itself may be that there is no screen
            pass
        for proc in desktop.procs:
            print(f"---- output of {proc.name}", file=sys.stderr)
            print(desktop.output(proc), file=sys.stderr)
        print("---- the fakes saw\n" + board.dump(), file=sys.stderr)
        return 1
    finally:
        signal.alarm(0)
        desktop.close()
        if server is not None:
            server.shutdown()
    print(f"passed: {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
