"""Recording UDP datagrams inside a namespace: CONTROL datagrams arriving at a device address, and
the MONITORING multicast as a receiver on the host side sees it."""

import select
import socket
import threading
import time

CONTROL_PORT = 1312
MONITORING_GROUP = "239.42.13.12"


class Datagram:
    __slots__ = ("time", "wall", "source", "data")

    def __init__(self, t, wall, source, data):
        self.time = t  # time.monotonic() at arrival
        self.wall = wall  # time.time() at arrival
        self.source = source  # (ip, port)
        self.data = data

    def __repr__(self):
        return f"Datagram({self.source[0]}:{self.source[1]}, {self.data.hex(' ')})"


class UdpRecorder:
    """Keeps every datagram a socket receives, with its arrival time and source."""

    def __init__(self, sock):
        self.sock = sock
        self.datagrams = []
        self._cond = threading.Condition()
        self._stop_r, self._stop_w = socket.socketpair()
        self._thread = threading.Thread(target=self._run, name="udp-recorder", daemon=True)
        self._thread.start()

    def _run(self):
        while True:
            ready, _, _ = select.select([self.sock, self._stop_r], [], [])
            if self._stop_r in ready:
                return
            try:
                data, src = self.sock.recvfrom(65535)
            except OSError:
                continue
            with self._cond:
                self.datagrams.append(Datagram(time.monotonic(), time.time(), src, data))
                self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.datagrams)

    def wait_for(self, predicate=None, count=1, timeout=5.0, since=0):
        """The first `count` datagrams at or after index `since` that satisfy the predicate."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = [d for d in self.datagrams[since:] if predicate is None or predicate(d)]
                if len(found) >= count:
                    return found[:count]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"{len(found)} of {count} datagrams within {timeout} s "
                                         f"(received {len(self.datagrams) - since} in all)")
                self._cond.wait(left)

    def wait_quiet(self, quiet, timeout=5.0):
        """Until nothing has arrived for `quiet` seconds; returns the index of the last one + 1."""
        deadline = time.monotonic() + timeout
        while True:
            with self._cond:
                last = self.datagrams[-1].time if self.datagrams else 0.0
                n = len(self.datagrams)
            now = time.monotonic()
            if now - last >= quiet:
                return n
            if now >= deadline:
                raise AssertionError(f"datagrams kept coming for {timeout} s")
            time.sleep(min(quiet - (now - last), deadline - now, 0.05) or 0.01)

    def close(self):
        self._stop_w.send(b"x")
        self._thread.join(timeout=2)
        for s in (self.sock, self._stop_r, self._stop_w):
            s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class ControlCapture(UdpRecorder):
    """Stands in for a device's CONTROL port: binds `address`:1312 in the lan namespace."""

    def __init__(self, netns, address, port=CONTROL_PORT):
        sock = netns.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind((address, port))
        except OSError:
            sock.close()
            raise
        self.address = address
        super().__init__(sock)


class MonitoringListener(UdpRecorder):
    """Receives the MONITORING multicast on one interface address, as the program would."""

    def __init__(self, netns, iface_ip, group=MONITORING_GROUP, port=CONTROL_PORT):
        sock = netns.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((group, port))  # only the group's datagrams, not unicast to the port
            sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                            socket.inet_aton(group) + socket.inet_aton(iface_ip))
        except OSError:
            sock.close()
            raise
        super().__init__(sock)

    def from_source(self, address, since=0):
        with self._cond:
            return [d for d in self.datagrams[since:] if d.source[0] == address]


def send_udp(netns, data, dest, source=None):
    """One datagram from inside a namespace (optionally from a given local address)."""
    def go():
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            if source:
                s.bind((source, 0))
            s.sendto(data, dest)
    netns.call(go)
