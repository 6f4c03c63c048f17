"""Hook installation by a running server, and the installed Node.js script run
exactly as the coding agent runs it.

Each test runs `serve` in a subprocess with its own HOME and stops it with
SIGINT; every wait is bounded.
"""

import fcntl
import json
import pathlib
import select
import shlex
import shutil
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pytest
import requests

import other_user

from serve_process import ServeProcess, free_port
from test_hook_script import LARGE_SHAPES, NODE, Recorder, clean_env, deep_values, log_messages  # noqa: F401
from test_server_http import Server, free_port_block, write_session

ROOT = pathlib.Path(__file__).resolve().parent.parent
ASSETS = ROOT / "packages" / "server" / "assets" / "hooks"
# The hook payloads of one real-format coding session, kept byte for byte.
FIXTURE = ROOT / "tests" / "fixtures" / "hooks" / "session-basic.jsonl"
EVENTS = [
    "SessionStart",
    "UserPromptSubmit",
    "PreToolUse",
    "PostToolUse",
    "PostToolUseFailure",
    "SessionEnd",
    "Stop",
    "PreCompact",
    "PostCompact",
    "SubagentStart",
    "SubagentStop",
    "Notification",
]


def serve_once(home, seen=None):
    """Starts and stops a server; returns its port and output lines. With
    `seen` (a list), appends the port file's bytes while the server runs."""
    s = Server(home, free_port_block())
    try:
        s.wait_started()
        if seen is not None:
            seen.append((home / ".zevra" / "port").read_bytes())
        code, lines, err = s.stop()
    finally:
        s.kill()
    assert code == 0, err
    return s.port, lines


def registered(home):
    settings = json.loads((home / ".claude" / "settings.json").read_text())
    return {event: [e["command"] for g in groups for e in g["hooks"]] for event, groups in settings["hooks"].items()}


def test_start_installs_the_hooks_and_a_second_start_keeps_the_registrations(tmp_path):
    home = tmp_path
    seen = []
    port, lines = serve_once(home, seen)
    folder = home / ".zevra"
    assert seen == [str(port).encode()]
    # Its stop takes back the port file that it made.
    assert not (folder / "port").exists()
    for name in ("observe_hook.mjs", "observe_hook.ps1"):
        assert (folder / name).read_bytes() == (ASSETS / name).read_bytes(), name
    # Both scripts are written, but only the Node.js one is registered off Windows.
    node = f"node {folder}/observe_hook.mjs --port {port}"
    assert registered(home) == {event: [node] for event in EVENTS}
    hooks_line = [l for l in lines if "Zevra hooks registered" in l]
    assert len(hooks_line) == 1 and hooks_line[0].endswith(f" Zevra hooks registered for port {port}")

    settings = (home / ".claude" / "settings.json").read_bytes()
    assert not settings.endswith(b"\n")
    port2, lines2 = serve_once(home, seen)
    assert port2 != port
    assert (home / ".claude" / "settings.json").read_bytes() == settings
    assert seen[1] == str(port2).encode()
    assert any(l.endswith(f" Zevra hooks registered for port {port2}") for l in lines2)


def test_settings_file_that_is_not_json_survives_a_start(tmp_path):
    claude = tmp_path / ".claude"
    claude.mkdir()
    original = b'{"env": {"ANTHROPIC_API_KEY": "sk-ant-secret"}, "theme": "dark",'
    (claude / "settings.json").write_bytes(original)
    _, lines = serve_once(tmp_path)
    assert (claude / "settings.json").read_bytes() == original
    assert not any("Zevra hooks registered" in l for l in lines)
    warning = [l for l in lines if "left untouched" in l]
    assert len(warning) == 1 and "not valid JSON" in warning[0], lines
    assert not any("sk-ant-secret" in l for l in lines)
    assert (tmp_path / ".zevra" / "observe_hook.mjs").exists()


