"""The dashboard server in a subprocess with its own HOME, for the browser
tests and the benchmarks: start it on a free loopback port, wait for its
start line, stop it with Ctrl+C."""

import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time

START_TIMEOUT = 30


def free_port():
    """A loopback port the system has just handed out (free at this moment)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ServeProcess:
    """`_zevra_sdk.serve()` running with HOME set to `home` (as the user and
    group of id `user`, when given, under the interpreter `python`, with
    `extra_env` added to the environment), from `port` or else a free port;
    `url` is its address, or None when it did not start within
    START_TIMEOUT; `lines` what it printed until then."""

    def __init__(self, home, stderr=subprocess.DEVNULL, user=None, python=sys.executable, extra_env=None,
                 port=None):
        env = dict(os.environ, HOME=str(home), NO_COLOR="1")
        env.pop("USERPROFILE", None)
        env.pop("ZEVRA_ALLOWED_HOSTS", None)
        env.pop("ZEVRA_ALLOWED_USERS", None)
        env.update(extra_env or {})
        code = f"import _zevra_sdk\n_zevra_sdk.serve({port or free_port()})\n"
        as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
        self.proc = subprocess.Popen([python, "-c", code], stdout=subprocess.PIPE, stderr=stderr,
                                     env=env, text=True, **as_user)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in self.proc.stdout] + [lines.put(None)],
                         daemon=True).start()
        self.url = None
        self.lines = []
        deadline = time.monotonic() + START_TIMEOUT
        while self.url is None and time.monotonic() < deadline:
            try:
                line = lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line.rstrip("\n"))
            if "Zevra server started on http://" in line:
                self.url = line.strip().rsplit(" ", 1)[1]
        if self.url is None:
            self.stop()

    @property
    def port(self):
        return int(self.url.rsplit(":", 1)[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
