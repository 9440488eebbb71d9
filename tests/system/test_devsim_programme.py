"""The emulator's meters: programme material through each channel's gain and switches, at rest
below the red threshold, past full scale only when driven, and so on the wire."""

import pytest

from devsim_lib import DeviceProfile, meters, packet, state
from helpers.udp import send_udp

RATE = 25.0
OFF = packet.OFF


def run(status, seed=0, seconds=60.0, start=1000.0):
    """(mp, mh, overload) of every datagram a device with `status` sends over `seconds`."""
    m = meters.Meters(seed)
    out = []
    for n in range(int(seconds * RATE)):
        m.update(status, start + n / RATE)
        out.append((list(status["mp"]), list(status["mh"]), list(status["insta"]["overload"])))
    return out


@pytest.mark.parametrize("seed", range(6))
def test_at_rest_every_channel_moves_below_the_red_threshold(seed):
    status = state.default_status()
    red = status["mref"][1]
    readings = run(status, seed, seconds=120)
    for mp, mh, overload in readings:
        assert not any(overload)
        for peak, hold in zip(mp, mh):
            assert -60 * 256 < peak <= hold < red
    # Natural material: every channel moves by several dB, and no two channels alike.
    per_channel = list(zip(*(mp for mp, _, _ in readings)))
    assert all(max(c) - min(c) > 6 * 256 for c in per_channel)
    assert len({c[:50] for c in per_channel}) == packet.CHANNELS


def test_the_hold_keeps_each_new_maximum_for_its_time_and_then_falls_slowly():
    readings = run(state.default_status(), seconds=30)
    hold_steps = int(meters.HOLD_SECONDS * RATE)
    fastest_fall = meters.HOLD_FALL_DB_PER_SECOND * 256 / RATE
    falls = 0
    for ch in range(packet.CHANNELS):
        mh = [r[1][ch] for r in readings]
        for n in range(1, len(mh)):
            if mh[n] > mh[n - 1]:
                assert min(mh[n:n + hold_steps]) >= mh[n]
            elif mh[n] < mh[n - 1]:
                assert mh[n - 1] - mh[n] <= fastest_fall + 1
                falls += 1
    assert falls > 100


def _channel_two(status):
    return [(mp[2], mh[2], ov[2]) for mp, mh, ov in run(status, seconds=10)]


@pytest.mark.parametrize("change,shift", [
    ({"pdb": {"2": 42 * 256 + 1536}}, 1536),  # 6 dB more gain
    ({"pdb": {"2": 42 * 256 - 3072}}, -3072),
    ({"incfg": {"2": {"pad": True}}}, 20 * 256),  # the +20 dB boost
    ({"incfg": {"2": {"phantom": True, "phase": True, "lfcut": 2}}}, 0),
    ({"incfg": {"2": {"power": False}}}, None),
    ({"pdb": {"2": -32768}}, None),  # gain off
])
def test_gain_and_switches_move_the_channel_by_their_amount(change, shift):
    before = _channel_two(state.default_status())
    changed = state.default_status()
    state.merge(changed, change)
    after = _channel_two(changed)
    if shift is None:
        assert set(after) == {(OFF, OFF, False)}
        return
    for (p0, _, _), (p1, _, over) in zip(before, after):
        assert p1 == min(0, p0 + shift)
        assert over == (p0 + shift > 0)


def test_a_linked_channel_carries_its_leaders_material():
    status = state.default_status()
    state.merge(status, {"incfg": {"3": {"link_id": 2}}})
    gap = status["pdb"][3] - status["pdb"][2]
    for mp, _, _ in run(status, seconds=10):
        assert mp[3] - mp[2] == gap


def test_a_fader_pushed_to_the_top_clips_that_channel_only():
    status = state.default_status()
    status["pdb"][0] = status["pot"][0]["max_db"] * 256
    readings = run(status, seconds=10)
    clipped = [n for n, (_, _, overload) in enumerate(readings) if overload[0]]
    assert len(clipped) > 10
    for mp, mh, overload in readings:
        assert overload[1:] == [False] * 7
        if overload[0]:
            assert mp[0] == mh[0] == 0  # the converter reports full scale, not more


# --- on the wire --------------------------------------------------------------------------------

def _decoded(datagrams):
    return [packet.decode_monitoring(d.data)[1] for d in datagrams]


def test_fresh_device_streams_factory_references_and_answers_gain_with_its_level(
        lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    device = lab.device_address(0)
    # Channel 1 follows channel 0 as a stereo pair, so its level can be compared sample by sample.
    start_devsim(DeviceProfile([device], status={"incfg": {"1": {"link_id": 0}}}), args=["--no-mdns"])
    rest = _decoded(rx.wait_for(count=50, timeout=5))
    gains = rest[0]["pdb"]
    for s in rest:
        assert s["mref"] == [-4608, -1536, 12288]
        assert not any(s["insta"]["overload"])
        assert max(s["mh"]) < s["mref"][1]
        assert s["mp"][1] - s["mp"][0] == gains[1] - gains[0]

    raised = gains[0] + 6 * 256
    mark = rx.mark()
    send_udp(lab.host, packet.control_pdb(1, raised), (device, 1312), source=lab.host_ip)
    after = _decoded(rx.wait_for(lambda d: packet.decode_monitoring(d.data)[1]["pdb"][1] == raised,
                                 count=25, timeout=5, since=mark))
    for s in after:
        assert s["mp"][1] - s["mp"][0] == 6 * 256
        assert not any(s["insta"]["overload"])

    # The bass fader at the top of its range drives that channel, and only that one, past 0 dBFS.
    mark = rx.mark()
    send_udp(lab.host, packet.control_pdb(5, 60 * 256), (device, 1312), source=lab.host_ip)
    driven = _decoded(rx.wait_for(lambda d: packet.decode_monitoring(d.data)[1]["pdb"][5] == 60 * 256,
                                  count=25, timeout=5, since=mark))
    assert any(s["insta"]["overload"][5] for s in driven)
    for s in driven:
        assert [ch for ch, over in enumerate(s["insta"]["overload"]) if over] in ([], [5])
        if s["insta"]["overload"][5]:
            assert s["mp"][5] == 0