@pytest.mark.skipif(NODE is None or shutil.which("sh") is None, reason="node or sh is not installed")
def test_registered_command_runs_through_the_shell_from_an_unusual_home(tmp_path):
    home = tmp_path / "Jo Smith $HOME `x` 'q'"
    home.mkdir()
    serve_once(home)
    command = registered(home)["PreToolUse"][0]
    assert command.startswith('node "') and "observe_hook.mjs" in command

    recorder = Recorder()
    try:
        (home / ".zevra" / "port").write_text(str(recorder.port))
        data = {"session_id": "s-q", "hook_event_name": "PreToolUse", "tool_name": "Bash"}
        proc = subprocess.run(
            ["sh", "-c", command],
            input=json.dumps(data).encode(),
            capture_output=True,
            env=clean_env(home),
            cwd=tmp_path,
            timeout=20,
        )
        assert proc.returncode == 0 and proc.stdout == b"" and proc.stderr == b""
        envelope = json.loads(recorder.take()["body"])
        assert envelope["sessionId"] == "s-q" and envelope["toolName"] == "Bash"
        assert log_messages(home) == ["OK PreToolUse session=s-q"]
    finally:
        recorder.close()


SESSION_ID = "5117fcd9-58fd-4e3b-83b0-2d555520b37c"


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_recorded_session_replayed_through_the_installed_script(tmp_path):
    home = tmp_path
    lines = FIXTURE.read_bytes().decode("utf-8").split("\n")  # payloads may hold U+2028
    payloads = [line for line in lines if line]
    assert len(payloads) == 25

    s = Server(home, free_port_block())
    try:
        s.wait_started()
        status = requests.get(f"{s.url}/api/v1/ingest/status", timeout=10)
        if status.status_code != 200 or status.json().get("status") != "ok":
            pytest.skip("this build has no ingest routes yet (GET /api/v1/ingest/status)")
        command = shlex.split(registered(home)["PostToolUse"][0])
        assert command == ["node", f"{home}/.zevra/observe_hook.mjs", "--port", str(s.port)]
        for line in payloads:
            proc = subprocess.run(
                command, input=line.encode("utf-8"), capture_output=True, env=clean_env(home), cwd=home, timeout=20
            )
            assert proc.returncode == 0 and proc.stdout == b"" and proc.stderr == b""
        log = log_messages(home)
        assert len(log) == 25 and all(m.startswith("OK ") and m.endswith(f" session={SESSION_ID}") for m in log), log

        ingest = requests.get(f"{s.url}/api/v1/ingest/status", timeout=10).json()
        assert ingest["totalSessions"] == 1
        assert ingest["activeSessions"] == 0
        assert ingest["autoCreatedSessions"] == 0
        assert ingest["totalEventsInRing"] == 25
        assert ingest["message"] == "Waiting for agent activity..."
        agents = requests.get(f"{s.url}/api/v1/agents/status", timeout=10).json()
        claude = [a for a in agents["agents"] if a["agent_type"] == "claude-code"]
        assert claude == [
            {
                "active_sessions": 0,
                "agent_type": "claude-code",
                "last_seen": claude[0]["last_seen"],
                "session_count": 1,
                "status": "connected",
            }
        ]
        assert claude[0]["last_seen"] is not None
        code, _, err = s.stop()
        assert code == 0, err
    finally:
        s.kill()

    saved = json.loads((home / ".zevra" / "sessions" / f"{SESSION_ID}.json").read_text())
    assert saved["agent_type"] == "claude-code"
    assert saved["task"] == "fix the failing login test"
    assert saved["event_count"] == 25 and len(saved["events"]) == 25
    assert saved["tool_counts"] == {"Bash": 2, "Edit": 2, "Grep": 1, "Read": 3}
    assert saved["tool_errors"] == {"Bash": 1, "Read": 1}
    assert saved["user_prompt_count"] == 1
    assert saved["prompt_history"] == ["fix the failing login test"]
    assert saved["status"] == "completed" and saved["completed_at"] is not None
    assert saved["stop_reason"] == "prompt_input_exit"
    assert saved["model_name"] == "claude-opus-4-6"

    # A second start leaves the coding agent's settings file as it was.
    settings = (home / ".claude" / "settings.json").read_bytes()
    serve_once(home)
    assert (home / ".claude" / "settings.json").read_bytes() == settings


