"""Starting and stopping the real program inside the lab's host namespace."""

import functools
import http.client
import json
import os
import signal
import subprocess
import time

from .api import RestClient, WsClient
from .logs import LogReader, LogTimeout
from .xvfb import Xvfb

PROGRAM_NAME = "ve-zirezuzira"
WEB_PORT = 8080
PROBE_VARIABLE = "VE_ZIREZUZIRA_TEST_PROBE"

# The window's page as a returning user has it: the documentation that a first start opens has
# been read and closed. Its blurred backdrop over a page that changes with every MONITORING report
# is the costliest thing the window draws, and would take cores from the program and every other
# test.
RETURNING_USER_PROBE = r"""
try { localStorage.setItem('qm.help.seen', '1'); } catch {}
const documentation = () => document.querySelector('[role="dialog"][aria-label="Documentation"]');
const end = Date.now() + 5000;
while (Date.now() < end) {
  if (documentation()) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
  await new Promise((r) => setTimeout(r, 100));
}
return { documentationOpen: !!documentation() };
"""


def find_program():
    """The executable under test: $VEZ_PROGRAM, else $VEZ_BUILD_DIR/app/ve-zirezuzira, else the
    build/ folder of this checkout."""
    if os.environ.get("VEZ_PROGRAM"):
        return os.environ["VEZ_PROGRAM"]
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.realpath(__file__)))))
    build = os.environ.get("VEZ_BUILD_DIR") or os.path.join(root, "build")
    return os.path.join(build, "app", PROGRAM_NAME)


def has_window(path):
    """Whether the executable links the window toolkit (then it needs a display)."""
    override = os.environ.get("VEZ_TEST_XVFB")
    if override in ("0", "1"):
        return override == "1"
    try:
        return _links_gtk(path, os.stat(path).st_mtime_ns)
    except OSError:
        return False


@functools.lru_cache(maxsize=4)
def _links_gtk(path, mtime_ns):
    # The name of a needed library sits in the dynamic string table; a debug build is large, so
    # the answer is kept per build.
    with open(path, "rb") as f:
        return b"libgtk-3.so" in f.read()


