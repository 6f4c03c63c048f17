"""The dashboard server driven over real HTTP, WebSocket and SSE clients.

Each test runs `serve` in a subprocess with its own HOME and stops it with
SIGINT (or SIGTERM or SIGHUP where that is the point); every wait is bounded.
"""

import json
import os
import queue
import random
import signal
import socket
import subprocess
import sys
import threading
import time

import pytest
import requests
import websocket

START_TIMEOUT = 30
STOP_TIMEOUT = 30


def free_port_block(width=4):
    """A random high port with `width` free ports from it."""
    for _ in range(200):
        base = random.randint(20000, 60000)
        socks = []
        try:
            for p in range(base, base + width):
                s = socket.socket()
                s.bind(("127.0.0.1", p))
                socks.append(s)
            return base
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    pytest.skip("no free port block found")


class Server:
    """`serve(port)` in a subprocess; `before_serve` is Python code run first."""

    def __init__(self, home, port, extra_env=None, before_serve=""):
        env = dict(os.environ)
        env["HOME"] = str(home)
        env.pop("USERPROFILE", None)
        env["NO_COLOR"] = "1"
        env.pop("ZEVRA_ALLOWED_HOSTS", None)
        env.pop("ZEVRA_ALLOWED_USERS", None)
        env.update(extra_env or {})
        # SIGTERM and SIGHUP as a terminal leaves them, whatever this run
        # inherited (nohup ignores SIGHUP).
        code = ("import signal\nsignal.signal(signal.SIGTERM, signal.SIG_DFL)\n"
                "signal.signal(signal.SIGHUP, signal.SIG_DFL)\n"
                f"{before_serve}import _zevra_sdk\nr = _zevra_sdk.serve({port})\nprint('RETURNED', r, flush=True)\n")
        self.proc = subprocess.Popen(
            [sys.executable, "-c", code],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            text=True,
        )
        self.lines = []
        self._queue = queue.Queue()
        self._reader = threading.Thread(target=self._pump, daemon=True)
        self._reader.start()
        self.port = None

    def _pump(self):
        for line in self.proc.stdout:
            self._queue.put(line.rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, predicate, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self._queue.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                return None
            self.lines.append(line)
            if predicate(line):
                return line
        return None

    def wait_started(self):
        line = self.wait_for(lambda l: "Zevra server started on http://" in l)
        assert line is not None, f"server did not start: {self.lines} {self.proc.stderr.read() if self.proc.poll() is not None else ''}"
        self.port = int(line.rsplit(":", 1)[1])
        return self

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self, stop_signal=signal.SIGINT):
        """`stop_signal`, then the rest of the output; returns (exit code, stdout lines, stderr)."""
        if self.proc.poll() is None:
            self.proc.send_signal(stop_signal)
        try:
            self.proc.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
            pytest.fail(f"server did not stop after {signal.Signals(stop_signal).name}")
        self._reader.join(timeout=10)
        while True:
            try:
                line = self._queue.get_nowait()
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line)
        err = self.proc.stderr.read()
        return self.proc.returncode, self.lines, err

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


@pytest.fixture
def home(tmp_path):
    return tmp_path


@pytest.fixture
def server(home):
    s = Server(home, free_port_block())
    try:
        yield s.wait_started()
    finally:
        s.kill()


def write_session(home, sid, **fields):
    folder = home / ".zevra" / "sessions"
    folder.mkdir(parents=True, exist_ok=True)
    data = {"id": sid, "task": "saved task", "agent_type": "claude_code", "preset": "solo", "status": "completed"}
    data.update(fields)
    (folder / f"{sid}.json").write_text(json.dumps(data))


def test_console_lines_and_clean_stop(home):
    port = free_port_block()
    s = Server(home, port).wait_started()
    code, lines, err = s.stop()
    assert code == 0, err
    assert lines[:3] == [f"Starting Zevra server (port {port})...", "Press Ctrl+C to stop", ""]
    # The hook installation for the bound port logs before the banner.
    assert lines[3].endswith(f" Zevra hooks registered for port {port}")
    banner = lines[4:10]
    assert banner == [
        "=" * 40,
        "  Zevra Dashboard",
        f"  http://127.0.0.1:{port}",
        "=" * 40,
        "  Press Ctrl+C to stop",
        "",
    ]
    started = lines[10]
    assert started.endswith(f" Zevra server started on http://127.0.0.1:{port}")
    assert "INFO" not in started and "zevra_server" not in started and "\x1b[" not in started
    assert started[:4].isdigit() and "T" in started.split(" ")[0]
    assert lines[-4:] == ["", "Saving sessions before exit...", "Shutdown complete.", "RETURNED None"]


