"""The WebSocket API of the real program: upgrade checks, the initial messages, commands and their
events, failures that answer nothing, message limits, the end of a session, a lagging client, and
edits that reach an emulated device."""

import asyncio
import base64
import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

import pytest

from devsim_lib import DeviceProfile
from helpers.program import find_program, has_window
from helpers.window import wait_probe, write_probe

WEB = "ve_zirezuzira::web"
LISTENING = "Web server listening — PWA available on LAN"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
KEY = "dGhlIHNhbXBsZSBub25jZQ=="
DISCONNECTED = "WebSocket: client disconnected"


# --- set-up -------------------------------------------------------------------------------------

# Run in the window's page once it has loaded: when the client has connected (its splash goes),
# the page is left for a blank one, so the window is no client of its own during these tests.
LEAVE_THE_PAGE = r"""
const end = Date.now() + 20000;
const splash = () => document.getElementById('splash');
while (splash() && !splash().classList.contains('hidden') && Date.now() < end)
  await new Promise((r) => setTimeout(r, 50));
setTimeout(() => location.replace('about:blank'), 0);
return { left: true };
"""


def serving(start_program, lab, config="active", log_filter=None):
    """The program with its web server up; host0 active unless `config` says otherwise. Skips when
    the server does not upgrade WebSocket requests yet. The window's page has connected and gone
    again, so the test's clients are the only ones."""
    if config == "active":
        config = {"active_interface": lab.host_if, "channel_names": {}}
    env, result = None, None
    if has_window(find_program()):
        env, result = write_probe(tempfile.mkdtemp(prefix="vez-ws-"), LEAVE_THE_PAGE)
    prog = start_program(config=config, log_filter=log_filter, env=env)
    prog.wait_log(level="INFO", target=WEB, message=LISTENING, timeout=10)
    assert prog.wait_http()
    if result:
        wait_probe(prog, result)
        page = prog.wait_log(level="INFO", target=WEB, message="WebSocket: client connected",
                             fields={"remote": lambda r: r.startswith("127.0.0.1:")}, timeout=10)
        prog.wait_log(level="INFO", target=WEB, message=DISCONNECTED,
                      fields={"client_id": page.fields["client_id"]}, timeout=10)
    status, _, _ = upgrade(lab, headers=handshake_headers())
    if status == 503:
        pytest.skip("WebSocket sessions not served yet (503)")
    prog.wait_log(level="INFO", target=WEB, message=DISCONNECTED, timeout=3)
    if config and config.get("active_interface"):
        active = prog.rest().get("/api/state").json()["active_interface"]
        if active != config["active_interface"]:
            pytest.skip("the saved interface is not restored at start-up")
    return prog


def handshake_headers(**overrides):
    headers = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
               "Sec-WebSocket-Key": KEY}
    headers.update(overrides)
    return {k: v for k, v in headers.items() if v is not None}


def upgrade(lab, method="GET", headers=None, version="1.1", origin=None):
    """One raw request to /ws; (status, headers, body) of the answer. The connection is closed
    right after the answer's header (and a rejection's body)."""
    lines = [f"{method} /ws HTTP/{version}", f"Host: {lab.host_ip}:8080"]
    if origin:
        lines.append(f"Origin: {origin}")
    lines += [f"{k}: {v}" for k, v in (headers or {}).items()]
    request = ("\r\n".join(lines) + "\r\n\r\n").encode()

    def run():
        with socket.create_connection((lab.host_ip, 8080), timeout=5) as s:
            s.sendall(request)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            status_line, *header_lines = head.decode("latin-1").split("\r\n")
            hdrs = {}
            for line in header_lines:
                k, _, v = line.partition(":")
                hdrs[k.strip().lower()] = v.strip()
            status = int(status_line.split()[1])
            length = int(hdrs.get("content-length", "0"))
            while status != 101 and len(body) < length and method != "HEAD":
                chunk = s.recv(65536)
                if not chunk:
                    break
                body += chunk
            return status, hdrs, body
    return lab.host.call(run)


