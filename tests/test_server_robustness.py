"""Bad input for the dashboard server: malformed HTTP over raw sockets, random
WebSocket frames, random stream ids, many idle connections and a WebSocket
client that never reads.

One server runs for the whole module (its own HOME, stopped with SIGINT at the
end). After every batch the server must still answer GET / with 200. Every
wait is bounded; the random cases come from fixed-size hypothesis runs.
"""

import json
import os
import socket
import time
import urllib.parse

import pytest
import requests
import websocket
from hypothesis import HealthCheck, given, settings, strategies as st

from test_server_http import Server, free_port_block, write_session

# Short reads: a server that keeps a half-finished request open must not make
# the test wait long.
READ_TIMEOUT = 0.3

FUZZ = settings(
    max_examples=60,
    deadline=None,
    derandomize=True,
    database=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


@pytest.fixture(scope="module")
def live(tmp_path_factory):
    home = tmp_path_factory.mktemp("robust-home")
    write_session(home, "live")
    s = Server(home, free_port_block()).wait_started()
    try:
        yield s
    finally:
        s.kill()


def assert_serving(server):
    assert server.proc.poll() is None, "the server process ended"
    r = requests.get(server.url + "/", timeout=10)
    assert r.status_code == 200
    assert "<html" in r.text


def exchange(port, data, half_close=True):
    """Sends raw bytes and returns what came back before close or a short
    timeout. The socket is always closed."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    got = b""
    try:
        s.settimeout(READ_TIMEOUT)
        try:
            s.sendall(data)
            if half_close:
                s.shutdown(socket.SHUT_WR)
        except OSError:
            return got
        deadline = time.monotonic() + READ_TIMEOUT
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except (socket.timeout, OSError):
                break
            if not chunk:
                break
            got += chunk
    finally:
        s.close()
    return got


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


# --- random HTTP ------------------------------------------------------------------

METHODS = [b"GET", b"POST", b"HEAD", b"PUT", b"DELETE", b"OPTIONS", b"PATCH", b"BREW", b"get", b"G\x00T", b"", b"\xff\xfe"]
PATH_PIECES = [
    b"/", b"..", b"%2e%2e", b"%2E%2e%2f", b"%", b"%z", b"%zz", b"%00", b"%ff", b"%C0%AF", b"\xff", b"\xc3",
    b"api", b"v1", b"sessions", b"stream", b"ws", b"?", b"&", b"=", b"#", b"//", b"~", b" ", b"\t",
    b"live", b"%2F", b"a" * 300,
]
VERSIONS = [b"HTTP/1.1", b"HTTP/1.0", b"HTTP/2.0", b"HTTP/9.9", b"HTTP/1.1 x", b"", b"http/1.1", b"HTTP/1.1\r"]
HEADER_NAMES = [b"Host", b"Content-Length", b"Transfer-Encoding", b"Connection", b"Origin", b"Upgrade", b"Expect",
                b"Content-Type", b"X-\xff", b"", b" Host", b"Bad Name", b"Sec-WebSocket-Key"]
HEADER_VALUES = [b"127.0.0.1", b"localhost:1", b"evil.test", b"0", b"5", b"-1", b"99999999999999999999", b"1, 2",
                 b"abc", b"chunked", b"gzip, chunked", b"close", b"keep-alive", b"upgrade", b"websocket",
                 b"100-continue", b"application/json", b"\xff\xfe\x00", b"\x00", b"x" * 2000, b""]
BODIES = [b"", b"{}", b"x", b"5\r\nhello\r\n0\r\n\r\n", b"zz\r\nhi\r\n", b"ffffffffffffffffff\r\n", b"5\r\nab",
          b"0\r\n\r\n", b"-1\r\n\r\n", b"\xff" * 10, b'{"a":' * 50]

path_bytes = st.lists(st.sampled_from(PATH_PIECES), max_size=8).map(b"".join)
request_line = st.one_of(
    st.binary(max_size=200),
    st.tuples(st.sampled_from(METHODS), path_bytes, st.sampled_from(VERSIONS)).map(
        lambda t: t[0] + b" " + (t[1] if t[1].startswith(b"/") else b"/" + t[1]) + b" " + t[2]
    ),
)
header = st.one_of(
    st.tuples(st.sampled_from(HEADER_NAMES), st.sampled_from(HEADER_VALUES)).map(lambda t: t[0] + b": " + t[1]),
    st.binary(max_size=80),
)
http_request = st.tuples(
    request_line,
    st.lists(header, max_size=8),
    st.sampled_from([b"\r\n", b"\n", b"\r\n\r\n", b""]),
    st.sampled_from(BODIES),
    st.booleans(),
).map(lambda t: (t[0] + b"\r\n" + b"\r\n".join(t[1]) + t[2] + (b"\r\n" if t[1] else b"") + t[3], t[4]))


@settings(FUZZ, max_examples=150)
@given(req=http_request)
def test_random_http_requests(live, req):
    data, half_close = req
    reply = exchange(live.port, data, half_close)
    if reply:
        assert reply.startswith(b"HTTP/1."), reply[:200]
    assert_serving(live)


@pytest.mark.parametrize(
    "data",
    [
        pytest.param(b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"a" * 200_000 + b"\r\n\r\n", id="huge-header"),
        pytest.param(
            b"GET / HTTP/1.1\r\n" + b"".join(b"X-H%d: v\r\n" % i for i in range(5000)) + b"\r\n", id="many-headers"
        ),
        pytest.param(b"GET /" + b"a" * 100_000 + b" HTTP/1.1\r\nHost: localhost\r\n\r\n", id="huge-path"),
        pytest.param(b"POST /api/v1/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\nabc", id="truncated"),
        pytest.param(
            b"POST /api/v1/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
            id="two-lengths",
        ),
        pytest.param(
            b"POST /api/v1/x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n"
            b"3\r\nabc\r\n0\r\n\r\n",
            id="length-and-chunked",
        ),
        pytest.param(
            b"POST /api/v1/x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
            + b"1\r\nx\r\n" * 20000 + b"0\r\n\r\n",
            id="many-chunks",
        ),
        pytest.param(
            b"POST /api/v1/x HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
            b"7fffffffffffffff\r\nabc",
            id="huge-chunk-size",
        ),
        pytest.param(b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n" * 200, id="pipelined"),
        pytest.param(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(64), id="tls-hello"),
        pytest.param(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", id="http2-preface"),
        pytest.param(
            b"GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: !!notbase64!!\r\n\r\n",
            id="bad-websocket-key",
        ),
        pytest.param(
            b"GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
            + b"\x81\xff" + b"\x7f" * 8 + b"\x00" * 4 + b"x" * 100,
            id="websocket-frame-length-2^63",
        ),
    ],
)
def test_malformed_http_table(live, data):
    reply = exchange(live.port, data)
    if reply:
        assert reply.startswith(b"HTTP/1."), reply[:200]
    assert_serving(live)


def test_pipelined_requests_all_answered(live):
    reply = exchange(live.port, b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n" * 20)
    assert reply.count(b"HTTP/1.1 200 OK") == 20


# --- random WebSocket ------------------------------------------------------------

json_values = st.recursive(
    st.none() | st.booleans() | st.integers(min_value=-(2**70), max_value=2**70) | st.floats(allow_nan=False) | st.text(max_size=30),
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(st.text(max_size=10), inner, max_size=4),
    max_leaves=20,
)
ws_message = st.one_of(
    st.text(max_size=200),
    st.binary(max_size=200),
    json_values.map(json.dumps),
    st.fixed_dictionaries(
        {"action": st.sampled_from(["subscribe", "pause", "resume", "unsubscribe", "", "SUBSCRIBE"]) | json_values},
        optional={"session_id": st.text(max_size=40) | json_values},
    ).map(json.dumps),
    st.sampled_from(['{"action":"subscribe"', "[" * 2000, "[" * 900 + "]" * 900, '{"a":1e999}', "\ud800"]),
)


def ws_connect(server):
    return websocket.create_connection(f"ws://127.0.0.1:{server.port}/ws", timeout=5)


def drain(ws, wait=0.2):
    ws.settimeout(wait)
    try:
        while True:
            if ws.recv() in ("", b""):
                return
    except (websocket.WebSocketTimeoutException, websocket.WebSocketConnectionClosedException, OSError):
        return


@FUZZ
@given(messages=st.lists(ws_message, min_size=1, max_size=5))
def test_random_websocket_messages(live, messages):
    ws = ws_connect(live)
    try:
        for m in messages:
            try:
                if isinstance(m, bytes):
                    ws.send_binary(m)
                else:
                    ws.send(m.encode("utf-8", "surrogatepass"), opcode=websocket.ABNF.OPCODE_TEXT)
            except (websocket.WebSocketConnectionClosedException, OSError):
                break
        drain(ws)
    finally:
        ws.close(timeout=1)
    assert_serving(live)


def test_websocket_huge_and_odd_frames(live):
    cases = [
        ("text", "x" * (4 * 1024 * 1024)),
        ("text", json.dumps({"action": "subscribe", "session_id": "s" * (512 * 1024)})),
        ("bytes", os.urandom(1024 * 1024)),
        ("raw-text", b"\xff\xfe\xfd"),  # ill-formed UTF-8 in a text frame
        ("text", json.dumps({"action": "subscribe", "session_id": "live"}) + " trailing"),
    ]
    for kind, payload in cases:
        ws = ws_connect(live)
        try:
            try:
                if kind == "bytes":
                    ws.send_binary(payload)
                elif kind == "raw-text":
                    ws.send(payload, opcode=websocket.ABNF.OPCODE_TEXT)
                else:
                    ws.send(payload)
            except (websocket.WebSocketConnectionClosedException, OSError):
                pass
            drain(ws)
        finally:
            ws.close(timeout=1)
        assert_serving(live)


def test_subscribe_to_random_ids_gets_the_id_back(live):
    for sid in ["", "x" * 5000, "..", "../../etc/passwd", "\u0000\n\"\\", "é😀\u2028", "live/../live"]:
        ws = ws_connect(live)
        try:
            ws.send(json.dumps({"action": "subscribe", "session_id": sid}))
            assert json.loads(ws.recv()) == {"event": "subscribed", "session_id": sid}
        finally:
            ws.close(timeout=1)
    assert_serving(live)


# --- random stream ids -------------------------------------------------------------


@settings(FUZZ, max_examples=100)
@given(sid=st.one_of(st.text(max_size=60), st.binary(max_size=60), st.sampled_from(["..", "%2e%2e", "%", "%zz", "live%00"])))
def test_random_stream_ids(live, sid):
    quoted = urllib.parse.quote(sid, safe="%") if isinstance(sid, str) else urllib.parse.quote_from_bytes(sid)
    with requests.get(f"{live.url}/api/v1/sessions/{quoted}/stream", stream=True, timeout=(5, 2)) as r:
        assert r.status_code in (200, 400, 404)
        if quoted != "live":
            try:
                r.raw.read(1 << 16)
            except requests.exceptions.RequestException:
                pass
    assert_serving(live)


# --- many connections, slow readers --------------------------------------------------


def test_many_idle_connections_do_not_stop_service(live):
    idle = []
    try:
        for i in range(300):
            s = socket.create_connection(("127.0.0.1", live.port), timeout=5)
            if i % 3 == 1:
                s.sendall(b"GET / HTTP/1.1\r\nHost: loc")  # a request never finished
            elif i % 3 == 2:
                s.sendall(b"GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n")
            idle.append(s)
        started = time.monotonic()
        for _ in range(5):
            assert_serving(live)
        assert time.monotonic() - started < 20
        ws = ws_connect(live)
        ws.send(json.dumps({"action": "subscribe"}))
        assert json.loads(ws.recv())["event"] == "error"
        ws.close(timeout=1)
    finally:
        for s in idle:
            s.close()
    assert_serving(live)


def test_websocket_client_that_never_reads_stays_bounded(live):
    """A client floods requests that each get a reply and reads none of them:
    the replies must wait in the socket, not pile up in the server."""
    before = rss_kib(live.proc.pid)
    ws = ws_connect(live)
    ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    ws.settimeout(2)
    sent = 0
    message = json.dumps({"action": "nothing"})
    deadline = time.monotonic() + 8
    try:
        while time.monotonic() < deadline and sent < 200000:
            ws.send(message)
            sent += 1
    except (websocket.WebSocketTimeoutException, socket.timeout, OSError):
        pass  # the server stopped reading: back pressure reached the client
    grown_mib = (rss_kib(live.proc.pid) - before) / 1024
    assert grown_mib < 64, f"RSS grew by {grown_mib:.0f} MiB after {sent} unanswered-to messages"
    ws.sock.close()
    assert_serving(live)

    # A subscribed client that never reads: the subscription itself holds
    # nothing that grows (no route produces events here).
    quiet = ws_connect(live)
    quiet.send(json.dumps({"action": "subscribe", "session_id": "live"}))
    for _ in range(200):
        quiet.send(json.dumps({"action": "pause"}))
    time.sleep(0.3)
    assert (rss_kib(live.proc.pid) - before) / 1024 < 64
    assert_serving(live)
    quiet.sock.close()


def endless_send(port, head, piece, cap):
    """Sends `head`, then `piece` over and over until the server stops taking
    bytes or `cap` bytes went out; gives the number of bytes sent."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    sent = 0
    try:
        s.sendall(head)
        s.settimeout(3)
        while sent < cap:
            try:
                s.sendall(piece)
            except OSError:  # reset, broken pipe, or nothing taken for 3 s
                break
            sent += len(piece)
    finally:
        s.close()
    return sent


def test_endless_chunk_extension_and_trailers_are_refused_in_bounded_memory(tmp_path):
    server = Server(tmp_path, free_port_block()).wait_started()
    try:
        head = b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = [
            (head + b"1;", b"x" * 65536),  # a chunk extension that never ends
            (head + b"0\r\n", b"X-T: " + b"y" * 65530 + b"\r\n"),  # trailers that never end
        ]
        for start, piece in cases:
            sent = endless_send(server.port, start, piece, 256 * 1024 * 1024)
            assert sent < 64 * 1024 * 1024, f"the server took {sent >> 20} MiB of {start!r}"
            rss_mib = rss_kib(server.proc.pid) / 1024
            assert rss_mib < 100, f"RSS {rss_mib:.0f} MiB after {start!r}"
        assert_serving(server)
    finally:
        server.kill()


def unread_by_server(server_port, client_ports):
    """The bytes that the server has not yet read from the connections of
    `client_ports` (the receive queues of its ends, /proc/net/tcp)."""
    total = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if int(local.split(":")[1], 16) == server_port and int(remote.split(":")[1], 16) in client_ports:
                total += int(fields[4].split(":")[1], 16)
    return total


def test_cookies_of_any_size_lock_nobody_out_and_are_not_kept(tmp_path):
    """A browser sends every cookie of the host name, whichever local
    application (on whatever port) set it; the server reads none, so no
    amount of them stops the dashboard, and none is held in memory."""
    server = Server(tmp_path, free_port_block()).wait_started()
    try:
        jar = "; ".join(f"other_app_{i}=" + "v" * 4000 for i in range(262))  # 1 MiB
        headers = {"Cookie": jar}
        assert requests.get(server.url + "/", headers=headers, timeout=10).status_code == 200
        assert requests.get(server.url + "/api/v1/sessions", headers=headers, timeout=10).status_code == 200
        ws = websocket.create_connection(f"ws://127.0.0.1:{server.port}/ws", header=[f"Cookie: {jar}"], timeout=10)
        assert ws.getstatus() == 101
        ws.send(json.dumps({"action": "subscribe"}))
        assert json.loads(ws.recv())["event"] == "error"
        ws.close(timeout=1)

        # 200 connections each in the middle of a 1 MiB cookie, every byte
        # sent so far read by the server.
        before = rss_kib(server.proc.pid)
        clients = []
        try:
            for _ in range(200):
                c = socket.create_connection(("127.0.0.1", server.port), timeout=10)
                c.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: localhost\r\nCookie: " + b"c" * (512 * 1024))
                clients.append(c)
            ports = {c.getsockname()[1] for c in clients}
            deadline = time.monotonic() + 60
            while unread_by_server(server.port, ports) > 0 and time.monotonic() < deadline:
                time.sleep(0.1)
            assert unread_by_server(server.port, ports) == 0
            grown_mib = (rss_kib(server.proc.pid) - before) / 1024
            assert grown_mib < 64, f"RSS grew by {grown_mib:.0f} MiB"
            # Each request, once its cookie ends, is answered.
            for c in clients:
                c.sendall(b"c" * (512 * 1024) + b"\r\nConnection: close\r\n\r\n")
            for c in clients:
                answer = b""
                while chunk := c.recv(65536):
                    answer += chunk
                assert answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer[:200]
        finally:
            for c in clients:
                c.close()
        assert_serving(server)
    finally:
        server.kill()


def test_zz_stops_cleanly_after_all_of_the_above(live):
    assert_serving(live)
    code, lines, err = live.stop()
    assert code == 0, err
    assert "Shutdown complete." in lines
    assert lines[-1] == "RETURNED None"
