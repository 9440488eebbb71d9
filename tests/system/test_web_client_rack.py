"""The web client end to end: the real program, an emulated DU-VU8+ and chromium in the host
namespace. Both pages show the device's 8 strips with moving meters; a fader drag changes the
device's gain, and the device's next MONITORING holds every open page at that gain."""

import json
import os
import shutil
import subprocess
import time

import pytest

from devsim_lib import DeviceProfile

HERE = os.path.dirname(os.path.realpath(__file__))
WEB = "ve_zirezuzira::web"
LISTENING = "Web server listening — PWA available on LAN"
SESSION = os.path.join(HERE, "browser", "rack_session.mjs")
NODE_MODULES = os.path.join(HERE, "..", "..", "web-client", "node_modules", "playwright-core")


def test_two_pages_show_moving_meters_and_follow_a_fader_drag(start_program, lab, start_devsim):
    if not (shutil.which("node") and os.path.exists("/usr/bin/chromium") and os.path.isdir(NODE_MODULES)):
        pytest.skip("node, chromium or the web client's playwright-core is missing")
    prog = start_program(config={"active_interface": lab.host_if, "channel_names": {}})
    prog.wait_log(level="INFO", target=WEB, message=LISTENING, timeout=10)
    assert prog.wait_http()
    device = lab.device_address(0)
    sim = start_devsim(DeviceProfile([device]))

    browser = lab.host.popen(["node", SESSION, f"http://{lab.host_ip}:8080/", device],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = browser.communicate(timeout=90)
    finally:
        if browser.poll() is None:
            browser.kill()
    text = out
    steps = [json.loads(line) for line in text.splitlines() if line.startswith("{")]
    assert browser.returncode == 0, (text, err)

    racks = [s for s in steps if s["step"] == "rack"]
    assert [(r["strips"], r["metersMoved"]) for r in racks] == [(8, 8), (8, 8)]
    (dragged,) = [s for s in steps if s["step"] == "dragged"]
    assert dragged["pdb"] != dragged["before"] and dragged["pdb"] % 128 == 0
    (shown,) = [s for s in steps if s["step"] == "shown"]
    assert shown["values"] == [dragged["pdb"], dragged["pdb"]]

    # The emulated device took the gain and reports it in its MONITORING.
    def gain():
        status = sim.status(device)
        return status["status"]["pdb"][0]
    deadline = time.monotonic() + 3
    while gain() != dragged["pdb"]:
        assert time.monotonic() < deadline, sim.status(device)
        time.sleep(0.05)
