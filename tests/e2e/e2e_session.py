#!/usr/bin/python3
"""A user's session with the real program on a real X display.

Starts the program with a private temporary folder, opens FILE through the file
dialog by typing its path, pages, searches, filters, saves the filtered view
through the save dialog, closes the file and the window, all with synthetic key
presses and clicks (XTEST). Checks what a user would see or get: the window
title, the text moving when paging, the match highlighted, the exported bytes,
a clean temporary folder and exit status 0. Prints the program's peak RSS.

Needs DISPLAY (run it under xvfb-run) and python3-xlib.
"""

import argparse
import json
import os
import resource
import struct
import subprocess
import sys
import time
import zlib

from e2e_launch import launched

from Xlib import X, XK, display
from Xlib.ext import xtest

TITLE = "Moorglass Viewer"
HIGHLIGHT = bytes([0x70, 0xDF, 0xFF])  # the match background, as B, G, R in a ZPixmap
LIGHT_HIGHLIGHT = bytes([0xB8, 0xF0, 0xFE])  # the other matches in view
WAIT_SECONDS = 600  # the upper bound of any step; a 20 GiB filter takes minutes


class SessionFailed(Exception):
    pass


def wait_for(what, condition, seconds=WAIT_SECONDS, interval=0.05):
    print(f"waiting for {what}", flush=True)
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise SessionFailed(f"timed out waiting for {what}")
        time.sleep(interval)