def fixture_payloads():
    lines = FIXTURE.read_bytes().decode("utf-8").split("\n")  # payloads may hold U+2028
    return [line for line in lines if line]


def run_registered(home, event, payload):
    """Runs the command registered for `event` as the coding agent does."""
    proc = subprocess.run(
        shlex.split(registered(home)[event][0]),
        input=payload.encode("utf-8"),
        capture_output=True,
        env=clean_env(home),
        cwd=home,
        timeout=20,
    )
    assert proc.returncode == 0 and proc.stdout == b"" and proc.stderr == b""


def events_in_ring(server):
    status = requests.get(f"{server.url}/api/v1/ingest/status", timeout=10)
    if status.status_code != 200 or status.json().get("status") != "ok":
        pytest.skip("this build has no ingest routes yet (GET /api/v1/ingest/status)")
    return status.json()["totalEventsInRing"]


def files_of(home):
    """Every file under the home with its bytes and modification time."""
    return {
        str(p.relative_to(home)): (p.read_bytes(), p.stat().st_mtime_ns)
        for p in sorted(home.rglob("*"))
        if p.is_file()
    }


def pre_tool_use(session, n):
    return json.dumps({"session_id": session, "hook_event_name": "PreToolUse", "tool_name": "Bash",
                       "tool_input": {"command": f"echo {n}"}})


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_a_write_of_a_large_file_is_recorded_with_both_of_its_events(tmp_path):
    # The fixture's Edit, made a Write of 1.2 MB: its PostToolUse carries the
    # file twice, more than a request body may hold.
    pre, post = (json.loads(line) for line in fixture_payloads()[10:12])
    assert (pre["hook_event_name"], post["hook_event_name"], post["tool_name"]) == ("PreToolUse", "PostToolUse", "Edit")
    path = "/home/dev/src/acme-web/src/generated/rows.ts"
    content = ("export const row = 'x';\n" * 50_000)[:1_200_000]
    for data in (pre, post):
        data["tool_name"] = "Write"
        data["tool_input"] = {"file_path": path, "content": content}
    post["tool_response"] = {"type": "create", "filePath": path, "content": content, "structuredPatch": [],
                             "originalFile": None}
    assert_tool_call_recorded(tmp_path, pre, post, f"Write → {path}")


def assert_tool_call_recorded(home, pre, post, args_display):
    """Posts `pre` and `post` through the registered command to a server with
    HOME `home`: both are recorded, with `OK`, as one finished tool call."""
    s = Server(home, free_port_block())
    try:
        s.wait_started()
        assert events_in_ring(s) == 0
        for event, data in (("PreToolUse", pre), ("PostToolUse", post)):
            run_registered(home, event, json.dumps(data, separators=(",", ":")))
        assert log_messages(home) == [f"OK PreToolUse session={SESSION_ID}", f"OK PostToolUse session={SESSION_ID}"]
        assert events_in_ring(s) == 2
        analysis = requests.get(f"{s.url}/api/v1/sessions/{SESSION_ID}/analysis", timeout=30).json()
        # One finished call, paired with its start.
        calls = [(t["tool"], t["args_display"], t["is_error"], t["duration_ms"]) for t in analysis["tool_instances"]]
        assert calls == [(post["tool_name"], args_display, False, post["duration_ms"])]
        listed = requests.get(f"{s.url}/api/v1/sessions", timeout=10).json()["sessions"]
        assert [(x["id"], x["tool_calls"]) for x in listed] == [(SESSION_ID, 1)]
        code, _, err = s.stop()
        assert code == 0, err
    finally:
        s.kill()


