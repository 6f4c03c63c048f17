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

Run from the repository root after a build:
  PYTHONPATH=build/tests/packages/py python3 bench/server_abuse.py [--only slow-senders]
"""

import argparse
import http.client
import json
import os
import pathlib
import resource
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


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return float("nan")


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


def timed_hook_post(port, body):
    """Seconds until a hook post is answered, or None without an answer within POST_TIMEOUT."""
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=POST_TIMEOUT)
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


def slow_senders_case():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY and hard < 4 * SLOW_SENDERS:
        print("slow-senders: skipped, needs 4,000 descriptors")
        return
    home = tempfile.mkdtemp(prefix="zevra-abuse-")
    # The server inherits the low limit; this process then raises its own
    # for the flood.
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, hard))
    try:
        server = Server(home, free_port_block())
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (4 * SLOW_SENDERS if hard == resource.RLIM_INFINITY
                                                    else min(hard, 16 * SLOW_SENDERS), hard))
    server.wait_started()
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--only", choices=["memory", "slow-senders"])
    args = parser.parse_args()
    if args.only != "slow-senders":
        memory_cases()
    if args.only != "memory":
        slow_senders_case()


def memory_cases():
    home = tempfile.mkdtemp(prefix="zevra-abuse-")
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