def test_port_in_use_moves_to_next(home):
    port = free_port_block()
    blockers = []
    for p in (port, port + 1):
        b = socket.socket()
        b.bind(("127.0.0.1", p))
        b.listen()
        blockers.append(b)
    try:
        s = Server(home, port).wait_started()
        code, lines, _ = s.stop()
    finally:
        for b in blockers:
            b.close()
    assert code == 0
    assert s.port == port + 2
    assert lines[0] == f"Starting Zevra server (port {port})..."
    assert f"Port {port} is in use, trying port {port + 1}..." in lines
    assert f"Port {port + 1} is in use, trying port {port + 2}..." in lines


def test_no_free_port_at_top_of_range_does_not_wrap(home):
    blocker = socket.socket()
    try:
        blocker.bind(("127.0.0.1", 65535))
    except OSError:
        pytest.skip("port 65535 is taken")
    blocker.listen()
    try:
        s = Server(home, 65535)
        s.proc.wait(timeout=START_TIMEOUT)
        code, lines, err = s.stop()
    finally:
        blocker.close()
    assert code != 0
    assert "No free port found between 65535 and 65536" in err
    # A fatal error of the service is the module's fault exception, not RuntimeError.
    assert "InternalFault: No free port found between 65535 and 65536" in err
    assert "RuntimeError" not in err
    assert "Port 65535 is in use, trying port 65536..." in lines
    assert not any("Zevra Dashboard" in l for l in lines)


def test_routing_over_http(server):
    with requests.Session() as http:
        page = http.get(server.url + "/api/v1/no-such-route", timeout=10)
        assert page.status_code == 200
        assert page.headers["content-type"] == "text/html; charset=utf-8"
        assert "<html" in page.text
        assert http.post(server.url + "/elsewhere", data="x", timeout=10).status_code == 200
        assert http.get(server.url + "/api/v1/sessions/", timeout=10).status_code == 200

        not_allowed = http.delete(server.url + "/", timeout=10)
        assert not_allowed.status_code == 405
        assert not_allowed.headers["allow"] == "GET,HEAD"
        assert not_allowed.text == ""

        head = http.head(server.url + "/", timeout=10)
        assert head.status_code == 200
        assert head.content == b""
        assert int(head.headers["content-length"]) == len(page.content)

        own = f"http://localhost:{server.port}"
        pre = http.options(server.url + "/api/v1/ingest/event", headers={"Origin": own}, timeout=10)
        assert pre.status_code == 200
        assert pre.headers["access-control-allow-origin"] == own
        assert pre.headers["access-control-allow-methods"] == "*"
        assert "origin" in pre.headers["vary"]
        # A page on another port of this machine is another site.
        foreign = http.options(server.url + "/api/v1/ingest/event", headers={"Origin": "http://localhost:5173"},
                               timeout=10)
        assert foreign.status_code == 403
        assert "access-control-allow-origin" not in foreign.headers

        # The size limit belongs to routes that take a JSON body (413 there,
        # after the content-type check); a path without a route answers the
        # page whatever its body, and a route that takes no body answers as
        # it would without one (here: POST / is not offered).
        for path, status in (("/api/v1/no-such-route", 200), ("/", 405)):
            big = http.post(
                server.url + path,
                data=b"x" * (2097152 + 1),
                headers={"Content-Type": "application/json"},
                timeout=30,
            )
            assert big.status_code == status, path


FRAME_GUARD = {"content-security-policy": "frame-ancestors 'none'", "x-frame-options": "DENY",
               "x-content-type-options": "nosniff"}


