"""mDNS announcements of the emulated devices, restricted to the interfaces given."""

import asyncio
import fcntl
import ipaddress
import socket
import struct

from zeroconf import IPVersion, ServiceInfo, Zeroconf

from .device import SERVICE_TYPE

_SIOCGIFADDR = 0x8915


def interface_ipv4(name):
    """The primary IPv4 address of a network interface, by name."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            raw = fcntl.ioctl(s.fileno(), _SIOCGIFADDR, struct.pack("256s", name.encode()[:15]))
        except OSError as e:
            raise ValueError(f"interface {name!r} has no IPv4 address ({e.strerror})") from None
    return socket.inet_ntoa(raw[20:24])


class Announcer:
    """One responder for every device of the process; `interfaces` are interface names or IPv4
    addresses of the interfaces to answer on (all interfaces when empty)."""

    def __init__(self, interfaces=()):
        ips = []
        for item in interfaces:
            try:
                ipaddress.IPv4Address(item)
                ips.append(item)
            except ValueError:
                ips.append(interface_ipv4(item))
        self._zc = Zeroconf(interfaces=ips, ip_version=IPVersion.V4Only) if ips else Zeroconf(
            ip_version=IPVersion.V4Only)
        self._infos = {}

    def _info(self, profile):
        return ServiceInfo(
            SERVICE_TYPE,
            profile.instance_name,
            port=profile.port,
            parsed_addresses=profile.addresses,
            server=f"{profile.name}.local.",
            properties={},
        )

    def announce(self, profile):
        if profile.name in self._infos:
            return
        info = self._info(profile)
        # Names are unique by construction, so probing would only cost time; the announcements
        # go on in the background instead of holding up the caller.
        self._run(self._zc.async_register_service(info, cooperating_responders=True))
        self._infos[profile.name] = info

    def withdraw(self, profile):
        """Goodbye: the records go out again with a TTL of 0."""
        info = self._infos.pop(profile.name, None)
        if info is not None:
            self._run(self._zc.async_unregister_service(info))

    def _run(self, coro):
        asyncio.run_coroutine_threadsafe(coro, self._zc.loop).result(5)

    def close(self, goodbye=True):
        """Shuts the responder down; Zeroconf.close() says goodbye for whatever is still registered,
        so without a goodbye the registry is emptied first."""
        if not goodbye:
            self._zc.registry.async_remove(self._zc.registry.async_get_service_infos())
        self._infos.clear()
        self._zc.close()
