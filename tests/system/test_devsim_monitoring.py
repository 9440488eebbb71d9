"""The emulator's MONITORING stream as a receiver in the host namespace sees it, and what its
run-time commands and CONTROL datagrams do to that stream."""

import pytest

from devsim_lib import DeviceProfile, packet
from helpers.udp import send_udp

NO_MDNS = ["--no-mdns"]  # the stream alone; mDNS is tested on its own


def _decoded(datagrams):
    return [packet.decode_monitoring(d.data) for d in datagrams]


def _seqs(datagrams):
    return [seq for seq, _ in _decoded(datagrams)]


def test_stream_layout_rate_and_source(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    a, b = lab.device_address(0), lab.device_address(1)
    start_devsim(a, DeviceProfile([b], seq_start=65533, pot_lock_byte=False, firmware=(2, 0, 1)),
                 args=NO_MDNS)

    got_a = rx.wait_for(lambda d: d.source == (a, 1312), count=13, timeout=3)
    got_b = rx.wait_for(lambda d: d.source[0] == b, count=5, timeout=3)

    assert {len(d.data) for d in got_a} == {116}
    assert {len(d.data) for d in got_b} == {115}
    seqs = _seqs(got_a)
    assert seqs == list(range(seqs[0], seqs[0] + 13))
    assert _seqs(got_b) == [65533, 65534, 65535, 0, 1]
    statuses = [s for _, s in _decoded(got_a)]
    assert {tuple(s["firmware"].values()) for s in statuses} == {(1, 8, 0)}
    assert _decoded(got_b)[0][1]["firmware"] == {"major": 2, "minor": 0, "patch": 1}
    # Meters move, stay plausible, and hold is never below peak.
    peaks = {s["mp"][0] for s in statuses}
    assert len(peaks) > 3
    for s in statuses:
        for mp, mh in zip(s["mp"], s["mh"]):
            assert -60 * 256 < mp <= mh < 0
    # 25 per second by default; generous bounds for a loaded machine.
    period = (got_a[-1].time - got_a[0].time) / 12
    assert 0.02 < period < 0.12


CONTROL_CASES = [
    # (datagram, status path, expected value)
    (packet.control_incfg(2, 0x02B3), ("incfg", 2),
     {"power": True, "phantom": True, "pad": False, "phase": False, "lfcut": 3, "bypass": True,
      "link_id": 2}),
    (packet.control_pdb(1, -1536), ("pdb", 1), -1536),
    (packet.control_pdb(7, -32768), ("pdb", 7), -32768),
    (packet.control_pot(3, -5, 3), ("pot", 3), {"min_db": -5, "max_db": 3}),
    (packet.control_fs(2), ("fs",), 2),
    (packet.control_led(30), ("led",), 30),
    (packet.control_pot_lock(True), ("pot_lock",), True),
    (packet.control_mref(1, -768), ("mref", 1), -768),
]


def _at(status, path):
    for key in path:
        status = status[key]
    return status


def test_each_control_changes_the_next_monitoring(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    device = lab.device_address(0)
    sim = start_devsim(device, args=NO_MDNS)
    rx.wait_for(count=1, timeout=3)
    for datagram, path, expected in CONTROL_CASES:
        mark = rx.mark()
        before = packet.decode_monitoring(rx.datagrams[mark - 1].data)[1]
        assert _at(before, path) != expected, path
        send_udp(lab.host, datagram, (device, 1312), source=lab.host_ip)
        changed = rx.wait_for(lambda d: _at(packet.decode_monitoring(d.data)[1], path) == expected,
                              timeout=2, since=mark)[0]
        # The emulator notes which datagram it builds next when a CONTROL arrives: the first to
        # show the change must be that one. (Counting arrivals since the send instead depends on
        # how far this receiver lags behind on a busy machine.)
        assert packet.decode_monitoring(changed.data)[0] == sim.controls()[-1]["next_seq"], path
    entries = sim.controls()
    assert [e["hex"] for e in entries] == [c[0].hex() for c in CONTROL_CASES]
    assert {e["source"][0] for e in entries} == {lab.host_ip}


def test_malformed_control_changes_nothing_and_is_recorded(lab, start_devsim, monitoring_listener):
    device = lab.device_address(0)
    sim = start_devsim(device, args=NO_MDNS)
    before = sim.status()["status"]
    for bad in (b"\x02\x04\x01\x00", b"\x02\x09\x01\x00\x00", b"\x02\x02\x08\x01\x00",
                b"\x02\x07\x03\x01\x00"):
        send_udp(lab.host, bad, (device, 1312))
    send_udp(lab.host, packet.control_fs(1), (device, 1312))  # a good one last, to know when
    rx = monitoring_listener()
    rx.wait_for(lambda d: packet.decode_monitoring(d.data)[1]["fs"] == 1, timeout=2)
    entries = sim.controls()
    assert [e["applied"] is None for e in entries] == [True] * 4 + [False]
    after = sim.status()["status"]
    assert {k: v for k, v in after.items() if k not in ("mp", "mh", "fs")} == {
        k: v for k, v in before.items() if k not in ("mp", "mh", "fs")}


def test_silence_and_resume(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    sim = start_devsim(args=NO_MDNS)
    rx.wait_for(count=3, timeout=3)
    sim.silence()
    quiet_from = rx.wait_quiet(0.3, timeout=2)
    last_seq = _seqs(rx.datagrams[quiet_from - 1:quiet_from])[0]
    assert sim.status()["silent"]

    sim.resume()
    resumed = rx.wait_for(count=3, timeout=2, since=quiet_from)
    # A silent device is not sending, so it uses up no sequence numbers.
    assert _seqs(resumed) == [last_seq + 1, last_seq + 2, last_seq + 3]


def test_reboot_restarts_sequence_near_zero(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    sim = start_devsim(DeviceProfile([lab.device_address(0)], seq_start=5000), args=NO_MDNS)
    rx.wait_for(count=3, timeout=3)
    mark = rx.mark()
    sim.reboot(seq_start=0)
    seqs = _seqs(rx.wait_for(count=8, timeout=2, since=mark))
    restart = seqs.index(0)
    assert all(s >= 5000 for s in seqs[:restart])
    assert seqs[restart:] == list(range(len(seqs) - restart))


def _deltas(seqs):
    return [(b - a) & 0xFFFF if (b - a) & 0xFFFF < 0x8000 else (b - a) & 0xFFFF - 0x10000
            for a, b in zip(seqs, seqs[1:])]


def _contains(seq, part):
    return any(seq[i:i + len(part)] == part for i in range(len(seq) - len(part) + 1))


@pytest.mark.parametrize("command,args,deltas", [
    ("reorder", {"count": 1}, [2, -1, 2]),
    ("drop", {"count": 3}, [4]),
    ("duplicate", {"count": 2}, [0, 1, 0]),
])
def test_wire_faults_produce_their_pattern_once(lab, start_devsim, monitoring_listener, command,
                                                args, deltas):
    rx = monitoring_listener()
    sim = start_devsim(args=NO_MDNS)
    rx.wait_for(count=2, timeout=3)
    mark = rx.mark()
    sim.call(command, **args)
    got = _deltas(_seqs(rx.wait_for(count=10, timeout=2, since=max(mark - 1, 0))))
    # Steps of one, the fault's pattern exactly once, steps of one again.
    start = next(i for i, d in enumerate(got) if d != 1)
    assert got[start:start + len(deltas)] == deltas, got
    assert set(got[:start]) <= {1} and set(got[start + len(deltas):]) == {1}, got


def test_scripted_sequence_then_continues(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    sim = start_devsim(DeviceProfile([lab.device_address(0)], seq_start=100), args=NO_MDNS)
    rx.wait_for(count=2, timeout=3)
    mark = rx.mark()
    sim.sequence([10, 11, 11, 9, 12])
    seqs = _seqs(rx.wait_for(count=10, timeout=2, since=mark))
    assert _contains(seqs, [10, 11, 11, 9, 12, 13, 14]), seqs


def test_short_foreign_and_raw_datagrams(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    device = lab.device_address(0)
    sim = start_devsim(device, args=NO_MDNS)
    rx.wait_for(count=1, timeout=3)
    mark = rx.mark()
    sim.send_short(114)
    sim.send_foreign(command=2)
    sim.send_raw(b"\x03\x00\x01")
    odd = rx.wait_for(lambda d: d.data[0] != 3 or len(d.data) < 115, count=3, timeout=2,
                      since=mark)
    assert [(len(d.data), d.data[0]) for d in odd] == [(114, 3), (115, 2), (3, 3)]
    assert {d.source for d in odd} == {(device, 1312)}
    # The regular stream goes on without a gap: the odd ones used up no numbers.
    regular = [d for d in rx.wait_for(lambda d: len(d.data) == 116, count=4, timeout=2,
                                      since=mark)]
    seqs = _seqs(regular)
    assert seqs == list(range(seqs[0], seqs[0] + 4))


def test_pot_lock_byte_switch(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    sim = start_devsim(DeviceProfile([lab.device_address(0)], status={"pot_lock": True}),
                       args=NO_MDNS)
    (d,) = rx.wait_for(count=1, timeout=3)
    assert len(d.data) == 116 and packet.decode_monitoring(d.data)[1]["pot_lock"]
    sim.set_pot_lock_byte(False)
    (d,) = rx.wait_for(lambda d: len(d.data) == 115, timeout=2)
    assert not packet.decode_monitoring(d.data)[1]["pot_lock"]  # 115 bytes read as unlocked


def test_many_devices_in_one_process(lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    addresses = lab.device_addresses(40)
    start_devsim(*addresses, args=NO_MDNS)
    got = rx.wait_for(count=40 * 8, timeout=5)
    per_source = {a: _seqs([d for d in got if d.source[0] == a]) for a in addresses}
    for a, seqs in per_source.items():
        assert len(seqs) >= 4 and seqs == list(range(seqs[0], seqs[0] + len(seqs))), (a, seqs)
    # Each device keeps roughly its own 25 per second.
    span = got[-1].time - got[0].time
    assert 5 < len(got) / span / 40 < 50


def test_control_capture_stands_in_for_a_device_that_does_not_listen(
        lab, start_devsim, monitoring_listener, capture_control):
    device = lab.device_address(0)
    sim = start_devsim(DeviceProfile([device], control=False), args=NO_MDNS)
    cap = capture_control(device)
    monitoring_listener().wait_for(lambda d: d.source[0] == device, timeout=3)
    send_udp(lab.host, packet.control_led(10), (device, 1312), source=lab.host_ip)
    send_udp(lab.host, packet.control_fs(1), (device, 1312), source=lab.host_ip)
    first, second = cap.wait_for(count=2, timeout=2)
    assert (first.data, second.data) == (packet.control_led(10), packet.control_fs(1))
    assert first.source[0] == lab.host_ip and first.time <= second.time
    assert sim.controls() == []