def test_every_answer_forbids_framing(server):
    """The page, its script and style sheet, the API, the feeds and the
    refusals all forbid other pages to frame them; the page routes add no
    cache or validation header, and a service worker's script request gets
    the worker that removes itself, never cached."""
    cases = [
        ("GET", "/", {}, None, 200, "text/html; charset=utf-8"),
        ("GET", "/app.js", {}, None, 200, "application/javascript; charset=utf-8"),
        ("GET", "/style.css", {}, None, 200, "text/css; charset=utf-8"),
        ("GET", "/api/v1/health", {}, None, 200, "application/json"),
        ("GET", "/api/v1/sessions", {"Host": "evil.test"}, None, 403, "application/json"),
        ("GET", "/", {"Origin": "http://localhost:5173"}, None, 403, "application/json"),
        ("POST", "/api/v1/ingest/event", {"Content-Type": "text/plain"}, "{}", 415, "text/plain; charset=utf-8"),
        ("DELETE", "/", {}, None, 405, None),
        ("GET", "/sw.js", {"Service-Worker": "script"}, None, 200, "application/javascript; charset=utf-8"),
        ("GET", "/api/v1/sessions", {"Service-Worker": "script"}, None, 200, "application/javascript; charset=utf-8"),
    ]
    with requests.Session() as http:
        for method, path, headers, body, status, content_type in cases:
            r = http.request(method, server.url + path, headers=headers, data=body, timeout=10)
            what = (method, path, headers)
            assert r.status_code == status, what
            assert r.headers.get("content-type") == content_type, what
            assert {k: r.headers.get(k) for k in FRAME_GUARD} == FRAME_GUARD, what
            if headers.get("Service-Worker"):
                assert r.headers["cache-control"] == "no-store"
                assert "self.registration.unregister()" in r.text
            elif status == 200 and not path.startswith("/api/"):
                assert not {"cache-control", "etag", "last-modified", "expires"} & {k.lower() for k in r.headers}, what
        with http.get(server.url + "/api/v1/sessions/none/stream", stream=True, timeout=10) as live:
            assert live.headers["content-type"] == "text/event-stream"
            assert {k: live.headers.get(k) for k in FRAME_GUARD} == FRAME_GUARD


@pytest.mark.parametrize(
    "headers,status,error",
    [
        ({"Host": "evil.test"}, 403, "host not allowed"),
        ({"Host": "evil.test:3000", "Origin": "http://localhost:{port}"}, 403, "host not allowed"),
        ({"Origin": "http://evil.test"}, 403, "origin not allowed"),
        ({"Origin": "null"}, 403, "origin not allowed"),
        ({"Origin": "http://localhost:5173"}, 403, "origin not allowed"),
        ({"Origin": "https://127.0.0.1:{port}"}, 403, "origin not allowed"),
        ({"Host": "localhost"}, 200, None),
        ({"Origin": "http://localhost:{port}"}, 200, None),
        ({"Host": "[::1]:1", "Origin": "http://[::1]:{port}"}, 200, None),
    ],
)
def test_host_and_origin_checks(server, headers, status, error):
    headers = {k: v.format(port=server.port) for k, v in headers.items()}
    for path in ("/", "/api/v1/sessions/x/stream", "/ws"):
        r = requests.get(server.url + path, headers=headers, timeout=10)
        if path == "/ws" and status == 200:
            assert r.status_code == 400  # not an upgrade
            continue
        assert r.status_code == status, (path, r.text)
        if error:
            assert r.json() == {"error": error}
        elif "Origin" in headers:
            assert r.headers["access-control-allow-origin"] == headers["Origin"]


def test_allowed_hosts_from_environment(home):
    s = Server(home, free_port_block(), {"ZEVRA_ALLOWED_HOSTS": "dash.test, other.test"}).wait_started()
    try:
        assert requests.get(s.url + "/", headers={"Host": "dash.test:8080"}, timeout=10).status_code == 200
        r = requests.get(s.url + "/", headers={"Host": "other.test", "Origin": "https://dash.test"}, timeout=10)
        assert r.status_code == 200
        assert r.headers["access-control-allow-origin"] == "https://dash.test"
        assert requests.get(s.url + "/", headers={"Host": "third.test"}, timeout=10).status_code == 403
    finally:
        assert s.stop()[0] == 0


