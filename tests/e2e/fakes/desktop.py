"""The desktop around the program: a private Xvfb, PulseAudio test daemon, keyring and private
HOME and XDG folders; starting and closing the program; reading the screen and pressing keys
and buttons the way a user does. Everything started here is ended by close(), also when a
scenario fails.
"""
import ctypes
import ctypes.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from e2e_board import SUPPORT, WAIT, Fail, check, end_process_group, private_env, process_output, run_support, start_xvfb

WIZARD_BLUE = (0x3b, 0x82, 0xf6)  # the wizard's primary buttons


class Screen:
    """One capture of a window as raw RGB."""

    def __init__(self, width, height, pixels):
        self.width, self.height, self.pixels = width, height, pixels

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.pixels[at:at + 3])

    def count(self, rgb):
        """How many pixels have exactly this colour."""
        wanted = bytes(rgb)
        return sum(1 for at in range(0, len(self.pixels), 3) if self.pixels[at:at + 3] == wanted)

    def dark_pixels(self, left, top, right, bottom):
        """How many pixels in the rectangle are nearly black."""
        return sum(1 for y in range(top, bottom) for x in range(left, right) if sum(self.pixel(x, y)) < 150)

    def block_of(self, rgb, min_width=40, min_height=16):
        """The lowest block of rows in which at least min_width pixels have this colour, as the
        centre of those pixels; None when there is none at least min_height rows high."""
        wanted = bytes(rgb)
        row_bytes = 3 * self.width
        rows = []
        for y in range(self.height):
            row = self.pixels[y * row_bytes:(y + 1) * row_bytes]
            xs = [at // 3 for at in range(0, row_bytes, 3) if row[at:at + 3] == wanted] if wanted in row else []
            rows.append((min(xs), max(xs)) if len(xs) >= min_width else None)
        best = None
        y = 0
        while y < self.height:
            if rows[y] is None:
                y += 1
                continue
            top = y
            while y < self.height and rows[y] is not None:
                y += 1
            if y - top >= min_height:
                left = min(r[0] for r in rows[top:y])
                right = max(r[1] for r in rows[top:y])
                best = ((left + right) // 2, (top + y - 1) // 2)
        return best


class Inotify:
    """Watches one folder for files written and removed (the kept recording lives only while
    its transcription runs)."""

    IN_CLOSE_WRITE, IN_MOVED_TO, IN_DELETE = 0x8, 0x80, 0x200

    def __init__(self, folder):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        check(self.fd >= 0, "inotify_init1 failed")
        mask = self.IN_CLOSE_WRITE | self.IN_MOVED_TO | self.IN_DELETE
        check(self.libc.inotify_add_watch(self.fd, folder.encode(), mask) >= 0, f"cannot watch {folder}")
        self.events = []

    def read(self):
        """Every (event, file name) so far: "written" or "removed"."""
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return list(self.events)
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                self.events.append(("removed" if mask & self.IN_DELETE else "written", name))
                at += 16 + length

    def close(self):
        os.close(self.fd)


class Desktop:
    def __init__(self, artifacts):
        self.root = tempfile.mkdtemp(prefix="vb-e2e-")
        self.artifacts = artifacts
        self.procs = []
        self.services = []  # (stop script, folder)
        self.xvfb = None
        self.env = private_env(self.root, (("TMPDIR", "tmp"),))
        self.env["NO_AT_BRIDGE"] = "1"
        self.home = self.env["HOME"]

    # ------------------------------------------------ services
    def start_services(self):
        self.xvfb, self.env["DISPLAY"] = start_xvfb()
        self.run("xdotool", "mousemove", "1599", "1199")  # out of every window's way

        pulse = os.path.join(self.root, "pulse")
        self.services.append(("pulse-stop.sh", pulse))
        run_support("pulse-start.sh", pulse)
        self.env["PULSE_SERVER"] = f"unix:{pulse}/pulse/native"

        keyring = os.path.join(self.root, "keyring")
        self.services.append(("keyring-stop.sh", keyring))
        run_support("keyring-start.sh", keyring)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={keyring}/bus"

    def install_model(self, model):
        """The test model where the program looks for the default model size."""
        folder = os.path.join(self.home, ".vorblant", "models")
        os.makedirs(folder)
        shutil.copyfile(model, os.path.join(folder, "ggml-medium.bin"))

    # ------------------------------------------------ the program
    def start(self, argv, name):
        log = open(os.path.join(self.root, name + ".log"), "w+")
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
        proc.log = log
        proc.name = name
        self.procs.append(proc)
        return proc

    output = staticmethod(process_output)

    def wait_exit(self, proc, what):
        try:
            return proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Fail(f"the program did not end after {what}:\n" + self.output(proc))

    # ------------------------------------------------ X
    def run(self, *argv):
        try:
            r = subprocess.run(list(argv), env=self.env, capture_output=True, timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Fail(f"{' '.join(argv)} did not end within {WAIT} s")
        if r.returncode != 0:
            raise Fail(f"{' '.join(argv)} failed: {r.stderr.decode(errors='replace')}")
        return r.stdout

    def windows(self, visible_only, title="Vorblant"):
        """The program's windows of this title, oldest first (X gives a client's windows rising
        ids), so window "main" comes before window "app"; hidden ones too unless visible_only,
        but never the toolkit's invisible input-only helper of the same name."""
        try:
            r = subprocess.run(["xdotool", "search"] + (["--onlyvisible"] if visible_only else []) + ["--name", f"^{title}$"],
                               env=self.env, capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return []  # a search that meets windows coming and going can stall: ask again
        found = r.stdout.split()
        if not visible_only:
            found = [w for w in found if "Class: InputOutput" in self.window_info(w)]
        return sorted(found, key=int)

    def window_info(self, window):
        """What xwininfo says of the window; empty when it is gone or the server does not answer."""
        try:
            return subprocess.run(["xwininfo", "-id", window], env=self.env, capture_output=True, text=True,
                                  timeout=5).stdout
        except subprocess.TimeoutExpired:
            return ""

    def wait_until(self, condition, what, proc=None, timeout=WAIT, interval=0.1):
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if proc is not None and proc.poll() is not None:
                raise Fail(f"the program ended ({proc.returncode}) while waiting for {what}:\n" + self.output(proc))
            if time.monotonic() > deadline:
                raise Fail(f"waited {timeout} s for {what}" + ("" if proc is None else ":\n" + self.output(proc)))
            time.sleep(interval)

    def capture(self, window):
        info = self.run("xwininfo", "-id", window).decode()
        width = int(info.split("Width:")[1].split()[0])
        height = int(info.split("Height:")[1].split()[0])
        pixels = self.run("import", "-window", window, "-depth", "8", "rgb:-")
        check(len(pixels) == 3 * width * height, f"a capture of {width}x{height} has {len(pixels)} bytes")
        return Screen(width, height, pixels)

    def screenshot(self, name):
        """The whole screen, kept as an artefact."""
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, name)
        self.run("import", "-window", "root", path)
        return path

    def click(self, window, x, y):
        self.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")
        # Onto the window's corner, so the next screen's buttons are not drawn in their hover
        # colour (leaving the window keeps the page's hover state).
        self.run("xdotool", "mousemove", "--window", window, "2", "2")

    def focus(self, window):
        self.run("xdotool", "windowfocus", "--sync", window)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "20", text)

    def keys(self, *keys):
        self.run("xdotool", "key", *keys)

    def clipboard(self):
        """The text the X clipboard offers; None while nobody offers any."""
        try:
            r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env, capture_output=True,
                               timeout=WAIT)
        except subprocess.TimeoutExpired:
            return None
        return r.stdout.decode(errors="replace") if r.returncode == 0 else None

    def offer_clipboard(self, text):
        """Puts text on the X clipboard: xclip offers it from a process of its own until another
        client takes the clipboard or the X server ends."""
        r = subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text.encode(), env=self.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
        check(r.returncode == 0, "xclip could not take the clipboard")
        self.wait_until(lambda: self.clipboard() == text, "the clipboard to offer what xclip was given")

    def field_text(self):
        """What the focused text field holds, as select-all and copy put it on the clipboard; None
        when no copy came (an empty field copies nothing). The copy is keys too: it comes after
        every key sent before it."""
        marker = f"(nothing copied yet {time.monotonic()})"
        self.offer_clipboard(marker)
        self.keys("ctrl+a", "ctrl+c")

        def copied():
            text = self.clipboard()
            return None if text in (None, marker) else [text]

        try:
            return self.wait_until(copied, "a copy of the field", timeout=WAIT / 3, interval=0.2)[0]
        except Fail:
            return None

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.env["DISPLAY"].encode())
        check(display, "cannot open the X display")
        try:
            event = Event()
            event.message.type = 33  # ClientMessage
            event.message.window = int(window)
            event.message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.message.format = 32
            event.message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            check(x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event)) != 0, "XSendEvent failed")
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    # ------------------------------------------------ the end
    def close(self):
        for proc in self.procs:
            end_process_group(proc)
        for script, folder in reversed(self.services):
            try:
                subprocess.run([os.path.join(SUPPORT, script), folder], capture_output=True, timeout=WAIT)
            except subprocess.TimeoutExpired:
                print(f"{script} {folder} did not end", file=sys.stderr)
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait()
        shutil.rmtree(self.root, ignore_errors=True)