@pytest.mark.skipif(NODE is None, reason="node is not installed")
@pytest.mark.parametrize("make", [pytest.param(shape.values[0], id=shape.id) for shape in LARGE_SHAPES])
def test_a_tool_call_with_a_large_result_of_many_short_values_is_recorded_finished(tmp_path, deep_values, make):
    # The fixture's Grep, its result made too large for a request body for
    # what no cut of its texts makes short enough.
    pre, post = (json.loads(line) for line in fixture_payloads()[4:6])
    assert (pre["hook_event_name"], post["hook_event_name"], post["tool_name"]) == ("PreToolUse", "PostToolUse", "Grep")
    post["tool_response"] = make()
    assert_tool_call_recorded(tmp_path, pre, post, f"grep: {pre['tool_input']['pattern']}")


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_a_second_start_in_one_home_is_refused_and_changes_none_of_the_first_files(tmp_path):
    home = tmp_path
    write_session(home, "kept", task="from before")
    first = Server(home, free_port_block())
    try:
        first.wait_started()
        assert "Loaded 1 historical sessions" in first.lines
        assert events_in_ring(first) == 0
        before = files_of(home)
        assert before[".zevra/port"][0] == str(first.port).encode()
        assert before[".zevra/server.lock"][0] == f"http://127.0.0.1:{first.port}\n".encode()
        message = f"A Zevra server is already running for this home at http://127.0.0.1:{first.port}"

        # serve() raises the fault exception with the message, having loaded,
        # bound and written nothing.
        second = Server(home, free_port_block())
        second.proc.wait(timeout=60)
        code, lines, err = second.stop()
        assert code != 0
        assert f"_zevra_sdk.InternalFault: {message}" in err, err
        assert not any(l.startswith("Loaded ") or "Zevra Dashboard" in l or "hooks registered" in l for l in lines)
        # The run command ends the same way.
        run = subprocess.run([sys.executable, str(ROOT / "scripts" / "main.py")], env=clean_env(home),
                             capture_output=True, text=True, timeout=60)
        assert run.returncode != 0 and message in run.stderr, run.stderr
        assert files_of(home) == before

        # Events of one session go to the one server, and its stop saves
        # each of them once.
        for n in range(5):
            run_registered(home, "PreToolUse", pre_tool_use("s1", n))
        assert log_messages(home) == ["OK PreToolUse session=s1"] * 5
        assert events_in_ring(first) == 5
        code, _, err = first.stop()
        assert code == 0, err
    finally:
        first.kill()
    assert len(json.loads((home / ".zevra" / "sessions" / "s1.json").read_text())["events"]) == 5
    assert not (home / ".zevra" / "port").exists()


def test_a_start_that_moved_past_a_taken_port_is_refused_naming_the_port_it_serves_on(tmp_path):
    home = tmp_path
    asked = free_port_block()
    lock = home / ".zevra" / "server.lock"
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", asked))
        taken.listen()
        first = Server(home, asked)
        second = None
        try:
            first.wait_started()
            assert first.port > asked
            assert lock.read_text() == f"http://127.0.0.1:{first.port}\n"
            second = Server(home, free_port_block())
            second.proc.wait(timeout=60)
            code, _, err = second.stop()
            assert code != 0
            message = f"A Zevra server is already running for this home at http://127.0.0.1:{first.port}"
            assert f"_zevra_sdk.InternalFault: {message}\n" in err, err
            code, _, err = first.stop()
            assert code == 0, err
        finally:
            first.kill()
            if second is not None:
                second.kill()


def read_until(fd, out, wanted, timeout=60):
    """Reads `fd` into the bytearray `out` until it holds `wanted` (None:
    until the end); False when the time or the output ran out first."""
    deadline = time.monotonic() + timeout
    while wanted is None or wanted not in out:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return False
        chunk = os.read(fd, 65536)
        if not chunk:
            return wanted is None
        out += chunk
    return True


