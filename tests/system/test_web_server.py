"""The web server of the real program: listening, REST, guards and connection behaviour."""

import json
import socket

WEB = "ve_zirezuzira::web"
LISTENING = "Web server listening — PWA available on LAN"


def raw_exchange(ns, host, data, port=8080, timeout=5.0):
    """Sends raw bytes on one connection and returns everything until the server closes."""
    def run():
        with socket.create_connection((host, port), timeout=timeout) as s:
            s.sendall(data)
            out = b""
            while True:
                try:
                    chunk = s.recv(65536)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                out += chunk
            return out
    return ns.call(run)


def started(start_program, **kw):
    prog = start_program(**kw)
    prog.wait_log(level="INFO", target=WEB, message=LISTENING, timeout=10)
    assert prog.wait_http()
    return prog


def test_listens_on_every_ipv4_address_and_answers_rest(start_program, lab):
    prog = started(start_program)
    event = prog.log.find(message=LISTENING)
    assert event.fields["address"] == "0.0.0.0:8080"

    rest = prog.rest()
    devices = rest.get("/api/devices")
    assert (devices.status, devices.header("Content-Type"), devices.body) == (
        200, "application/json", b"[]")
    interfaces = rest.get("/api/interfaces")
    assert interfaces.header("Content-Type") == "application/json"
    assert [i["name"] for i in interfaces.json()] == [lab.host_if]
    state = rest.get("/api/state")
    assert state.body == (b'{"devices":[],"interfaces":' + interfaces.body +
                          b',"active_interface":null}')
    assert not [k for k, _ in devices.headers + state.headers
                if k.lower().startswith("access-control-")]

    # Loopback and the LAN address answer; IPv6 does not.
    for ns, host in ((lab.host, "127.0.0.1"), (lab.lan, lab.host_ip)):
        reply = raw_exchange(ns, host, b"GET /api/devices HTTP/1.0\r\n\r\n")
        assert reply.startswith(b"HTTP/1.0 200 OK\r\n") and reply.endswith(b"\r\n\r\n[]")

    def connect_v6():
        try:
            socket.create_connection(("::1", 8080), timeout=2).close()
            return True
        except OSError:
            return False
    assert not lab.host.call(connect_v6)


def test_guards_refuse_rebinding_and_foreign_origins(start_program, lab):
    prog = started(start_program)
    rest = prog.rest()
    mark = prog.log.mark()

    rebound = rest.get("/api/state?t=1", headers={"Host": "rebind.example:8080",
                                                  "Origin": "http://rebind.example:8080"})
    assert (rebound.status, rebound.body) == (403, b"host not allowed")
    assert rebound.header("Content-Type") == "text/plain; charset=utf-8"

    foreign = rest.post("/api/interfaces/host0/activate?t=1",
                        headers={"Origin": "http://evil.example"})
    assert (foreign.status, foreign.body) == (403, b"cross-origin request rejected")
    prog.wait_log(level="WARN", target=WEB, message="Rejected cross-origin request",
                  fields={"origin": "http://evil.example", "path": "/api/interfaces/host0/activate"},
                  since=mark)

    own = rest.get("/api/devices", headers={"Origin": f"http://{lab.host_ip}:8080"})
    assert own.status == 200
    # A last refusal closes the window: the log file keeps the order of events.
    assert rest.get("/last", headers={"Origin": "http://last.example"}).status == 403
    prog.wait_log(level="WARN", message="Rejected cross-origin request",
                  fields={"origin": "http://last.example"}, since=mark)
    warnings = prog.log.find_all(since=mark, level="WARN", target=WEB)
    assert [w.fields["path"] for w in warnings] == ["/api/state", "/api/interfaces/host0/activate",
                                                    "/last"], warnings
    assert not prog.log.find_all(since=mark, message=lambda m: m and m.startswith("REST: POST"))
    assert json.loads(rest.get("/api/state").body)["active_interface"] is None


def test_port_held_by_another_program_is_fatal_and_the_rest_runs(start_program, lab):
    holder = lab.host.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        holder.bind(("0.0.0.0", 8080))
        holder.listen(4)
        prog = start_program()
        error = prog.wait_log(level="ERROR", message="Web server fatal error", timeout=10)
        assert "Address already in use" in error.fields["error"]
        prog.wait_log(message="VE Zirezuzira ready", timeout=10)
        assert prog.alive()
        assert not prog.log.find(message=LISTENING)
    finally:
        holder.close()


def test_restart_binds_again_while_old_connections_linger(start_program, lab):
    first = started(start_program)
    # An open keep-alive connection at exit leaves the server's side in TIME_WAIT.
    conn = lab.host.call(socket.create_connection, (lab.host_ip, 8080), 5)
    conn.sendall(b"GET /api/devices HTTP/1.1\r\n\r\n")
    assert conn.recv(4096).startswith(b"HTTP/1.1 200")
    first.stop()
    conn.close()
    second = start_program()
    second.wait_log(level="INFO", target=WEB, message=LISTENING, timeout=10)
    assert not second.log.find(message="Web server fatal error")


def test_activation_selects_saves_and_reports_failures(start_program, lab):
    prog = started(start_program)
    rest = prog.rest()
    escaped = "".join(f"%{b:02X}" for b in lab.host_if.encode())
    ok = rest.post(f"/api/interfaces/{escaped}/activate", body=b"ignored")
    assert (ok.status, ok.header("Content-Type"), ok.body) == (200, "application/json", b'"ok"')
    assert json.loads(rest.get("/api/state").body)["active_interface"] == lab.host_if
    with open(prog.config_path) as f:
        assert json.load(f)["active_interface"] == lab.host_if

    missing = rest.post("/api/interfaces/no%20such/activate")
    assert (missing.status, missing.header("Content-Type"), missing.body) == (
        404, "text/plain; charset=utf-8", b"Interface 'no such' not found")
    assert json.loads(rest.get("/api/state").body)["active_interface"] == lab.host_if

    mark = prog.log.mark()
    bad = rest.post("/api/interfaces/%FF/activate")
    assert (bad.status, bad.header("Content-Type"), bad.body) == (
        400, "text/plain; charset=utf-8", b"Invalid URL: Invalid UTF-8 in `name`")
    # The next logged request closes the window: only its own REST event may lie in between.
    rest.post("/api/interfaces/last/activate")
    prog.wait_log(level="INFO", target=WEB, message="REST: POST /api/interfaces/last/activate",
                  fields={"interface": "last"}, since=mark)
    rest_events = prog.log.find_all(since=mark, target=WEB,
                                    message=lambda m: m is not None and m.startswith("REST: "))
    assert [e.message for e in rest_events] == ["REST: POST /api/interfaces/last/activate"]
