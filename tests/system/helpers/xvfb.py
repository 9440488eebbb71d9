"""A virtual X display of the test's own. Xvfb chooses a free display number and reports it
(-displayfd), so tests running at the same time on one machine never race for a number."""

import os
import select
import signal
import subprocess
import time


class Xvfb:
    def __init__(self, size="1400x900x24"):
        self.size = size
        self.proc = None
        self.display = None

    def start(self, timeout=15.0):
        read_end, write_end = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + timeout
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise RuntimeError("Xvfb ended before reporting its display")
                number += chunk
        except BaseException:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        return self

    def screenshot(self, path):
        """The whole screen as a PNG (ImageMagick's import)."""
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=True, capture_output=True, timeout=20)
        return path

    def close(self):
        if self.proc and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
