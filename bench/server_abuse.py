"""The dashboard server under hostile clients.

Starts `serve` in a subprocess (own HOME, a free port) and reports the
server's resident memory (VmRSS) after each abuse case:

  chunk-ext     one request whose chunk extension never ends
  trailers      one chunked request whose trailer section never ends
  half-bodies   many requests that send half of a 2 MiB body and stop
  ws-large      ten WebSocket clients that each send one 60 MiB message
                (four frames of 15 MiB) and stay open, then close

and, on a server of its own limited to 1,024 descriptors, the time a new
hook post takes to be answered:

  slow-senders  1,000 connections that each send a request header and then
                one body byte every 20 s (reconnecting when closed), while
                a hook post is timed every 3 s for about 30 s
  feeds         1,000 live feeds on one session, WebSocket and event
                streams alternately, all read by this process, then a hook
                post timed every second for 10 s
  pipelined     1,000 clients that each send 100 pipelined requests for
                the dashboard script and never read an answer, then a hook
                post timed every second for 45 s (past the server's 30 s
                bound on an answer nobody takes)

and, on a server of its own with the usual limits:

  large-answers 60 connections that each ask for the analysis of one large
                session (about 23 MB) and never read, while a hook post is
                timed every second for 10 s; reports the server's peak
                resident memory (VmHWM), which should stay under 1 GiB, and
                how many answers were refused with 503
  large-feeds   four sessions, each watched by one WebSocket reader that
                keeps up, receive 256 hook posts of a 1.9 MB prompt each;
                reports the server's resident and peak memory, which the
                feeds' 32 MiB bound per session keeps in the hundreds of MiB

A hook post should be answered within 1 s; each case reports the median and
the largest time, and how many took longer.

Run from the repository root after a build:
  PYTHONPATH=build/tests/packages/py python3 bench/server_abuse.py [--only slow-senders|feeds|pipelined|large-answers|large-feeds]
"""

import argparse
import atexit
import http.client
import json
import os
import pathlib
import resource
import shutil
import selectors
import socket
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests"))

from test_server_http import Server, free_port_block  # noqa: E402

import websocket  # noqa: E402

SEND_CAP = 256 * 1024 * 1024  # the most one endless case sends


def rss_mib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def reset_peak(pid):
    """Starts the process's peak resident memory (VmHWM) again from now."""
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def endless(port, head, piece):
    """Sends `head`, then `piece` over and over until the server stops
    reading or SEND_CAP bytes went out. Gives (bytes sent, refused)."""
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    sent = 0
    refused = False
    try:
        s.sendall(head)
        s.settimeout(2)
        while sent < SEND_CAP:
            try:
                s.sendall(piece)
            except (socket.timeout, OSError):
                refused = True
                break
            sent += len(piece)
    finally:
        s.close()
    return sent, refused


HOOK_FIXTURE = pathlib.Path(__file__).resolve().parent.parent / "tests" / "fixtures" / "hooks" / "session-basic.jsonl"
SLOW_SENDERS = 1000
SLOW_PERIOD = 20.0  # seconds between two body bytes of one slow sender
HOOK_DEADLINE = 5.0  # the hook script gives up after this long
POST_TIMEOUT = 30.0


def hook_body():
    """The prompt payload of the recorded session in the envelope the hook script posts."""
    payload = json.loads(HOOK_FIXTURE.read_text().split("\n")[1])
    return json.dumps({"agentClass": "claude-code", "sessionId": payload["session_id"], "agentId": "root",
                       "hookName": "UserPromptSubmit", "toolName": "", "payload": payload,
                       "cwd": payload["cwd"], "timestamp": int(time.time() * 1000), "flags": {}}).encode()


def timed_hook_post(port, body, timeout=POST_TIMEOUT):
    """Seconds until a hook post is answered, or None without an answer within `timeout`."""
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", "/api/v1/ingest/event", body, {"Content-Type": "application/json"})
        status = conn.getresponse().status
    except OSError:
        return None
    finally:
        conn.close()
    return time.monotonic() - start if status == 200 else None


