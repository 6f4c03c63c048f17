"""Only the server's own user (and root, and the users named in
ZEVRA_ALLOWED_USERS) is served: another local user's requests are refused,
and no other user can serve on the IPv6 loopback at the server's port.

The server runs as the test's user; the other user is `nobody`, whose client
runs the system's Python. Needs root, to start a process as `nobody`.
"""

import json
import os
import socket
import subprocess
from pathlib import Path

import pytest
import requests

import ipv6_squatter
import other_user
from serve_process import ServeProcess
from test_hook_script import NODE, clean_env, log_messages

REFUSAL = {"error": "This server serves only the user it runs as; see ZEVRA_ALLOWED_USERS"}

# Each request on a connection of its own; prints [[status, body], ...].
CLIENT = r"""
import http.client, json, sys
port = int(sys.argv[1])
out = []
for method, path, body in json.loads(sys.argv[2]):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    headers = {} if body is None else {"Content-Type": "application/json"}
    c.request(method, path, body=None if body is None else json.dumps(body), headers=headers)
    r = c.getresponse()
    out.append([r.status, r.read().decode()])
    c.close()
print(json.dumps(out))
"""


def other_user_python():
    """`nobody`'s entry and an interpreter it can run; skips when there is none."""
    user = other_user.nobody()
    python = other_user.first_runnable(user, [[other_user.SYSTEM_PYTHON, "-c", "pass"]],
                                       "no Python interpreter within reach of user nobody")[0]
    return user, python


def as_user(user, python, port, reqs):
    done = subprocess.run([python, "-c", CLIENT, str(port), json.dumps(reqs)], **other_user.as_user(user),
                          env={"PATH": "/usr/bin:/bin"}, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return [(status, json.loads(body) if body.startswith("{") else body) for status, body in json.loads(done.stdout)]


def event(session, prompt):
    return {"hookName": "UserPromptSubmit", "sessionId": session, "agentClass": "claude-code",
            "payload": {"prompt": prompt}}


def test_another_users_requests_are_refused(tmp_path):
    nobody, python = other_user_python()
    server = ServeProcess(tmp_path)
    try:
        assert server.url, "the server did not start"
        assert not any("does not tell" in line for line in server.lines), server.lines
        own = requests.post(f"{server.url}/api/v1/ingest/event", json=event("mine", "the secret prompt"), timeout=10)
        assert own.status_code == 200
        harness = requests.get(f"{server.url}/api/v1/harness", timeout=10).json()

        answers = as_user(nobody, python, server.port, [
            ["GET", "/api/v1/sessions/mine", None],
            ["POST", "/api/v1/ingest/event", event("theirs", "planted")],
            ["PUT", "/api/v1/harness", {"type": "detector", "id": "loop", "enabled": False}],
        ])
        assert answers == [(403, REFUSAL)] * 3

        sessions = requests.get(f"{server.url}/api/v1/sessions", timeout=10).json()
        assert "theirs" not in json.dumps(sessions) and "mine" in json.dumps(sessions)
        assert "error" in requests.get(f"{server.url}/api/v1/sessions/theirs", timeout=10).json()
        assert requests.get(f"{server.url}/api/v1/harness", timeout=10).json() == harness

        # The own user's hook and REST calls go on as ever, with no token.
        hook = subprocess.run(
            [NODE, str(tmp_path / ".zevra" / "observe_hook.mjs"), "--port", str(server.port)],
            input=json.dumps({"session_id": "hooked", "hook_event_name": "UserPromptSubmit", "prompt": "hi",
                              "cwd": str(tmp_path)}).encode(),
            capture_output=True, env=clean_env(tmp_path), cwd=tmp_path, timeout=60)
        assert hook.returncode == 0 and hook.stderr == b""
        assert log_messages(tmp_path)[-1].startswith("OK "), log_messages(tmp_path)
        for sid in ("hooked", "mine"):
            got = requests.get(f"{server.url}/api/v1/sessions/{sid}", timeout=10)
            assert got.status_code == 200 and "error" not in got.json(), got.text
    finally:
        server.stop()


def test_users_named_in_the_setting_are_served(tmp_path):
    nobody, python = other_user_python()
    server = ServeProcess(tmp_path, extra_env={"ZEVRA_ALLOWED_USERS": " no-such-user-zv , nobody"})
    try:
        assert server.url, "the server did not start"
        warnings = [line for line in server.lines if "ZEVRA_ALLOWED_USERS" in line]
        # Once on the console, once in the log.
        assert len(warnings) == 2, server.lines
        assert all('no user named "no-such-user-zv"; it is ignored' in line for line in warnings)
        answers = as_user(nobody, python, server.port, [["POST", "/api/v1/ingest/event", event("theirs", "let in")]])
        assert [status for status, _ in answers] == [200]
        got = requests.get(f"{server.url}/api/v1/sessions/theirs", timeout=10)
        assert got.status_code == 200 and "error" not in got.json(), got.text
    finally:
        server.stop()


def test_the_owners_ipv6_socket_to_the_ipv4_address_is_served(tmp_path):
    """Some clients (Java's among them) open an IPv6 socket and reach
    127.0.0.1 through ::ffff:127.0.0.1; it is still the owner's."""
    try:
        probe = socket.socket(socket.AF_INET6)
    except OSError:
        pytest.skip("this system has no IPv6")
    probe.close()
    server = ServeProcess(tmp_path)
    try:
        assert server.url, "the server did not start"
        with socket.socket(socket.AF_INET6) as s:
            s.settimeout(20)
            s.connect(("::ffff:127.0.0.1", server.port))
            s.sendall(b"GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = b""
            while chunk := s.recv(4096):
                reply += chunk
        assert reply.startswith(b"HTTP/1.1 200 "), reply
    finally:
        server.stop()


def test_another_user_cannot_serve_on_the_ipv6_loopback_at_the_servers_port(tmp_path):
    """A browser tries [::1] first for `localhost`: while the server runs,
    no other user can bind or listen there (nor on [::]), whatever the
    options of its socket."""
    nobody, python = other_user_python()
    if not ipv6_squatter.has_ipv6_loopback():
        pytest.skip("this machine has no IPv6 loopback")
    server = ServeProcess(tmp_path)
    try:
        assert server.url, "the server did not start"
        with subprocess.Popen([python, "-c", Path(ipv6_squatter.__file__).read_text(), str(server.port)],
                              **other_user.as_user(nobody), env={"PATH": "/usr/bin:/bin"},
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) as squatter:
            try:
                outcomes = json.loads(squatter.stdout.readline())
            finally:
                squatter.stdin.close()
                squatter.wait(timeout=60)
        assert squatter.returncode == 0
        assert len(outcomes) == len(ipv6_squatter.WAYS)
        assert [o for o in outcomes if o[1] != ipv6_squatter.REFUSED] == []
    finally:
        server.stop()
