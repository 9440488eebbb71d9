"""Command line of tools/devsim."""

import argparse
import ipaddress
import json
import signal
import sys
import threading

from .device import DEFAULT_PORT, DEFAULT_RATE, DeviceProfile
from .emulator import COMMAND_NAMES, Emulator

DESCRIPTION = """\
Emulates DU-VU8+ A/D converters on the local network, for development and tests without hardware.

Each device announces itself by mDNS as KV8-xxxxxx._veltano._udp.local. (xxxxxx from its address
unless named), multicasts MONITORING datagrams to 239.42.13.12:1312 from its own address, and
applies the CONTROL datagrams it receives on port 1312 of that address to its state, so the next
MONITORING shows the change. The addresses must already be configured on this host (for example on
a dummy interface or inside a network namespace); devsim does not add them.

The meters follow programme material on each input (drums, voices, sustained instruments; a linked
channel carries its leader's material as a stereo pair) through the channel's gain, +20 dB boost
and power: at the default gains every peak stays below -10 dBFS, and a channel driven past 0 dBFS
reports full scale with its overload flag set.
"""

EPILOG = f"""\
device PROFILE:
  comma-separated items; an item without '=' is an address announced by mDNS (in the given order),
  the others set one option of that device:
    name=KV8-1A2B3C      instance label (default KV8- and the low three bytes of the address in hex)
    source=ADDR          where MONITORING comes from and CONTROL is received (default: the first
                         routable IPv4 address of the list, else its first IPv4 address)
    port=N               port announced by mDNS
    rate=HZ              MONITORING datagrams per second
    seq=N                first sequence number
    firmware=X.Y.Z       reported firmware version
    pot_lock_byte=0|1    116-byte datagrams with the pot_lock byte (1) or 115-byte ones (0)
    mdns=0|1, control=0|1, monitoring=0|1
  examples: 10.77.0.10   10.77.0.10,169.254.77.10,name=KV8-00BEEF   fd77::10,name=KV8-0000A6,mdns=1

run-time control (--control stdio):
  one JSON object per line on standard input, {{"cmd": NAME, "id": ANY, "device": NAME_OR_ADDRESS,
  ...arguments}}; one reply per line on standard output, {{"id": ..., "ok": true, "result": ...}} or
  {{"id": ..., "ok": false, "error": TEXT}}. The first line written is {{"event": "ready", ...}}.
  "device" may be left out when there is only one. Commands:
    list                          every device with its state
    status                        one device: options, next sequence number, counters, status
    controls [clear]              CONTROL datagrams received: time, source, hex, what changed
    silence [seconds]             stop MONITORING (for good, or for that many seconds)
    resume                        start MONITORING again
    reboot [seq_start] [downtime] sequence restarts at seq_start (0), after downtime seconds silent
    drop [count]                  skip the next count datagrams (their numbers are used up)
    duplicate [count]             send each of the next count datagrams twice
    reorder [count]               count times: hold one datagram back, send it after the next
    sequence seqs                 send these sequence numbers next, e.g. [10, 11, 11, 9, 12]
    set values                    change the status, e.g.
                                  {{"fs": 1, "incfg": {{"0": {{"phantom": true}}}}}}
                                  (setting mp, mh or insta.overload freezes the meters)
    meters moving                 true: moving meters, false: frozen at their current values
    rate hz                       datagrams per second
    pot_lock_byte present         true: 116-byte datagrams, false: 115-byte ones
    send_short [length]           one MONITORING cut to length bytes (114)
    send_foreign [command] [length]  one datagram of MONITORING length with another first byte (2)
    send_raw hex                  one datagram of exactly these bytes
    announce / withdraw           mDNS announcement / goodbye
    quit [goodbye]                stop (goodbye: withdraw the announcements first, default true)
  ({", ".join(COMMAND_NAMES)})
"""


def _bool(text):
    if text.lower() in ("1", "true", "yes", "on"):
        return True
    if text.lower() in ("0", "false", "no", "off"):
        return False
    raise ValueError(f"not a flag: {text!r}")


def parse_device(text, defaults):
    opts = dict(defaults)
    addresses = []
    for item in filter(None, (p.strip() for p in text.split(","))):
        if "=" not in item:
            ipaddress.ip_address(item)
            addresses.append(item)
            continue
        key, value = item.split("=", 1)
        if key in ("addr", "address"):
            addresses.append(value)
        elif key in ("name", "source"):
            opts[key] = value
        elif key in ("port",):
            opts["port"] = int(value)
        elif key == "rate":
            opts["rate"] = float(value)
        elif key in ("seq", "seq_start"):
            opts["seq_start"] = int(value)
        elif key == "firmware":
            opts["firmware"] = tuple(int(x) for x in value.split("."))
        elif key in ("pot_lock_byte", "mdns", "control", "monitoring"):
            opts[key] = _bool(value)
        else:
            raise ValueError(f"unknown device option {key!r}")
    return DeviceProfile(addresses, **opts)


