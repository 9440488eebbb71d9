"""Fixtures of the system tests: a fresh pair of network namespaces per test, the real program in
the host namespace, device emulators and peers in the lan namespace. See README.md here."""

import atexit
import os
import signal
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))

from devsim_lib import DevSim, DeviceProfile  # noqa: E402
from helpers.mdns import MdnsBrowser  # noqa: E402
from helpers.netns import Lab, clean_leftovers, close_all_labs  # noqa: E402
from helpers.program import Program, find_program  # noqa: E402
from helpers.udp import ControlCapture, MonitoringListener  # noqa: E402

SERVICE_TYPE = "_veltano._udp.local."
_report_key = pytest.StashKey[list]()


def _netns_usable():
    if os.geteuid() != 0:
        return "network namespaces need root"
    try:
        r = subprocess.run(["ip", "netns", "list"], capture_output=True)
    except FileNotFoundError:
        return "iproute2 (ip) is not installed"
    return None if r.returncode == 0 else "ip netns is not usable here"


def _raise_interrupt(signum, frame):
    # Turns a polite kill into the path Ctrl-C takes, so fixtures tear down.
    raise KeyboardInterrupt(f"signal {signum}")


def pytest_sessionstart(session):
    if _netns_usable() is None:
        clean_leftovers()
        atexit.register(close_all_labs)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _raise_interrupt)


@pytest.hookimpl(trylast=True)
def pytest_sessionfinish(session, exitstatus):
    # After the runner has torn the fixtures down (also after Ctrl-C): whatever is still there.
    close_all_labs()


def _reports(request):
    return request.node.stash.setdefault(_report_key, [])


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    rep = outcome.get_result()
    if not rep.failed:
        return
    for title, text_of in item.stash.get(_report_key, []):
        try:
            text = text_of()
        except Exception as e:  # a report must never hide the failure itself
            text = f"(unavailable: {e})"
        if text:
            rep.sections.append((title, text[-6000:]))


@pytest.fixture(scope="session")
def netns_ok():
    reason = _netns_usable()
    if reason:
        pytest.skip(reason)


@pytest.fixture
def lab(netns_ok):
    """Namespaces `lab.host` and `lab.lan` joined by host0 (10.77.0.1) <-> lan0 (10.77.0.2)."""
    lab = Lab().create()
    try:
        yield lab
    finally:
        lab.close()


@pytest.fixture(scope="session")
def program_path():
    path = find_program()
    if not os.access(path, os.X_OK):
        pytest.skip(f"program not built: {path}")
    return path


@pytest.fixture
def start_program(lab, program_path, tmp_path, request):
    """start_program(config=None, log_filter=None, env=None, xvfb=None, args=()) -> Program."""
    started = []

    def start(**kw):
        workdir = tmp_path / f"program-{len(started)}"
        workdir.mkdir()
        prog = Program(lab, program_path, str(workdir), **kw)
        started.append(prog)
        n = len(started)
        _reports(request).extend([
            (f"program {n} stderr", prog.stderr_text),
            (f"program {n} stdout", prog.stdout_text),
            (f"program {n} log file", lambda: prog.log.tail(60)),
        ])
        return prog.start()

    yield start
    for prog in started:
        prog.stop()


@pytest.fixture
def program(start_program, lab):
    """The program, started with host0 saved as its interface."""
    return start_program(config={"active_interface": lab.host_if, "channel_names": {}})


@pytest.fixture
def start_devsim(lab, tmp_path, request):
    """start_devsim(*devices, interfaces=None, args=()) -> DevSim running in the lan namespace.

    devices: DeviceProfile objects, dicts with DeviceProfile's keys, or addresses; none: one
    device at lab.device_address(0). interfaces: where mDNS answers (default: lan0 only)."""
    sims = []

    def start(*devices, interfaces=None, args=()):
        profiles = []
        for d in devices or (lab.device_address(0),):
            if isinstance(d, str):
                d = DeviceProfile([d])
            elif isinstance(d, dict):
                d = DeviceProfile.from_dict(d)
            profiles.append(d)
        lab.ensure_lan_addresses([a for profile in profiles for a in profile.addresses])
        stderr = str(tmp_path / f"devsim-{len(sims)}.stderr")
        sim = DevSim(profiles, netns=lab.lan.name, interfaces=interfaces or [lab.lan_if],
                     args=args, stderr_path=stderr)
        _reports(request).append((f"devsim {len(sims)} stderr", sim.stderr_text))
        sims.append(sim)
        return sim.start()

    yield start
    for sim in sims:
        sim.stop()


@pytest.fixture
def capture_control(lab):
    """capture_control(address=None) -> ControlCapture bound to address:1312 in the lan namespace
    (default: lab.device_address(0))."""
    captures = []

    def start(address=None):
        cap = ControlCapture(lab.lan, address or lab.device_address(0))
        captures.append(cap)
        return cap

    yield start
    for cap in captures:
        cap.close()


@pytest.fixture
def monitoring_listener(lab):
    """monitoring_listener(iface_ip=None) -> MonitoringListener joined on the host side."""
    listeners = []

    def start(iface_ip=None):
        lst = MonitoringListener(lab.host, iface_ip or lab.host_ip)
        listeners.append(lst)
        return lst

    yield start
    for lst in listeners:
        lst.close()


@pytest.fixture
def mdns_browser(lab):
    """mdns_browser(service_type="_veltano._udp.local.", side="host") -> MdnsBrowser."""
    browsers = []

    def start(service_type=SERVICE_TYPE, side="host"):
        ns = lab.side(side)
        own_ip = lab.host_ip if ns is lab.host else lab.lan_ip
        b = MdnsBrowser(ns, service_type, interface_ips=[own_ip])
        browsers.append(b)
        return b

    yield start
    for b in browsers:
        b.close()