def test_a_start_while_the_first_saves_at_its_stop_is_refused(tmp_path):
    # The stopping server holds the lock, its address cleared, until its
    # final save has ended. The save is held up without a clock: the server
    # writes to a pipe of one page that nothing reads, and the save warns of
    # every session it cannot write (a folder stands where its file goes),
    # more than the pipe holds.
    home = tmp_path / "home"
    sessions = home / ".zevra" / "sessions"
    sessions.mkdir(parents=True)
    lock = home / ".zevra" / "server.lock"
    out_r, out_w = os.pipe()
    try:
        fcntl.fcntl(out_w, fcntl.F_SETPIPE_SZ, 4096)
    except OSError:
        pass
    capacity = fcntl.fcntl(out_w, fcntl.F_GETPIPE_SZ)
    count = capacity // 50 + 1  # each warning is longer than 50 bytes
    for i in range(count):
        (sessions / f"seed-{i}.json").write_text(json.dumps({"id": f"s{i}", "task": "t", "status": "completed"}))
        (sessions / f"s{i}.json").mkdir()
    env = clean_env(home, {"NO_COLOR": "1"})
    code = f"import _zevra_sdk\n_zevra_sdk.serve({free_port_block()})\n"
    with open(tmp_path / "first.err", "wb") as first_err:
        first = subprocess.Popen([sys.executable, "-c", code], stdout=out_w, stderr=first_err, env=env)
    os.close(out_w)
    second = None
    out = bytearray()
    try:
        assert read_until(out_r, out, b"Zevra server started on http://"), bytes(out)
        first.send_signal(signal.SIGINT)
        # The address goes before the save; the server cannot end before
        # its output is read.
        deadline = time.monotonic() + 60
        while (lock.read_bytes() or (home / ".zevra" / "port").exists()) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert lock.read_bytes() == b"" and not (home / ".zevra" / "port").exists()

        second = Server(home, free_port_block())
        deadline = time.monotonic() + 60
        while second.proc.poll() is None and not lock.read_bytes() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert second.proc.poll() is not None, f"a second start served while the first was stopping: {lock.read_bytes()}"
        assert first.poll() is None
        code, lines, err = second.stop()
        assert code != 0
        message = "A Zevra server is already running for this home (it has recorded no address)"
        assert f"_zevra_sdk.InternalFault: {message}\n" in err, err
        assert not any("Zevra Dashboard" in l for l in lines)

        assert read_until(out_r, out, None)
        assert first.wait(timeout=60) == 0, (tmp_path / "first.err").read_text()
    finally:
        for proc in (first, second and second.proc):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait(timeout=10)
        os.close(out_r)
    stop = bytes(out).decode().split("Zevra server started on http://", 1)[1].split("\n", 1)[1]
    # The save did outgrow the pipe, so the second start came while it ran.
    assert len(stop) > capacity
    assert stop.count("Could not save session file") == count
    assert stop.splitlines()[-2:] == [f"{count} sessions could not be saved", "Shutdown complete."]
    assert lock.read_bytes() == b""


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_a_start_right_after_the_first_was_killed_serves(tmp_path):
    home = tmp_path
    port_file = home / ".zevra" / "port"
    first = Server(home, free_port_block())
    try:
        first.wait_started()
        run_registered(home, "PreToolUse", pre_tool_use("s1", 0))
        assert events_in_ring(first) == 1
    finally:
        first.kill()  # SIGKILL: no stop, no save
    assert port_file.read_text() == str(first.port)

    second = Server(home, free_port_block())
    try:
        second.wait_started()
        # The start replaces what the killed server left.
        assert port_file.read_text() == str(second.port)
        run_registered(home, "PreToolUse", pre_tool_use("s2", 0))
        assert log_messages(home)[1:] == ["OK PreToolUse session=s2"]
        assert events_in_ring(second) == 1
        code, _, err = second.stop()
        assert code == 0, err
    finally:
        second.kill()
    assert not port_file.exists()
    assert sorted(p.name for p in (home / ".zevra" / "sessions").iterdir()) == ["s2.json"]


@pytest.mark.skipif(NODE is None, reason="node is not installed")
def test_servers_of_two_homes_run_side_by_side(tmp_path):
    homes = [tmp_path / "a", tmp_path / "b"]
    servers = []
    try:
        for home in homes:
            home.mkdir()
            servers.append(Server(home, free_port_block()).wait_started())
        for home, session in zip(homes, ("sa", "sb")):
            run_registered(home, "PreToolUse", pre_tool_use(session, 0))
            assert log_messages(home) == [f"OK PreToolUse session={session}"]
        assert [events_in_ring(s) for s in servers] == [1, 1]
        for s in servers:
            code, _, err = s.stop()
            assert code == 0, err
    finally:
        for s in servers:
            s.kill()
    for home, session in zip(homes, ("sa", "sb")):
        assert sorted(p.name for p in (home / ".zevra" / "sessions").iterdir()) == [f"{session}.json"]


