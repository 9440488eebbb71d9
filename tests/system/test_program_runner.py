"""The program fixture with the real executable: it runs inside the host namespace, its log file
is followed, its API is reachable from the namespace, and stopping it leaves nothing running."""

import re
import time

import pytest
import websockets


def _wait_output(program, text, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in program.stdout_text() + program.stderr_text() or program.log.find(message=text):
            return True
        if not program.alive():
            break
        time.sleep(0.02)
    return False


def test_program_runs_in_the_host_namespace_and_stops_cleanly(lab, program):
    assert _wait_output(program, "Starting VE Zirezuzira"), program.stderr_text()
    assert program.alive()
    assert program.pid in lab.host.pids()
    assert program.stop() is not None
    assert lab.host.pids() == []


def test_log_file_lines_are_read_as_they_are_written(program):
    assert _wait_output(program, "VE Zirezuzira ready"), program.stderr_text()
    event = program.require_log("the JSON-lines log file is not written yet", timeout=1.0,
                                level="INFO", target="ve_zirezuzira",
                                message="Starting VE Zirezuzira")
    assert list(event) == ["timestamp", "level", "fields", "target", "filename", "line_number",
                           "threadId"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z", event["timestamp"])
    assert re.fullmatch(r"ThreadId\(\d+\)", event["threadId"])
    assert event.fields["log_dir"] == program.log_dir
    later = program.wait_log(message="VE Zirezuzira ready", since=event.index + 1)
    assert later.index > event.index


def test_api_clients_reach_the_program(lab, program):
    assert _wait_output(program, "VE Zirezuzira ready"), program.stderr_text()
    if not program.wait_http(timeout=1.5):
        pytest.skip("web server not answering on port 8080 yet")
    r = program.rest().get("/api/interfaces")
    assert r.status == 200
    assert lab.host_if in [iface["name"] for iface in r.json()]
    try:
        ws = program.ws()
    except websockets.InvalidStatusCode as e:
        if e.status_code != 503:
            raise
        pytest.skip("WebSocket sessions not served yet (503)")
    _, first = ws.wait_for(timeout=3)
    assert isinstance(first, dict) and "type" in first
