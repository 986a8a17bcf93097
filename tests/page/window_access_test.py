#!/usr/bin/python3
"""The assistant's window for everyone: the real program on the demo bank under Xvfb, read through the
accessibility bus (AT-SPI) as a screen reader reads it.

    dbus-run-session -- window_access_test.py BIN-DIR SOURCE-DIR

- what a screen reader hears during the start-up check-all: its progress and its verdict;
- the rows' repair and install buttons, each named with its row;
- the window at 150 % text on a 1024x768 screen: within the screen, with the close button, "一键修复" and
  the footer inside it; on a screen too small for the page, scroll bars that show;
- a start with no bank configured: the window says so and how to set one, and the program ends leaving
  no tray companion behind.

Each case runs on a virtual display of its own, in a throw-away home folder and machine image; the
demo bank is served from loopback. Screenshots go to the current folder for a person to look at.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

BIN = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
SOURCE = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else ""
SETTINGS = r"HKCU\Software\Kestrilon\kestrilon-assistant\Settings"
PASS_TEXT = "您的电脑已达到安全要求，可放心登录网银"
FAIL_TEXT = "对不起，您的电脑不符合安全要求，请修复"


def start_xvfb(screen):
    """Xvfb on a free display of the given size ("1024x768"); (process, ":N")."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", screen + "x24"],
                            pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        byte = os.read(read_end, 1)
        if not byte:
            raise RuntimeError("Xvfb did not start")
        number += byte
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def spin(seconds, until=lambda: False):
    """Runs the main loop (which delivers the accessibility events) until `until` holds or time is up."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        if until():
            return True
        time.sleep(0.02)
    return until()


def text_of(accessible):
    """An accessible's name, else its text."""
    try:
        name = accessible.get_name()
        if name:
            return name
        return Atspi.Text.get_text(accessible, 0, -1) or ""
    except GLib.Error:
        return ""


def role_of(accessible):
    """An accessible's role; None for one that went away meanwhile."""
    try:
        return accessible.get_role()
    except GLib.Error:
        return None


def walk(accessible, depth=0):
    """Every accessible below `accessible`."""
    if accessible is None or depth > 60:
        return
    yield accessible
    try:
        count = accessible.get_child_count()
    except GLib.Error:
        return
    for index in range(count):
        try:
            child = accessible.get_child_at_index(index)
        except GLib.Error:
            continue
        yield from walk(child, depth + 1)