# Python run first in a server's process (still single-threaded there, as
# unshare and setns need): the process gets a mount namespace of its own,
# where its HOME is a tmpfs of 1 MiB filled to leave `free` pages (filled in
# by str.format).
TMPFS_HOME = """
import ctypes, errno, os
libc = ctypes.CDLL(None, use_errno=True)
def check(result, what):
    if result != 0:
        raise OSError(ctypes.get_errno(), what + ": " + os.strerror(ctypes.get_errno()))
check(libc.unshare(0x20000), "unshare")  # CLONE_NEWNS
check(libc.mount(b"none", b"/", None, 0x4000 | 0x40000, None), "mount --make-rprivate /")  # MS_REC | MS_PRIVATE
home = os.environ["HOME"]
check(libc.mount(b"tmpfs", home.encode(), b"tmpfs", 0, b"size=1m"), "mount tmpfs")
page = os.statvfs(home).f_bsize
fd = os.open(os.path.join(home, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
try:
    while True:
        os.write(fd, bytes(page))
except OSError as e:
    if e.errno != errno.ENOSPC:
        raise
os.ftruncate(fd, os.fstat(fd).st_size - {free} * page)
os.close(fd)
assert os.statvfs(home).f_bavail == {free}, os.statvfs(home)
"""

# Run first in a server's process: it joins the mount namespace of process
# `pid` (filled in by str.format).
JOIN_MOUNTS = """
import ctypes, os
fd = os.open("/proc/{pid}/ns/mnt", os.O_RDONLY)
if ctypes.CDLL(None, use_errno=True).setns(fd, 0x20000) != 0:
    raise OSError(ctypes.get_errno(), "setns")
os.close(fd)
"""


def full_tmpfs_home(tmp_path, free):
    """A home folder for a server that mounts it as a nearly full tmpfs (see
    TMPFS_HOME), and the code for Server's `before_serve`; skips where no
    tmpfs can be mounted in a mount namespace of its own."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs in a mount namespace of its own needs root")
    home = tmp_path / "home"
    home.mkdir()
    code = TMPFS_HOME.format(free=free)
    probe = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, HOME=str(home)),
                           capture_output=True, text=True, timeout=60)
    if probe.returncode != 0:
        pytest.skip(f"no tmpfs in a mount namespace of its own here: {probe.stderr.strip().splitlines()[-1:]}")
    assert list(home.iterdir()) == [], "the probe's tmpfs was seen outside its namespace"
    return home, code


def seen_by(server, path):
    """`path` as the server's process sees it, in its mount namespace."""
    return pathlib.Path(f"/proc/{server.proc.pid}/root{path}")


def test_a_start_that_cannot_write_the_js_hook_registers_no_hooks_and_serves(tmp_path):
    # Room for the lock's address and the port file, and one page less than
    # the JS hook needs.
    page = os.sysconf("SC_PAGE_SIZE")
    free = 2 + ((ASSETS / "observe_hook.mjs").stat().st_size - 1) // page
    home, before_serve = full_tmpfs_home(tmp_path, free)
    s = Server(home, free_port_block(), before_serve=before_serve)
    try:
        s.wait_started()
        zevra = seen_by(s, home / ".zevra")
        assert (zevra / "port").read_text() == str(s.port)
        assert (zevra / "server.lock").read_text() == f"http://127.0.0.1:{s.port}\n"
        assert not os.path.lexists(zevra / "observe_hook.mjs")
        # No command that would fail on every hook event: the settings
        # folder is not even made.
        assert not os.path.lexists(seen_by(s, home / ".claude"))
        assert requests.get(f"{s.url}/api/v1/health", timeout=10).status_code == 200
        code, lines, err = s.stop()
        assert code == 0, err
    finally:
        s.kill()
    assert any(l.endswith(" Could not write JS hook: No space left on device") for l in lines), lines
    closing = [l for l in lines if f"Zevra hooks for port {s.port} are not ready: " in l]
    assert len(closing) == 1 and "could not write the JS hook" in closing[0], lines
    assert closing[0].endswith(f"; not registered in {home}/.claude/settings.json, as there is no script at "
                               f"{home}/.zevra/observe_hook.mjs for them to run"), closing
    assert not any("hooks registered" in l for l in lines)