def test_sessions_saved_on_stop_and_reloaded(home):
    write_session(home, "sess-a", prompt_history=["hello"])
    write_session(home, "sess-b", status="paused")
    (home / ".zevra" / "sessions" / "broken.json").write_text("{not json")
    s = Server(home, free_port_block()).wait_started()
    assert "Loaded 2 historical sessions" in s.lines
    code, lines, _ = s.stop()
    assert code == 0
    saved = json.loads((home / ".zevra" / "sessions" / "sess-a.json").read_text())
    assert saved["id"] == "sess-a" and saved["status"] == "completed" and saved["prompt_history"] == ["hello"]
    assert "created_at" in saved  # written by this run's save, not the file we placed
    assert json.loads((home / ".zevra" / "sessions" / "sess-b.json").read_text())["status"] == "paused"

    again = Server(home, free_port_block()).wait_started()
    assert "Loaded 2 historical sessions" in again.lines
    assert again.stop()[0] == 0


def tool_event(sid, n):
    return {"hookName": "PreToolUse", "sessionId": sid, "agentClass": "claude-code", "toolName": "Bash",
            "payload": {"tool_name": "Bash", "tool_input": {"command": f"echo {n}"}}}


def saved_commands(home, sid):
    """The commands of a saved session's events, oldest first."""
    saved = json.loads((home / ".zevra" / "sessions" / f"{sid}.json").read_text())
    return [e.get("args", {}).get("command") for e in reversed(saved["events"])]  # newest first


def assert_stopped_cleanly(home, lines):
    assert "Shutdown complete." in lines
    assert not (home / ".zevra" / "port").exists()
    assert (home / ".zevra" / "server.lock").read_text() == ""


STOP_SIGNALS = [pytest.param(signal.SIGINT, 0, id="SIGINT"),
                pytest.param(signal.SIGTERM, -signal.SIGTERM, id="SIGTERM"),
                pytest.param(signal.SIGHUP, -signal.SIGHUP, id="SIGHUP")]


