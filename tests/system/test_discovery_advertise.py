"""The program's own announcement of its web server, as peers on the lan side see it: a
python3-zeroconf browser, and a raw listener that reads every mDNS packet on a link."""

import ipaddress
import socket
import struct
import threading
import time

import pytest

from zeroconf import DNSIncoming

ADVERTISE = "ve_zirezuzira::discovery::advertise"
HTTP_TYPE = "_http._tcp.local."
FULLNAME = "ve-zirezuzira._http._tcp.local."
HOST = "ve-zirezuzira.local."
MDNS_GROUP = "224.0.0.251"
TYPE_A, TYPE_PTR, TYPE_TXT, TYPE_AAAA, TYPE_SRV = 1, 12, 16, 28, 33
IP_PKTINFO = 8


class MdnsListener:
    """Every mDNS packet that reaches the given interfaces of a namespace, decoded, with the
    interface it came in on. Listens only. One socket for all of them: sockets sharing the port
    through SO_REUSEPORT would split the traffic between them."""

    def __init__(self, netns, interfaces):
        """interfaces: {name: IPv4 address of that interface}."""
        self.packets = []  # (arrival interface name, source address, DNSIncoming)
        self.errors = []
        self._cond = threading.Condition()
        self._names = {netns.call(socket.if_nametoindex, name): name for name in interfaces}
        self._sock = netns.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        self._sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        self._sock.bind(("0.0.0.0", 5353))
        for address in interfaces.values():
            self._sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                  struct.pack("4s4s", socket.inet_aton(MDNS_GROUP),
                                              socket.inet_aton(address)))
        self._sock.settimeout(0.2)
        self._closed = False
        self._thread = threading.Thread(target=self._run, daemon=True, name="mdns-listener")
        self._thread.start()

    def _run(self):
        while not self._closed:
            try:
                data, ancdata, _flags, (source, _port) = self._sock.recvmsg(9000, 256)
            except socket.timeout:
                continue
            except OSError as e:
                self.errors.append(repr(e))
                return
            arrived = [self._names.get(struct.unpack("i", d[:4])[0]) for level, kind, d in ancdata
                       if level == socket.IPPROTO_IP and kind == IP_PKTINFO]
            if len(arrived) != 1 or arrived[0] is None:
                continue
            try:
                packet = DNSIncoming(data)
            except Exception as e:  # a peer's odd packet must not end the listener
                self.errors.append(repr(e))
                continue
            if not packet.valid:
                continue
            with self._cond:
                self.packets.append((arrived[0], source, packet))
                self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.packets)

    def select(self, source=None, iface=None, since=0):
        with self._cond:
            chosen = list(enumerate(self.packets))[since:]
        return [(i, p) for i, (ifn, src, p) in chosen
                if source in (None, src) and iface in (None, ifn)]

    def records(self, source=None, since=0):
        """(packet index, record) for every record of the packets, optionally by sender."""
        return [(i, r) for i, p in self.select(source=source, since=since) for r in p.answers]

    def wait_record(self, predicate, source=None, since=0, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i, (_ifn, src, p) in list(enumerate(self.packets))[since:]:
                    if source not in (None, src):
                        continue
                    for r in p.answers:
                        if predicate(r):
                            return i, r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"no such mDNS record within {timeout} s "
                                         f"(errors: {self.errors})")
                self._cond.wait(left)

    def close(self):
        self._closed = True
        self._thread.join(timeout=2)
        self._sock.close()


@pytest.fixture
def listen(lab):
    listeners = []

    def start(interfaces=None):
        lst = MdnsListener(lab.lan, interfaces or {lab.lan_if: lab.lan_ip})
        listeners.append(lst)
        return lst

    yield start
    for lst in listeners:
        lst.close()


def is_ptr_to_us(record):
    return record.type == TYPE_PTR and record.name == HTTP_TYPE and record.alias == FULLNAME


@pytest.fixture
def advertising(program):
    program.require_log("the saved interface is not restored yet", timeout=10, level="INFO",
                        target=ADVERTISE,
                        message="mDNS advertiser: registered http://ve-zirezuzira.local:8080")
    return program


