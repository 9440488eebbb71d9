"""The web client's views against the real program and an emulated device: settings changed in a
desktop page reach the device and come back in its MONITORING, and a phone-sized page open at the
same time stays in step with the desktop page."""

import json
import os
import shutil
import time

import pytest

from devsim_lib import DeviceProfile

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DRIVER = os.path.join(HERE, "browser", "web_views.mjs")
WEB = "ve_zirezuzira::web"
LISTENING = "Web server listening — PWA available on LAN"


def test_settings_reach_the_device_and_two_pages_stay_in_step(start_program, lab, start_devsim):
    if shutil.which("node") is None or not os.path.exists("/usr/bin/chromium"):
        pytest.skip("node and Debian's chromium are needed to drive the web client")
    if not os.path.isdir(os.path.join(ROOT, "web-client", "node_modules", "playwright-core")):
        pytest.skip("the web client's npm packages are not installed")
    prog = start_program(config={"active_interface": lab.host_if, "channel_names": {}})
    prog.wait_log(level="INFO", target=WEB, message=LISTENING, timeout=10)
    assert prog.wait_http()
    device = lab.device_address(0)
    sim = start_devsim(DeviceProfile([device], name="KV8-a1b2c3"))
    # Still readings: the meters settle and the two pages stop repainting. Two pages painting
    # live meters in software, beside other browsers on a loaded machine, have held a click's
    # input for more than 90 s; what this test checks does not need the meters to move.
    sim.set_meters_moving(False)
    watcher = prog.ws()
    watcher.wait_for(type="DeviceOnline", timeout=15,
                     predicate=lambda m: m["payload"]["address"] == device and m["payload"]["online"]
                     and m["payload"]["device_name"])
    start = watcher.mark()

    run = lab.host.run(["node", DRIVER, f"http://{lab.host_ip}:8080/", device], timeout=600,
                       cwd=os.path.join(ROOT, "web-client"))
    assert run.returncode == 0, f"browser driver failed:\n{run.stdout}\n{run.stderr}"
    asked = json.loads(run.stdout.strip().splitlines()[-1])

    expected = {"fs": asked["fs"], "led": asked["led"], "pot_lock": asked["pot_lock"]}
    deadline = time.monotonic() + 10
    while True:
        status = sim.status()["status"]
        seen = {key: status[key] for key in expected}
        if seen == expected and status["mref"][2] == asked["range"] and status["mref"][0] == asked["yellow"]:
            break
        assert time.monotonic() < deadline, f"the device holds {status}, asked for {asked}"
        time.sleep(0.05)
    assert status["incfg"][1]["phantom"] is True

    def reported(message):
        p = message["payload"]
        m = p.get("monitoring") or {}
        return (p["address"] == device and m.get("fs") == asked["fs"] and m.get("led") == asked["led"]
                and m.get("pot_lock") is True and m.get("mref", [None] * 3)[2] == asked["range"]
                and m["mref"][0] == asked["yellow"] and p["channels"][1]["phantom"] is True)
    watcher.wait_for(type="DeviceOnline", predicate=reported, since=start, timeout=10)
    assert json.load(open(prog.config_path))["channel_names"] == {"KV8-a1b2c3": {"0": "Vox1"}}