def test_a_start_beside_a_server_that_could_record_no_address_says_only_that(tmp_path):
    home, before_serve = full_tmpfs_home(tmp_path, 0)
    first = Server(home, free_port_block(), before_serve=before_serve)
    second = None
    try:
        first.wait_started()
        lock = seen_by(first, home / ".zevra" / "server.lock")
        assert lock.read_bytes() == b""
        second = Server(home, free_port_block(), before_serve=JOIN_MOUNTS.format(pid=first.proc.pid))
        second.proc.wait(timeout=60)
        code, lines, err = second.stop()
        assert code != 0
        message = "A Zevra server is already running for this home (it has recorded no address)"
        assert f"_zevra_sdk.InternalFault: {message}\n" in err, err
        assert not any("Zevra Dashboard" in l for l in lines)
        assert requests.get(f"{first.url}/api/v1/health", timeout=10).status_code == 200
        code, _, err = first.stop()
        assert code == 0, err
    finally:
        for s in (first, second):
            if s is not None:
                s.kill()


def readme_snippet(marker):
    """The shell block that follows `<!-- marker -->` in the README."""
    text = (ROOT / "README.md").read_text()
    after = text.split(f"<!-- {marker} -->", 1)[1]
    return after.split("```sh\n", 1)[1].split("```", 1)[0]


