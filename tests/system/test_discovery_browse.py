"""Device discovery as the real program does it: emulated devices announce themselves by mDNS in
the lan namespace, the program in the host namespace browses on host0 and fills its registry."""

import time

import pytest

from devsim_lib import DeviceProfile
from helpers.logs import LogTimeout

DISCOVERY = "ve_zirezuzira::discovery"
DEVICE_TYPE = "_veltano._udp.local."


def default_channel():
    return {"power": False, "phantom": False, "pad": False, "phase": False, "lfcut": 0,
            "bypass": False, "link_id": 0, "link_offset_pdb": 0, "pdb": 0, "pot_min_pdb": 0,
            "pot_max_pdb": 0, "meter_peak": None, "meter_hold": None, "overload": False}


@pytest.fixture
def browsing(program):
    """The program, once its browser runs on host0 (skips while interface restore is missing)."""
    program.require_log("the saved interface is not restored yet", timeout=10, level="INFO",
                        target=DISCOVERY, message="mDNS browser starting",
                        fields={"interface": "host0", "service_type": DEVICE_TYPE})
    return program


def wait_device(program, predicate, timeout=10.0):
    """The first registered device (from GET /api/devices) that satisfies `predicate`."""
    rest = program.rest()
    deadline = time.monotonic() + timeout
    seen = None
    while time.monotonic() < deadline:
        r = rest.get("/api/devices")
        if r.status == 200:
            seen = r.json()
            for device in seen:
                if predicate(device):
                    return device
        time.sleep(0.05)
    raise AssertionError(f"no matching device within {timeout} s; registry: {seen}")


def devices(program):
    r = program.rest().get("/api/devices")
    assert r.status == 200, r
    return r.json()


def quiet_profile(addresses, **kw):
    """A device that only announces itself: no MONITORING (it would set `online`), no CONTROL."""
    return DeviceProfile(addresses, monitoring=False, control=False, **kw)


def test_converter_becomes_a_device_at_its_routable_address(browsing, start_devsim):
    profile = quiet_profile(["169.254.77.10", "10.77.0.10"], name="KV8-1A2B3C", port=1312)
    start_devsim(profile)

    resolved = browsing.wait_log(level="INFO", target=DISCOVERY, message="mDNS: service resolved",
                                 fields={"fullname": profile.instance_name}, timeout=10)
    assert resolved.fields["hostname"] == "KV8-1A2B3C.local."
    assert resolved.fields["port"] == 1312
    assert resolved.fields["ipv4"] == '["10.77.0.10", "169.254.77.10"]'

    device = wait_device(browsing, lambda d: d["instance_name"] == profile.instance_name)
    assert device["address"] == "10.77.0.10"
    assert device["port"] == 1312
    assert device["device_name"] == "KV8-1A2B3C"
    assert device["model"] == "KV8"
    assert device["product_id"] == "QmKv8p"
    assert device["online"] is False
    assert device["monitoring"] is None
    assert device["firmware_version"] is None
    assert device["last_seq"] is None
    assert device["packets_lost"] == 0
    assert device["channels"] == [default_channel()] * 8


def test_link_local_only_device_keeps_that_address(browsing, start_devsim):
    profile = quiet_profile(["169.254.77.11"], name="KV8-0A0B0C", port=1400)
    start_devsim(profile)
    device = wait_device(browsing, lambda d: d["instance_name"] == profile.instance_name)
    assert device["address"] == "169.254.77.11"
    assert device["port"] == 1400


def test_unparsable_name_still_becomes_an_unknown_device(browsing, start_devsim):
    profile = quiet_profile(["10.77.0.12"], name="Mystery Box", port=1312)
    start_devsim(profile)
    device = wait_device(browsing, lambda d: d["instance_name"] == profile.instance_name)
    assert device["address"] == "10.77.0.12"
    assert device["device_name"] == "Mystery Box"
    assert device["model"] is None
    assert device["product_id"] == {"Unknown": ""}
    assert device["channels"] == []


