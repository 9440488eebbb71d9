"""The installable web app in a real browser: chromium, run inside the program's namespace by
web-client/tests/program/web-app.mjs, loads the client from the program at localhost:8080."""

import os
import shutil
import subprocess

import pytest

WEB_CLIENT = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))),
                          "web-client")
SCRIPT = os.path.join(WEB_CLIENT, "tests", "program", "web-app.mjs")
STOP_MARKER = "##stop-program"


@pytest.fixture
def browser_tools():
    missing = [tool for tool in ("node", "/usr/bin/chromium") if shutil.which(tool) is None]
    if missing or not os.path.isdir(os.path.join(WEB_CLIENT, "node_modules", "playwright-core")):
        pytest.skip(f"browser test needs node, chromium and the web client's packages ({missing})")


def test_worker_precache_manifest_and_offline_reload(browser_tools, program, lab):
    assert program.wait_http(timeout=10), "the web server never answered"
    node = lab.host.popen(["node", SCRIPT], cwd=WEB_CLIENT, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)
    output = []
    try:
        # The script's own tests time out, so its output ends; the marker asks to go offline.
        for line in node.stdout:
            output.append(line)
            if line.strip() == STOP_MARKER:
                program.stop()
                node.stdin.write("stopped\n")
                node.stdin.flush()
        status = node.wait(timeout=30)
    finally:
        if node.poll() is None:
            node.kill()
            node.wait()
    text = "".join(output)
    assert status == 0, text
    assert STOP_MARKER in text, text