@pytest.mark.parametrize("stop_signal, exit_code", STOP_SIGNALS)
def test_posts_during_a_stop_are_answered_and_saved_or_never_taken_in(home, stop_signal, exit_code):
    # Posts keep arriving while the server gets a stop signal: each is
    # answered 200 and in the saved file, or its connection is refused; none
    # taken in is reset or closed unanswered, and none answered is lost. Ctrl+C
    # is consumed; SIGTERM and SIGHUP then end the process as they would have.
    s = Server(home, free_port_block()).wait_started()
    answered = {w: [] for w in range(12)}
    failures = []

    def post(worker):
        for n in range(45):  # within the 200 events a session file keeps
            body = json.dumps(tool_event(f"stop-{worker}", n)).encode()
            head = (f"POST /api/v1/ingest/event HTTP/1.1\r\nHost: 127.0.0.1:{s.port}\r\n"
                    f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode()
            try:
                c = socket.create_connection(("127.0.0.1", s.port), timeout=60)
            except ConnectionRefusedError:
                return  # the server is gone: nothing was taken in
            reply = b""
            try:
                with c:
                    c.sendall(head + body)
                    while not reply.endswith(b"}") or b"\r\n\r\n" not in reply:
                        chunk = c.recv(65536)
                        if not chunk:
                            break
                        reply += chunk
            except OSError as e:
                failures.append(f"worker {worker} post {n}: {e!r} after {reply!r}")
                return
            if not reply.startswith(b"HTTP/1.1 200"):
                failures.append(f"worker {worker} post {n}: {reply[:200]!r}")
                return
            answered[worker].append(n)

    workers = [threading.Thread(target=post, args=(w,)) for w in answered]
    for w in workers:
        w.start()
    deadline = time.monotonic() + 60
    while sum(map(len, answered.values())) < 40 and time.monotonic() < deadline:
        time.sleep(0.01)
    code, lines, err = s.stop(stop_signal)
    for w in workers:
        w.join(timeout=120)
    assert code == exit_code, err
    assert not failures, err
    assert sum(map(len, answered.values())) >= 40
    for worker, numbers in answered.items():
        if numbers:
            assert saved_commands(home, f"stop-{worker}") == [f"echo {n}" for n in numbers], f"worker {worker}"
    assert_stopped_cleanly(home, lines)
    assert ("RETURNED None" in lines) == (stop_signal == signal.SIGINT)


@pytest.mark.parametrize("own_handler", [False, True], ids=["default action", "program's handler"])
def test_sigterm_saves_what_a_quiet_server_answered(home, own_handler):
    # Long before the periodic save. With the program's own SIGTERM handler,
    # that handler runs once the stop is done and serve() has returned.
    before = ("def on_term(signum, frame):\n    print('HANDLED', signum, flush=True)\n"
              "signal.signal(signal.SIGTERM, on_term)\n") if own_handler else ""
    s = Server(home, free_port_block(), before_serve=before)
    try:
        s.wait_started()
        for n in range(10):
            r = requests.post(s.url + "/api/v1/ingest/event", json=tool_event("quiet", n), timeout=10)
            assert r.status_code == 200
        code, lines, err = s.stop(signal.SIGTERM)
    finally:
        s.kill()
    assert saved_commands(home, "quiet") == [f"echo {n}" for n in range(10)]
    assert_stopped_cleanly(home, lines)
    after_stop = lines[lines.index("Shutdown complete.") + 1:]
    if own_handler:
        assert code == 0, err
        assert sorted(after_stop) == ["HANDLED 15", "RETURNED None"]
    else:
        assert code == -signal.SIGTERM, err
        assert after_stop == []


def test_no_loaded_line_without_sessions(server):
    assert not any(l.startswith("Loaded ") for l in server.lines)


def test_sse_stream(home):
    write_session(home, "live")
    s = Server(home, free_port_block()).wait_started()
    try:
        gone = requests.get(s.url + "/api/v1/sessions/missing/stream", stream=True, timeout=10)
        assert gone.status_code == 200
        assert gone.headers["content-type"] == "text/event-stream"
        assert gone.content == b""

        live = requests.get(s.url + "/api/v1/sessions/live/stream", stream=True, timeout=(5, 30))
        assert live.status_code == 200
        assert live.headers["cache-control"] == "no-cache"
        result = {}

        def drain():
            try:
                result["body"] = live.raw.read()
            except Exception as exc:  # noqa: BLE001
                result["error"] = exc

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        time.sleep(0.3)
    finally:
        code, lines, _ = s.stop()
    reader.join(timeout=10)
    assert not reader.is_alive(), "the stream did not end on shutdown"
    assert "error" not in result
    assert code == 0 and lines[-2] == "Shutdown complete."


def test_websocket_feed(home):
    write_session(home, "live")
    s = Server(home, free_port_block()).wait_started()
    try:
        ws_url = f"ws://127.0.0.1:{s.port}/ws"
        ws = websocket.create_connection(ws_url, timeout=10)
        ws.send("not json")
        ws.send(json.dumps({"action": "subscribe"}))
        assert json.loads(ws.recv()) == {"event": "error", "message": "send action:subscribe with session_id"}
        ws.send(json.dumps([1]))
        assert json.loads(ws.recv())["event"] == "error"
        ws.ping()
        ws.send(json.dumps({"action": "subscribe", "session_id": "live"}))
        assert ws.recv() == '{"event":"subscribed","session_id":"live"}'
        ws.send(json.dumps({"action": "pause"}))
        ws.send(json.dumps({"action": "resume"}))
        ws.settimeout(0.5)
        with pytest.raises(websocket.WebSocketTimeoutException):
            ws.recv()
        ws.settimeout(10)

        unknown = websocket.create_connection(ws_url, timeout=10)
        unknown.send(json.dumps({"action": "subscribe", "session_id": "nobody"}))
        assert json.loads(unknown.recv()) == {"event": "subscribed", "session_id": "nobody"}
        with pytest.raises((websocket.WebSocketConnectionClosedException, ConnectionError, OSError)):
            while True:
                if unknown.recv() in ("", b""):
                    raise websocket.WebSocketConnectionClosedException("closed")

        refused = requests.get(s.url + "/ws", headers={"Origin": "http://evil.test"}, timeout=10)
        assert refused.status_code == 403
        for origin in ("http://evil.test", "http://localhost:5173", f"http://127.0.0.1:{s.port + 1}"):
            with pytest.raises(websocket.WebSocketBadStatusException):
                websocket.create_connection(ws_url, timeout=10, origin=origin)
    finally:
        code, lines, _ = s.stop()
    assert code == 0
    # The live feed was ended by the shutdown.
    with pytest.raises((websocket.WebSocketConnectionClosedException, ConnectionError, OSError)):
        for _ in range(3):
            if ws.recv() in ("", b""):
                raise websocket.WebSocketConnectionClosedException("closed")
    saved = json.loads((home / ".zevra" / "sessions" / "live.json").read_text())
    assert saved["status"] == "completed"