def test_ipv6_only_service_is_reported_and_adds_nothing(browsing, start_devsim):
    ipv6_only = quiet_profile(["fd77::20"], name="KV8-00BEEF", port=4242)
    # A second, ordinary device shows the browse works and bounds the wait for a wrong entry.
    control = quiet_profile(["10.77.0.13"], name="KV8-00CAFE", port=1312)
    start_devsim(ipv6_only, control)

    warn = browsing.wait_log(level="WARN", target=DISCOVERY,
                             message="mDNS: service resolved but no IPv4 address found",
                             fields={"fullname": ipv6_only.instance_name}, timeout=10)
    assert warn.fields["all_addresses"] == '["fd77::20"]'
    wait_device(browsing, lambda d: d["instance_name"] == control.instance_name)
    assert [d["instance_name"] for d in devices(browsing)] == [control.instance_name]


def test_withdrawn_service_removes_its_device(browsing, start_devsim):
    profile = quiet_profile(["10.77.0.14"], name="KV8-ABCDEF", port=1312)
    sim = start_devsim(profile)
    wait_device(browsing, lambda d: d["instance_name"] == profile.instance_name)
    try:
        ws = browsing.ws()
    except Exception:  # the WebSocket API may not be built yet; the registry is checked anyway
        ws = None
    mark = browsing.log.mark()

    sim.withdraw()
    browsing.wait_log(level="WARN", target=DISCOVERY, message="mDNS: service removed",
                      fields={"fullname": profile.instance_name, "service_type": DEVICE_TYPE},
                      since=mark, timeout=10)
    browsing.wait_log(level="INFO", target=DISCOVERY, message="mDNS: removing device from state",
                      fields={"address": "10.77.0.14", "instance": profile.instance_name},
                      since=mark, timeout=5)
    if ws is not None:
        _, offline = ws.wait_for(type="DeviceOffline", timeout=5)
        assert offline["payload"] == {"address": "10.77.0.14"}
    assert devices(browsing) == []


def test_selecting_the_interface_again_restarts_the_browse(browsing, start_devsim):
    profile = quiet_profile(["10.77.0.15"], name="KV8-123456", port=1312)
    start_devsim(profile)
    wait_device(browsing, lambda d: d["instance_name"] == profile.instance_name)
    mark = browsing.log.mark()

    browsing.activate_interface("host0")
    stopping = browsing.wait_log(level="INFO", target=DISCOVERY,
                                 message="mDNS browser stopping (restart signal received)",
                                 fields={"interface": "host0"}, since=mark, timeout=5)
    closed = browsing.wait_log(level="DEBUG", target=DISCOVERY,
                               message="mDNS receiver closed (daemon shut down)",
                               since=stopping.index, timeout=5)
    browsing.wait_log(level="INFO", target=DISCOVERY, message="mDNS browser starting",
                      fields={"interface": "host0"}, since=closed.index, timeout=5)
    # The selection emptied the registry; the new cycle finds the device from scratch.
    wait_device(browsing, lambda d: d["instance_name"] == profile.instance_name)


def test_no_daemon_runs_while_no_interface_is_selected(start_program):
    prog = start_program(config={"active_interface": None, "channel_names": {}})
    prog.wait_log(level="DEBUG", target=DISCOVERY,
                  message="mDNS browser: no interface selected, waiting…")
    prog.wait_log(level="DEBUG", target="ve_zirezuzira::discovery::advertise",
                  message="mDNS advertiser: no active interface, waiting…")
    prog.wait_log(message="VE Zirezuzira ready", timeout=10)
    # A daemon would announce itself through the library's own log lines (target "avahi") within
    # moments of its creation; watch for them a little longer than that takes.
    with pytest.raises(LogTimeout):
        prog.log.wait_for(target="avahi", timeout=1.5)
    prog.log_barrier()
    assert prog.log.find_all(message="mDNS browser starting") == []
    assert len(prog.log.find_all(message="mDNS browser: no interface selected, waiting…")) == 1
    assert len(prog.log.find_all(message="mDNS advertiser: no active interface, waiting…")) == 1
