"""MONITORING reception of the real program: the receive socket on the saved interface, emulated
devices discovered by mDNS coming online, sequence anomalies and their once-a-second reports,
rejected datagrams, unregistered senders, the watchdog with its socket rebuild and cooldown, and
the restart on a new interface selection."""

import time

import pytest

from devsim_lib import DeviceProfile
from helpers.logs import LogReader

POLLER = "ve_zirezuzira::network::device_poller"
PROTOCOL = "ve_zirezuzira::protocol"
PACKET = "ve_zirezuzira::protocol::packet"
STATE = "ve_zirezuzira::state"

READY = "multicast RX socket ready"
DISCOVERED = "Device discovered (new)"
ANOMALIES = "MONITORING anomalies (1 s window) — real loss or reboot"
NOISE = "MONITORING path-multiplex noise (1 s window) — Hyper-V/WSL bridge"
REJECTED = "RX: non-monitoring / malformed packet, ignored"
UNKNOWN_SOURCE = "RX: MONITORING from unknown source IP — no mDNS discovery yet"
SILENT = "MONITORING silent — flagging device as not broadcasting"
WEDGED = "RX socket suspected wedged — rebuilding (devices preserved)"
COOLDOWN = "Rebuild requested but cooldown active — ignoring"
RESTART_SEEN = "Device poller received restart signal, shutting down RX socket"
RESTARTING = "Device poller restarting (interface change)"
IDLE = "Device poller: no interface selected, waiting for restart signal…"

TRACE = "ve_zirezuzira=trace"


def receiving(start_program, lab, log_filter=None):
    """The program with host0 saved, once its receive socket is up (else the test is skipped)."""
    prog = start_program(config={"active_interface": lab.host_if, "channel_names": {}},
                         log_filter=log_filter)
    first = prog.require_log("the device poller does not run", timeout=10, target=POLLER,
                             message=lambda m: m in (READY, IDLE))
    if first.message == IDLE:
        pytest.skip("the saved interface is not restored at start-up")
    return prog


def discovered(prog, address):
    prog.require_log("mDNS discovery does not register the emulated device", timeout=10,
                     level="INFO", target=STATE, message=DISCOVERED, fields={"address": address})


def rest_devices(prog):
    reply = prog.rest().get("/api/devices")
    assert reply.status == 200, reply
    return reply.json()