class SlowSenders:
    """Keeps `count` connections that each sent a request header and trickle
    one body byte every SLOW_PERIOD seconds; a connection the server closes is
    opened again."""

    HEAD = (b"POST /api/v1/ingest/event HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
            b"Content-Length: 2000\r\n\r\n")

    def __init__(self, port, count):
        self.port, self.count = port, count
        self.selector = selectors.DefaultSelector()
        self.stop = threading.Event()
        self.reopened = 0
        for _ in range(count):
            self._open()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _open(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.sendall(self.HEAD + b"{")
        s.setblocking(False)
        self.selector.register(s, selectors.EVENT_READ)

    def _run(self):
        next_byte = time.monotonic() + SLOW_PERIOD
        while not self.stop.is_set():
            for key, _ in self.selector.select(timeout=0.2):
                s = key.fileobj
                try:
                    if s.recv(4096):
                        continue  # an answer: wait for the close
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                self.selector.unregister(s)
                s.close()
                if not self.stop.is_set():
                    try:
                        self._open()
                        self.reopened += 1
                    except OSError:
                        pass
            if time.monotonic() >= next_byte:
                next_byte += SLOW_PERIOD
                for key in list(self.selector.get_map().values()):
                    try:
                        key.fileobj.send(b" ")
                    except OSError:
                        pass

    def close(self):
        self.stop.set()
        self.thread.join(timeout=10)
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


def limited_server(case, flood):
    """`serve` under a limit of 1,024 descriptors, started; this process
    keeps room for a flood of `flood` sockets. None when the system's hard
    limit leaves no such room."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4 * flood:
        print(f"{case}: skipped, needs {4 * flood:,} descriptors")
        return None
    home = tempfile.mkdtemp(prefix="zevra-abuse-")
    atexit.register(shutil.rmtree, home, ignore_errors=True)
    # The server inherits the low limit; this process then raises its own
    # for the flood.
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
    try:
        server = Server(home, free_port_block())
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (4 * flood if hard == resource.RLIM_INFINITY
                                                    else min(hard, 16 * flood), hard))
    return server.wait_started()


def timed_series(port, body, seconds, timeout):
    """A hook post every second for `seconds` (each waiting up to `timeout`);
    stops at the first post without an answer. Gives the list of times,
    None for the unanswered one."""
    times = []
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        t = timed_hook_post(port, body, timeout)
        times.append(t)
        if t is None:
            break
        time.sleep(max(0.0, 1.0 - t))
    return times


def series_summary(times, timeout):
    answered = [t for t in times if t is not None]
    unanswered = len(times) - len(answered)
    late = sum(1 for t in answered if t > ANSWER_LIMIT)
    text = f"{len(answered)}/{len(times)} hook posts answered"
    if answered:
        text += (f", median {statistics.median(answered):.3f} s, max {max(answered):.3f} s, "
                 f"first {answered[0]:.3f} s, {late} over {ANSWER_LIMIT:.0f} s")
    if unanswered:
        text += f", {unanswered} without an answer within {timeout:.0f} s"
    return text


def slow_senders_case():
    server = limited_server("slow-senders", SLOW_SENDERS)
    if server is None:
        return
    senders = None
    try:
        body = hook_body()
        before = timed_hook_post(server.port, body)
        senders = SlowSenders(server.port, SLOW_SENDERS)
        time.sleep(1)
        times = []
        started = time.monotonic()
        while time.monotonic() - started < 30:
            t = timed_hook_post(server.port, body)
            times.append(t)
            if t is None:
                break  # one unanswered post is the verdict
            time.sleep(3)
        answered = [t for t in times if t is not None]
        late = sum(1 for t in answered if t > HOOK_DEADLINE) + (len(times) - len(answered))
        summary = (f"median {statistics.median(answered):.3f} s, max {max(answered):.3f} s" if answered else "")
        unanswered = len(times) - len(answered)
        idle = f"{before:.3f} s" if before is not None else "no answer"
        print(f"slow-senders: idle server {idle}; under {SLOW_SENDERS} slow senders "
              f"{len(answered)}/{len(times)} hook posts answered {summary}"
              f"{f', {unanswered} without an answer within {POST_TIMEOUT:.0f} s' if unanswered else ''}; "
              f"{late} past the hook's {HOOK_DEADLINE:.0f} s; senders reopened {senders.reopened} times")
    finally:
        if senders:
            senders.close()
        server.kill()


ANSWER_LIMIT = 1.0  # what a hook post should take at most
FEEDS = 1000
PIPELINED = 1000
PIPELINED_REQUESTS = 100


def ws_client_frame(text):
    """One masked text frame (payload under 126 bytes)."""
    data = text.encode()
    mask = b"\x11\x22\x33\x44"
    return bytes([0x81, 0x80 | len(data)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


class LiveFeeds:
    """Opens `count` live feeds on session `sid`, WebSocket and event stream
    alternately, and reads them all on a thread of its own until closed.
    After `wait` seconds each feed is open, refused (with the answer's
    status) or still without an answer."""

    def __init__(self, port, sid, count, wait=10.0):
        self.selector = selectors.DefaultSelector()
        self.stop = threading.Event()
        self.feeds = {}  # socket -> [kind, received bytes, state]
        upgrade = (b"GET /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                   b"Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
        stream = f"GET /api/v1/sessions/{sid}/stream HTTP/1.1\r\nHost: localhost\r\n\r\n".encode()
        self.subscribe = ws_client_frame(json.dumps({"action": "subscribe", "session_id": sid}))
        for i in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            kind = "ws" if i % 2 == 0 else "sse"
            s.sendall(upgrade if kind == "ws" else stream)
            s.setblocking(False)
            self.feeds[s] = [kind, b"", "asked"]
            self.selector.register(s, selectors.EVENT_READ)
        self.refusal = None
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline and any(f[2] in ("asked", "subscribing") for f in self.feeds.values()):
            self._poll(0.1)
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _poll(self, timeout):
        for key, _ in self.selector.select(timeout=timeout):
            s = key.fileobj
            feed = self.feeds[s]
            try:
                data = s.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                self.selector.unregister(s)
                if feed[2] not in ("refused",):
                    feed[2] = "closed"
                continue
            if feed[2] not in ("asked", "subscribing"):
                continue  # live data or the rest of a refusal
            feed[1] += data
            if feed[2] == "asked" and b"\r\n\r\n" in feed[1]:
                status = feed[1][9:12].decode()
                if status == "101":
                    feed[2] = "subscribing"
                    feed[1] = feed[1][feed[1].index(b"\r\n\r\n") + 4:]
                    s.setblocking(True)
                    s.sendall(self.subscribe)
                    s.setblocking(False)
                elif status == "200":
                    feed[2] = "open"
                else:
                    feed[2] = "refused"
                    if self.refusal is None:
                        self.refusal = feed[1].decode(errors="replace")
            if feed[2] == "subscribing" and b'"subscribed"' in feed[1]:
                feed[2] = "open"

    def _drain(self):
        while not self.stop.is_set():
            self._poll(0.2)

    def count(self, state, kind=None):
        return sum(1 for k, _, st in self.feeds.values() if st == state and kind in (None, k))

    def close(self):
        self.stop.set()
        self.thread.join(timeout=10)
        for s in self.feeds:
            s.close()


def feeds_case():
    server = limited_server("feeds", FEEDS)
    if server is None:
        return
    feeds = None
    try:
        body = hook_body()
        sid = json.loads(body)["sessionId"]
        before = timed_hook_post(server.port, body)  # creates the session the feeds follow
        feeds = LiveFeeds(server.port, sid, FEEDS)
        refusal = ""
        if feeds.refusal:
            refusal = f" ({feeds.refusal.splitlines()[0]} ... {feeds.refusal.split(chr(10))[-1][:80]})"
        opened = (f"{feeds.count('open', 'ws')} WebSocket and {feeds.count('open', 'sse')} event streams open, "
                  f"{feeds.count('refused')} refused{refusal}, {feeds.count('asked') + feeds.count('subscribing')} "
                  f"without an answer after 10 s, {feeds.count('closed')} closed")
        times = timed_series(server.port, body, 10, 10.0)
        idle = f"{before:.3f} s" if before is not None else "no answer"
        print(f"feeds: idle server {idle}; {opened}; {series_summary(times, 10.0)}")
    finally:
        if feeds:
            feeds.close()
        server.kill()


class Pipeliners:
    """`count` clients that each send PIPELINED_REQUESTS requests for the
    dashboard script at once and never read. (On the loopback interface each
    stuck answer holds some 2 MB of the system's socket memory, 2 GB for the
    thousand, for as long as the case runs.)"""

    REQUEST = b"GET /app.js HTTP/1.1\r\nHost: localhost\r\n\r\n"

    def __init__(self, port, count):
        self.socks = []
        for _ in range(count):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(self.REQUEST * PIPELINED_REQUESTS)
            self.socks.append(s)

    def close(self):
        for s in self.socks:
            s.close()


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def pipelined_case():
    server = limited_server("pipelined", PIPELINED)
    if server is None:
        return
    clients = None
    try:
        body = hook_body()
        before = timed_hook_post(server.port, body)
        idle_fds = open_descriptors(server.proc.pid)
        clients = Pipeliners(server.port, PIPELINED)
        time.sleep(1)
        held = open_descriptors(server.proc.pid) - idle_fds
        times = timed_series(server.port, body, 45, 40.0)
        idle = f"{before:.3f} s" if before is not None else "no answer"
        print(f"pipelined: idle server {idle}; {PIPELINED} clients x {PIPELINED_REQUESTS} unread answers, "
              f"server holds {held} connections after 1 s; {series_summary(times, 40.0)}")
    finally:
        if clients:
            clients.close()
        server.kill()


LARGE_EVENTS = 15  # events of LARGE_COMMAND bytes each: an analysis of about 23 MB
LARGE_COMMAND = 1_500_000
LARGE_READERS = 60


def post_json(port, path, body, timeout=POST_TIMEOUT):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("POST", path, body, {"Content-Type": "application/json"})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def build_large_session(port, sid):
    """A session whose analysis is large: tool calls with long commands.
    Gives the size of its analysis in bytes."""
    for _ in range(LARGE_EVENTS):
        envelope = {"agentClass": "claude-code", "sessionId": sid, "agentId": "root", "hookName": "PreToolUse",
                    "toolName": "Bash", "payload": {"session_id": sid, "tool_name": "Bash",
                                                    "tool_input": {"command": "x" * LARGE_COMMAND}},
                    "cwd": "/tmp", "timestamp": int(time.time() * 1000), "flags": {}}
        status, _ = post_json(port, "/api/v1/ingest/event", json.dumps(envelope).encode())
        assert status == 200, status
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", f"/api/v1/sessions/{sid}/analysis")
        return len(conn.getresponse().read())
    finally:
        conn.close()


def answer_status(sock):
    """The status of the answer waiting on `sock` (its first bytes only), or
    None when none arrived within a second."""
    sock.settimeout(1)
    try:
        head = sock.recv(12)
    except OSError:
        return None
    return head[9:12].decode() if len(head) >= 12 else None


def large_answers_case():
    home = tempfile.mkdtemp(prefix="zevra-abuse-")
    atexit.register(shutil.rmtree, home, ignore_errors=True)
    server = Server(home, free_port_block()).wait_started()
    pid, port = server.proc.pid, server.port
    socks = []
    try:
        body = hook_body()
        before = timed_hook_post(server.port, body)
        size = build_large_session(port, "large-answers")
        time.sleep(1)
        start = rss_mib(pid)
        reset_peak(pid)
        request = b"GET /api/v1/sessions/large-answers/analysis HTTP/1.1\r\nHost: localhost\r\n\r\n"
        for _ in range(LARGE_READERS):
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(request)
            socks.append(s)
        times = timed_series(port, body, 10, 10.0)
        peak = rss_mib(pid, "VmHWM")
        held = rss_mib(pid)
        statuses = [answer_status(s) for s in socks]
        counts = ", ".join(f"{statuses.count(st)} {st or 'no answer'}" for st in sorted(set(statuses), key=str))
        for s in socks:
            s.close()
        socks = []
        time.sleep(1)
        idle = f"{before:.3f} s" if before is not None else "no answer"
        print(f"large-answers: idle server {idle}; analysis {size / 1e6:.1f} MB; {LARGE_READERS} readers that "
              f"never read: {counts}; rss {start:.0f} MiB before, {held:.0f} MiB after 10 s, peak {peak:.0f} MiB "
              f"({'under' if peak < 1024 else 'OVER'} 1 GiB), {rss_mib(pid):.0f} MiB once closed; "
              f"{series_summary(times, 10.0)}")
    finally:
        for s in socks:
            s.close()
        server.kill()


LARGE_FEED_SESSIONS = 4
LARGE_FEED_EVENTS = 256


def large_feeds_case():
    home = tempfile.mkdtemp(prefix="zevra-abuse-")
    server = Server(home, free_port_block()).wait_started()
    pid, port = server.proc.pid, server.port
    prompt = "x" * 1_900_000
    readers = []
    try:
        taken = [0] * LARGE_FEED_SESSIONS  # events received or reported skipped, per session
        for i in range(LARGE_FEED_SESSIONS):
            sid = f"large-feed-{i}"
            post_json(port, "/api/v1/ingest/event", json.dumps(
                {"hookName": "UserPromptSubmit", "sessionId": sid, "payload": {"prompt": "hello"}}))
            ws = websocket.create_connection(f"ws://127.0.0.1:{port}/ws", timeout=60)
            ws.send(json.dumps({"action": "subscribe", "session_id": sid}))

            def read(ws=ws, i=i):
                try:
                    while True:
                        m = ws.recv()
                        if len(m) > 1_000_000:
                            taken[i] += 1
                        elif '"lagged"' in m:
                            taken[i] += json.loads(m)["skipped"]
                except Exception:
                    pass

            threading.Thread(target=read, daemon=True).start()
            readers.append(ws)
        time.sleep(0.5)
        start = rss_mib(pid)
        for n in range(LARGE_FEED_EVENTS):
            for i in range(LARGE_FEED_SESSIONS):
                post_json(port, "/api/v1/ingest/event", json.dumps(
                    {"hookName": "UserPromptSubmit", "sessionId": f"large-feed-{i}", "payload": {"prompt": prompt}}))
            deadline = time.monotonic() + 60  # the readers keep up: each takes this event before the next
            while min(taken) < n + 1 and time.monotonic() < deadline:
                time.sleep(0.005)
        time.sleep(1)
        print(f"large-feeds: {LARGE_FEED_SESSIONS} sessions x {LARGE_FEED_EVENTS} events of 1.9 MB, readers took "
              f"{taken}; rss {start:.0f} MiB before, {rss_mib(pid):.0f} MiB after, peak {rss_mib(pid, 'VmHWM'):.0f} MiB")
    finally:
        for ws in readers:
            ws.close()
        server.kill()
        shutil.rmtree(home, ignore_errors=True)


CASES = {"slow-senders": slow_senders_case, "feeds": feeds_case, "pipelined": pipelined_case,
         "large-answers": large_answers_case, "large-feeds": large_feeds_case}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", choices=["memory", *CASES])
    args = parser.parse_args()
    if args.only in (None, "memory"):
        memory_cases()
    for name, case in CASES.items():
        if args.only in (None, name):
            case()


def memory_cases():
    home = tempfile.mkdtemp(prefix="zevra-abuse-")
    atexit.register(shutil.rmtree, home, ignore_errors=True)
    server = Server(home, free_port_block()).wait_started()
    pid, port = server.proc.pid, server.port
    try:
        print(f"start: {rss_mib(pid):.0f} MiB")
        head = b"POST / HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
        sent, refused = endless(port, head + b"1;", b"x" * 65536)
        print(f"chunk-ext: sent {sent >> 20} MiB, refused={refused}, rss {rss_mib(pid):.0f} MiB")
        sent, refused = endless(port, head + b"0\r\n", b"X-T: " + b"y" * 65530 + b"\r\n")
        print(f"trailers: sent {sent >> 20} MiB, refused={refused}, rss {rss_mib(pid):.0f} MiB")

        socks = []
        body_head = (b"POST /api/v1/harness HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                     b"Content-Length: 2097152\r\n\r\n")
        half = b" " * (1024 * 1024)
        for _ in range(2000):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.settimeout(2)
                s.sendall(body_head + half)
                socks.append(s)
            except OSError:
                break
        time.sleep(1)
        print(f"half-bodies: {len(socks)} open, rss {rss_mib(pid):.0f} MiB")
        for s in socks:
            s.close()
        time.sleep(1)
        print(f"half-bodies closed: rss {rss_mib(pid):.0f} MiB")

        clients = []
        big = json.dumps({"action": "x", "pad": "p" * (60 * 1024 * 1024)})
        for _ in range(10):
            ws = websocket.create_connection(f"ws://127.0.0.1:{port}/ws", timeout=10)
            try:
                step = 15 * 1024 * 1024
                for i in range(0, len(big), step):
                    opcode = websocket.ABNF.OPCODE_TEXT if i == 0 else websocket.ABNF.OPCODE_CONT
                    last = i + step >= len(big)
                    ws.send_frame(websocket.ABNF.create_frame(big[i:i + step], opcode, fin=1 if last else 0))
            except (websocket.WebSocketException, OSError):
                pass
            clients.append(ws)
        time.sleep(1)
        print(f"ws-large: 10 open, rss {rss_mib(pid):.0f} MiB")
        for ws in clients:
            try:
                ws.close(timeout=1)
            except (websocket.WebSocketException, OSError):
                pass
        time.sleep(1)
        print(f"ws-large closed: rss {rss_mib(pid):.0f} MiB")
    finally:
        server.kill()


if __name__ == "__main__":
    main()