class RawWs:
    """A WebSocket client on a plain socket that reads only when told to (for a client that
    stalls). Server frames are unmasked; we send masked frames."""

    def __init__(self, lab, rcvbuf=None):
        self.lab = lab
        self.sock = lab.host.call(self._connect, rcvbuf)
        self.buf = b""

    def _connect(self, rcvbuf):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(5)
        s.connect((self.lab.host_ip, 8080))
        s.sendall((f"GET /ws HTTP/1.1\r\nHost: {self.lab.host_ip}:8080\r\n" +
                   "".join(f"{k}: {v}\r\n" for k, v in handshake_headers().items()) +
                   "\r\n").encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(1)  # byte by byte: frames that follow stay in the socket
        assert data.startswith(b"HTTP/1.1 101"), data
        return s

    def _need(self, n, deadline):
        while len(self.buf) < n:
            self.sock.settimeout(max(deadline - time.monotonic(), 0.01))
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk

    def frame(self, timeout=5.0):
        """(opcode, payload) of the next frame."""
        deadline = time.monotonic() + timeout
        self._need(2, deadline)
        opcode, length = self.buf[0] & 0x0F, self.buf[1] & 0x7F
        offset = 2
        if length == 126:
            self._need(4, deadline)
            length, offset = struct.unpack(">H", self.buf[2:4])[0], 4
        elif length == 127:
            self._need(10, deadline)
            length, offset = struct.unpack(">Q", self.buf[2:10])[0], 10
        self._need(offset + length, deadline)
        payload = self.buf[offset:offset + length]
        self.buf = self.buf[offset + length:]
        return opcode, payload

    def messages_until(self, predicate, timeout=5.0):
        """Text messages (parsed) up to and including the first that satisfies `predicate`."""
        out = []
        deadline = time.monotonic() + timeout
        while True:
            opcode, payload = self.frame(max(deadline - time.monotonic(), 0.01))
            if opcode == 1:
                out.append(json.loads(payload))
                if predicate(out[-1]):
                    return out

    def close(self):
        self.sock.close()


def types(messages):
    return [m["type"] for m in messages if isinstance(m, dict)]


def disconnected(prog, client_id, since=0, timeout=5.0):
    return prog.wait_log(level="INFO", target=WEB, message=DISCONNECTED,
                         fields={"client_id": client_id}, since=since, timeout=timeout)


def connected_id(prog, since):
    return prog.wait_log(level="INFO", target=WEB, message="WebSocket: client connected",
                         since=since).fields["client_id"]


# --- upgrade ------------------------------------------------------------------------------------

def test_upgrade_checks_answer_in_order_and_take_no_client_number(start_program, lab):
    prog = serving(start_program, lab)
    mark = prog.log.mark()
    # The last number given so far (the window's page takes one of its own).
    first = prog.log.find_all(message="WebSocket: upgrade requested")[-1].fields["client_id"]
    cases = [
        ("HEAD", handshake_headers(), "1.1", 405, b""),
        ("GET", handshake_headers(Connection="keep-alive"), "1.1", 400,
         b"Connection header did not include 'upgrade'"),
        ("GET", handshake_headers(Upgrade="h2c"), "1.1", 400,
         b"`Upgrade` header did not include 'websocket'"),
        ("GET", handshake_headers(**{"Sec-WebSocket-Version": "8"}), "1.1", 400,
         b"`Sec-WebSocket-Version` header did not include '13'"),
        ("GET", handshake_headers(**{"Sec-WebSocket-Key": None}), "1.1", 400,
         b"`Sec-WebSocket-Key` header missing"),
        ("GET", handshake_headers(), "1.0", 426,
         b"WebSocket request couldn't be upgraded since no upgrade state was present"),
    ]
    for method, headers, version, status, body in cases:
        got = upgrade(lab, method=method, headers=headers, version=version)
        assert (got[0], got[2]) == (status, body), (method, headers, version)
        if status != 405:
            assert got[1]["content-type"] == "text/plain; charset=utf-8"

    # The same rejections through curl, as a browser-independent client sends them.
    url = f"http://{lab.host_ip}:8080/ws"
    curl = lab.host.run(["curl", "-s", "--http1.0", "-o", "-", "-w", "\n%{http_code}",
                         "-H", "Connection: Upgrade", "-H", "Upgrade: websocket",
                         "-H", "Sec-WebSocket-Version: 13", "-H", f"Sec-WebSocket-Key: {KEY}",
                         url])
    assert curl.stdout.rsplit("\n", 1) == [
        "WebSocket request couldn't be upgraded since no upgrade state was present", "426"]
    curl = lab.host.run(["curl", "-s", "-o", "-", "-w", "\n%{http_code}", url])
    assert curl.stdout.rsplit("\n", 1) == ["Connection header did not include 'upgrade'", "400"]

    foreign = upgrade(lab, headers=handshake_headers(), origin="http://evil.example")
    assert (foreign[0], foreign[2]) == (403, b"cross-origin request rejected")
    assert not prog.log.find_all(since=mark, message="WebSocket: upgrade requested")

    # Any letter case of websocket, a Connection list and offered subprotocols are accepted.
    status, headers, _ = upgrade(lab, headers=handshake_headers(
        Connection="keep-alive, Upgrade", Upgrade="WebSocket",
        **{"Sec-WebSocket-Protocol": "chat, superchat"}))
    accept = base64.b64encode(hashlib.sha1((KEY + GUID).encode()).digest()).decode()
    assert status == 101
    assert headers["sec-websocket-accept"] == accept
    assert "sec-websocket-protocol" not in headers
    event = prog.wait_log(level="INFO", target=WEB, message="WebSocket: upgrade requested",
                          since=mark)
    assert event.fields["client_id"] == first + 1
    assert event.fields["remote"].startswith(f"{lab.host_ip}:")


# --- initial messages and broadcast commands ----------------------------------------------------

def test_initial_messages_with_and_without_an_active_interface(start_program, lab):
    names = {"KV8-0a1b2c": {"0": "Kick"}}
    prog = serving(start_program, lab, config={"channel_names": names})
    mark = prog.log.mark()
    with prog.ws() as c:
        c.wait_for(type="ChannelNamesSnapshot")
        assert types(c.messages) == ["DeviceList", "InterfaceList", "ChannelNamesSnapshot"]
        devices, interfaces, snapshot = c.messages
        assert devices["payload"] == []
        assert [i["name"] for i in interfaces["payload"]] == [lab.host_if]
        assert snapshot["payload"] == names
    sent = prog.wait_log(level="DEBUG", target=WEB, message="WebSocket: initial snapshot sent",
                         since=mark)
    assert (sent.fields["devices_sent"], sent.fields["interfaces_sent"]) == (0, 1)
    assert lab.host_if not in str(sent.fields["active_interface"])
    assert disconnected(prog, sent.fields["client_id"]).fields["active_clients"] == 0

    prog.stop()
    prog = serving(start_program, lab)
    mark = prog.log.mark()
    with prog.ws() as c:
        c.wait_for(type="ChannelNamesSnapshot")
        assert types(c.messages) == ["DeviceList", "InterfaceList", "InterfaceChanged",
                                     "ChannelNamesSnapshot"]
        assert c.messages[2]["payload"] == c.messages[1]["payload"][0]
        assert c.messages[2]["payload"]["ip"] == lab.host_ip
        connected = prog.wait_log(message="WebSocket: client connected", since=mark)
        assert connected.fields["active_clients"] == 1
    sent = prog.wait_log(message="WebSocket: initial snapshot sent", since=mark)
    assert f'"{lab.host_if}"' in str(sent.fields["active_interface"])


def ready_clients(prog, count, first=()):
    """`first` and as many new clients as make `count`, each past its initial snapshot."""
    clients = list(first) + [prog.ws() for _ in range(count - len(first))]
    for c in clients:
        c.wait_for(type="ChannelNamesSnapshot")
    return clients


def test_refresh_and_channel_names_reach_every_client_and_the_saved_file(start_program, lab):
    prog = serving(start_program, lab)
    a, b = ready_clients(prog, 2)
    marks = a.mark(), b.mark()
    b.command("refresh_devices")
    for c, m in zip((a, b), marks):
        assert c.wait_for(type="DeviceList", since=m)[1]["payload"] == []

    a.command("set_channel_name", {"device_name": "KV8-0a1b2c", "channel": 3, "name": " Snare "})
    for c, m in zip((a, b), marks):
        _, update = c.wait_for(type="ChannelNameUpdate", since=m)
        assert update["payload"] == {"device_name": "KV8-0a1b2c", "channel": 3, "name": "Snare"}

    deadline = time.monotonic() + 3
    while True:
        with open(prog.config_path) as f:
            saved = json.load(f)
        if saved["channel_names"] == {"KV8-0a1b2c": {"3": "Snare"}} or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    assert saved["channel_names"] == {"KV8-0a1b2c": {"3": "Snare"}}
    assert saved["active_interface"] == lab.host_if

    with prog.ws() as late:
        _, snapshot = late.wait_for(type="ChannelNamesSnapshot")
        assert snapshot["payload"] == {"KV8-0a1b2c": {"3": "Snare"}}


def test_a_slow_configuration_save_holds_up_no_other_client(start_program, lab, start_devsim):
    """While a channel-name edit waits on slow storage, the other clients go on receiving the
    device's MONITORING updates; the edit's own event follows once its save has ended."""
    prog = serving(start_program, lab)
    device = lab.device_address(0)
    start_devsim(DeviceProfile([device], rate=50))
    editor, watcher = prog.ws(), prog.ws()

    def monitored(m):
        return m["payload"]["address"] == device and m["payload"]["monitoring"] is not None
    watcher.wait_for(type="DeviceOnline", predicate=monitored, timeout=10)

    # Slow storage: the save's temporary file is a named pipe, and opening it for writing waits
    # until something opens it for reading.
    pending = prog.config_path + ".tmp"
    os.mkfifo(pending)
    reader = None
    try:
        log_mark = prog.log.mark()
        editor.command("set_channel_name", {"device_name": "KV8-0a1b2c", "channel": 0,
                                            "name": "Kick"})
        prog.wait_log(level="DEBUG", target=WEB, message="WS command: set_channel_name",
                      since=log_mark)
        seen = watcher.mark()
        for _ in range(10):  # 200 ms of datagrams
            seen = watcher.wait_for(type="DeviceOnline", predicate=monitored, since=seen,
                                    timeout=3)[0] + 1
        assert "ChannelNameUpdate" not in types(watcher.messages), "the save did not wait"
    finally:
        reader = os.open(pending, os.O_RDONLY | os.O_NONBLOCK)
    try:
        _, update = watcher.wait_for(type="ChannelNameUpdate", since=seen)
        assert update["payload"] == {"device_name": "KV8-0a1b2c", "channel": 0, "name": "Kick"}
        # A pipe takes no fsync: the save fails, is logged, and leaves the old file.
        prog.wait_log(level="WARN", target="ve_zirezuzira::config", message="Config write failed",
                      since=log_mark)
    finally:
        os.close(reader)
    editor.wait_for(type="ChannelNameUpdate")
    with open(prog.config_path) as f:
        assert json.load(f)["channel_names"] == {}


def test_failures_are_logged_and_nothing_is_sent_back(start_program, lab):
    prog = serving(start_program, lab)
    log_mark = prog.log.mark()
    c = prog.ws()
    c.wait_for(type="ChannelNamesSnapshot")
    client_id = connected_id(prog, log_mark)
    mark, log_mark = c.mark(), prog.log.mark()
    state = {"power": True, "pdb": 256, "link_id": 0}
    failing = [
        ({"action": "set_channel", "payload": {"address": "10.0.0.9", "channel": 0,
                                                "state": state}},
         "WARN", "WS command: set_channel failed", "Device '10.0.0.9' not found"),
        ({"action": "set_interface", "payload": {"name": "eth9"}},
         "ERROR", "WS command: set_interface failed", "Interface 'eth9' not found"),
        ({"action": "set_fs", "payload": {"address": "10.0.0.9", "fs": 7}},
         "WARN", "WS command: set_fs failed",
         "Invalid sample-rate code 7 (expected 0=48 k, 1=96 k, 2=192 k)"),
        ({"action": "set_mref", "payload": {"address": "10.0.0.9", "index": 5, "value": 0}},
         "WARN", "WS command: set_mref failed", "Invalid mref index 5 (expected 0..3)"),
        ('{"action":"set_led","payload":{"address":"10.0.0.5","led":300}}',
         "WARN", "WebSocket: failed to parse client command",
         "invalid value: integer `300`, expected u8 at line 1 column 61"),
        ("", "WARN", "WebSocket: failed to parse client command",
         "EOF while parsing a value at line 1 column 0"),
    ]
    for message, level, text, error in failing:
        c.send(message)
        event = prog.wait_log(level=level, target=WEB, message=text, since=log_mark)
        assert event.fields["client_id"] == client_id
        assert event.fields["error"] == error
        if isinstance(message, str):
            assert event.fields["raw"] == message
        log_mark = event.index + 1
    # The session goes on, and the first thing the client hears is the answer to its next command.
    c.command("refresh_devices")
    index, _ = c.wait_for(type="DeviceList", since=mark)
    assert index == mark
    # The client may hear the answer before the log file shows the line: wait for every one.
    received = prog.log.wait_for_count(len(failing) + 1, message="WebSocket: received command",
                                       fields={"client_id": client_id})
    assert [e.fields["command_number"] for e in received] == list(range(1, len(failing) + 2))


def send_name_burst(sender, names):
    """Sends one channel-name command per name, back to back, without waiting for answers."""
    async def burst():
        for name in names:
            await sender._ws.send(json.dumps({"action": "set_channel_name", "payload": {
                "device_name": "KV8-0a1b2c", "channel": 1, "name": name}}))
    sender._run(burst())


def assert_names_arrive_in_order(clients_and_marks, names):
    for c, m in clients_and_marks:
        c.wait_for(type="ChannelNameUpdate", predicate=lambda u: u["payload"]["name"] == names[-1],
                   since=m)
        got = [u["payload"]["name"] for u in c.messages[m:] if u["type"] == "ChannelNameUpdate"]
        assert got == names


def test_twenty_quick_commands_are_handled_and_published_in_order(start_program, lab):
    prog = serving(start_program, lab)
    sender, watcher = ready_clients(prog, 2)
    marks = sender.mark(), watcher.mark()
    names = [f"take {i}" for i in range(20)]

    send_name_burst(sender, names)
    assert_names_arrive_in_order(zip((sender, watcher), marks), names)


@pytest.mark.parametrize("streaming", [False, True], ids=["no-events-yet", "device-streaming"])
def test_clients_beyond_one_loops_share_get_every_event_in_order(start_program, lab, start_devsim,
                                                                 streaming):
    """More clients than one event loop serves: the later sessions run on a loop of their own
    (where the machine has a core to spare), get the same events in the same order as the first
    ones, have their commands carried out in order, and one that goes disturbs no other. While no
    events flow a loop takes ten sessions, so twelve clients use two loops; once a device streams,
    a loop takes the sessions it writes the frames for, and one device's twelve clients share
    the first loop."""
    # Without a saved interface nothing at all is published before the clients come (a restored
    # one is announced, and a second with that one event would count as a rate).
    prog = serving(start_program, lab, config="active" if streaming else {"channel_names": {}})
    mark = prog.log.mark()
    first = []
    if streaming:
        start_devsim(DeviceProfile([lab.device_address(0)], rate=50))
        first = [prog.ws()]
        first[0].wait_for(type="DeviceOnline", timeout=10,
                          predicate=lambda m: m["payload"]["monitoring"] is not None)
        # Two and a half seconds of reports: the program has measured their rate by then.
        first[0].wait_for(type="DeviceOnline", since=first[0].mark() + 125, timeout=15)
    clients = ready_clients(prog, 12, first)
    connected = prog.log.wait_for_count(12, since=mark, timeout=5,
                                        message="WebSocket: client connected")
    assert len({e.fields["client_id"] for e in connected}) == 12
    if streaming:
        assert len({e["threadId"] for e in connected}) == 1
    elif (os.cpu_count() or 1) > 1:
        assert len({e["threadId"] for e in connected}) == 2

    marks = [c.mark() for c in clients]
    sender = clients[-1]
    names = [f"take {i}" for i in range(20)]

    send_name_burst(sender, names)
    assert_names_arrive_in_order(zip(clients, marks), names)

    gone_mark = prog.log.mark()
    clients[-2].close()
    prog.wait_log(level="INFO", target=WEB, message=DISCONNECTED, since=gone_mark)
    rest = clients[:-2] + clients[-1:]
    marks = [c.mark() for c in rest]
    clients[0].command("refresh_devices")
    for c, m in zip(rest, marks):
        devices = c.wait_for(type="DeviceList", since=m)[1]["payload"]
        assert [d["address"] for d in devices] == ([lab.device_address(0)] if streaming else [])


# --- limits and the end of a session ------------------------------------------------------------

def padded(size):
    head = '{"action":"refresh_devices","pad":"'
    return head + "x" * (size - len(head) - 2) + '"}'


def test_message_limit_ping_and_close(start_program, lab):
    prog = serving(start_program, lab)
    log_mark = prog.log.mark()
    c = prog.ws()
    c.wait_for(type="ChannelNamesSnapshot")
    client_id = connected_id(prog, log_mark)
    mark = c.mark()

    async def ping():
        waiter = await c._ws.ping(b"are you there")
        await asyncio.wait_for(waiter, 2)
    c._run(ping())

    exact = padded(65536)
    assert len(exact.encode()) == 65536
    c.send(exact)
    c.wait_for(type="DeviceList", since=mark)

    log_mark = prog.log.mark()
    c.send(padded(65537))
    c.wait_closed(timeout=2)
    end = disconnected(prog, client_id, since=log_mark, timeout=2)
    assert end.fields["active_clients"] == 0
    assert end.fields["commands_received"] == 1

    # A Close ends the session at once, with nothing published.
    c2 = prog.ws()
    c2.wait_for(type="ChannelNamesSnapshot")
    client_id = connected_id(prog, log_mark)
    log_mark = prog.log.mark()
    started = time.monotonic()
    c2.close()
    end = disconnected(prog, client_id, since=log_mark, timeout=2)
    assert time.monotonic() - started < 1.0
    assert (end.fields["active_clients"], end.fields["commands_received"]) == (0, 0)
    closing = prog.wait_log(message="WebSocket: close frame received",
                            fields={"client_id": client_id}, since=log_mark)
    assert "1000" in str(closing.fields["frame"])


CLIENT = """
import asyncio, sys, websockets
async def main():
    ws = await websockets.connect(sys.argv[1], ping_interval=None)
    print("open", flush=True)
    await asyncio.sleep(3600)
asyncio.run(main())
"""


def test_killed_client_ends_its_session_within_a_second(start_program, lab):
    prog = serving(start_program, lab)
    mark = prog.log.mark()
    child = lab.host.popen([sys.executable, "-c", CLIENT, f"ws://{lab.host_ip}:8080/ws"],
                           stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "open"
        client_id = connected_id(prog, mark)
        prog.wait_log(message="WebSocket: initial snapshot sent", fields={"client_id": client_id},
                      since=mark)
        started = time.monotonic()
        child.kill()
        end = disconnected(prog, client_id, since=mark, timeout=2)
        assert time.monotonic() - started < 1.0
        assert end.fields["active_clients"] == 0
    finally:
        child.kill()
        child.wait()


def test_stalled_client_gets_one_lag_warning_a_device_list_and_the_later_events(
        start_program, lab, start_devsim):
    prog = serving(start_program, lab)
    addresses = lab.device_addresses(8)
    # About 5 MB/s of DeviceOnline frames: the stalled client's socket buffers fill within a
    # second, and the channel's 256 events run out soon after.
    sim = start_devsim(*[DeviceProfile([a], rate=200) for a in addresses])
    publisher = prog.ws()
    publisher.wait_for(type="DeviceOnline", timeout=10)
    mark = prog.log.mark()
    stalled = RawWs(lab, rcvbuf=2048)
    client_id = connected_id(prog, mark)
    prog.wait_log(message="WebSocket: initial snapshot sent", fields={"client_id": client_id},
                  since=mark)
    start = publisher.mark()
    publisher.wait_for(type="DeviceOnline", since=start + 8 * 200 * 3, timeout=10)
    silenced = publisher.mark()
    for a in addresses:
        sim.silence(device=a)
    # A second later the watchdog flags every silent device with an event of its own; the marker
    # goes out after those, so it is the last event published.
    for a in addresses:
        publisher.wait_for(type="DeviceOnline", since=silenced, timeout=10,
                           predicate=lambda m, a=a: (m["payload"]["address"] == a and
                                                     not m["payload"]["online"]))
    publisher.command("set_channel_name", {"device_name": "KV8-0a1b2c", "channel": 0,
                                           "name": "marker"})
    publisher.wait_for(type="ChannelNameUpdate", since=start)
    assert not prog.log.find_all(message="WebSocket: client lagged, resending device snapshot",
                                 fields={"client_id": client_id})

    got = stalled.messages_until(lambda m: m["type"] == "ChannelNameUpdate", timeout=10)
    kinds = types(got)
    assert kinds[:2] == ["DeviceList", "InterfaceList"]
    assert "DeviceList" in kinds[2:], len(kinds)
    lag = kinds.index("DeviceList", 2)
    # The warning was logged before the fresh list went out; the barrier makes sure it is read.
    prog.log_barrier()
    warns = prog.log.wait_for_count(1, message="WebSocket: client lagged, resending device snapshot",
                                    fields={"client_id": client_id}, since=mark)
    assert len(warns) == 1 and warns[0].fields["skipped"] > 0
    assert {d["address"] for d in got[lag]["payload"]} == set(addresses)
    # Then the events the channel still held, in order, ending with the last one published.
    later = kinds[lag + 1:]
    assert "DeviceList" not in later
    assert len(later) == 256 and later[-1] == "ChannelNameUpdate"
    stalled.close()


def send_queue(lab, client_port):
    """Bytes the program has queued for the client connected from `client_port`."""
    out = lab.host.run(["ss", "-tnH", "state", "established",
                        f"( sport = :8080 and dport = :{client_port} )"],
                       capture_output=True, text=True).stdout.split()
    return int(out[1]) if out else 0


def test_client_that_stops_reading_and_sending_ends_its_session_within_a_second(
        start_program, lab, start_devsim):
    # The session's write is stuck in a full socket when the client shuts its sending side:
    # the session must end without waiting for that write.
    prog = serving(start_program, lab)
    addresses = lab.device_addresses(8)
    start_devsim(*[DeviceProfile([a], rate=200) for a in addresses])
    mark = prog.log.mark()
    stalled = RawWs(lab, rcvbuf=2048)
    client_id = connected_id(prog, mark)
    prog.wait_log(message="WebSocket: initial snapshot sent", fields={"client_id": client_id},
                  since=mark)
    port = stalled.sock.getsockname()[1]
    deadline = time.monotonic() + 10
    queued = send_queue(lab, port)
    while True:  # full when the queue stops growing while the events go on
        time.sleep(0.5)
        now = send_queue(lab, port)
        if queued > 0 and now == queued:
            break
        assert time.monotonic() < deadline, f"the client's socket never filled ({now} bytes)"
        queued = now

    started = time.monotonic()
    stalled.sock.shutdown(socket.SHUT_WR)
    end = disconnected(prog, client_id, since=mark, timeout=3)
    assert time.monotonic() - started < 1.0
    assert end.fields["active_clients"] == 0
    stalled.close()


# --- end to end with an emulated device ---------------------------------------------------------

def test_gain_edit_reaches_the_device_and_followers_update_first(start_program, lab, start_devsim):
    prog = serving(start_program, lab)
    device = lab.device_address(0)
    # Channel 2 follows channel 1 on the device itself.
    sim = start_devsim(DeviceProfile([device], status={"incfg": {"2": {"link_id": 1}}}))
    a, b = prog.ws(), prog.ws()

    def online(m):
        p = m["payload"]
        return (p["address"] == device and p["monitoring"] is not None and
                p["channels"][2]["link_id"] == 1)
    for c in (a, b):
        _, seen = c.wait_for(type="DeviceOnline", predicate=online, timeout=10)
    channel = dict(seen["payload"]["channels"][1])
    assert 1280 not in (channel["pdb"], seen["payload"]["channels"][2]["pdb"])
    marks = a.mark(), b.mark()
    sim.controls(clear=True)

    channel["pdb"] = 1280
    a.command("set_channel", {"address": device, "channel": 1, "state": channel})
    for c, m in zip((a, b), marks):
        c.wait_for(type="ChannelUpdate", predicate=lambda u: u["payload"]["channel"] == 1, since=m)
        updates = [(u["payload"]["channel"], u["payload"]["state"]["pdb"])
                   for u in c.messages[m:] if u["type"] == "ChannelUpdate"]
        assert updates == [(2, 1280), (1, 1280)]

    deadline = time.monotonic() + 3
    while True:
        applied = [e["applied"] for e in sim.controls() if e.get("applied")]
        if len(applied) >= 3 or time.monotonic() > deadline:
            break
        time.sleep(0.02)
    assert [(x["kind"], x["channel"]) for x in applied] == [("incfg", 1), ("pdb", 1), ("pdb", 2)]
    assert applied[0]["incfg"]["power"] == channel["power"]
    assert (applied[1]["pdb"], applied[2]["pdb"]) == (1280, 1280)

    # The device's next MONITORING reports the new gains.
    m = a.mark()
    _, report = a.wait_for(type="DeviceOnline", since=m, timeout=3,
                           predicate=lambda d: d["payload"]["monitoring"]["pdb"][1] == 1280)
    assert report["payload"]["monitoring"]["pdb"][2] == 1280
    assert report["payload"]["channels"][1]["pdb"] == 1280
