"""Runs tools/devsim as a child process (inside a network namespace when given) and drives it
through its JSON-lines control channel. The child leaves as soon as its standard input closes, so it
cannot outlive the process that started it."""

import json
import os
import queue
import signal
import subprocess
import threading

from .device import DeviceProfile

DEVSIM = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "devsim")
PYTHON = "/usr/bin/python3"


class DevSimError(RuntimeError):
    pass


def _profile_json(devices):
    out = []
    for d in devices:
        if isinstance(d, DeviceProfile):
            out.append({**d.to_dict(), "status": d.status})
        elif isinstance(d, str):
            out.append({"addresses": [d]})
        else:
            out.append(dict(d))
    return json.dumps(out)


class DevSim:
    """`devices`: DeviceProfile objects, dicts with the same keys, or bare addresses."""

    def __init__(self, devices, netns=None, interfaces=(), args=(), stderr_path=None,
                 ready_timeout=10.0):
        argv = [PYTHON, DEVSIM, "--control", "stdio", "--profile-json", _profile_json(devices)]
        for iface in interfaces:
            argv += ["--interface", iface]
        argv += list(args)
        if netns:
            argv = ["ip", "netns", "exec", netns, *argv]
        self.argv = argv
        self.stderr_path = stderr_path
        self._ready_timeout = ready_timeout
        self._proc = None
        self._replies = queue.Queue()
        self._next_id = 0
        self._lock = threading.Lock()
        self.devices = []

    # --- lifecycle ------------------------------------------------------------------------------

    def start(self):
        stderr = open(self.stderr_path, "wb") if self.stderr_path else subprocess.DEVNULL
        env = {**os.environ, "PYTHONDONTWRITEBYTECODE": "1"}
        try:
            self._proc = subprocess.Popen(
                self.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
                env=env, start_new_session=True)
        finally:
            if self.stderr_path:
                stderr.close()
        threading.Thread(target=self._read, name="devsim-reader", daemon=True).start()
        try:
            ready = self._replies.get(timeout=self._ready_timeout)
        except queue.Empty:
            self.stop()
            raise DevSimError(f"devsim did not come up: {self.stderr_text()}") from None
        if ready is None or ready.get("event") != "ready":
            self.stop()
            raise DevSimError(f"devsim failed to start: {self.stderr_text()}")
        self.devices = ready["devices"]
        return self

    def _read(self):
        for line in self._proc.stdout:
            try:
                self._replies.put(json.loads(line))
            except ValueError:
                continue
        self._replies.put(None)

    @property
    def pid(self):
        return self._proc.pid if self._proc else None

    def alive(self):
        return self._proc is not None and self._proc.poll() is None

    def stop(self, goodbye=False, timeout=3.0):
        """Ends the child: politely first, then by signal to its own process id."""
        proc = self._proc
        if proc is None:
            return
        if proc.poll() is None:
            try:
                self._write({"cmd": "quit", "goodbye": goodbye})
                proc.stdin.close()
            except (BrokenPipeError, OSError, ValueError):
                pass
            try:
                proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                for sig in (signal.SIGTERM, signal.SIGKILL):
                    try:
                        os.killpg(proc.pid, sig)
                    except ProcessLookupError:
                        break
                    try:
                        proc.wait(timeout=2)
                        break
                    except subprocess.TimeoutExpired:
                        continue
        for f in (proc.stdin, proc.stdout):
            try:
                f.close()
            except OSError:
                pass

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def stderr_text(self):
        if not self.stderr_path or not os.path.exists(self.stderr_path):
            return ""
        with open(self.stderr_path, errors="replace") as f:
            return f.read()

    # --- commands -------------------------------------------------------------------------------

    def _write(self, obj):
        self._proc.stdin.write((json.dumps(obj) + "\n").encode())
        self._proc.stdin.flush()

    def call(self, cmd, device=None, timeout=5.0, **args):
        with self._lock:
            self._next_id += 1
            req = {"id": self._next_id, "cmd": cmd, **args}
            if device is not None:
                req["device"] = device
            try:
                self._write(req)
            except (BrokenPipeError, OSError, ValueError):
                raise DevSimError(f"devsim is gone: {self.stderr_text()}") from None
            while True:
                try:
                    reply = self._replies.get(timeout=timeout)
                except queue.Empty:
                    raise DevSimError(f"no reply to {cmd}") from None
                if reply is None:
                    raise DevSimError(f"devsim ended: {self.stderr_text()}")
                if reply.get("id") == req["id"]:
                    break
        if not reply["ok"]:
            raise DevSimError(reply["error"])
        return reply["result"]

    def list(self):
        return self.call("list")

    def status(self, device=None):
        return self.call("status", device)

    def controls(self, device=None, clear=False):
        return self.call("controls", device, clear=clear)

    def silence(self, device=None, seconds=None):
        return self.call("silence", device, seconds=seconds)

    def resume(self, device=None):
        return self.call("resume", device)

    def reboot(self, device=None, seq_start=0, downtime=0.0):
        return self.call("reboot", device, seq_start=seq_start, downtime=downtime)

    def drop(self, device=None, count=1):
        return self.call("drop", device, count=count)

    def duplicate(self, device=None, count=1):
        return self.call("duplicate", device, count=count)

    def reorder(self, device=None, count=1):
        return self.call("reorder", device, count=count)

    def sequence(self, seqs, device=None):
        return self.call("sequence", device, seqs=list(seqs))

    def set_values(self, values, device=None):
        return self.call("set", device, values=values)

    def set_meters_moving(self, moving, device=None):
        return self.call("meters", device, moving=moving)

    def set_rate(self, hz, device=None):
        return self.call("rate", device, hz=hz)

    def set_pot_lock_byte(self, present, device=None):
        return self.call("pot_lock_byte", device, present=present)

    def send_short(self, length=114, device=None):
        return self.call("send_short", device, length=length)

    def send_foreign(self, command=2, length=115, device=None):
        return self.call("send_foreign", device, command=command, length=length)

    def send_raw(self, data, device=None):
        return self.call("send_raw", device, hex=bytes(data).hex())

    def announce(self, device=None):
        return self.call("announce", device)

    def withdraw(self, device=None):
        return self.call("withdraw", device)
