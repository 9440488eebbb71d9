"""One emulated device: its identity, its status, and what it puts on the wire at each tick.

Socket-free, so the sequence behaviour (silence, reboot, loss, duplicates, reordering, scripted
numbers) can be reasoned about on its own; the emulator calls `tick` at the device's rate and sends
what it returns.
"""

import collections
import ipaddress
import threading
import time

from . import meters, packet, state

DEFAULT_RATE = 25.0
DEFAULT_PORT = 1312
SERVICE_TYPE = "_veltano._udp.local."


def default_label(address):
    """KV8-xxxxxx from the low three bytes of the address, so every address gets its own name."""
    raw = ipaddress.ip_address(address).packed[-3:]
    return "KV8-" + raw.hex().upper()


def preferred_source(addresses):
    """The address a device streams from: its first routable IPv4 address, else its first IPv4."""
    v4 = [a for a in addresses if ipaddress.ip_address(a).version == 4]
    routable = [a for a in v4 if not ipaddress.ip_address(a).is_link_local]
    if routable:
        return routable[0]
    return v4[0] if v4 else None


class DeviceProfile:
    """How to bring one device up. `addresses` are announced by mDNS in the given order; `source` is
    where MONITORING comes from and CONTROL is received (default: `preferred_source`)."""

    def __init__(self, addresses, name=None, source=None, port=DEFAULT_PORT, rate=DEFAULT_RATE,
                 seq_start=0, firmware=(1, 8, 0), pot_lock_byte=True, mdns=True, control=True,
                 monitoring=True, status=None):
        if isinstance(addresses, str):
            addresses = [addresses]
        self.addresses = [str(ipaddress.ip_address(a)) for a in addresses]
        if not self.addresses:
            raise ValueError("a device needs at least one address")
        self.source = source if source is not None else preferred_source(self.addresses)
        if self.source is not None and ipaddress.ip_address(self.source).version != 4:
            raise ValueError("the MONITORING source must be an IPv4 address")
        self.name = name or default_label(self.source or self.addresses[0])
        self.port = int(port)
        self.rate = float(rate)
        self.seq_start = int(seq_start) & 0xFFFF
        self.firmware = tuple(int(x) for x in firmware)
        self.pot_lock_byte = bool(pot_lock_byte)
        self.mdns = bool(mdns)
        self.control = bool(control)
        self.monitoring = bool(monitoring) and self.source is not None
        self.status = status or {}

    @classmethod
    def from_dict(cls, d):
        d = dict(d)
        addresses = d.pop("addresses", None) or d.pop("address", None)
        if isinstance(d.get("firmware"), str):
            d["firmware"] = tuple(int(x) for x in d["firmware"].split("."))
        return cls(addresses, **d)

    def to_dict(self):
        return {
            "name": self.name, "addresses": self.addresses, "source": self.source,
            "port": self.port, "rate": self.rate, "seq_start": self.seq_start,
            "firmware": ".".join(map(str, self.firmware)), "pot_lock_byte": self.pot_lock_byte,
            "mdns": self.mdns, "control": self.control, "monitoring": self.monitoring,
        }

    @property
    def instance_name(self):
        return f"{self.name}.{SERVICE_TYPE}"


def _sets_meters(values):
    """Whether a status patch sets what the moving meters would otherwise overwrite."""
    insta = values.get("insta")
    return ("mp" in values or "mh" in values
            or (isinstance(insta, dict) and "overload" in insta))


class SimDevice:
    """Status, sequence counter and the one-shot wire faults queued by commands."""

    def __init__(self, profile, seed=0):
        self.profile = profile
        self.lock = threading.RLock()
        self.status = state.default_status(profile.firmware)
        state.merge(self.status, profile.status)
        self.meters = meters.Meters(seed)
        if _sets_meters(profile.status):
            self.meters.moving = False
        self.rate = profile.rate
        self.pot_lock_byte = profile.pot_lock_byte
        self.next_seq = profile.seq_start
        self.silent_until = None  # None: streaming; float('inf'): silent until resumed
        self.drop_remaining = 0
        self.duplicate_remaining = 0
        self.reorder_remaining = 0
        self._held = None
        self.scripted = collections.deque()
        self.sent = 0
        self.controls = []  # every CONTROL datagram received, applied or not

    # --- commands -------------------------------------------------------------------------------

    def silence(self, seconds=None):
        with self.lock:
            self.silent_until = float("inf") if seconds is None else time.monotonic() + seconds

    def resume(self):
        with self.lock:
            self.silent_until = None

    def reboot(self, seq_start=0, downtime=0.0):
        """Counting starts again at `seq_start`; queued faults die with the old run."""
        with self.lock:
            self.next_seq = seq_start & 0xFFFF
            self.drop_remaining = self.duplicate_remaining = self.reorder_remaining = 0
            self._held = None
            self.scripted.clear()
            self.silent_until = time.monotonic() + downtime if downtime > 0 else None

    def drop(self, count):
        with self.lock:
            self.drop_remaining += count

    def duplicate(self, count):
        with self.lock:
            self.duplicate_remaining += count

    def reorder(self, count):
        with self.lock:
            self.reorder_remaining += count

    def script(self, seqs):
        with self.lock:
            self.scripted.extend(int(s) & 0xFFFF for s in seqs)

    def set_values(self, values):
        with self.lock:
            trial = state.snapshot(self.status)
            state.merge(trial, values)
            self.status = trial
            if _sets_meters(values):
                self.meters.moving = False

    def set_meters_moving(self, moving):
        with self.lock:
            self.meters.moving = moving

    def receive_control(self, data, source, wall_time):
        with self.lock:
            # next_seq: the first MONITORING built after this entry, so the first to show its effect.
            entry = {"time": wall_time, "source": list(source), "hex": data.hex(), "applied": None,
                     "next_seq": self.next_seq}
            try:
                entry["applied"] = state.apply_control(self.status, data)
            except state.ControlError as e:
                entry["error"] = str(e)
            self.controls.append(entry)
            return entry

    # --- wire -----------------------------------------------------------------------------------

    def _build(self, now):
        if self.scripted:
            seq = self.scripted.popleft()
            self.next_seq = (seq + 1) & 0xFFFF
        else:
            seq = self.next_seq
            self.next_seq = (seq + 1) & 0xFFFF
        self.meters.update(self.status, now)
        return packet.build_monitoring(seq, self.status, self.pot_lock_byte)

    def tick(self, now):
        """The datagrams to send now, in order (possibly none)."""
        with self.lock:
            if self.silent_until is not None:
                if time.monotonic() < self.silent_until:
                    return []
                self.silent_until = None
            datagram = self._build(now)
            if self.drop_remaining:
                self.drop_remaining -= 1
                return []
            if self._held is not None:
                out = [datagram, self._held]
                self._held = None
            elif self.reorder_remaining:
                self.reorder_remaining -= 1
                self._held = datagram
                return []
            else:
                out = [datagram]
            if self.duplicate_remaining:
                self.duplicate_remaining -= 1
                out.append(datagram)
            self.sent += len(out)
            return out

    def describe(self):
        with self.lock:
            return {
                **self.profile.to_dict(),
                "instance_name": self.profile.instance_name,
                "rate": self.rate,
                "next_seq": self.next_seq,
                "silent": self.silent_until is not None,
                "sent": self.sent,
                "pot_lock_byte": self.pot_lock_byte,
                "meters_moving": self.meters.moving,
                "status": state.snapshot(self.status),
                "controls_received": len(self.controls),
            }
