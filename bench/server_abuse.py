"""Memory of the dashboard server under hostile clients.

Starts `serve` in a subprocess (own HOME, a free port) and reports the
server's resident memory (VmRSS) after each abuse case:

  chunk-ext     one request whose chunk extension never ends
  trailers      one chunked request whose trailer section never ends
  half-bodies   many requests that send half of a 2 MiB body and stop
  ws-large      ten WebSocket clients that each send one 60 MiB message
                (four frames of 15 MiB) and stay open, then close

Run from the repository root after a build:
  PYTHONPATH=build/tests/packages/py python3 bench/server_abuse.py
"""

import json
import os
import socket
import sys
import tempfile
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


def main():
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