def test_lan_peer_sees_one_address_port_8080_and_no_txt(lab, listen, mdns_browser, start_program):
    wire = listen()
    peer = mdns_browser(HTTP_TYPE, side="lan")
    prog = start_program(config={"active_interface": lab.host_if, "channel_names": {}})
    registered = prog.require_log("the saved interface is not restored yet", timeout=10,
                                  level="INFO", target=ADVERTISE,
                                  message="mDNS advertiser: registered "
                                          "http://ve-zirezuzira.local:8080")
    assert registered.fields["hostname"] == HOST
    assert registered.fields["ip"] == lab.host_ip
    assert registered.fields["port"] == 8080
    assert registered.fields["interface"] == lab.host_if

    event = peer.wait_for(FULLNAME, timeout=10)
    assert event["server"] == HOST
    assert event["port"] == 8080
    assert event["addresses"] == [lab.host_ip]
    assert event["properties"] == {}

    # What went over the wire: exactly one address record for the host, with the lifetimes
    # RFC 6762 recommends (host-naming records 120 s, the others 4500 s).
    wire.wait_record(is_ptr_to_us, source=lab.host_ip)
    ours = [r for _i, r in wire.records(source=lab.host_ip)]
    addresses = {(r.type, ipaddress.ip_address(r.address).compressed) for r in ours
                 if r.type in (TYPE_A, TYPE_AAAA) and r.name.lower() == HOST}
    assert addresses == {(TYPE_A, lab.host_ip)}
    ttls = {}
    for r in ours:
        if r.ttl > 0:
            ttls.setdefault((r.type, r.name.lower()), set()).add(r.ttl)
    assert ttls[(TYPE_A, HOST)] == {120}
    assert ttls[(TYPE_SRV, FULLNAME)] == {120}
    assert ttls[(TYPE_PTR, HTTP_TYPE)] == {4500}
    assert ttls[(TYPE_TXT, FULLNAME)] == {4500}
    txt = [r for r in ours if r.type == TYPE_TXT and r.name == FULLNAME]
    assert all(r.text in (b"", b"\x00") for r in txt)


def test_reselection_says_goodbye_then_announces_again(advertising, lab, listen, mdns_browser):
    wire = listen()
    peer = mdns_browser(HTTP_TYPE, side="lan")
    peer.wait_for(FULLNAME, timeout=10)
    mark_log = advertising.log.mark()
    mark_wire = wire.mark()

    advertising.activate_interface(lab.host_if)
    advertising.wait_log(level="INFO", target=ADVERTISE,
                         message="mDNS advertiser: restart signal, tearing down",
                         fields={"interface": lab.host_if}, since=mark_log, timeout=5)
    goodbye, _ = wire.wait_record(lambda rec: is_ptr_to_us(rec) and rec.ttl == 0,
                                  source=lab.host_ip, since=mark_wire, timeout=5)
    wire.wait_record(lambda rec: is_ptr_to_us(rec) and rec.ttl > 0, source=lab.host_ip,
                     since=goodbye + 1, timeout=10)
    advertising.wait_log(level="INFO", target=ADVERTISE,
                         message="mDNS advertiser: registered http://ve-zirezuzira.local:8080",
                         since=mark_log, timeout=5)


def test_a_second_interface_carries_no_mdns_of_ours(lab, listen, start_program):
    second = lab.add_link()
    wire = listen({lab.lan_if: lab.lan_ip, second.lan_if: second.lan_ip})
    prog = start_program(config={"active_interface": lab.host_if, "channel_names": {}})
    prog.require_log("the saved interface is not restored yet", timeout=10, level="INFO",
                     target=ADVERTISE,
                     message="mDNS advertiser: registered http://ve-zirezuzira.local:8080")
    # While the active link carries the announcements and the browser's queries, the second
    # link must stay silent; the announcements repeat for a few seconds, so watch that long.
    first, _ = wire.wait_record(is_ptr_to_us, source=lab.host_ip, timeout=10)
    deadline = time.monotonic() + 3.0
    while time.monotonic() < deadline:
        assert wire.select(iface=second.lan_if) == [], "mDNS reached the second interface"
        time.sleep(0.1)
    on_active = wire.select(iface=lab.lan_if, source=lab.host_ip)
    assert len(on_active) >= 3, "the announcements repeat on the active link"
    assert any(p.is_query() for _i, p in on_active), "the browser queries on the active link"
