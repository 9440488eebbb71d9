"""Runs any number of emulated devices in one process: one UDP socket per device (bound to the
device's own address, so MONITORING leaves from it and CONTROL sent to it arrives there), one
thread that paces every device's MONITORING stream, one that receives CONTROL, and one mDNS
responder for all of them."""

import heapq
import selectors
import socket
import sys
import threading
import time

from . import packet
from .device import SimDevice


class Emulator:
    def __init__(self, profiles, interfaces=(), mdns=True, verbose=False, log=None):
        self.devices = [SimDevice(profile, seed=i) for i, profile in enumerate(profiles)]
        names = [d.profile.name for d in self.devices]
        if len(set(names)) != len(names):
            raise ValueError("device names must be unique")
        self._interfaces = list(interfaces)
        self._use_mdns = mdns and any(d.profile.mdns for d in self.devices)
        self._verbose = verbose
        self._log = log or (lambda text: print(f"devsim: {text}", file=sys.stderr, flush=True))
        self._sockets = {}
        self._announcer = None
        self._stop = threading.Event()
        self._wake_r, self._wake_w = socket.socketpair()
        self._threads = []
        self._announced = set()

    # --- lifecycle ------------------------------------------------------------------------------

    def start(self):
        for dev in self.devices:
            if dev.profile.source is not None and (dev.profile.monitoring or dev.profile.control):
                self._sockets[dev.profile.name] = self._open_socket(dev.profile)
        if self._use_mdns:
            from .mdns import Announcer  # keeps zeroconf optional for --no-mdns runs

            self._announcer = Announcer(self._interfaces)
            for dev in self.devices:
                if dev.profile.mdns:
                    self.announce(dev)
        for target in (self._pace, self._receive):
            t = threading.Thread(target=target, name=f"devsim-{target.__name__}", daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self, goodbye=True):
        self._stop.set()
        self._wake_w.send(b"x")
        for t in self._threads:
            t.join(timeout=2)
        if self._announcer is not None:
            self._announcer.close(goodbye=goodbye)
            self._announcer = None
        for s in self._sockets.values():
            s.close()
        self._sockets.clear()
        self._wake_r.close()
        self._wake_w.close()

    @staticmethod
    def _open_socket(profile):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM | socket.SOCK_CLOEXEC)
        try:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((profile.source, packet.PORT if profile.control else 0))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(profile.source))
            s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
            s.setblocking(False)
        except OSError as e:
            s.close()
            raise OSError(e.errno,
                          f"cannot use address {profile.source} for {profile.name}: {e.strerror}")
        return s

    # --- the two threads ------------------------------------------------------------------------

    def _pace(self):
        streaming = [d for d in self.devices if d.profile.monitoring]
        start = time.monotonic()
        # Spread the devices over one period so dozens of them do not all fire at once.
        heap = [(start + i / max(d.rate, 1.0) / max(len(streaming), 1), i, d)
                for i, d in enumerate(streaming)]
        heapq.heapify(heap)
        while heap and not self._stop.is_set():
            due, i, dev = heap[0]
            delay = due - time.monotonic()
            if delay > 0:
                if self._stop.wait(delay):
                    break
                continue
            heapq.heappop(heap)
            self._send(dev, dev.tick(time.time()))
            period = 1.0 / dev.rate if dev.rate > 0 else 0.5
            now = time.monotonic()
            # After a stall, carry on from now instead of firing a burst to catch up.
            nxt = due + period if due + period > now - 1.0 else now + period
            heapq.heappush(heap, (nxt, i, dev))

    def _send(self, dev, datagrams):
        sock = self._sockets.get(dev.profile.name)
        for data in datagrams:
            try:
                sock.sendto(data, (packet.MONITORING_GROUP, packet.PORT))
            except OSError as e:
                if self._verbose:
                    self._log(f"{dev.profile.name}: send failed: {e}")

    def _receive(self):
        sel = selectors.DefaultSelector()
        sel.register(self._wake_r, selectors.EVENT_READ, None)
        for dev in self.devices:
            if dev.profile.control and dev.profile.name in self._sockets:
                sel.register(self._sockets[dev.profile.name], selectors.EVENT_READ, dev)
        while not self._stop.is_set():
            for key, _ in sel.select():
                dev = key.data
                if dev is None:
                    continue
                try:
                    data, src = key.fileobj.recvfrom(2048)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    continue
                entry = dev.receive_control(data, src, time.time())
                if self._verbose:
                    self._log(f"{dev.profile.name}: CONTROL {data.hex()} from {src[0]}:{src[1]} -> "
                              f"{entry.get('applied') or entry.get('error')}")
        sel.close()

    # --- run-time control -----------------------------------------------------------------------

    def find(self, ident=None):
        if ident is None:
            if len(self.devices) == 1:
                return self.devices[0]
            raise ValueError("several devices: say which one ('device')")
        for dev in self.devices:
            s = dev.profile
            if ident in (s.name, s.instance_name, s.source) or ident in s.addresses:
                return dev
        raise ValueError(f"no device {ident!r}")

    def announce(self, dev):
        if self._announcer is None:
            raise ValueError("mDNS is off")
        self._announcer.announce(dev.profile)
        self._announced.add(dev.profile.name)

    def withdraw(self, dev):
        if self._announcer is not None and dev.profile.name in self._announced:
            self._announcer.withdraw(dev.profile)
            self._announced.discard(dev.profile.name)

    def send_now(self, dev, data):
        if dev.profile.name not in self._sockets:
            raise ValueError(f"{dev.profile.name} has no source address")
        self._send(dev, [data])

    def next_datagram(self, dev, length=None, first_byte=None):
        """A copy of the device's next MONITORING datagram (without using up its sequence
        number), optionally cut to `length` bytes or with another command byte."""
        with dev.lock:
            data = bytearray(packet.build_monitoring(dev.next_seq, dev.status, dev.pot_lock_byte))
        if first_byte is not None:
            data[0] = first_byte & 0xFF
        if length is not None:
            data = (data + bytes(max(0, length - len(data))))[:length]
        return bytes(data)

    def command(self, name, args):
        """One run-time command; returns its result or raises ValueError."""
        args = dict(args)
        if name == "list":
            return [d.describe() for d in self.devices]
        dev = self.find(args.pop("device", None))
        handler = _COMMANDS.get(name)
        if handler is None:
            raise ValueError(f"unknown command {name!r}")
        try:
            return handler(self, dev, **args)
        except TypeError as e:
            raise ValueError(f"{name}: {e}") from None