def test_readme_removal_of_the_hooks_restores_the_settings(tmp_path):
    # The user's own hooks, one in the empty-matcher group that the server
    # appends to, stay; whatever the server added goes.
    claude = tmp_path / ".claude"
    claude.mkdir()
    own = {
        "env": {"DEBUG": "1"},
        "hooks": {
            "PreToolUse": [
                {"matcher": "", "hooks": [{"type": "command", "command": "echo mine"}]},
                {"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}]},
            ],
            "Stop": [{"matcher": "Bash", "hooks": []}],
            "Elsewhere": [{"matcher": "", "hooks": [{"type": "command", "command": "other"}]}],
        },
        "limit": 12345678901234567890,
        "ratio": 0.25,
    }
    (claude / "settings.json").write_text(json.dumps(own))
    port, _ = serve_once(tmp_path)
    node = f"node {tmp_path}/.zevra/observe_hook.mjs --port {port}"
    assert all(node in commands for event, commands in registered(tmp_path).items() if event in EVENTS)

    done = remove_hooks(tmp_path)
    assert done.returncode == 0, done.stderr
    assert strict_json((claude / "settings.json").read_text()) == own


def remove_hooks(home):
    """Runs the README's removal snippet with `home` as HOME."""
    return subprocess.run(
        ["bash", "-c", readme_snippet("remove-hooks")],
        env={"HOME": str(home), "PATH": f"{pathlib.Path(sys.executable).parent}:/usr/bin:/bin"},
        capture_output=True,
        text=True,
        timeout=60,
    )


def strict_json(text):
    """JSON as the coding agent reads it: no NaN or Infinity."""

    def refuse(name):
        raise ValueError(f"{name} is not JSON")

    return json.loads(text, parse_constant=refuse)


OURS = {"matcher": "", "hooks": [{"type": "command", "command": "node /h/.zevra/observe_hook.mjs --port 3000"}]}


@pytest.mark.parametrize(
    "text, why",
    [
        ('{"limit": 1e400, "hooks": {"Stop": [%s]}}', "Python cannot write the number 1e400 back"),
        ('{"limit": -2E+999, "hooks": {"Stop": [%s]}}', "Python cannot write the number -2E+999 back"),
        ('{"limit": NaN, "hooks": {"Stop": [%s]}}', "NaN is not JSON"),
        ('{"limit": -Infinity, "hooks": {"Stop": [%s]}}', "-Infinity is not JSON"),
        ('{"theme": "dark", "hooks": {"Stop": [%s]}, "theme": "light"}', "an object in it holds a key twice"),
    ],
)
def test_readme_removal_leaves_what_it_cannot_write_back_as_json(tmp_path, text, why):
    claude = tmp_path / ".claude"
    claude.mkdir()
    settings = claude / "settings.json"
    before = (text % json.dumps(OURS)).encode()
    settings.write_bytes(before)
    done = remove_hooks(tmp_path)
    assert done.returncode != 0
    assert done.stderr.strip() == f"{settings} left as it is: {why}; remove the entries by hand"
    assert settings.read_bytes() == before
    assert sorted(p.name for p in claude.iterdir()) == ["settings.json"]


def test_readme_removal_replaces_the_file_whole_at_a_links_target(tmp_path):
    # Settings kept elsewhere behind a link: the link stays, the file there is
    # replaced by a new one with its mode, and a reader never sees it cut short.
    dotfiles = tmp_path / "dotfiles"
    dotfiles.mkdir()
    (tmp_path / ".claude").mkdir()
    target = dotfiles / "settings.json"
    target.write_text('{"big": 12345678901234567890123, "small": 1e-7, "hooks": {"Stop": [%s]}}' % json.dumps(OURS))
    target.chmod(0o640)
    link = tmp_path / ".claude" / "settings.json"
    link.symlink_to(target)
    before = target.stat().st_ino
    done = remove_hooks(tmp_path)
    assert done.returncode == 0, done.stderr
    assert link.is_symlink() and link.resolve() == target
    assert strict_json(target.read_text()) == {"big": 12345678901234567890123, "small": 1e-7, "hooks": {}}
    assert target.stat().st_ino != before
    assert target.stat().st_mode & 0o7777 == 0o640
    assert sorted(p.name for p in dotfiles.iterdir()) == ["settings.json"]


NOBODY = 65534


def test_root_does_not_start_in_another_users_home_and_that_user_starts_after(monkeypatch):
    # As `sudo -E` leaves it: root, with the HOME of another user.
    if os.geteuid() != 0:
        pytest.skip("needs root to run as another user")
    home = pathlib.Path(tempfile.mkdtemp())
    try:
        os.chown(home, NOBODY, NOBODY)
        env = dict(os.environ, HOME=str(home), NO_COLOR="1")
        env.pop("USERPROFILE", None)
        done = subprocess.run(
            [sys.executable, "-c", f"import _zevra_sdk\n_zevra_sdk.serve({free_port()})"],
            env=env,
            capture_output=True,
            text=True,
            timeout=60,
        )
        assert done.returncode != 0
        assert f"InternalFault: Not starting: running as root with the home folder {home} of user " in done.stderr
        assert "Start the server as that user" in done.stderr
        assert list(home.iterdir()) == []

        # The user's own start then makes everything there as theirs, under an
        # interpreter within that user's reach (the system's, when this one
        # lies in root's home) and the module found where this test found it.
        import _zevra_sdk
        monkeypatch.setenv("PYTHONPATH", os.path.dirname(os.path.abspath(_zevra_sdk.__file__)))
        reachable = other_user.first_runnable(
            other_user.nobody(),
            [[python, "-c", "import _zevra_sdk"] for python in (sys.executable, other_user.SYSTEM_PYTHON)],
            f"neither an interpreter nor the module is within reach of user {NOBODY} here",
        )[0]
        server = ServeProcess(home, user=NOBODY, python=reachable)
        try:
            assert server.url, "the user's own start failed"
            for made in (".zevra", ".zevra/port", ".zevra/observe_hook.mjs", ".claude", ".claude/settings.json"):
                assert (home / made).stat().st_uid == NOBODY, made
        finally:
            server.stop()
    finally:
        shutil.rmtree(home)