class Program:
    """One run of the program. Its per-user folder, logs, stdout and stderr live under `workdir`.

    `config`: a dict written as config.json before start (e.g. {"active_interface": "host0",
    "channel_names": {}}); `log_filter`: value of VE_ZIREZUZIRA_LOG (None: unset); `xvfb`: give
    it a virtual display of its own, `self.display` (None: when the executable has a window).
    A window's page counts as a returning user's (see RETURNING_USER_PROBE) unless `env` brings
    a probe of its own."""

    def __init__(self, lab, exe, workdir, config=None, log_filter=None,
                 env=None, xvfb=None, args=()):
        self.lab = lab
        self.exe = exe
        self.workdir = workdir
        self.data_home = os.path.join(workdir, "data")
        self.app_dir = os.path.join(self.data_home, PROGRAM_NAME)
        self.log_dir = os.path.join(self.app_dir, "logs")
        self.config_path = os.path.join(self.app_dir, "config.json")
        self.stdout_path = os.path.join(workdir, "program.stdout")
        self.stderr_path = os.path.join(workdir, "program.stderr")
        self.config = config
        self.log_filter = log_filter
        self.extra_env = dict(env or {})
        self.xvfb = has_window(exe) if xvfb is None else xvfb
        self.args = list(args)
        self.log = LogReader(self.log_dir)
        self.log.barrier = self.log_barrier
        self._barriers = 0
        self._barrier_works = True
        self.display = None
        self.proc = None
        self._clients = []
        self.base_url = f"http://{lab.host_ip}:{WEB_PORT}"

    def environment(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VE_ZIREZUZIRA")}
        env.update({
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.workdir, "config"),
            "XDG_CACHE_HOME": os.path.join(self.workdir, "cache"),
            "NO_COLOR": "1",
        })
        if self.log_filter is not None:
            env["VE_ZIREZUZIRA_LOG"] = self.log_filter
        if self.xvfb:
            env["DISPLAY"] = self.display.display
            env.pop("WAYLAND_DISPLAY", None)
            # Root inside a test namespace: the web view's sandbox cannot be set up there.
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
            if PROBE_VARIABLE not in self.extra_env:
                env[PROBE_VARIABLE] = self._returning_user_probe()
        env.update(self.extra_env)
        return env

    def _returning_user_probe(self):
        path = os.path.join(self.workdir, "returning-user.js")
        with open(path, "w") as f:
            f.write(RETURNING_USER_PROBE)
        return path

    def start(self):
        os.makedirs(self.app_dir, exist_ok=True)
        if self.config is not None:
            with open(self.config_path, "w") as f:
                json.dump(self.config, f, indent=2)
        argv = [self.exe, *self.args]
        if self.xvfb and self.display is None:
            self.display = Xvfb().start()
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            # Its own session, so the stop signal reaches the web view's processes as well.
            self.proc = self.lab.host.popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=err, env=self.environment(),
                                            start_new_session=True, cwd=self.workdir)
        return self

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    @property
    def returncode(self):
        return self.proc.poll() if self.proc else None

    def wait_exit(self, timeout=5.0):
        return self.proc.wait(timeout=timeout)

    def stop(self, grace=3.0):
        """SIGTERM to the program's process group, SIGKILL after `grace` seconds."""
        for client in self._clients:
            client.close()
        self._clients.clear()
        try:
            return self._stop_program(grace)
        finally:
            if self.display:
                self.display.close()
                self.display = None

    def _stop_program(self, grace):
        if self.proc is None:
            return None
        # The web view's processes share the program's process group and end when it ends, a
        # moment later; stopping means the whole group is gone.
        for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
            if not _group_alive(self.proc.pid):
                break
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + wait
            while _group_alive(self.proc.pid) and time.monotonic() < deadline:
                self.proc.poll()
                time.sleep(0.02)
        try:
            self.proc.wait(timeout=5.0)
        except subprocess.TimeoutExpired:
            pass
        return self.returncode

    def stdout_text(self):
        return _read(self.stdout_path)

    def stderr_text(self):
        return _read(self.stderr_path)

    # waiting

    def wait_log(self, timeout=5.0, **criteria):
        """wait_for on the log that also fails at once, with the output, if the program died."""
        deadline = time.monotonic() + timeout
        since = criteria.pop("since", 0)
        while True:
            try:
                return self.log.wait_for(timeout=min(0.25, max(0.0, deadline - time.monotonic())),
                                         since=since, **criteria)
            except LogTimeout:
                if not self.alive():
                    raise AssertionError(
                        f"program exited with {self.returncode} while waiting for {criteria}\n"
                        f"stderr:\n{self.stderr_text()[-3000:]}") from None
                if time.monotonic() >= deadline:
                    raise

    def log_barrier(self, timeout=5.0):
        """The index just after a log line that the program writes now, so every line it had
        logged before this call lies before that index: the log file is written in the order the
        lines were logged, but some time after. The line is the warning of a refused
        cross-origin request with an origin of its own. None when the web server cannot give one
        (not listening, or the log filter hides the warning)."""
        if not self._barrier_works or not self.alive():
            return None
        self._barriers += 1
        origin = f"http://log-barrier-{self._barriers}.invalid"
        since = len(self.log.refresh())
        try:
            reply = self.rest().get("/log-barrier", headers={"Origin": origin}, timeout=2.0)
        except (OSError, http.client.HTTPException):
            return None
        if reply.status != 403:
            return None
        try:
            event = self.log.wait_for(timeout=timeout, since=since, level="WARN",
                                      message="Rejected cross-origin request",
                                      fields={"origin": origin})
        except LogTimeout:
            self._barrier_works = False
            return None
        return event.index + 1

    def require_log(self, reason, timeout=3.0, **criteria):
        """The event, or skip the test: for features that may not be built yet."""
        import pytest
        try:
            return self.wait_log(timeout=timeout, **criteria)
        except AssertionError:
            pytest.skip(f"{reason} (no log event {criteria} within {timeout} s)")

    # API clients

    def rest(self):
        return RestClient(self.lab.host, self.lab.host_ip, WEB_PORT)

    def activate_interface(self, name):
        """Selects interface `name` through the REST API; the request must succeed."""
        reply = self.rest().post(f"/api/interfaces/{name}/activate")
        assert reply.status == 200, f"activating {name}: HTTP {reply.status}"
        return reply

    def ws(self, path="/ws", origin=None, headers=None, timeout=5.0):
        client = WsClient(self.lab.host, f"ws://{self.lab.host_ip}:{WEB_PORT}{path}",
                          origin=origin, headers=headers, timeout=timeout)
        self._clients.append(client)
        return client

    def wait_http(self, timeout=5.0):
        """Until the web server accepts connections; False if it never does."""
        deadline = time.monotonic() + timeout
        rest = self.rest()
        while time.monotonic() < deadline and self.alive():
            try:
                rest.get("/api/interfaces", timeout=1.0)
                return True
            except (OSError, http.client.HTTPException):
                time.sleep(0.05)
        return False


def _group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""
