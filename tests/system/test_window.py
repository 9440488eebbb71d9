"""The desktop window: the embedded client at the app origin under its content security policy,
the window commands as the page reaches them, and the window's end. The page is driven by a probe
script that the program runs only when its test setting names one."""

import base64
import hashlib
import json
import os
import re
import socket
import subprocess
import time

import pytest

from helpers.window import Screen, wait_probe, write_probe

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
DIST = os.path.join(ROOT, "dist")
TITLE = "VE Zirezuzira"
WEB = "ve_zirezuzira::web"
MAIN = "ve_zirezuzira"

PROBE_HELPERS = r"""
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(test, ms = 15000) {
  const end = Date.now() + ms;
  while (!test()) { if (Date.now() > end) return false; await wait(50); }
  return true;
}
"""


@pytest.fixture
def screen_of():
    screens = []

    def open_screen(program):
        screen = Screen(program.display.display)
        screens.append(screen)
        return screen

    yield open_screen
    for s in screens:
        s.close()


def hash_source(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


def expected_script_sources(page):
    """Computed here from the client's build output, independently of the program's generator."""
    scripts = []
    for folder, _, names in os.walk(DIST):
        scripts += [os.path.relpath(os.path.join(folder, n), DIST) for n in names if n.endswith(".js")]
    sources = []
    for path in sorted(scripts, key=lambda p: p.encode()):  # the table's order: by path
        with open(os.path.join(DIST, path), "rb") as f:
            sources.append(hash_source(f.read()))
    with open(os.path.join(DIST, page.lstrip("/")), "rb") as f:
        html = re.sub(rb"<!--.*?-->", b"", f.read(), flags=re.S)
    inline = [m.group(2) for m in re.finditer(rb"<script\b([^>]*)>(.*?)</script\s*>", html,
                                              flags=re.S | re.I)
              if not re.search(rb"\bsrc\s*=", m.group(1), flags=re.I)]
    return sources, [hash_source(s) for s in inline]


# The splash's background in the light and the dark theme (web-client/index.html).
SPLASH_COLOURS = ("#e8e9ec", "#1a1c20")


def splash_share(path, width, height):
    """The share of the window's area (at the screen's top left: there is no window manager)
    that has the splash's background colour: nearly all of it while the splash shows, a few
    per cent once the page shows through."""
    argv = ["convert", path, "-crop", f"{width}x{height}+0+0", "+repage"]
    for colour in SPLASH_COLOURS:
        argv += ["-fill", "white", "-opaque", colour]
    argv += ["-fill", "black", "+opaque", "white", "-format", "%[fx:mean]", "info:"]
    return float(subprocess.run(argv, capture_output=True, text=True, check=True).stdout)


def save_screenshot(program, name, tmp_path, size, timeout=20.0):
    """The screen once it shows the page rather than the splash, and its painting has settled
    (two shots alike, more than a plain background). The display can lag the page, so the page
    reporting the splash gone is not enough. Kept in $VEZ_SCREENSHOT_DIR when set, to be looked
    at; fails when the deadline passes first."""
    folder = os.environ.get("VEZ_SCREENSHOT_DIR") or str(tmp_path)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    previous = None
    deadline = time.monotonic() + timeout
    while True:
        program.display.screenshot(path)
        with open(path, "rb") as f:
            shot = f.read()
        colours = subprocess.run(["identify", "-format", "%k", path], capture_output=True,
                                 text=True).stdout
        share = splash_share(path, *size)
        if shot == previous and int(colours or 0) > 16 and share < 0.5:
            return path
        assert time.monotonic() < deadline, (
            f"the screen never settled on the page: {share:.0%} splash colour, "
            f"{colours} colours in {path}")
        previous = shot
        time.sleep(0.25)


PAGE_PROBE = PROBE_HELPERS + r"""
const out = { href: location.href, title: document.title, viewport: [innerWidth, innerHeight] };
out.emptyState = await until(() => document.body.innerText.includes('Select a network interface'));
// The splash fades once the client is connected; the screenshot is taken after it.
out.splashGone = await until(() => {
  const splash = document.getElementById('splash');
  return !splash || splash.classList.contains('hidden');
});
// A first start opens the documentation over the page; it is closed as a user would, so the
// screenshot shows the empty state.
const documentation = () => document.querySelector('[role="dialog"][aria-label="Documentation"]');
if (documentation()) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
out.documentationClosed = await until(() => !documentation());
await wait(500);
out.csp = (await fetch('/index.html')).headers.get('content-security-policy');

// The page's own inline script runs again when inserted (its hash is in the policy); the same
// script changed by one character does not.
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
const original = document.querySelector('script:not([src])').textContent;
const root = document.documentElement;
const wasDark = root.classList.contains('dark');
const insert = (text) => {
  const s = document.createElement('script');
  s.textContent = text;
  document.head.appendChild(s);
};
localStorage.setItem('QM_THEME', 'dark');
root.classList.remove('dark');
insert(original);
out.hashedRan = root.classList.contains('dark');
root.classList.remove('dark');
insert(original + ';');
out.unhashedRan = root.classList.contains('dark');
await until(() => violations.length > 0, 3000);
out.violations = violations.slice();
localStorage.removeItem('QM_THEME');
root.classList.toggle('dark', wasDark);

// The policy lets the page reach the program's socket on localhost, and nothing else.
const firstFrame = (url) => new Promise((resolve) => {
  let ws;
  try { ws = new WebSocket(url); } catch (e) { resolve('refused'); return; }
  ws.onmessage = (m) => { resolve(JSON.parse(m.data).type); ws.close(); };
  ws.onerror = () => resolve('error');
  setTimeout(() => resolve('timeout'), 8000);
});
out.localhostSocket = await firstFrame('ws://localhost:8080/ws');
out.otherSocket = await firstFrame('ws://' + HOST_IP + ':8080/ws');
out.storage = localStorage.getItem('vez-test-mark');
localStorage.setItem('vez-test-mark', 'kept');
return out;
"""


def test_window_shows_the_embedded_client_under_its_policy(start_program, lab, tmp_path,
                                                         screen_of):
    env, result = write_probe(str(tmp_path), PAGE_PROBE, HOST_IP=lab.host_ip)
    prog = start_program(config={"active_interface": None, "channel_names": {}}, env=env)
    screen = screen_of(prog)
    _, width, height = screen.wait_window(TITLE)
    assert (width, height) == (1400, 800)

    page = wait_probe(prog, result)
    assert page["href"] == "vez://localhost/index.html"
    assert page["title"] == TITLE
    assert page["viewport"] == [1400, 800]
    assert page["emptyState"], "the client's empty state never showed"
    assert page["splashGone"]
    assert page["documentationClosed"]
    shot = save_screenshot(prog, "window-empty-state.png", tmp_path, (width, height))
    print(f"screenshot: {shot}")

    globals_, inline = expected_script_sources("/index.html")
    assert len(inline) == 1
    policy = page["csp"]
    script_src = next(d for d in policy.split("; ") if d.startswith("script-src "))
    assert script_src == " ".join(["script-src", "'self'", *globals_, *inline])
    assert "style-src 'self' 'unsafe-inline'; " in policy
    assert policy.count("sha256-") == len(globals_) + 1, "hash sources outside script-src"
    assert page["hashedRan"] is True
    assert page["unhashedRan"] is False
    assert "script-src-elem" in page["violations"] or "script-src" in page["violations"]

    assert page["localhostSocket"] == "DeviceList" or page["localhostSocket"] == "InterfaceList"
    assert page["otherSocket"] in ("refused", "error")
    # The client's own socket and the probe's: both from loopback, neither turned away.
    prog.wait_log(level="INFO", target=WEB, message="WebSocket: client connected",
                  fields={"remote": lambda r: r.startswith("127.0.0.1:")})
    assert not prog.log.find(message="Rejected cross-origin request")
    assert page["storage"] is None


def test_local_storage_survives_a_restart(start_program, tmp_path):
    env, result = write_probe(str(tmp_path), PROBE_HELPERS + r"""
const before = localStorage.getItem('vez-test-mark');
localStorage.setItem('vez-test-mark', 'kept');
await wait(1500);  // the storage process writes on its own schedule
return { before };
""")
    first = start_program(env=env)
    assert wait_probe(first, result) == {"before": None}
    data_home = first.data_home
    first.stop()
    os.remove(result)
    second = start_program(env={**env, "XDG_DATA_HOME": data_home})
    assert wait_probe(second, result) == {"before": "kept"}



def test_no_worker_or_cache_outlives_a_start_in_the_window(start_program, tmp_path):
    # A first run leaves a cache behind, as a browser visit of an earlier version could; the next
    # start of the window's page clears caches and workers before anything could be served from them.
    env, result = write_probe(str(tmp_path), PROBE_HELPERS + r"""
const out = { cacheStorage: typeof caches !== 'undefined',
              workers: typeof navigator.serviceWorker !== 'undefined' };
await wait(1000);
if (out.cacheStorage) {
  // The page's clean-up is not awaited by anything: wait for the storage to be empty, up to a limit.
  const end = Date.now() + 10000;
  while ((out.keysAtStart = await caches.keys()).length > 0 && Date.now() < end) await wait(100);
  await (await caches.open('left-over')).put('http://localhost/left-over', new Response('x'));
  out.keysLeft = await caches.keys();
}
if (out.workers) out.registrations = (await navigator.serviceWorker.getRegistrations()).length;
return out;
""")
    first = start_program(env=env)
    left = wait_probe(first, result)
    data_home = first.data_home
    first.stop()
    os.remove(result)
    second = start_program(env={**env, "XDG_DATA_HOME": data_home})
    after = wait_probe(second, result)
    if left["cacheStorage"]:
        assert left["keysLeft"] == ["left-over"]
        assert after["keysAtStart"] == []
    if after["workers"]:
        assert after["registrations"] == 0

COMMANDS_PROBE = PROBE_HELPERS + r"""
await until(() => window.__VEZ_SHELL__ !== undefined, 5000);
const shell = window.__VEZ_SHELL__;
const call = async (command, args) => {
  try { return { ok: await shell.invoke(command, args) }; } catch (e) { return { error: e }; }
};
const out = {};
out.list_interfaces = await call('cmd_list_interfaces');
out.get_devices = await call('cmd_get_devices');
out.get_state = await call('cmd_get_state');
// The probe's result reaches the test without its key order, so the page reports it.
out.get_state_keys = Object.keys(out.get_state.ok);
out.set_missing = await call('cmd_set_interface', {});
out.set_mistyped = await call('cmd_set_interface', { ifaceName: 7 });
out.set_unknown = await call('cmd_set_interface', { ifaceName: 'gone0' });
out.set_interface = await call('cmd_set_interface', { ifaceName: HOST_IF });
out.state_after = await call('cmd_get_state');
out.unknown = [];
for (const name of ['CMD_GET_STATE', 'cmd_get_state ', 'cmd_get_config', 'get_state'])
  out.unknown.push(await call(name, {}));
out.open_missing = await call('cmd_open_external', {});
out.refused = [];
for (const url of REFUSED) out.refused.push(await call('cmd_open_external', { url }));
out.opened = await call('cmd_open_external', { url: OPENED });

// Neither the page's own script world nor any frame holds the channel behind the bridge; a
// frame, even of the app origin, gets no bridge; a frame of another origin is not loaded.
out.pageChannel = typeof window.webkit;
const frame = document.createElement('iframe');
frame.src = '/index.html';
const loaded = new Promise((r) => { frame.onload = r; });
document.body.appendChild(frame);
await loaded;
out.frameBridge = typeof frame.contentWindow.__VEZ_SHELL__;
out.frameChannel = typeof frame.contentWindow.webkit;
frame.remove();
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
const foreign = document.createElement('iframe');
foreign.src = 'http://localhost:8080/index.html';
document.body.appendChild(foreign);
await until(() => violations.includes('frame-src'), 5000);
out.foreignFrame = violations.slice();
foreign.remove();

// Last: the view does not leave the app origin, so this page goes on.
location.href = 'http://localhost:8080/index.html';
await wait(2000);
out.hrefAfterNavigation = location.href;
return out;
"""

REFUSED = ["HTTPS://x", " http://x", "mailto:x", "file:///etc/passwd", "ftp://x"]
# Shell metacharacters and a blank: they must reach the browser as one untouched argument.
OPENED = "http://127.0.0.1:9/a b?x=1&y=$(touch /tmp/vez-pwned);z='q'"


def fake_default_handler(folder, schemes):
    """An application registered as the desktop's default for links of `schemes` through the XDG
    search paths given to the program; it records its arguments, one JSON list per launch.
    Returns the environment that registers it and the file of its calls."""
    share, config = os.path.join(folder, "share"), os.path.join(folder, "config")
    calls = os.path.join(folder, "handler-calls")
    script = os.path.join(folder, "fake-handler")
    os.makedirs(os.path.join(share, "applications"))
    os.makedirs(config)
    with open(script, "w") as f:
        f.write("#!/usr/bin/python3\nimport json, sys\n"
                f"with open({calls!r}, 'a') as f:\n"
                "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
    os.chmod(script, 0o755)
    types = "".join(f"x-scheme-handler/{s};" for s in schemes)
    with open(os.path.join(share, "applications", "vez-test-handler.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test handler\n"
                f"Exec={script} %u\nMimeType={types}\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n" +
                "".join(f"x-scheme-handler/{s}=vez-test-handler.desktop\n" for s in schemes))
    env = {"XDG_DATA_DIRS": f"{share}:/usr/local/share:/usr/share", "XDG_CONFIG_DIRS": config}
    return env, calls


def wait_lines(path, count, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                lines = f.read().splitlines()
            if len(lines) >= count:
                return [json.loads(line) for line in lines]
        time.sleep(0.05)
    raise AssertionError(f"{path}: fewer than {count} lines within {timeout} s")


def test_window_commands_answer_the_app_page_only(start_program, lab, tmp_path):
    env, result = write_probe(str(tmp_path), COMMANDS_PROBE, HOST_IF=lab.host_if,
                              REFUSED=REFUSED, OPENED=OPENED)
    browser_env, calls = fake_default_handler(str(tmp_path / "browser"), ["http", "https"])
    prog = start_program(config={"active_interface": None, "channel_names": {}},
                         env={**env, **browser_env})
    out = wait_probe(prog, result)

    names = [i["name"] for i in out["list_interfaces"]["ok"]]
    assert lab.host_if in names
    assert out["get_devices"] == {"ok": []}
    assert out["get_state"]["ok"]["active_interface"] is None
    assert out["get_state_keys"] == ["devices", "interfaces", "active_interface"]

    assert out["set_missing"] == {
        "error": "invalid arguments for command cmd_set_interface: missing argument ifaceName"}
    assert out["set_mistyped"] == {
        "error": "invalid arguments for command cmd_set_interface: argument ifaceName must be a "
                 "string"}
    assert out["set_unknown"] == {"error": "Interface 'gone0' not found"}
    assert out["set_interface"] == {"ok": None}
    assert out["state_after"]["ok"]["active_interface"] == lab.host_if

    assert out["unknown"] == [
        {"error": f"unknown window command: {name}"}
        for name in ["CMD_GET_STATE", "cmd_get_state ", "cmd_get_config", "get_state"]]
    assert out["open_missing"] == {
        "error": "invalid arguments for command cmd_open_external: missing argument url"}
    assert out["refused"] == [{"error": f"refusing to open non-http(s) URL: {url}"}
                              for url in REFUSED]
    assert out["opened"] == {"ok": None}
    assert wait_lines(calls, 1) == [[OPENED]]
    assert not os.path.exists("/tmp/vez-pwned")

    infos = prog.log.find_all(level="INFO", target=MAIN,
                              message=lambda m: m and m.startswith("WebKitGTK IPC: "))
    assert [(e.message, dict(e.fields)) for e in infos] == [
        ("WebKitGTK IPC: set_interface", {"message": "WebKitGTK IPC: set_interface",
                                          "interface": "gone0"}),
        ("WebKitGTK IPC: set_interface", {"message": "WebKitGTK IPC: set_interface",
                                          "interface": lab.host_if}),
        ("WebKitGTK IPC: open_external", {"message": "WebKitGTK IPC: open_external",
                                          "url": OPENED}),
    ]
    debug = [e.message for e in prog.log.find_all(level="DEBUG", target=MAIN)]
    assert {"WebKitGTK IPC: list_interfaces", "WebKitGTK IPC: get_devices",
            "WebKitGTK IPC: get_state"} <= set(debug)

    assert out["pageChannel"] == "undefined"
    assert out["frameBridge"] == "undefined"
    assert out["frameChannel"] == "undefined"
    assert "frame-src" in out["foreignFrame"]
    assert out["hrefAfterNavigation"] == "vez://localhost/index.html"


MAIL_PROBE = PROBE_HELPERS + r"""
const out = {};
// Links the page itself follows, each given time so that none cancels another: the view must
// refuse them all.
for (const href of REFUSED_LINKS) {
  const link = document.createElement('a');
  link.href = href;
  document.body.appendChild(link);
  link.click();
  link.remove();
  await wait(300);
}
// Clicked first and given time: a refused link that reached a handler would be there first.
await wait(1000);

// The documentation dialog, as the user opens it, at its troubleshooting page.
await until(() => document.querySelector('button[title="Help / Documentation"]'));
document.querySelector('button[title="Help / Documentation"]').click();
await until(() => document.querySelector('iframe[title="Documentation"]'));
const frame = document.querySelector('iframe[title="Documentation"]');
const page = () => frame.contentDocument;
await until(() => page()?.readyState === 'complete' && page().querySelector('a.tab'));
// The dialog attaches its click handler on every load of the frame, before this listener runs.
const loaded = new Promise((r) => frame.addEventListener('load', r, { once: true }));
[...page().querySelectorAll('a.tab')].find((a) => a.textContent === 'Troubleshooting').click();
await loaded;
const support = page().querySelector('a.contact-mail');
support.click();
await wait(500);
const crafted = page().createElement('a');
crafted.href = CRAFTED_MAIL;
page().body.appendChild(crafted);
crafted.click();
out.mail = [support.href, crafted.href];
await wait(1000);
out.stayed = [location.pathname, frame.contentWindow.location.pathname];
return out;
"""

# Handed to a registered handler if the view let them out.
REFUSED_LINKS = ["tel:+4912345", "ftp://127.0.0.1:9/x", "http://127.0.0.1:9/x"]
MAIL_CANARY = "/tmp/vez-pwned-mail"
# Shell metacharacters: they must reach the mail handler as one untouched argument.
CRAFTED_MAIL = f"mailto:a@example.com?subject=$(touch${{IFS}}{MAIL_CANARY})&body=x;y|z'q"


def test_mail_links_go_to_the_desktops_mail_handler_and_nothing_else_leaves(start_program,
                                                                             tmp_path):
    env, result = write_probe(str(tmp_path), MAIL_PROBE, REFUSED_LINKS=REFUSED_LINKS,
                              CRAFTED_MAIL=CRAFTED_MAIL)
    handler_env, calls = fake_default_handler(str(tmp_path / "handler"),
                                              ["mailto", "tel", "ftp", "http", "https"])
    prog = start_program(config={"active_interface": None, "channel_names": {}},
                         env={**env, **handler_env})
    out = wait_probe(prog, result, timeout=60.0)

    assert out["mail"][0] == "mailto:support@example.com"
    assert wait_lines(calls, 2) == [[href] for href in out["mail"]]
    assert out["stayed"] == ["/index.html", "/update-procedure/troubleshooting.html"]
    assert not os.path.exists(MAIL_CANARY)


@pytest.mark.parametrize("saved", ["host0", "gone0", None])
def test_start_up_log_order(start_program, lab, saved, screen_of):
    config = None if saved is None else {"active_interface": saved, "channel_names": {}}
    prog = start_program(config=config)
    ready = prog.wait_log(level="INFO", target=MAIN, message="VE Zirezuzira ready", timeout=20)
    assert dict(ready.fields) == {"message": "VE Zirezuzira ready", "web_port": 8080,
                                  "udp_port": 1312, "mdns_service": "_veltano._udp.local.",
                                  "interface_count": 1}
    hook = [e for e in prog.log.find_all(target=MAIN) if e.index <= ready.index]
    messages = [e.message for e in hook]
    found = [e for e in hook if e.message == "Found network interface"]
    assert [e.fields["name"] for e in found] == [lab.host_if]
    assert found[0].fields["ip"] == f'Some("{lab.host_ip}")'
    start = messages.index("Starting VE Zirezuzira")
    tail = messages[messages.index("Found network interface"):]
    if saved == "host0":
        assert tail == ["Found network interface", "Restored saved interface",
                        "VE Zirezuzira ready"]
        assert prog.log.find(message="Restored saved interface").fields["interface"] == "host0"
        with open(prog.config_path) as f:
            assert json.load(f)["active_interface"] == "host0"
    elif saved == "gone0":
        assert tail == ["Found network interface",
                        "Saved interface no longer exists — leaving unset", "VE Zirezuzira ready"]
        warning = prog.log.find(level="WARN", message=lambda m: m and m.startswith("Saved"))
        assert warning.fields["saved"] == "gone0"
        assert warning.fields["available"] == f'["{lab.host_if}"]'
    else:
        assert tail == ["Found network interface", "VE Zirezuzira ready"]
    assert start < messages.index("Found network interface")
    # The hook runs once the window exists, on the main thread (the restore on the runtime).
    assert {e["threadId"] for e in found + [ready]} == {"ThreadId(1)"}
    screen_of(prog).wait_window(TITLE)


def test_busy_web_port_is_fatal_for_the_server_only(start_program, lab, tmp_path, screen_of):
    env, result = write_probe(str(tmp_path), PROBE_HELPERS + r"""
await until(() => document.readyState === 'complete');
return { href: location.href, title: document.title };
""")
    holder = lab.host.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        holder.bind(("0.0.0.0", 8080))
        holder.listen(4)
        prog = start_program(env=env)
        error = prog.wait_log(level="ERROR", message="Web server fatal error", timeout=20)
        assert "Address already in use" in error.fields["error"]
        prog.wait_log(message="VE Zirezuzira ready", timeout=20)
        screen_of(prog).wait_window(TITLE)
        assert wait_probe(prog, result) == {"href": "vez://localhost/index.html", "title": TITLE}
        assert prog.alive()
    finally:
        holder.close()


def test_closing_the_window_ends_the_process(start_program, lab, screen_of):
    prog = start_program()
    prog.wait_log(message="VE Zirezuzira ready", timeout=20)
    screen = screen_of(prog)
    window, _, _ = screen.wait_window(TITLE)
    # The web view's own processes are running too.
    deadline = time.monotonic() + 20
    while len(lab.host.pids()) < 2 and time.monotonic() < deadline:
        time.sleep(0.05)
    screen.close_window(window)
    assert prog.wait_exit(timeout=10) == 0
    deadline = time.monotonic() + 5
    while lab.host.pids() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert lab.host.pids() == [], "the web view's processes outlived the program"


COMPOSITING_PROBE = PROBE_HELPERS + r"""
await until(() => window.__VEZ_SHELL__ !== undefined, 5000);
return { compositing: window.__VEZ_SHELL__?.compositing ?? null };
"""


@pytest.mark.parametrize("env, acceleration, decided_by", [
    ({}, "off", "GL renderer"),
    # The web engine's own switch is the user's to set, and it wins without a look at the GL.
    ({"WEBKIT_FORCE_COMPOSITING_MODE": "1"}, "engine default", "WEBKIT_FORCE_COMPOSITING_MODE"),
], ids=["virtual-display", "engine-switch"])
def test_the_web_view_draws_without_acceleration_where_gl_is_software(start_program, env,
                                                                       acceleration, decided_by,
                                                                       tmp_path):
    # The virtual display has no GPU: Mesa renders its GL on the CPU.
    for switch in ("WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"):
        if switch in os.environ:
            pytest.skip(f"{switch} is set for the whole test run")
    probe_env, result = write_probe(str(tmp_path), COMPOSITING_PROBE)
    prog = start_program(env={**env, **probe_env})
    choice = prog.wait_log(level="DEBUG", target=MAIN, message="Web view drawing path chosen",
                           timeout=30)
    assert choice.fields["hardware_acceleration"] == acceleration
    assert choice.fields["decided_by"] == decided_by
    if decided_by == "GL renderer":
        assert re.fullmatch(r'Some\(".*(llvmpipe|softpipe|swrast|Software Rasterizer).*"\)',
                            choice.fields["renderer"], flags=re.I), choice.fields["renderer"]
    else:
        assert choice.fields["renderer"] == "None"
    # The page is told, and draws its meters for a view that repaints what moves.
    assert wait_probe(prog, result) == {"compositing": acceleration != "off"}
    prog.wait_log(message="VE Zirezuzira ready", timeout=20)
    assert prog.alive()


METERS_PROBE = PROBE_HELPERS + r"""
try { localStorage.setItem('qm.help.seen', '1'); } catch {}
const live = () => document.querySelectorAll('[data-testid="rack"] .vu-cover.is-painted').length === 8
  && document.querySelectorAll('[data-testid="rack"] .vu-track').length === 8;
const shown = await until(live, 60000);
const documentation = () => document.querySelector('[role="dialog"][aria-label="Documentation"]');
if (documentation()) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
await until(() => !documentation());
const tracks = [...document.querySelectorAll('[data-testid="rack"] .vu-track')].map((t) => {
  const r = t.getBoundingClientRect();
  return [r.x, r.y, r.width, r.height];
});
return { shown, tracks };
"""


def screen_pixels(path):
    """(width, rows of (r, g, b) tuples) of a PNG, through ImageMagick."""
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True,
                          text=True).stdout.split()
    width, height = int(size[0]), int(size[1])
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                         capture_output=True).stdout
    return width, [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                   for y in range(height)]


def test_the_window_shows_no_meter_colours_above_the_level(start_program, start_devsim, lab,
                                                           tmp_path):
    # Without compositing the page moves the meters' cover edge instead of sliding layers; the
    # window paints it with the gradient under it at fractions of a pixel (the rack is scaled).
    for switch in ("WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"):
        if switch in os.environ:
            pytest.skip(f"{switch} is set for the whole test run")
    sim = start_devsim()
    sim.set_meters_moving(False)
    env, result = write_probe(str(tmp_path), METERS_PROBE)
    prog = start_program(config={"active_interface": lab.host_if, "channel_names": {}}, env=env)
    page = wait_probe(prog, result, timeout=90)
    assert page["shown"], "the rack's meters were not drawn for a view without compositing"
    # Once the still meters have come to rest and the screen has settled on them.
    _, rows = screen_pixels(save_screenshot(prog, "window-meters.png", tmp_path, (1400, 800)))
    coloured = lambda p: max(p[0], p[1]) > p[2] + 8  # the track's greys have blue highest
    lit = 0
    for x, y, w, h in page["tracks"]:
        left, right = int(x) - 2, int(x + w) + 3
        top, bottom = int(y) + 1, int(y + h)
        centre = int(x + w / 2)
        bar = next((r for r in range(top, bottom) if coloured(rows[r][centre])), bottom)
        lit += bar < bottom
        # Above the bar, less the rows its anti-aliased edge and the peak line may take.
        above = [(c, r) for r in range(top, bar - 3) for c in range(left, right)
                 if coloured(rows[r][c])]
        assert above == [], f"track at x={x:.1f}: {len(above)} coloured pixels above its bar"
    assert lit >= 6, "the emulated device's meters show no bar"
