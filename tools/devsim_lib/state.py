"""What one emulated DU-VU8+ holds: its settings, its meters, and how CONTROL datagrams change
them."""

import copy

from . import packet
from .meters import DEFAULT_GAINS
from .packet import CHANNELS, OFF


def default_status(firmware=(1, 8, 0)):
    """A device as set up on a stage: every input powered and unlinked, each at the gain its
    source needs, meters on a 48 dB scale with yellow at -18 dB and red at -6 dB."""
    return {
        "incfg": [
            {"power": True, "phantom": False, "pad": False, "phase": False, "lfcut": 0,
             "bypass": False, "link_id": ch}
            for ch in range(CHANNELS)
        ],
        "insta": {"overload": [False] * CHANNELS, "adc_select": [False] * CHANNELS},
        "pr": [0] * CHANNELS,
        "pdb": list(DEFAULT_GAINS),
        "mp": [OFF] * CHANNELS,
        "mh": [OFF] * CHANNELS,
        "pot": [{"min_db": 0, "max_db": 60} for _ in range(CHANNELS)],
        "mref": [-18 * 256, -6 * 256, 48 * 256],
        "fs": 0,
        "wch": 0,
        "led": 50,
        "firmware": {"major": firmware[0], "minor": firmware[1], "patch": firmware[2]},
        "err": 0,
        "pot_lock": False,
    }


class ControlError(ValueError):
    """A datagram the device does not act on."""


def apply_control(status, data):
    """Applies one CONTROL datagram to `status` in place; returns what changed."""
    parsed = packet.parse_control(data)
    if parsed is None:
        raise ControlError("not a CONTROL datagram")
    name, b2, b3, b4 = parsed
    if name in ("incfg", "pdb", "pot") and b2 >= CHANNELS:
        raise ControlError(f"channel {b2} out of range")
    if name == "incfg":
        status["incfg"][b2] = packet.incfg_from_word(b3 << 8 | b4)
        return {"kind": name, "channel": b2, "incfg": status["incfg"][b2]}
    if name == "pdb":
        status["pdb"][b2] = packet.signed16(b3, b4)
        return {"kind": name, "channel": b2, "pdb": status["pdb"][b2]}
    if name == "pot":
        status["pot"][b2] = {"min_db": packet.signed8(b3), "max_db": packet.signed8(b4)}
        return {"kind": name, "channel": b2, "pot": status["pot"][b2]}
    if name == "fs":
        status["fs"] = b2
        return {"kind": name, "fs": b2}
    if name == "led":
        status["led"] = b2
        return {"kind": name, "led": b2}
    if name == "pot_lock":
        status["pot_lock"] = b2 != 0
        return {"kind": name, "pot_lock": status["pot_lock"]}
    if b2 > 2:
        raise ControlError(f"mref index {b2} out of range")
    status["mref"][b2] = packet.signed16(b3, b4)
    return {"kind": name, "index": b2, "mref": status["mref"][b2]}


def merge(target, patch, path="status"):
    """Deep-merges `patch` into `target`. Lists take a whole list or a {index: value} mapping."""
    if isinstance(target, dict):
        if not isinstance(patch, dict):
            raise ValueError(f"{path} needs an object")
        for key, value in patch.items():
            if key not in target:
                raise ValueError(f"unknown field {path}.{key}")
            if isinstance(target[key], (dict, list)):
                merge(target[key], value, f"{path}.{key}")
            else:
                target[key] = _scalar(target[key], value, f"{path}.{key}")
        return
    if isinstance(patch, list):
        if len(patch) != len(target):
            raise ValueError(f"{path} needs {len(target)} items")
        patch = dict(enumerate(patch))
    if not isinstance(patch, dict):
        raise ValueError(f"{path} needs a list or an index mapping")
    for key, value in patch.items():
        index = int(key)
        if not 0 <= index < len(target):
            raise ValueError(f"{path}[{index}] out of range")
        if isinstance(target[index], (dict, list)):
            merge(target[index], value, f"{path}[{index}]")
        else:
            target[index] = _scalar(target[index], value, f"{path}[{index}]")


def _scalar(old, value, path):
    if isinstance(old, bool):
        if not isinstance(value, bool):
            raise ValueError(f"{path} needs true or false")
        return value
    if not isinstance(value, int) or isinstance(value, bool):
        raise ValueError(f"{path} needs an integer")
    return value


def snapshot(status):
    return copy.deepcopy(status)