class Screen:
    """The X display: windows, keys, clicks and pixels."""

    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")
        self.utf8 = self.display.intern_atom("UTF8_STRING")
        self.wm_protocols = self.display.intern_atom("WM_PROTOCOLS")
        self.wm_delete = self.display.intern_atom("WM_DELETE_WINDOW")
        self.main = None

    def title(self, window):
        try:
            prop = window.get_full_property(self.net_wm_name, self.utf8)
            return prop.value.decode("utf-8") if prop else None
        except Exception:  # the window went away between listing and asking
            return None

    def visible_windows(self):
        windows = []
        for window in self.root.query_tree().children:
            try:
                if window.get_attributes().map_state != X.IsViewable:
                    continue
                geometry = window.get_geometry()
            except Exception:
                continue
            if geometry.width > 200 and geometry.height > 150:
                windows.append(window)
        return windows

    def window_titled(self, title):
        for window in self.visible_windows():
            if self.title(window) == title:
                return window
        return None

    def other_window(self, main):
        for window in self.visible_windows():
            if window.id != main.id:
                return window
        return None

    def focus(self, window):
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.display.sync()

    def _key(self, keysym, shifted=False, modifiers=()):
        code = self.display.keysym_to_keycode(keysym)
        if code == 0:
            raise SessionFailed(f"no key for keysym {keysym:#x}")
        held = [self.display.keysym_to_keycode(XK.string_to_keysym(m)) for m in modifiers]
        if shifted:
            held.append(self.display.keysym_to_keycode(XK.XK_Shift_L))
        for h in held:
            xtest.fake_input(self.display, X.KeyPress, h)
        xtest.fake_input(self.display, X.KeyPress, code)
        xtest.fake_input(self.display, X.KeyRelease, code)
        for h in reversed(held):
            xtest.fake_input(self.display, X.KeyRelease, h)
        self.display.sync()
        time.sleep(0.01)  # lets auto-repeat detection see separate presses

    def press(self, name, *modifiers):
        self._key(XK.string_to_keysym(name), modifiers=modifiers)

    def type(self, text):
        for ch in text:
            keysym = ord(ch)  # printable Latin-1 keysyms equal their code points
            code = self.display.keysym_to_keycode(keysym)
            shifted = self.display.keycode_to_keysym(code, 0) != keysym
            self._key(keysym, shifted=shifted)

    def click(self, window, fx, fy):
        geometry = window.get_geometry()
        origin = window.translate_coords(self.root, 0, 0)
        x = -origin.x + int(geometry.width * fx)
        y = -origin.y + int(geometry.height * fy)
        xtest.fake_input(self.display, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.display, X.ButtonPress, 1)
        xtest.fake_input(self.display, X.ButtonRelease, 1)
        self.display.sync()

    def pixels(self, window):
        geometry = window.get_geometry()
        image = window.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF)
        return geometry.width, geometry.height, image.data

    def shows_highlight(self, window, colour=HIGHLIGHT):
        _, _, data = self.pixels(window)
        at = data.find(colour)
        while at >= 0 and at % 4:
            at = data.find(colour, at + 1)
        return at >= 0

    def save_png(self, window, path):
        width, height, data = self.pixels(window)
        rows = b"".join(
            b"\0" + bytes(c for i in range(y * width * 4, (y + 1) * width * 4, 4) for c in (data[i + 2], data[i + 1], data[i]))
            for y in range(height))

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                      + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))

    def close_window(self, window):
        # What a window manager sends when the user clicks the close button.
        from Xlib.protocol import event
        message = event.ClientMessage(window=window, client_type=self.wm_protocols,
                                      data=(32, [self.wm_delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message)
        self.display.sync()


def changed_rows(a, b, width):
    row = width * 4
    return sum(1 for y in range(0, min(len(a), len(b)), row) if a[y:y + row] != b[y:y + row])


def settle(screen, window, before, key):
    """Waits until the text moves after a key (unless before is None), then
    until the window shows the same picture for half a second. A blinking
    caret or a status line changes only a few rows, so neither counts."""
    width = window.get_geometry().width
    moved = lambda a, b: changed_rows(a, b, width) > 40
    if before is not None:
        wait_for(f"the text to move after {key}", lambda: moved(screen.pixels(window)[2], before), seconds=60)
    last, since = screen.pixels(window)[2], time.monotonic()

    def stable():
        nonlocal last, since
        now = screen.pixels(window)[2]
        if moved(now, last):
            last, since = now, time.monotonic()
        return time.monotonic() - since >= 0.5

    wait_for(f"the screen to settle after {key}", stable, seconds=60)


def check_file_end_shown(screen, window):
    """From the first window, Page Down, Ctrl+End and End: the file's last line
    is on screen. It is when the view cannot move further down: Ctrl+Down
    changes nothing there, while anywhere else it scrolls or joins the next
    window. (Down would move the caret, and a caret and the status bar's
    "Ln, Col" that come into view change about as many rows as the limit.) Then
    Ctrl+Home goes back to the start."""
    width = window.get_geometry().width
    for keys in (["Next"], ["End", "Control_L"]):
        before = screen.pixels(window)[2]
        screen.press(*keys)
        settle(screen, window, before, "+".join(reversed(keys)))
    # Ctrl+End already shows the window's bottom: End may move nothing.
    screen.press("End")
    settle(screen, window, None, "End")
    at_end = screen.pixels(window)[2]
    screen.press("Down", "Control_L")
    settle(screen, window, None, "Ctrl+Down")
    if changed_rows(screen.pixels(window)[2], at_end, width) > 40:
        raise SessionFailed("after Page Down, Ctrl+End and End the file's last line was not on screen")
    before = screen.pixels(window)[2]
    screen.press("Home", "Control_L")
    settle(screen, window, before, "Ctrl+Home")


def leftovers(folder):
    return sorted(os.listdir(folder))


def expected_lines(path, query):
    # The filter's default is case-insensitive ASCII matching, like grep -i in the C locale.
    env = dict(os.environ, LC_ALL="C")
    return subprocess.run(["grep", "-i", "-F", "--", query, path], env=env, check=False,
                          stdout=subprocess.PIPE).stdout


def check_json_export(path, query):
    with open(path, encoding="utf-8") as f:
        objects = json.load(f)
    if not isinstance(objects, list) or not objects:
        raise SessionFailed("the saved JSON is not a non-empty array")
    for value in objects:
        if query.lower() not in json.dumps(value).lower():
            raise SessionFailed(f"a saved object does not contain {query!r}: {value!r}")
    return len(objects)


def enter_path(screen, main, dialog, path):
    """Types path into a file dialog's name field and presses Return, until the
    dialog closes. Qt's dialog goes to a typed folder once it has read it and
    then empties the field, so under load the rest of the path can be lost and
    Return finds no name; a user types it again, and so does this."""
    for attempt in range(1, 6):
        screen.focus(dialog)
        screen.press("a", "Control_L")
        screen.type(path)
        screen.press("Return")
        try:
            wait_for("the dialog to close", lambda: not screen.other_window(main), seconds=15)
            return
        except SessionFailed:
            print(f"the dialog is still open after typing the path {attempt} times", flush=True)
        dialog = screen.other_window(main)
        if dialog is None:  # it closed just now
            return
    raise SessionFailed(f"the file dialog did not take {path}")


def open_through_dialog(screen, main, path):
    """Opens path through the real file dialog; done when its name is in the title."""
    screen.press("o", "Control_L")
    dialog = wait_for("the open dialog", lambda: screen.other_window(main), seconds=60)
    enter_path(screen, main, dialog, path)
    name = os.path.basename(path)
    wait_for("the file's name in the title", lambda: screen.window_titled(f"{name} \u2014 {TITLE}"), seconds=60)


def run_session(args, screen, temp, work):
    name = os.path.basename(args.file)
    main = wait_for("the main window", lambda: screen.window_titled(TITLE), seconds=60)
    screen.main = main
    screen.focus(main)
    if args.screenshots:
        wait_for("the first frame", lambda: len(set(screen.pixels(main)[2][::4096])) > 3, seconds=30)
        screen.save_png(main, os.path.join(args.screenshots, "empty-state.png"))

    # Open through the real file dialog.
    started = time.monotonic()
    open_through_dialog(screen, main, args.file)
    print(f"opened {name} in {time.monotonic() - started:.2f} s (dialog included)")
    screen.focus(main)
    # The title changes as the state does; the first window is painted just after.
    settle(screen, main, None, "opening")

    # Page: the text on screen changes. Keys that arrive while a window loads
    # are dropped, as they should be, so each waits for the screen to settle.
    screen.click(main, 0.5, 0.55)
    for keys in (["Next"], ["End", "Control_L"], ["Home", "Control_L"]):
        before = screen.pixels(main)[2]
        screen.press(*keys)
        settle(screen, main, before, "+".join(reversed(keys)))
    check_file_end_shown(screen, main)

    # Search: the match shows highlighted.
    screen.press("f", "Control_L")
    screen.type(args.needle)
    screen.press("Return")
    wait_for(f"the match of {args.needle!r} highlighted", lambda: screen.shows_highlight(main))

    # Filter: from the search field, two tabs reach the filter button; the
    # option buttons in the field take no focus.
    screen.press("f", "Control_L")
    screen.type(args.query)
    screen.press("Tab")
    screen.press("Tab")
    screen.press("space")
    # Every line of the result holds the query, highlighted as typed.
    wait_for(f"the matches of {args.query!r} highlighted", lambda: screen.shows_highlight(main, LIGHT_HIGHLIGHT))

    # Save the filtered view; the shortcut does nothing until the result is shown.
    destination = os.path.join(work, "saved-" + name)

    def save_dialog():
        screen.focus(main)
        screen.press("s", "Control_L", "Shift_L")
        try:
            return wait_for("the save dialog", lambda: screen.other_window(main), seconds=2)
        except SessionFailed:
            return None

    dialog = wait_for("the filtered view", save_dialog, interval=0.5)
    if args.screenshots:
        # The dialog opened, so the view is shown: cancel it for a clean picture.
        screen.focus(dialog)
        screen.press("Escape")
        wait_for("the save dialog to close", lambda: not screen.other_window(main), seconds=60)
        screen.save_png(main, os.path.join(args.screenshots, "filtered-view.png"))
        dialog = wait_for("the save dialog", save_dialog, interval=0.5)
    enter_path(screen, main, dialog, destination)

    if args.json:
        def saved_objects():
            try:
                return check_json_export(destination, args.query)
            except (OSError, ValueError):
                return None
        count = wait_for("the saved JSON", saved_objects)
        print(f"saved {count} JSON objects containing {args.query!r}")
    else:
        if args.expected:
            with open(args.expected, "rb") as f:
                expected = f.read()
        else:
            expected = expected_lines(args.file, args.query)
        wait_for("the saved lines", lambda: os.path.exists(destination)
                 and os.path.getsize(destination) == len(expected))
        with open(destination, "rb") as f:
            if f.read() != expected:
                raise SessionFailed("the saved view differs from what was expected")
        print(f"saved {len(expected)} bytes, as expected")

    # Close the file: the title goes back and the temporary folder empties.
    screen.focus(main)
    screen.press("w", "Control_L")
    wait_for("the title without a file", lambda: screen.window_titled(TITLE), seconds=60)
    wait_for("an empty temporary folder", lambda: not leftovers(temp), seconds=60)
    screen.close_window(main)


def drop_file(screen, target, path):
    """Drags a file onto the middle of target from a window of this process, as
    a file manager does (XDND 5): enter, position, drop once accepted, hand over
    the file's URI when asked, until the target says it has finished."""
    from urllib.parse import quote
    from Xlib.protocol import event
    d = screen.display
    atom = d.intern_atom
    source = screen.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    selection, uri_list, copy = atom("XdndSelection"), atom("text/uri-list"), atom("XdndActionCopy")
    source.set_selection_owner(selection, X.CurrentTime)
    geometry = target.get_geometry()
    origin = target.translate_coords(screen.root, 0, 0)
    x, y = -origin.x + geometry.width // 2, -origin.y + geometry.height // 2

    def send(kind, data):
        target.send_event(event.ClientMessage(window=target, client_type=atom(kind), data=(32, data + [0] * (5 - len(data)))))
        d.flush()

    send("XdndEnter", [source.id, 5 << 24, uri_list])
    send("XdndPosition", [source.id, 0, (x << 16) | y, X.CurrentTime, copy])
    dropped = finished = False
    deadline = time.monotonic() + 60
    while not finished:
        if time.monotonic() > deadline:
            raise SessionFailed("the drop was not finished")
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == atom("XdndStatus") and not dropped:
            if not e.data[1][1] & 1:
                raise SessionFailed("the window refused the dropped file")
            send("XdndDrop", [source.id, 0, X.CurrentTime])
            dropped = True
        elif e.type == X.SelectionRequest:
            answer = e.property if e.target == uri_list else X.NONE
            if answer != X.NONE:
                e.requestor.change_property(e.property, uri_list, 8, ("file://" + quote(path) + "\r\n").encode())
            e.requestor.send_event(event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                                         target=e.target, property=answer))
            d.flush()
        elif e.type == X.ClientMessage and e.client_type == atom("XdndFinished"):
            finished = True
    source.destroy()
    d.flush()


def run_outside_session(args, screen, session):
    """The program started with FILE on its command line, as the desktop's
    "Open with" starts it, shows FILE; Ctrl+L goes to a line; a file dropped on
    the window opens as if chosen in the dialog; closing ends with status 0 and
    leaves nothing behind."""
    name = os.path.basename(args.file)
    main = wait_for("the file named on the command line",
                    lambda: screen.window_titled(f"{name} \u2014 {TITLE}"), seconds=60)
    screen.main = main
    screen.focus(main)
    settle(screen, main, None, "opening from the command line")

    before = screen.pixels(main)[2]
    screen.press("l", "Control_L")
    screen.type("2000")
    screen.press("Return")
    settle(screen, main, before, "going to line 2000")
    if args.screenshots:
        screen.save_png(main, os.path.join(args.screenshots, "go-to-line.png"))

    dropped = os.path.join(session.work, "dropped on the window.log")
    with open(dropped, "w") as f:
        f.write("a file dropped on the window\n")
    drop_file(screen, main, dropped)
    wait_for("the dropped file's name in the title",
             lambda: screen.window_titled(f"{os.path.basename(dropped)} \u2014 {TITLE}"), seconds=60)
    print("opened from the command line and by a drop")
    screen.close_window(main)
    status = session.program.wait(timeout=60)
    if status != 0:
        raise SessionFailed(f"the program started with a file exited with status {status}")
    if leftovers(session.temp):
        raise SessionFailed(f"left in the temporary folder: {leftovers(session.temp)}")


def failed(args, screen, failure):
    print(f"e2e failed: {failure}", file=sys.stderr)
    for window in screen.visible_windows():
        print(f"  shown: a window titled {screen.title(window)!r}", file=sys.stderr)
    if args.screenshots:
        # The whole screen: a dialog is a window of its own.
        screen.save_png(screen.root, os.path.join(args.screenshots, "failure.png"))
    return 1


def follow_session(args, screen, work):
    """Following a log that is written while it is shown (Ctrl+T): lines
    appended from outside appear at the bottom without a key press, and after a
    rotation (the file renamed away, a new one at its path) the new file's
    appended lines do too. The marked lines are rows of full blocks, a dark band
    across the text that no ordinary line draws."""
    path = os.path.join(work, "follow.log")
    plain = b"".join(b"2026-03-01 12:00:00 INFO request %d served\n" % i for i in range(1, 2001))
    marked = ("\u2588" * 150 + "\n").encode("utf-8") * 3
    with open(path, "wb") as f:
        f.write(plain)

    main = wait_for("the main window", lambda: screen.window_titled(TITLE), seconds=60)
    screen.main = main
    screen.focus(main)
    open_through_dialog(screen, main, path)
    screen.focus(main)
    settle(screen, main, None, "opening")

    def band_rows():
        """The rows of the text area (below the dark top bar and the tool
        panel, above the status bar) that are mostly text colour."""
        width, height, data = screen.pixels(main)
        rows = []
        for y in range(height * 18 // 100, height * 92 // 100):
            row = data[y * width * 4:(y + 1) * width * 4:4]
            if sum(1 for blue in row if blue < 0x60) > width * 0.6:
                rows.append(y)
        return rows

    def append(data):
        with open(path, "ab") as f:
            f.write(data)

    before = screen.pixels(main)[2]
    screen.press("t", "Control_L")
    settle(screen, main, before, "Ctrl+T")
    if band_rows():
        raise SessionFailed("a dark band shows before any marked line was written")
    append(marked)
    # The view stays at the end: the band shows in the lower half, below the
    # 2000 lines before it.
    wait_for("the appended marked lines at the bottom",
             lambda: band_rows() and min(band_rows()) > main.get_geometry().height // 2, seconds=60)
    print("following: appended lines shown")

    os.rename(path, path + ".1")
    with open(path, "wb") as f:
        f.write(b"".join(plain.splitlines(keepends=True)[:10]))
    wait_for("the rotated file's first lines, without the marked ones", lambda: not band_rows(), seconds=60)
    append(marked)
    wait_for("the marked lines appended after the rotation", band_rows, seconds=60)
    print("following: appended lines shown after a rotation")
    if args.screenshots:
        screen.save_png(main, os.path.join(args.screenshots, "following.png"))
    screen.close_window(main)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--follow", action="store_true", help="follow a log written during the session instead")
    session_file = "--follow" not in sys.argv
    parser.add_argument("--file", required=session_file)
    parser.add_argument("--needle", required=session_file, help="text to search for")
    parser.add_argument("--query", required=session_file, help="text to filter by")
    parser.add_argument("--json", action="store_true", help="the file is a JSON array: check the saved objects")
    parser.add_argument("--expected", help="the saved lines, when grep -i -F on the whole file is no fit "
                        "(a sparse file's hole is one huge line)")
    parser.add_argument("--screenshots", help="folder for pictures of the session, and of the screen when it fails")
    args = parser.parse_args()
    if args.file:
        args.file = os.path.abspath(args.file)
    if args.screenshots:
        os.makedirs(args.screenshots, exist_ok=True)

    screen = Screen()
    with launched(args.program, "moorglass-e2e-") as session:
        try:
            if args.follow:
                follow_session(args, screen, session.work)
            else:
                run_session(args, screen, session.temp, session.work)
            status = session.program.wait(timeout=60)
            if status != 0:
                raise SessionFailed(f"the program exited with status {status}")
            if leftovers(session.temp):
                raise SessionFailed(f"left in the temporary folder: {leftovers(session.temp)}")
            # No settings persist between runs: the file dialogs' history included.
            if leftovers(session.config):
                raise SessionFailed(f"written to the configuration folder: {leftovers(session.config)}")
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
            print(f"peak RSS: {peak / 1024:.1f} MB")
        except SessionFailed as failure:
            return failed(args, screen, failure)
    # Opening from outside is shown once, with the log.
    if args.json or args.follow:
        return 0
    with launched(args.program, "moorglass-e2e-outside-", args.file) as session:
        try:
            run_outside_session(args, screen, session)
            return 0
        except SessionFailed as failure:
            return failed(args, screen, failure)


if __name__ == "__main__":
    sys.exit(main())
