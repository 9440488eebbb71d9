"""tools/devsim as people run it: options on the command line, stopped with a signal."""

import os
import signal
import subprocess

import pytest

from devsim_lib import cli

DEVSIM = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(
    __file__)))), "tools", "devsim")


def test_help_documents_every_option():
    out = subprocess.run([DEVSIM, "--help"], capture_output=True, text=True, check=True).stdout
    for action in cli.build_parser()._actions:
        for flag in action.option_strings:
            assert flag in out


@pytest.mark.parametrize("text,expected", [
    ("10.77.0.10", {"addresses": ["10.77.0.10"], "source": "10.77.0.10", "name": "KV8-4D000A"}),
    ("169.254.77.10,10.77.0.10,name=KV8-00BEEF,port=4000,seq=7,pot_lock_byte=0,firmware=2.1.3",
     {"addresses": ["169.254.77.10", "10.77.0.10"], "source": "10.77.0.10", "name": "KV8-00BEEF",
      "port": 4000, "seq_start": 7, "pot_lock_byte": False, "firmware": "2.1.3"}),
    ("fd77::10,name=KV8-0000A6", {"addresses": ["fd77::10"], "source": None, "monitoring": False}),
])
def test_device_spec_text(text, expected):
    profile = cli.parse_device(text, {}).to_dict()
    assert {k: profile[k] for k in expected} == expected


@pytest.mark.parametrize("text", ["10.77.0.300", "10.77.0.10,colour=red", "10.77.0.10,mdns=maybe"])
def test_bad_device_profile_is_refused(text):
    with pytest.raises(ValueError):
        cli.parse_device(text, {})


def test_command_line_run_announces_streams_and_says_goodbye_on_sigterm(
        lab, mdns_browser, monitoring_listener):
    browser = mdns_browser()
    rx = monitoring_listener()
    first, *more = lab.device_addresses(3)
    lab.add_link_local("lan", n=0)
    proc = lab.lan.popen([DEVSIM, "-d", f"{first},169.254.77.10", "--count", "2",
                          "--first-address", more[0], "-i", lab.lan_if, "--rate", "50"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        names = [f"KV8-{bytes([77, 0, 10 + i]).hex().upper()}._veltano._udp.local."
                 for i in range(3)]
        # The emulator starts from scratch here: on a busy machine that alone takes seconds.
        resolved = [browser.wait_for(n, timeout=15) for n in names]
        assert sorted(resolved[0]["addresses"]) == sorted([first, "169.254.77.10"])
        got = rx.wait_for(count=30, timeout=3)
        assert {d.source[0] for d in got} == {first, *more}

        mark = browser.mark()
        proc.send_signal(signal.SIGTERM)
        for n in names:
            browser.wait_for(n, event="removed", timeout=5, since=mark)
        assert proc.wait(timeout=5) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stderr.close()
