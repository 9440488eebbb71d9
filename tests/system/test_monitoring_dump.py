"""The emulator's MONITORING bytes, decoded by the program's own parser (vez-monitoring-dump),
give back the values the emulator meant."""

import os
import random
import subprocess

import pytest

from devsim_lib import packet, state


@pytest.fixture(scope="module")
def dump_tool():
    build = os.environ.get("VEZ_BUILD_DIR") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))), "build")
    path = os.path.join(build, "tools", "monitoring-dump", "vez-monitoring-dump")
    if not os.access(path, os.X_OK):
        pytest.skip(f"vez-monitoring-dump not built: {path}")

    def decode(data):
        out = subprocess.run([path], input=data, capture_output=True, check=True).stdout.decode()
        return dict(line.split("=", 1) for line in out.splitlines())
    return decode


def flatten(value, prefix=""):
    if isinstance(value, dict):
        items = value.items()
    elif isinstance(value, list):
        items = enumerate(value)
    else:
        text = ("true" if value else "false") if isinstance(value, bool) else str(value)
        return {prefix: text}
    out = {}
    for key, item in items:
        out.update(flatten(item, f"{prefix}.{key}" if prefix else str(key)))
    return out


def random_status(rng):
    """Every field over its whole range, so a byte in the wrong place or order shows."""
    s = state.default_status()
    for cfg in s["incfg"]:
        cfg.update({k: rng.random() < 0.5 for k in ("power", "phantom", "pad", "phase", "bypass")})
        cfg["lfcut"] = rng.randrange(8)
        cfg["link_id"] = rng.randrange(256)
    s["insta"] = {k: [rng.random() < 0.5 for _ in range(8)] for k in ("overload", "adc_select")}
    s["pr"] = [rng.randrange(65536) for _ in range(8)]
    for key in ("pdb", "mp", "mh"):
        s[key] = [rng.randrange(-32768, 32768) for _ in range(8)]
    s["pot"] = [{"min_db": rng.randrange(-128, 128), "max_db": rng.randrange(-128, 128)}
                for _ in range(8)]
    s["mref"] = [rng.randrange(-32768, 32768) for _ in range(3)]
    s["fs"], s["wch"], s["led"] = (rng.randrange(256) for _ in range(3))
    s["firmware"] = {k: rng.randrange(256) for k in ("major", "minor", "patch")}
    s["err"] = rng.randrange(65536)
    s["pot_lock"] = rng.random() < 0.5
    return s


def test_program_parser_reads_what_the_emulator_meant(dump_tool):
    rng = random.Random(1312)
    single_bits = []
    for ch in range(8):  # one flag at a time, so a swapped bit cannot hide behind another
        s = state.default_status()
        s["incfg"] = [dict(c, power=False, link_id=0) for c in s["incfg"]]
        s["insta"]["overload"][ch] = True
        s["insta"]["adc_select"][7 - ch] = True
        s["incfg"][ch]["phase"] = True
        single_bits.append(s)
    cases = [(0, state.default_status(), True), (65535, state.default_status(), False)]
    cases += [(rng.randrange(65536), random_status(rng), rng.random() < 0.5) for _ in range(20)]
    cases += [(ch, s, True) for ch, s in enumerate(single_bits)]
    for seq, status, with_byte in cases:
        data = packet.build_monitoring(seq, status, pot_lock_byte=with_byte)
        want = flatten({"seq": seq, **status})
        if not with_byte:
            want["pot_lock"] = "false"  # no byte, no lock
        assert dump_tool(data) == want


@pytest.mark.parametrize("data,verdict", [
    (packet.build_monitoring(1, state.default_status())[:114], "too_short"),
    (b"\x02" + packet.build_monitoring(1, state.default_status())[1:], "not_monitoring"),
])
def test_program_parser_rejects_what_the_emulator_sends_as_bad(dump_tool, data, verdict):
    assert dump_tool(data) == {"rejected": verdict}


def test_datagram_on_the_wire_matches_the_status_the_emulator_reports(
        dump_tool, lab, start_devsim, monitoring_listener):
    rx = monitoring_listener()
    sim = start_devsim()
    sim.set_values({"mp": [-1536] * 8, "mh": [-512] * 8, "fs": 1, "pdb": {"3": 513}})
    (d,) = rx.wait_for(lambda d: packet.decode_monitoring(d.data)[1]["fs"] == 1, timeout=3)
    decoded = dump_tool(d.data)
    decoded.pop("seq")
    assert decoded == flatten(sim.status()["status"])
