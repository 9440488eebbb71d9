"""A python3-zeroconf browser in a namespace of its own choosing, in a child process (so it shares
no mDNS state with the emulator or the test process)."""

import json
import os
import subprocess
import threading
import time

_SCRIPT = os.path.join(os.path.dirname(os.path.realpath(__file__)), "mdns_browse.py")


class MdnsBrowser:
    def __init__(self, netns, service_type, interface_ips=(), ready_timeout=10.0):
        argv = ["/usr/bin/python3", _SCRIPT, "--type", service_type]
        for ip in interface_ips:
            argv += ["--interface-ip", ip]
        self.events = []
        self._cond = threading.Condition()
        self._proc = netns.popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True,
                                 env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1"})
        self._ready = threading.Event()
        threading.Thread(target=self._read, daemon=True, name="mdns-browser").start()
        if not self._ready.wait(ready_timeout):
            self.close()
            raise RuntimeError("mDNS browser did not start")

    def _read(self):
        for line in self._proc.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("event") == "ready":
                self._ready.set()
                continue
            with self._cond:
                self.events.append(event)
                self._cond.notify_all()
        self._ready.set()

    def wait_for(self, name, event=("resolved", "updated"), predicate=None, timeout=5.0, since=0):
        """The first event for the full service name `name` (of the given kinds) that satisfies
        the predicate."""
        kinds = (event,) if isinstance(event, str) else tuple(event)
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for e in self.events[since:]:
                    if e.get("name") == name and e["event"] in kinds and (
                            predicate is None or predicate(e)):
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no mDNS {kinds} for {name} within {timeout} s; "
                                         f"seen: {self.events[since:]}")
                self._cond.wait(left)

    def mark(self):
        with self._cond:
            return len(self.events)

    def close(self):
        proc = self._proc
        try:
            proc.stdin.close()
        except OSError:
            pass
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()
