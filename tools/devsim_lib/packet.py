"""Wire formats of the DU-VU8+: the MONITORING datagram it multicasts and the CONTROL datagrams it
obeys.

The status is a plain dict shaped like the program's MonitoringStatus record (same keys, same
nesting), so tests can compare what the emulator meant with what the program decoded.
"""

import struct

MONITORING_GROUP = "239.42.13.12"
PORT = 1312
MONITORING_COMMAND = 3
CONTROL_COMMAND = 2
MONITORING_LEN = 115  # without the optional pot_lock byte
CHANNELS = 8
OFF = -32768  # gain off, or no meter reading

# Everything up to and including `err`, big-endian.
_LAYOUT = struct.Struct(">BH8HH8H8h8h8h16b3hBBBBBBH")
assert _LAYOUT.size == MONITORING_LEN

CONTROL_SUBCOMMANDS = {
    0x01: "incfg",
    0x02: "pdb",
    0x03: "pot",
    0x04: "fs",
    0x05: "led",
    0x06: "pot_lock",
    0x07: "mref",
}
CONTROL_CODES = {name: code for code, name in CONTROL_SUBCOMMANDS.items()}

_FLAG_BITS = (("power", 0), ("phantom", 1), ("pad", 2), ("phase", 3), ("bypass", 7))


def incfg_word(cfg):
    word = (cfg["link_id"] & 0xFF) << 8 | (cfg["lfcut"] & 0x07) << 4
    for name, bit in _FLAG_BITS:
        if cfg[name]:
            word |= 1 << bit
    return word


def incfg_from_word(word):
    cfg = {name: bool(word >> bit & 1) for name, bit in _FLAG_BITS}
    cfg["lfcut"] = word >> 4 & 0x07
    cfg["link_id"] = word >> 8 & 0xFF
    return {k: cfg[k] for k in ("power", "phantom", "pad", "phase", "lfcut", "bypass", "link_id")}


def _insta_bits(channel):
    """(overload bit, adc_select bit) of a channel in the input status word."""
    if channel < 4:
        return channel, channel + 4
    return channel + 4, channel + 8


def insta_word(insta):
    word = 0
    for ch in range(CHANNELS):
        ov, adc = _insta_bits(ch)
        if insta["overload"][ch]:
            word |= 1 << ov
        if insta["adc_select"][ch]:
            word |= 1 << adc
    return word


def insta_from_word(word):
    overload, adc_select = [], []
    for ch in range(CHANNELS):
        ov, adc = _insta_bits(ch)
        overload.append(bool(word >> ov & 1))
        adc_select.append(bool(word >> adc & 1))
    return {"overload": overload, "adc_select": adc_select}


def build_monitoring(seq, status, pot_lock_byte=True):
    """The datagram for `status` with sequence number `seq`: 116 bytes, or 115 without pot_lock."""
    pots = []
    for pot in status["pot"]:
        pots += (pot["min_db"], pot["max_db"])
    fw = status["firmware"]
    body = _LAYOUT.pack(
        MONITORING_COMMAND,
        seq & 0xFFFF,
        *(incfg_word(c) for c in status["incfg"]),
        insta_word(status["insta"]),
        *status["pr"],
        *status["pdb"],
        *status["mp"],
        *status["mh"],
        *pots,
        *status["mref"],
        status["fs"],
        status["wch"],
        status["led"],
        fw["major"],
        fw["minor"],
        fw["patch"],
        status["err"],
    )
    if pot_lock_byte:
        body += bytes([1 if status["pot_lock"] else 0])
    return body


def decode_monitoring(data):
    """(seq, status) for a MONITORING datagram, None for anything else."""
    if len(data) < MONITORING_LEN or data[0] != MONITORING_COMMAND:
        return None
    v = _LAYOUT.unpack_from(data)
    seq = v[1]
    incfg = [incfg_from_word(w) for w in v[2:10]]
    insta = insta_from_word(v[10])
    pr, pdb, mp, mh = list(v[11:19]), list(v[19:27]), list(v[27:35]), list(v[35:43])
    raw_pots = v[43:59]
    pot = [{"min_db": raw_pots[2 * i], "max_db": raw_pots[2 * i + 1]} for i in range(CHANNELS)]
    mref = list(v[59:62])
    fs, wch, led, major, minor, patch, err = v[62:69]
    status = {
        "incfg": incfg,
        "insta": insta,
        "pr": pr,
        "pdb": pdb,
        "mp": mp,
        "mh": mh,
        "pot": pot,
        "mref": mref,
        "fs": fs,
        "wch": wch,
        "led": led,
        "firmware": {"major": major, "minor": minor, "patch": patch},
        "err": err,
        "pot_lock": len(data) > MONITORING_LEN and data[MONITORING_LEN] != 0,
    }
    return seq, status


# CONTROL datagrams, built the way the program builds them (for tests that talk to the emulator).

def build_control(subcommand, b2=0, b3=0, b4=0):
    code = CONTROL_CODES[subcommand] if isinstance(subcommand, str) else subcommand
    return bytes([CONTROL_COMMAND, code, b2 & 0xFF, b3 & 0xFF, b4 & 0xFF])


def control_incfg(channel, cfg_or_word):
    word = cfg_or_word if isinstance(cfg_or_word, int) else incfg_word(cfg_or_word)
    return build_control("incfg", channel, word >> 8, word)


def control_pdb(channel, gain):
    raw = struct.pack(">h", gain)
    return build_control("pdb", channel, raw[0], raw[1])


def control_pot(channel, min_db, max_db):
    return build_control("pot", channel, min_db, max_db)


def control_fs(code):
    return build_control("fs", code)


def control_led(percent):
    return build_control("led", percent)


def control_pot_lock(locked):
    return build_control("pot_lock", 1 if locked else 0)


def control_mref(index, value):
    raw = struct.pack(">h", value)
    return build_control("mref", index, raw[0], raw[1])


def parse_control(data):
    """(subcommand name, byte 2, byte 3, byte 4) for a well-formed CONTROL datagram, else None."""
    if len(data) != 5 or data[0] != CONTROL_COMMAND or data[1] not in CONTROL_SUBCOMMANDS:
        return None
    return CONTROL_SUBCOMMANDS[data[1]], data[2], data[3], data[4]


def signed8(b):
    return b - 256 if b >= 128 else b


def signed16(hi, lo):
    return struct.unpack(">h", bytes([hi, lo]))[0]
