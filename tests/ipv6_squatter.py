"""A program that tries to serve a page of its own on the IPv6 loopback at a
dashboard server's port, as another program of the machine could, so that a
browser opening `http://localhost:PORT/` (which tries [::1] first) would get
its page. For the tests that it cannot.

Run in-process with `squat(port)`, or as a program of its own (as another
user) with `python -c SOURCE PORT`: it prints the outcome of every way it
tried as one JSON line, then serves its page on the first socket that
listens until its standard input closes.
"""

import errno
import json
import socket
import sys
import threading

PAGE = b"<!doctype html><html><head><title>Squatter</title></head><body>the squatter's page</body></html>"

# [::1] and [::] (IPv6 only), with every combination of SO_REUSEADDR and
# SO_REUSEPORT.
WAYS = [(address, reuse_address, reuse_port)
        for address in ("::1", "::") for reuse_address in (False, True) for reuse_port in (False, True)]

REFUSED = "bind: EADDRINUSE"


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def squat(port):
    """Tries every way of WAYS at `port`: a list of [way, outcome] (REFUSED,
    or what else happened: "listening" once it serves), and the listening
    socket, if any (the others are closed)."""
    outcomes, listening = [], None
    for address, reuse_address, reuse_port in WAYS:
        s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, int(reuse_address))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, int(reuse_port))
        way = f"[{address}]:{port}" + " SO_REUSEADDR" * reuse_address + " SO_REUSEPORT" * reuse_port
        step = "bind"
        try:
            s.bind((address, port))
            step = "listen"
            s.listen()
            outcome = "listening"
        except OSError as e:
            outcome = f"{step}: {errno.errorcode.get(e.errno, e.errno)}"
        outcomes.append([way, outcome])
        if outcome == "listening" and listening is None:
            listening = s
        else:
            s.close()
    return outcomes, listening


def serve(listening):
    """Answers every request on `listening` with PAGE, on a daemon thread,
    until `stop(listening)`."""
    def one(conn):
        with conn:
            conn.settimeout(10)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(PAGE) + PAGE)
            except OSError:
                pass

    def loop():
        while True:
            try:
                conn, _ = listening.accept()
            except OSError:
                return
            threading.Thread(target=one, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


def stop(listening):
    """Ends the serving of `listening` (its shut-down wakes the waiting
    accept, which a close alone does not) and closes it."""
    try:
        listening.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    listening.close()


if __name__ == "__main__":
    outcomes, listening = squat(int(sys.argv[1]))
    print(json.dumps(outcomes), flush=True)
    if listening is not None:
        serve(listening)
    sys.stdin.read()
