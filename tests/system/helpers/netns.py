"""Network namespaces for the system tests: a "host" namespace where the program runs and a "lan"
namespace where the emulated devices live, joined by a veth pair. Nothing here touches an
interface outside these namespaces.

Code runs inside a namespace in two ways: subprocesses through `ip netns exec`, and in-process
sockets through worker threads that have entered the namespace with setns(2) (a thread's network
namespace is its own; a socket stays in the namespace it was created in, whichever thread uses it
later).
"""

import concurrent.futures
import ctypes
import ipaddress
import json
import os
import re
import signal
import socket
import subprocess
import threading
import time

HOST_PREFIX = "vezh-"
LAN_PREFIX = "vezl-"
_NAME_RE = re.compile(r"^vez[hl]-(\d+)-\d+$")

_CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL("libc.so.6", use_errno=True)


def enter_netns(name):
    """Moves the calling thread (only) into the named namespace."""
    fd = os.open(f"/run/netns/{name}", os.O_RDONLY | os.O_CLOEXEC)
    try:
        if _libc.setns(fd, _CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, f"setns into {name}: {os.strerror(err)}")
    finally:
        os.close(fd)


def ip(*args, netns=None, check=True, input=None):
    argv = ["ip"] + (["-n", netns] if netns else []) + [str(a) for a in args]
    r = subprocess.run(argv, input=input, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed: {r.stderr.strip()}")
    return r.stdout


def ip_batch(lines, netns=None):
    """Several ip commands in one process: namespace set-up is a dozen commands per test."""
    ip("-batch", "-", netns=netns, input="\n".join(lines) + "\n")


def list_netns():
    out = ip("-j", "netns", "list", check=False).strip()
    return [entry["name"] for entry in json.loads(out)] if out else []


def netns_pids(name):
    r = subprocess.run(["ip", "netns", "pids", name], capture_output=True, text=True)
    return [int(p) for p in r.stdout.split()] if r.returncode == 0 else []


def _pid_alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def kill_pids(pids, grace=1.0):
    """SIGTERM, then SIGKILL to whatever is still there after `grace` seconds."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    while time.monotonic() < deadline and any(_pid_alive(p) for p in pids):
        time.sleep(0.02)
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def delete_netns(name):
    kill_pids(netns_pids(name))
    ip("netns", "del", name, check=False)


def clean_leftovers():
    """Removes namespaces of earlier test runs whose process is gone (a crash, a kill -9). Runs of
    other checkouts that are still going are left alone: their process id is alive."""
    removed = []
    for name in list_netns():
        m = _NAME_RE.match(name)
        if m and int(m.group(1)) != os.getpid() and not _pid_alive(int(m.group(1))):
            delete_netns(name)
            removed.append(name)
    return removed


def _write_sysctls(values):
    # /proc/sys/net shows the namespace of the thread that opens it.
    for key, value in values.items():
        with open(f"/proc/sys/{key}", "w") as f:
            f.write(value)


class Netns:
    def __init__(self, name):
        self.name = name
        self._executor = None
        self._executor_lock = threading.Lock()

    def __repr__(self):
        return f"Netns({self.name!r})"

    # subprocesses

    def exec_argv(self, argv):
        return ["ip", "netns", "exec", self.name, *[str(a) for a in argv]]

    def run(self, argv, **kw):
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        return subprocess.run(self.exec_argv(argv), **kw)

    def popen(self, argv, **kw):
        return subprocess.Popen(self.exec_argv(argv), **kw)

    def ip(self, *args, check=True):
        return ip(*args, netns=self.name, check=check)

    def pids(self):
        return netns_pids(self.name)

    def addresses(self, iface):
        """Addresses of an interface in this namespace, as 'addr/prefix' texts."""
        data = json.loads(self.ip("-j", "addr", "show", "dev", iface))
        return [f"{a['local']}/{a['prefixlen']}"
                for link in data for a in link.get("addr_info", [])]

    # in-process work

    def call(self, fn, *args, **kwargs):
        """Runs fn on a thread inside this namespace and returns its result."""
        with self._executor_lock:
            if self._executor is None:
                self._executor = concurrent.futures.ThreadPoolExecutor(
                    max_workers=8, thread_name_prefix=f"ns-{self.name}",
                    initializer=enter_netns, initargs=(self.name,))
            executor = self._executor
        return executor.submit(fn, *args, **kwargs).result()

    def socket(self, family=socket.AF_INET, type=socket.SOCK_DGRAM, proto=0):
        """A socket that belongs to this namespace."""
        return self.call(socket.socket, family, type | socket.SOCK_CLOEXEC, proto)

    def thread(self, target, name=None):
        """A started daemon thread that runs `target` inside this namespace."""
        def body():
            enter_netns(self.name)
            target()
        t = threading.Thread(target=body, name=name or f"ns-{self.name}", daemon=True)
        t.start()
        return t

    def close(self):
        with self._executor_lock:
            executor, self._executor = self._executor, None
        if executor is not None:
            # Worker threads pin the namespace; they must end for it to go away.
            executor.shutdown(wait=True)


class Link:
    """One veth pair between the two namespaces with a /24 of its own."""

    def __init__(self, index):
        self.index = index
        self.host_if = f"host{index}"
        self.lan_if = f"lan{index}"
        self.net = ipaddress.ip_network(f"10.77.{index}.0/24")
        self.host_ip = str(self.net[1])
        self.lan_ip = str(self.net[2])

    def device_ip(self, n):
        return str(self.net[10 + n])


_lab_counter = 0
_lab_counter_lock = threading.Lock()
live_labs = set()


class Lab:
    """The two namespaces, the first veth pair (host0 10.77.0.1 <-> lan0 10.77.0.2) and helpers to
    add addresses and interfaces. Device addresses come from 10.77.0.10 upwards on lan0."""

    def __init__(self):
        global _lab_counter
        with _lab_counter_lock:
            _lab_counter += 1
            tag = f"{os.getpid()}-{_lab_counter}"
        self.host = Netns(HOST_PREFIX + tag)
        self.lan = Netns(LAN_PREFIX + tag)
        self.links = []
        self._extra_ifaces = 0
        self.closed = False

    # primary link, for convenience
    @property
    def host_if(self):
        return self.links[0].host_if

    @property
    def lan_if(self):
        return self.links[0].lan_if

    @property
    def host_ip(self):
        return self.links[0].host_ip

    @property
    def lan_ip(self):
        return self.links[0].lan_ip

    def side(self, which):
        return {"host": self.host, "lan": self.lan}[which] if isinstance(which, str) else which

    def create(self):
        live_labs.add(self)
        try:
            ip_batch([f"netns add {self.host.name}", f"netns add {self.lan.name}"])
            for ns in (self.host, self.lan):
                # Reverse-path filtering would drop link-local senders on a link without a route
                # back to them.
                ns.call(_write_sysctls, {"net/ipv4/conf/all/rp_filter": "0",
                                         "net/ipv4/conf/default/rp_filter": "0"})
            self.add_link(first_lines=["link set lo up"])
        except Exception:
            self.close()
            raise
        return self

    def add_link(self, first_lines=()):
        """Another veth pair (host<n>/lan<n>, 10.77.<n>.0/24); the first one carries the multicast
        route in both namespaces."""
        link = Link(len(self.links))
        ip("link", "add", "name", link.host_if, "netns", self.host.name, "type", "veth",
           "peer", "name", link.lan_if, "netns", self.lan.name)
        for ns, iface, addr in ((self.host, link.host_if, link.host_ip),
                                (self.lan, link.lan_if, link.lan_ip)):
            lines = [*first_lines, f"addr add {addr}/24 dev {iface}",
                     f"link set {iface} multicast on up"]
            if link.index == 0:
                lines.append(f"route add 224.0.0.0/4 dev {iface}")
            ip_batch(lines, netns=ns.name)
        self.links.append(link)
        return link

    def add_address(self, side, cidr, iface=None):
        """Adds an address ('10.77.0.20/24', '169.254.77.5/16', 'fd77::10/64') to an interface of
        one side (default: its end of the first link); returns the bare address."""
        ns = self.side(side)
        if iface is None:
            iface = self.host_if if ns is self.host else self.lan_if
        iface_addr = ipaddress.ip_interface(cidr)
        args = ["addr", "add", cidr, "dev", iface]
        if iface_addr.version == 6:
            args.append("nodad")  # usable at once
        ns.ip(*args)
        return str(iface_addr.ip)

    def device_address(self, n=0, link=0):
        """The n-th device address on a link's lan side, added on first use."""
        return self.device_addresses(1, first=n, link=link)[0]

    def device_addresses(self, count, first=0, link=0):
        """`count` consecutive device addresses on a link's lan side, added on first use."""
        lk = self.links[link]
        wanted = [lk.device_ip(first + i) for i in range(count)]
        self.ensure_lan_addresses(wanted)
        return wanted

    def ensure_lan_addresses(self, addresses):
        """Configures on the lan side whichever of these IPv4 addresses is missing: addresses of a
        link's /24 on that link's lan end, 169.254.x.x (as /16) on lan0; others are left alone."""
        by_iface = {}
        for text in addresses:
            addr = ipaddress.ip_address(text)
            if addr.version != 4:
                continue
            if addr.is_link_local:
                iface, prefix = self.lan_if, 16
            else:
                link = next((lk for lk in self.links if addr in lk.net), None)
                if link is None:
                    continue
                iface, prefix = link.lan_if, 24
            by_iface.setdefault(iface, []).append(f"{text}/{prefix}")
        for iface, cidrs in by_iface.items():
            have = set(self.lan.addresses(iface))
            missing = [c for c in dict.fromkeys(cidrs) if c not in have]
            if missing:
                ip_batch([f"addr add {c} dev {iface}" for c in missing], netns=self.lan.name)

    def add_link_local(self, side="lan", n=0, iface=None):
        """169.254.77.<1 on the host side, 10+n on the lan side>/16; returns the address."""
        host_byte = 1 if self.side(side) is self.host else 10 + n
        return self.add_address(side, f"169.254.77.{host_byte}/16", iface)

    def add_dummy(self, side, cidr=None, name=None):
        """A stand-alone interface (up, optionally addressed) on one side; returns its name. A dummy
        where the kernel has the module, else a veth whose peer ("<name>p") stays in the same
        namespace."""
        self._extra_ifaces += 1
        name = name or f"dummy{self._extra_ifaces}"
        ns = self.side(side)
        try:
            ns.ip("link", "add", name, "type", "dummy")
        except RuntimeError:
            ns.ip("link", "add", name, "type", "veth", "peer", "name", f"{name}p")
            ns.ip("link", "set", f"{name}p", "up")
        lines = [f"link set {name} up"]
        if cidr:
            lines.insert(0, f"addr add {cidr} dev {name}")
        ip_batch(lines, netns=ns.name)
        return name

    def close(self):
        if self.closed:
            return
        self.closed = True
        for ns in (self.host, self.lan):
            ns.close()
        for ns in (self.host, self.lan):
            delete_netns(ns.name)
        live_labs.discard(self)


def close_all_labs():
    for lab in list(live_labs):
        lab.close()