def _status(emu, dev):
    return dev.describe()


def _controls(emu, dev, clear=False):
    with dev.lock:
        out = list(dev.controls)
        if clear:
            dev.controls.clear()
    return out


def _send_short(emu, dev, length=114):
    emu.send_now(dev, emu.next_datagram(dev, length=length))


def _send_foreign(emu, dev, command=2, length=packet.MONITORING_LEN):
    emu.send_now(dev, emu.next_datagram(dev, length=length, first_byte=command))


def _send_raw(emu, dev, hex):  # noqa: A002 - the wire name of the argument
    emu.send_now(dev, bytes.fromhex(hex))


def _rate(emu, dev, hz):
    if hz <= 0:
        raise ValueError("rate must be positive")
    with dev.lock:
        dev.rate = float(hz)


def _pot_lock_byte(emu, dev, present):
    with dev.lock:
        dev.pot_lock_byte = bool(present)


_COMMANDS = {
    "status": _status,
    "controls": _controls,
    "silence": lambda emu, dev, seconds=None: dev.silence(seconds),
    "resume": lambda emu, dev: dev.resume(),
    "reboot": lambda emu, dev, seq_start=0, downtime=0.0: dev.reboot(seq_start, downtime),
    "drop": lambda emu, dev, count=1: dev.drop(count),
    "duplicate": lambda emu, dev, count=1: dev.duplicate(count),
    "reorder": lambda emu, dev, count=1: dev.reorder(count),
    "sequence": lambda emu, dev, seqs: dev.script(seqs),
    "set": lambda emu, dev, values: dev.set_values(values),
    "meters": lambda emu, dev, moving: dev.set_meters_moving(moving),
    "rate": _rate,
    "pot_lock_byte": _pot_lock_byte,
    "send_short": _send_short,
    "send_foreign": _send_foreign,
    "send_raw": _send_raw,
    "announce": lambda emu, dev: emu.announce(dev),
    "withdraw": lambda emu, dev: emu.withdraw(dev),
}
COMMAND_NAMES = sorted(["list", *_COMMANDS])