def pixel(image, x, y):
    """The colour at (x, y) of a picture, as ImageMagick reads it."""
    out = subprocess.run(["convert", image, "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    return out.splitlines()[-1].split()[2]


def extents(accessible):
    rect = Atspi.Component.get_extents(accessible, Atspi.CoordType.SCREEN)
    return rect.x, rect.y, rect.width, rect.height


def inside(inner, outer):
    return (inner[0] >= outer[0] and inner[1] >= outer[1] and inner[0] + inner[2] <= outer[0] + outer[2]
            and inner[1] + inner[3] <= outer[1] + outer[3])


class Desktop:
    """A display, a home folder, a machine image and the demo bank; the program started on them."""

    def __init__(self, screen="1280x1024", bank=True, environment=None, bank_options=()):
        self.home = tempfile.mkdtemp(prefix="kestrilon-access-")
        runtime = os.path.join(self.home, "run")
        os.mkdir(runtime, 0o700)
        self.xvfb, display = start_xvfb(screen)
        self.environment = dict(os.environ)
        self.environment.pop("NO_AT_BRIDGE", None)
        self.environment.update(DISPLAY=display, HOME=self.home, XDG_RUNTIME_DIR=runtime,
                                XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                                KESTRILON_MACHINE=os.path.join(self.home, "machine"),
                                KESTRILON_SYSFS_ROOT=os.path.join(self.home, "no-sysfs"),
                                KESTRILON_SYSTEM_CONFIG_DIR=os.path.join(self.home, "etc"))
        self.environment.update(environment or {})
        self.bank = None
        self.program = None
        try:
            self.prepare(bank, bank_options)
        except BaseException:
            self.close()  # the display and the bank started so far go too
            raise

    def prepare(self, bank, bank_options):
        # The assistant's release is recorded, so that no update question waits.
        self.machine("reg", "add", r"HKLM\SOFTWARE\Kestrilon\kestrilon-assistant", "/v", "Release", "/t", "REG_SZ",
                     "/d", "1.0", "/f", "/reg:32")
        if bank:
            url_file = os.path.join(self.home, "url")
            self.bank = subprocess.Popen(["/usr/bin/python3", os.path.join(SOURCE, "examples/demo-bank/serve.py"),
                                          "--url-file", url_file, *bank_options],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(200):
                if os.path.exists(url_file) and os.path.getsize(url_file) > 0:
                    break
                time.sleep(0.05)
            with open(url_file) as url:
                self.machine("reg", "add", SETTINGS, "/v", "ConfigUrl", "/t", "REG_SZ", "/d", url.read().strip(), "/f")

    def machine(self, *arguments):
        subprocess.run([os.path.join(BIN, "kestrilon-machine"), *arguments], env=self.environment, check=True,
                       stdout=subprocess.DEVNULL)

    def start(self, program=None):
        with open(os.path.join(self.home, "stderr"), "w") as errors:
            self.program = subprocess.Popen([program or os.path.join(BIN, "kestrilon-assistant")],
                                            env=self.environment, stderr=errors, start_new_session=True)

    def application(self, seconds=30):
        """The program's accessible application, once it has a frame."""
        found = []

        def find():
            desktop = Atspi.get_desktop(0)
            for index in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(index)
                if app is not None and app.get_name() == "org.kestrilon.Assistant" and app.get_child_count() > 0:
                    found.append(app)
                    return True
            return False

        spin(seconds, find)
        return found[0] if found else None

    def screenshot(self, name):
        subprocess.run(["import", "-window", "root", name], env=self.environment, check=False,
                       stderr=subprocess.DEVNULL)

    def close(self):
        for process in (self.program, self.bank):
            if process is not None and process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM) if process is self.program else process.terminate()
                except ProcessLookupError:
                    pass
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        self.xvfb.terminate()
        self.xvfb.wait()
        shutil.rmtree(self.home, ignore_errors=True)


class WindowForEveryone(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A screen reader turns accessibility on for the session; the toolkits then expose their objects.
        bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                      GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
        Atspi.init()

    def desktop(self, **options):
        desktop = Desktop(**options)
        self.addCleanup(desktop.close)
        return desktop

    def test_the_check_all_is_heard_and_each_row_button_names_its_row(self):
        heard = []

        def on_added(event):
            # What a screen reader says for an element added to a live region: the element's text.
            try:
                if event.any_data is not None:
                    heard.append(text_of(event.any_data))
            except GLib.Error:
                pass

        listener = Atspi.EventListener.new(on_added)
        listener.register("object:children-changed:add")
        self.addCleanup(listener.deregister, "object:children-changed:add")
        # The bank answers a little late, so that the check-all starts after the screen reader has read the
        # window (as one already running does at once).
        desktop = self.desktop(bank_options=("--delay-ms", "8000"))
        desktop.start()
        app = desktop.application()
        self.assertIsNotNone(app, "the program shows no window")
        # A screen reader reads the window's document as it shows, down to its announcements log; the page
        # reports changes only of what has been read.
        self.assertTrue(spin(30, lambda: any(role_of(a) == Atspi.Role.LOG for a in walk(app))),
                        "the window shows no document with its announcements")
        # A fresh machine image fails the bank's checks.
        self.assertTrue(spin(90, lambda: FAIL_TEXT in heard), "the verdict was not heard; heard: %r" % heard)
        self.assertIn("正在检测注册表...", heard)
        self.assertIn("检测完毕！", heard)
        self.assertLess(heard.index("检测完毕！"), len(heard) - 1 - heard[::-1].index(FAIL_TEXT))

        # The buttons the failing rows show say which row they repair or install.
        buttons = [text_of(a) for a in walk(app) if role_of(a) == Atspi.Role.PUSH_BUTTON]
        row_buttons = [name for name in buttons if name.startswith(("修复", "安装"))]
        for name in ("修复 注册表", "修复 CFCA根证书", "安装 网银密码安全控件", "安装 网银防钓鱼控件"):
            self.assertIn(name, row_buttons, "buttons: %r" % buttons)
        for name in row_buttons:
            self.assertNotIn(name.strip(), ("修复", "安装"), "a button without its row: %r" % buttons)

    def test_the_window_fits_a_1024x768_screen_at_150_percent_text(self):
        desktop = self.desktop(screen="1024x768", environment={"GDK_DPI_SCALE": "1.5"})
        desktop.start()
        app = desktop.application()
        self.assertIsNotNone(app, "the program shows no window")
        screen = (0, 0, 1024, 768)
        wanted = {"关闭": None, "一键修复": None, "检测更新": None}

        def placed():
            frame = app.get_child_at_index(0)
            for accessible in walk(app):
                name = text_of(accessible)
                if name in wanted:
                    wanted[name] = extents(accessible)
            return frame is not None and all(wanted.values()) and inside(extents(frame), screen) and \
                all(inside(where, extents(frame)) for where in wanted.values())

        # The window takes its size once the page is in.
        spin(30, placed)
        frame = extents(app.get_child_at_index(0))
        desktop.screenshot("window-1024x768-150.png")
        # The window's title, which task switchers show and screen readers say, names what it checks.
        self.assertIn("机器映像 " + desktop.environment["KESTRILON_MACHINE"], app.get_child_at_index(0).get_name())
        self.assertTrue(inside(frame, screen), "the window %r is not within the screen" % (frame,))
        for name, where in wanted.items():
            self.assertIsNotNone(where, "no %s on the page" % name)
            self.assertTrue(inside(where, frame), "%s at %r is outside the window %r" % (name, where, frame))
        # The text is still larger than the page's own: the page shows bigger than its 800 x 580 pixels.
        self.assertGreater(frame[2], 800)

    def test_a_page_larger_than_the_screen_scrolls_with_scroll_bars(self):
        desktop = self.desktop(screen="640x480")
        desktop.start()
        app = desktop.application()
        self.assertIsNotNone(app, "the program shows no window")
        bars = []
        spin(30, lambda: bars.extend(a for a in walk(app) if role_of(a) == Atspi.Role.SCROLL_BAR) or bars)
        spin(3)
        shot = "window-640x480.png"
        desktop.screenshot(shot)
        frame = extents(app.get_child_at_index(0))
        self.assertTrue(inside(frame, (0, 0, 640, 480)), "the window %r is not within the screen" % (frame,))
        vertical = [extents(bar) for bar in bars if extents(bar)[3] > extents(bar)[2]]
        self.assertTrue(vertical, "the page scrolls without a scroll bar")
        x, y, width, height = vertical[0]
        self.assertTrue(inside((x, y, width, height), frame), "the scroll bar %r is outside the window" % (vertical[0],))
        # The bar is painted: over the page's title bar it shows itself, not the title bar's blue beside it
        # (an overlay indicator shows only while the pointer moves over the page).
        beside = pixel(shot, x - 20, y + 10)
        self.assertNotEqual(pixel(shot, x + width // 2, y + 10), beside, "the scroll bar does not show")

    def test_without_a_bank_it_says_how_to_set_one_and_leaves_nothing_behind(self):
        desktop = self.desktop(bank=False)
        # The program in a folder of its own beside a companion that writes down that it was started.
        folder = os.path.join(desktop.home, "program")
        os.mkdir(folder)
        program = os.path.join(folder, "kestrilon-assistant")
        shutil.copy2(os.path.join(BIN, "kestrilon-assistant"), program)
        started = os.path.join(folder, "companion-started")
        with open(os.path.join(folder, "SysTray"), "w") as companion:
            companion.write("#!/bin/sh\ntouch '%s'\n" % started)
        os.chmod(os.path.join(folder, "SysTray"), 0o755)
        desktop.start(program)
        app = desktop.application()
        self.assertIsNotNone(app, "the program shows no window")
        dialogs = []
        spin(30, lambda: dialogs.extend(a for a in walk(app) if role_of(a) == Atspi.Role.ALERT) or dialogs)
        self.assertTrue(dialogs, "no message")
        said = " ".join(text_of(a) for a in walk(dialogs[0]))
        for words in ("未配置银行", "--config-url", os.path.join(desktop.home, "etc", "config-url")):
            self.assertIn(words, said)
        self.assertNotIn("网络", said)
        ok = [a for a in walk(dialogs[0]) if role_of(a) == Atspi.Role.PUSH_BUTTON]
        self.assertTrue(ok, "the message has no button")
        Atspi.Action.do_action(ok[0], 0)
        self.assertEqual(desktop.program.wait(20), 0)
        time.sleep(1)
        self.assertFalse(os.path.exists(started), "a tray companion was started")
        autostart = os.path.join(desktop.home, ".config", "autostart", "org.kestrilon.Assistant.Tray.desktop")
        self.assertFalse(os.path.exists(autostart), "an autostart entry was left")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