def build_parser():
    p = argparse.ArgumentParser(
        prog="devsim", description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--device", "-d", action="append", default=[], metavar="PROFILE",
                   help="one device (repeatable); see device PROFILE below")
    p.add_argument("--count", type=int, default=0, metavar="N",
                   help="N more devices at consecutive addresses from --first-address")
    p.add_argument("--first-address", metavar="ADDR", help="first address for --count")
    p.add_argument("--profile-json", metavar="JSON",
                   help="devices as a JSON list of objects with the keys of device PROFILE "
                        "(addresses as a list) plus status: a partial status to start from")
    p.add_argument("--interface", "-i", action="append", default=[], metavar="IF",
                   help="answer mDNS only on this interface (name or IPv4 address; repeatable; "
                        "default: every interface)")
    p.add_argument("--rate", type=float, default=DEFAULT_RATE, metavar="HZ",
                   help=f"MONITORING datagrams per second per device (default {DEFAULT_RATE:g})")
    p.add_argument("--port", type=int, default=DEFAULT_PORT,
                   help=f"port announced by mDNS (default {DEFAULT_PORT})")
    p.add_argument("--firmware", default="1.8.0", metavar="X.Y.Z",
                   help="firmware version reported (default 1.8.0)")
    p.add_argument("--seq-start", type=int, default=0, metavar="N",
                   help="first sequence number (0)")
    p.add_argument("--no-pot-lock-byte", action="store_true",
                   help="send 115-byte MONITORING datagrams (no pot_lock byte)")
    p.add_argument("--no-mdns", action="store_true", help="announce nothing by mDNS")
    p.add_argument("--no-control", action="store_true",
                   help="do not listen for CONTROL (port 1312 of the device address stays free)")
    p.add_argument("--control", choices=["none", "stdio"], default="none",
                   help="run-time commands as JSON lines on stdin/stdout (see below)")
    p.add_argument("--duration", type=float, metavar="S", help="stop after S seconds")
    p.add_argument("--no-goodbye", action="store_true",
                   help="on exit, vanish without withdrawing the mDNS announcements")
    p.add_argument("--verbose", "-v", action="store_true", help="log CONTROL datagrams to stderr")
    return p


def build_profiles(args):
    defaults = {
        "port": args.port, "rate": args.rate, "seq_start": args.seq_start,
        "firmware": tuple(int(x) for x in args.firmware.split(".")),
        "pot_lock_byte": not args.no_pot_lock_byte, "mdns": not args.no_mdns,
        "control": not args.no_control,
    }
    profiles = [parse_device(text, defaults) for text in args.device]
    if args.count:
        if not args.first_address:
            raise ValueError("--count needs --first-address")
        first = ipaddress.ip_address(args.first_address)
        profiles += [DeviceProfile([str(first + i)], **defaults) for i in range(args.count)]
    if args.profile_json:
        for d in json.loads(args.profile_json):
            profiles.append(DeviceProfile.from_dict({**defaults, **d}))
    if not profiles:
        raise ValueError("no device given (--device, --count or --profile-json)")
    return profiles


def _serve_stdio(emu, done):
    """Answers commands until quit or end of input; returns whether to say goodbye."""
    out = sys.stdout
    print(json.dumps({"event": "ready", "devices": emu.command("list", {})}), file=out, flush=True)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        req_id = None
        try:
            req = json.loads(line)
            req_id = req.pop("id", None)
            name = req.pop("cmd")
            if name == "quit":
                print(json.dumps({"id": req_id, "ok": True, "result": None}), file=out, flush=True)
                return bool(req.get("goodbye", True))
            reply = {"id": req_id, "ok": True, "result": emu.command(name, req)}
        except (ValueError, KeyError, OSError) as e:
            reply = {"id": req_id, "ok": False, "error": str(e)}
        print(json.dumps(reply), file=out, flush=True)
        if done.is_set():
            break
    # Input closed: whoever drove us is gone; leave at once.
    return False


def main(argv=None):
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        profiles = build_profiles(args)
        emu = Emulator(profiles, interfaces=args.interface, mdns=not args.no_mdns,
                       verbose=args.verbose).start()
    except (ValueError, OSError) as e:
        print(f"devsim: {e}", file=sys.stderr)
        return 2

    done = threading.Event()
    goodbye = [not args.no_goodbye]

    def on_signal(signum, frame):
        done.set()
        if args.control == "stdio":
            # Unblock the stdin loop.
            raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    if args.control != "stdio":
        for dev in emu.devices:
            s = dev.profile
            print(f"devsim: {s.name} at {', '.join(s.addresses)} port {s.port}, "
                  f"MONITORING {'from ' + s.source if s.monitoring else 'off'} at {dev.rate:g}/s",
                  file=sys.stderr, flush=True)
    try:
        if args.control == "stdio":
            goodbye[0] = _serve_stdio(emu, done) and goodbye[0]
        else:
            done.wait(args.duration)
    except KeyboardInterrupt:
        pass
    emu.stop(goodbye=goodbye[0])
    return 0
