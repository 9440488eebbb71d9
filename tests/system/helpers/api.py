"""Clients of the program's HTTP API (REST and WebSocket), running inside a namespace."""

import asyncio
import http.client
import json
import threading
import time

import websockets


class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (name, value), as received
        self.body = body

    def header(self, name):
        name = name.lower()
        for k, v in self.headers:
            if k.lower() == name:
                return v
        return None

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body)

    def __repr__(self):
        return f"Response({self.status}, {self.body[:200]!r})"


class RestClient:
    """Plain HTTP/1.1 requests; every status is returned, none raised."""

    def __init__(self, netns, host, port=8080):
        self.netns = netns
        self.host = host
        self.port = port

    def request(self, method, path, body=None, headers=None, timeout=5.0):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = {"Content-Type": "application/json", **(headers or {})}
        return self.netns.call(self._request, method, path, body, headers or {}, timeout)

    def _request(self, method, path, body, headers, timeout):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers)
            r = conn.getresponse()
            return Response(r.status, r.reason, r.getheaders(), r.read())
        finally:
            conn.close()

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, body=None, **kw):
        return self.request("POST", path, body=body, **kw)


class WsClosed(AssertionError):
    pass


class WsClient:
    """A WebSocket session on its own event-loop thread inside the namespace. Every text frame
    received is kept in `messages` (parsed JSON where it parses), in order."""

    def __init__(self, netns, url, origin=None, headers=None, timeout=5.0):
        self.url = url
        self.messages = []
        self.closed = None  # (code, reason) once the connection has ended
        self._cond = threading.Condition()
        self._loop = None
        self._ws = None
        self._reader = None
        self._error = None
        ready = threading.Event()

        def run():
            self._loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self._loop)
            try:
                self._ws = self._loop.run_until_complete(websockets.connect(
                    url, origin=origin, extra_headers=headers, open_timeout=timeout,
                    compression=None, max_size=None, ping_interval=None))
                self._reader = self._loop.create_task(self._read())
            except Exception as e:  # reported to the caller below
                self._error = e
                ready.set()
                self._loop.close()
                return
            ready.set()
            self._loop.run_forever()
            self._loop.close()

        self._thread = netns.thread(run, name="ws-client")
        ready.wait(timeout + 1)
        if self._error is not None:
            raise self._error
        if self._ws is None:
            raise TimeoutError(f"WebSocket {url} did not open")

    async def _read(self):
        try:
            async for frame in self._ws:
                try:
                    item = json.loads(frame)
                except (ValueError, TypeError):
                    item = frame
                with self._cond:
                    self.messages.append(item)
                    self._cond.notify_all()
        except websockets.ConnectionClosed:
            pass
        with self._cond:
            self.closed = (self._ws.close_code, self._ws.close_reason)
            self._cond.notify_all()

    def _run(self, coro, timeout=5.0):
        return asyncio.run_coroutine_threadsafe(coro, self._loop).result(timeout)

    def send(self, message):
        """Sends a text frame; dicts and lists are sent as JSON."""
        if not isinstance(message, (str, bytes)):
            message = json.dumps(message)
        self._run(self._ws.send(message))

    def command(self, action, payload=None):
        msg = {"action": action}
        if payload is not None:
            msg["payload"] = payload
        self.send(msg)

    def wait_for(self, predicate=None, type=None, timeout=5.0, since=0):
        """The first message at or after index `since` that has the given "type" and satisfies
        the predicate; returns (index, message)."""
        deadline = time.monotonic() + timeout
        i = since
        with self._cond:
            while True:
                while i < len(self.messages):
                    m = self.messages[i]
                    if (type is None or (isinstance(m, dict) and m.get("type") == type)) and (
                            predicate is None or predicate(m)):
                        return i, m
                    i += 1
                if self.closed is not None:
                    raise WsClosed(f"connection closed {self.closed} before the message came")
                left = deadline - time.monotonic()
                if left <= 0:
                    kinds = [m.get("type") if isinstance(m, dict) else "text"
                             for m in self.messages[since:]][-20:]
                    raise AssertionError(f"no WebSocket message type={type} within {timeout} s; "
                                         f"got {kinds}")
                self._cond.wait(left)

    def mark(self):
        with self._cond:
            return len(self.messages)

    def wait_closed(self, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while self.closed is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("WebSocket still open")
                self._cond.wait(left)
            return self.closed

    def close(self):
        if self._loop is None or self._loop.is_closed():
            return
        try:
            self._run(self._ws.close(), timeout=3.0)
        except Exception:
            pass
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(timeout=3)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
