"""The program's window on its virtual display: finding it, closing it as a window manager would,
and running a probe script in its page (the program's test-only VE_ZIREZUZIRA_TEST_PROBE hook)."""

import json
import os
import time

from Xlib import X, display as xdisplay, error as xerror, protocol


class Screen:
    def __init__(self, name):
        self.name = name
        self.x = xdisplay.Display(name)

    def close(self):
        self.x.close()

    def windows(self):
        """(window, title, width, height, map state) of every top-level window with a title."""
        found = []
        for w in self.x.screen().root.query_tree().children:
            try:  # the toolkit makes and drops short-lived windows of its own meanwhile
                title = w.get_wm_name()
                if title:
                    g = w.get_geometry()
                    found.append((w, title, g.width, g.height, w.get_attributes().map_state))
            except (xerror.BadWindow, xerror.BadDrawable):
                continue
        return found

    def wait_window(self, title, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w, t, width, height, state in self.windows():
                if t == title and state == X.IsViewable:
                    return w, width, height
            time.sleep(0.05)
        raise AssertionError(f"no window {title!r} on {self.name}: {self.windows()}")

    def minimise_window(self, window):
        """What a window manager does when the user minimises a window: it unmaps it. The web
        view then stops drawing its page, and the page stays connected."""
        window.unmap()
        self.x.flush()

    def close_window(self, window):
        """What a window manager sends when the user closes a window."""
        protocols = self.x.intern_atom("WM_PROTOCOLS")
        delete = self.x.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
        self.x.flush()


def minimise_program_window(display_name, title="VE Zirezuzira", timeout=30.0):
    """Waits for the program's window on `display_name` and minimises it."""
    screen = Screen(display_name)
    try:
        window, _width, _height = screen.wait_window(title, timeout=timeout)
        screen.minimise_window(window)
    finally:
        screen.close()


def write_probe(workdir, body, **values):
    """A probe script for the page; `values` become constants in front of it. Returns the env
    that enables it and the path of its result."""
    path = os.path.join(workdir, "probe.js")
    head = "".join(f"const {k} = {json.dumps(v)};\n" for k, v in values.items())
    with open(path, "w") as f:
        f.write(head + body)
    return {"VE_ZIREZUZIRA_TEST_PROBE": path}, path + ".result"


def wait_probe(program, result_path, timeout=40.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(result_path):
            with open(result_path) as f:
                result = json.load(f)
            assert "probe_error" not in result, result["probe_error"]
            return result
        if not program.alive():
            raise AssertionError(f"program exited with {program.returncode}\n"
                                 f"{program.stderr_text()[-3000:]}")
        time.sleep(0.05)
    raise AssertionError(f"the page's probe gave no result within {timeout} s")
