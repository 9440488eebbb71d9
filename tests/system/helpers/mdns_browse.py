"""An independent mDNS peer: browses one service type and prints one JSON line per change
(resolved, updated, removed). Run inside a namespace by helpers.mdns.MdnsBrowser."""

import argparse
import json
import sys
import threading

from zeroconf import IPVersion, ServiceBrowser, ServiceStateChange, Zeroconf

_out_lock = threading.Lock()


def emit(obj):
    with _out_lock:
        sys.stdout.write(json.dumps(obj) + "\n")
        sys.stdout.flush()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--type", required=True)
    p.add_argument("--interface-ip", action="append", default=[])
    args = p.parse_args()
    if args.interface_ip:
        zc = Zeroconf(interfaces=args.interface_ip, ip_version=IPVersion.V4Only)
    else:
        zc = Zeroconf(ip_version=IPVersion.V4Only)

    def on_change(zeroconf, service_type, name, state_change):
        if state_change is ServiceStateChange.Removed:
            emit({"event": "removed", "name": name})
            return
        info = zeroconf.get_service_info(service_type, name, timeout=3000)
        if info is None:
            emit({"event": "unresolved", "name": name})
            return
        emit({
            "event": "resolved" if state_change is ServiceStateChange.Added else "updated",
            "name": name,
            "server": info.server,
            "port": info.port,
            "addresses": info.parsed_addresses(IPVersion.All),
            "properties": {k.decode(errors="replace"): (v.decode(errors="replace") if v else v)
                           for k, v in (info.properties or {}).items()},
        })

    ServiceBrowser(zc, args.type, handlers=[on_change])
    emit({"event": "ready"})
    try:
        sys.stdin.read()  # until the parent closes our input
    finally:
        zc.close()


if __name__ == "__main__":
    main()
