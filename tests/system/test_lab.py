"""The namespaces themselves: addressing, reachability, multicast, extra interfaces."""

import socket

from helpers.netns import list_netns
from helpers.udp import MonitoringListener, UdpRecorder, send_udp


def _recorder(ns, addr, port):
    sock = ns.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((addr, port))
    return UdpRecorder(sock)


def test_namespaces_joined_by_veth_with_multicast_route(lab):
    assert {lab.host.name, lab.lan.name} <= set(list_netns())
    assert lab.host.addresses("host0")[0] == "10.77.0.1/24"
    assert lab.lan.addresses("lan0")[0] == "10.77.0.2/24"
    for ns, iface in ((lab.host, "host0"), (lab.lan, "lan0")):
        assert "224.0.0.0/4" in ns.ip("route", "show", "table", "main")
        link = ns.ip("link", "show", iface)
        assert "MULTICAST" in link and "LOWER_UP" in link
        assert "UP" in ns.ip("link", "show", "lo")
    # The lab never sees the machine's own interfaces.
    assert "eth0" not in lab.host.ip("link") + lab.lan.ip("link")

    with _recorder(lab.host, lab.host_ip, 4000) as rec:
        send_udp(lab.lan, b"ping", (lab.host_ip, 4000), source=lab.lan_ip)
        (d,) = rec.wait_for(timeout=2)
        assert (d.source[0], d.data) == (lab.lan_ip, b"ping")


def test_multicast_crosses_from_device_addresses_including_link_local(lab):
    device = lab.device_address(3)
    link_local = lab.add_link_local("lan", n=3)
    assert (device, link_local) == ("10.77.0.13", "169.254.77.13")
    with MonitoringListener(lab.host, lab.host_ip) as rx:
        for src in (device, link_local):
            def send(src=src):
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                    s.bind((src, 0))
                    s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src))
                    s.sendto(b"\x03" + src.encode(), ("239.42.13.12", 1312))
            lab.lan.call(send)
        got = rx.wait_for(count=2, timeout=2)
        assert sorted(d.source[0] for d in got) == sorted([device, link_local])


def test_second_link_and_dummy_interface(lab):
    link = lab.add_link()
    assert (link.host_if, link.host_ip, link.lan_if, link.lan_ip) == (
        "host1", "10.77.1.1", "lan1", "10.77.1.2")
    dummy = lab.add_dummy("host", "192.0.2.1/24")
    assert "192.0.2.1/24" in lab.host.addresses(dummy)
    with _recorder(lab.host, link.host_ip, 4001) as rec:
        send_udp(lab.lan, b"via lan1", (link.host_ip, 4001), source=lab.device_address(0, link=1))
        (d,) = rec.wait_for(timeout=2)
        assert d.source[0] == "10.77.1.10"