def wait_device(prog, address, predicate, timeout=5.0):
    """The device record from GET /api/devices once `predicate` holds for it."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        last = next((d for d in rest_devices(prog) if d["address"] == address), None)
        if last is not None and predicate(last):
            return last
        if time.monotonic() >= deadline:
            raise AssertionError(f"device {address} never matched within {timeout} s: {last}")
        time.sleep(0.05)


def online_with_monitoring(d):
    return d["online"] and d["monitoring"] is not None


def test_discovered_device_comes_online_on_the_ready_socket(start_program, lab, start_devsim):
    prog = receiving(start_program, lab)
    ready = prog.wait_log(message=READY)
    assert ready.fields["interface"] == lab.host_if
    assert ready.fields["bind"] == "0.0.0.0:1312"
    assert ready.fields["group"] == "239.42.13.12"
    assert ready.fields["iface_ip"] == lab.host_ip

    device = lab.device_address(0)
    start_devsim(device)
    discovered(prog, device)
    d = wait_device(prog, device, online_with_monitoring)
    assert d["firmware_version"] == "1.8.0"
    assert d["monitoring"]["firmware"] == {"major": 1, "minor": 8, "patch": 0}
    assert isinstance(d["last_seq"], int)
    assert len(d["channels"]) == 8
    assert d["device_name"] == d["instance_name"].split(".")[0]
    # The stream goes on: the sequence number moves.
    wait_device(prog, device, lambda x: x["last_seq"] != d["last_seq"])


def test_sequence_faults_are_reported_per_second_window(start_program, lab, start_devsim):
    prog = receiving(start_program, lab, log_filter=TRACE)
    device = lab.device_address(0)
    sim = start_devsim(DeviceProfile([device], seq_start=5000))
    discovered(prog, device)
    wait_device(prog, device, online_with_monitoring)

    mark = prog.log.mark()
    sim.drop(count=2)
    gap = prog.wait_log(level="WARN", target=PROTOCOL, message=ANOMALIES, since=mark, timeout=4)
    assert {k: gap.fields[k] for k in ("loss_bursts", "packets_lost", "reboots")} == {
        "loss_bursts": 1, "packets_lost": 2, "reboots": 0}
    assert wait_device(prog, device, lambda x: x["packets_lost"] >= 2)["packets_lost"] == 2

    mark = prog.log.mark()
    sim.duplicate(count=1)
    noise = prog.wait_log(level="TRACE", target=PROTOCOL, message=NOISE, since=mark, timeout=4)
    assert (noise.fields["duplicates"], noise.fields["reorders"]) == (1, 0)
    assert "loss_bursts" not in noise.fields

    # From above 1000 back to a small number: the device started again; both checks count it.
    mark = prog.log.mark()
    sim.reboot(seq_start=3)
    restart = prog.wait_log(level="WARN", target=PROTOCOL, message=ANOMALIES, since=mark,
                            timeout=4)
    assert (restart.fields["reboots"], restart.fields["loss_bursts"]) == (2, 0)
    wait_device(prog, device, lambda x: x["last_seq"] < 1000)


def test_rejected_datagrams_are_traced_with_a_short_dump(start_program, lab, start_devsim):
    prog = receiving(start_program, lab, log_filter=TRACE)
    device = lab.device_address(0)
    sim = start_devsim(device)
    discovered(prog, device)
    wait_device(prog, device, online_with_monitoring)

    mark = prog.log.mark()
    sim.send_short(length=114)
    sim.send_foreign(command=2, length=115)
    sim.send_short(length=10)
    rejected = prog.log.wait_for_count(3, level="TRACE", target=POLLER, message=REJECTED,
                                       since=mark, timeout=3)
    assert [r.fields["len"] for r in rejected] == [114, 115, 10]
    for r in rejected:
        assert r.fields["src"].startswith(device + ":")
    assert [len(r.fields["raw_hex"]) for r in rejected] == [47, 47, 29]
    assert rejected[1].fields["raw_hex"].startswith("02 ")

    short = prog.log.wait_for_count(2, level="TRACE", target=PACKET,
                                    message="Packet too short for MONITORING", since=mark)
    assert [(s.fields["len"], s.fields["expected"]) for s in short] == [(114, 115), (10, 115)]
    foreign = prog.wait_log(level="TRACE", target=PACKET, message="Not a MONITORING packet",
                            since=mark)
    assert foreign.fields["cmd"] == "0x02"
    # The device itself stays online.
    assert wait_device(prog, device, lambda x: True)["online"]


def test_unregistered_sender_even_at_200_per_second_changes_nothing(start_program, lab,
                                                                     start_devsim):
    prog = receiving(start_program, lab)
    device, stranger = lab.device_address(0), lab.device_address(1)
    start_devsim(device)
    discovered(prog, device)
    before = wait_device(prog, device, online_with_monitoring)

    mark = prog.log.mark()
    start_devsim(DeviceProfile([stranger], mdns=False, rate=200))
    unknown = prog.wait_log(level="DEBUG", target=POLLER, message=UNKNOWN_SOURCE, since=mark,
                            timeout=3)
    assert unknown.fields["src"].startswith(stranger + ":")
    # A second of the flood: nothing registered, nothing flagged, the device keeps streaming.
    prog.log.wait_for_count(150, message=UNKNOWN_SOURCE, since=mark, timeout=5)
    after = wait_device(prog, device, lambda x: x["last_seq"] != before["last_seq"])
    assert [d["address"] for d in rest_devices(prog)] == [device]
    assert after["online"] and after["packets_lost"] == before["packets_lost"]
    # Nothing is missing from the file that was logged before this point.
    prog.log_barrier()
    assert prog.log.find(message=ANOMALIES, since=mark) is None
    assert prog.log.find(message=SILENT, since=mark) is None
    assert prog.log.find(level=lambda level: level in ("TRACE", "INFO", "WARN", "ERROR"),
                         target=POLLER, since=mark) is None


def test_silent_device_is_flagged_the_socket_rebuilt_once_and_reception_resumes(
        start_program, lab, start_devsim):
    prog = receiving(start_program, lab)
    device = lab.device_address(0)
    sim = start_devsim(device)
    discovered(prog, device)
    wait_device(prog, device, online_with_monitoring)
    # A tick may fall between the discovery and the first datagram; that rebuild is this run's
    # first, and everything below is then inside its cooldown.
    mark = prog.log.mark()
    rebuilt_before = any(LogReader.match(e, message=WEDGED) for e in prog.log.events[:mark])

    sim.silence()
    silenced = time.monotonic()
    flagged = prog.wait_log(level="DEBUG", target=POLLER, message=SILENT, since=mark, timeout=4)
    took = time.monotonic() - silenced
    assert flagged.fields["address"] == device
    assert 1000 < flagged.fields["age_ms"] <= 1600
    assert 0.9 < took < 2.0  # 1.0–1.5 s after the last datagram, read through the log file
    assert not wait_device(prog, device, lambda x: not x["online"])["online"]

    if not rebuilt_before:
        wedged = prog.wait_log(level="WARN", target=POLLER, message=WEDGED, since=mark, timeout=2)
        assert wedged.fields["interface"] == lab.host_if
        prog.wait_log(level="INFO", target=POLLER, message=READY, since=wedged.index, timeout=2)
    # The watchdog asks again on every tick while the device is offline; each is dropped.
    cooled = prog.log.wait_for_count(2, level="DEBUG", target=POLLER, message=COOLDOWN,
                                     since=mark, timeout=3)
    for c in cooled:
        assert 25000 < c.fields["cooldown_remaining_ms"] < 30000
    prog.log_barrier()
    assert len(prog.log.find_all(message=WEDGED, since=mark)) <= 1
    assert prog.log.find(level="INFO", message=READY, since=cooled[0].index) is None

    sim.resume()
    back = wait_device(prog, device, online_with_monitoring, timeout=3)
    assert back["firmware_version"] == "1.8.0"


def test_selecting_the_interface_again_restarts_reception(start_program, lab, start_devsim):
    prog = receiving(start_program, lab)
    device = lab.device_address(0)
    start_devsim(device)
    discovered(prog, device)
    wait_device(prog, device, online_with_monitoring)

    mark = prog.log.mark()
    prog.activate_interface(lab.host_if)
    seen = prog.wait_log(level="INFO", target=POLLER, message=RESTART_SEEN, since=mark, timeout=3)
    assert seen.fields["interface"] == lab.host_if
    restarting = prog.wait_log(level="INFO", target=POLLER, message=RESTARTING, since=seen.index,
                               timeout=3)
    ready = prog.wait_log(level="INFO", target=POLLER, message=READY, since=restarting.index,
                          timeout=3)
    assert ready.fields["iface_ip"] == lab.host_ip
    # The registry was emptied by the selection; discovery and MONITORING bring the device back.
    wait_device(prog, device, online_with_monitoring, timeout=10)
