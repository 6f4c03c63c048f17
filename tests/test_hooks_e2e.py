"""Hook installation by a running server, and the installed Node.js script run
exactly as the coding agent runs it.

Each test runs `serve` in a subprocess with its own HOME and stops it with
SIGINT; every wait is bounded.
"""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

from test_hook_script import NODE, Recorder, clean_env, log_messages
from test_server_http import Server, free_port_block

ROOT = pathlib.Path(__file__).resolve().parent.parent
ASSETS = ROOT / "packages" / "server" / "assets" / "hooks"
FIXTURE = pathlib.Path("/work/shared/fixtures/hooks/session-basic.jsonl")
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


def serve_once(home):
    """Starts and stops a server; returns its port and output lines."""
    s = Server(home, free_port_block())
    try:
        s.wait_started()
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
    port, lines = serve_once(home)
    folder = home / ".zevra"
    assert (folder / "port").read_bytes() == str(port).encode()
    for name in ("observe_hook.mjs", "observe_hook.ps1"):
        assert (folder / name).read_bytes() == (ASSETS / name).read_bytes(), name
    node = f"node {folder}/observe_hook.mjs --port {port}"
    powershell = f"powershell -NoProfile -ExecutionPolicy Bypass -File {folder}/observe_hook.ps1 -Port {port}"
    assert registered(home) == {event: [node, powershell] for event in EVENTS}
    hooks_line = [l for l in lines if "Zevra hooks registered" in l]
    assert len(hooks_line) == 1 and hooks_line[0].endswith(f" Zevra hooks registered for port {port}")

    settings = (home / ".claude" / "settings.json").read_bytes()
    assert not settings.endswith(b"\n")
    port2, lines2 = serve_once(home)
    assert port2 != port
    assert (home / ".claude" / "settings.json").read_bytes() == settings
    assert (folder / "port").read_bytes() == str(port2).encode()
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
