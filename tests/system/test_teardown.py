"""A run leaves no namespace and no process behind: after a failing test, after Ctrl-C, and (via
the next run's clean-up) after the test process itself was killed."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

from helpers.netns import clean_leftovers, list_netns

HERE = os.path.dirname(os.path.realpath(__file__))

INNER_TEST = '''
import json, os, time

def test_inner(lab, start_devsim, monitoring_listener, capture_control, mdns_browser):
    start_devsim()
    monitoring_listener().wait_for(count=1, timeout=5)
    capture_control(lab.device_address(1))
    mdns_browser()
    report = {"netns": [lab.host.name, lab.lan.name], "pids": lab.lan.pids() + lab.host.pids()}
    with open(os.environ["VEZ_INNER_REPORT"], "w") as f:
        json.dump(report, f)
    if os.environ["VEZ_INNER_MODE"] == "fail":
        assert False, "deliberate failure"
    time.sleep(60)  # a hung test: the outer test interrupts or kills this run
'''


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    return True


def _wait_gone(pids, timeout=5.0):
    deadline = time.monotonic() + timeout
    while any(_alive(p) for p in pids) and time.monotonic() < deadline:
        time.sleep(0.02)
    return [p for p in pids if _alive(p)]


@pytest.mark.parametrize("mode", ["fail", "interrupt", "kill"])
def test_nothing_is_left_behind(netns_ok, tmp_path, mode):
    test_file = tmp_path / "test_inner.py"
    test_file.write_text(INNER_TEST)
    report_path = tmp_path / "report.json"
    env = {**os.environ, "PYTHONPATH": HERE, "VEZ_INNER_MODE": mode,
           "VEZ_INNER_REPORT": str(report_path), "PYTHONDONTWRITEBYTECODE": "1"}
    inner = subprocess.Popen(
        [sys.executable, "-m", "pytest", "-q", "-p", "conftest", "-p", "no:cacheprovider",
         "--rootdir", str(tmp_path), str(test_file)],
        cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 20
        while not report_path.exists() or not report_path.read_text().endswith("}"):
            assert inner.poll() is None or report_path.exists(), inner.stdout.read().decode()
            assert time.monotonic() < deadline, "inner run never reached its test body"
            time.sleep(0.02)
        report = json.loads(report_path.read_text())
        assert report["pids"], "the inner test ran nothing inside its namespaces"
        if mode == "interrupt":
            inner.send_signal(signal.SIGINT)
        elif mode == "kill":
            inner.send_signal(signal.SIGKILL)
        out = inner.communicate(timeout=20)[0].decode()
    finally:
        if inner.poll() is None:
            inner.kill()
            inner.wait()

    if mode == "fail":
        assert inner.returncode == 1 and "deliberate failure" in out, out
    elif mode == "interrupt":
        assert inner.returncode == 2 and "KeyboardInterrupt" in out, out
    else:
        assert inner.returncode == -signal.SIGKILL
        # Killed outright, it could not clean up; the next run's start does.
        assert set(report["netns"]) <= set(list_netns())
        assert set(report["netns"]) <= set(clean_leftovers())

    assert not set(report["netns"]) & set(list_netns())
    assert _wait_gone(report["pids"]) == []
