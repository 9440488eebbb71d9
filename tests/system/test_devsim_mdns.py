"""The emulator's mDNS announcements, as an independent browser in the host namespace sees them."""

from devsim_lib import DeviceProfile


def test_announcements_resolve_with_every_address_and_port(lab, start_devsim, mdns_browser):
    browser = mdns_browser()
    dual = DeviceProfile(["10.77.0.10", "169.254.77.10"], name="KV8-1A2B3C", port=1312)
    ipv6_only = DeviceProfile(["fd77::20"], name="KV8-00BEEF", port=4242)
    link_local_only = DeviceProfile(["169.254.77.11"], port=1400)
    start_devsim(dual, ipv6_only, link_local_only)

    for profile in (dual, ipv6_only, link_local_only):
        event = browser.wait_for(profile.instance_name, timeout=5)
        assert sorted(event["addresses"]) == sorted(profile.addresses), profile.name
        assert event["port"] == profile.port
        assert event["server"] == f"{profile.name}.local."
    assert link_local_only.name == "KV8-FE4D0B"  # named after its address


def test_withdraw_says_goodbye_and_announce_comes_back(lab, start_devsim, mdns_browser):
    browser = mdns_browser()
    sim = start_devsim()
    name = sim.devices[0]["instance_name"]
    browser.wait_for(name, timeout=5)

    mark = browser.mark()
    sim.withdraw()
    browser.wait_for(name, event="removed", timeout=5, since=mark)

    mark = browser.mark()
    sim.announce()
    event = browser.wait_for(name, timeout=5, since=mark)
    assert event["addresses"] == [lab.device_address(0)]
