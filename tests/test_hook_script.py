"""The Node.js hook script, run with real `node` against a small recording
HTTP server on 127.0.0.1: the envelope it posts, the server it chooses, its
log file and its silence and exit status whatever happens.

Every run gets its own HOME and no address from the environment; every wait
is bounded; nothing is posted to a port that the test did not bind itself.
"""

import bisect
import http.server
import json
import os
import pathlib
import pty
import queue
import re
import select
import shutil
import socket
import socketserver
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time

import pytest
from hypothesis import assume, given, settings, strategies as st

import other_user

ROOT = pathlib.Path(__file__).resolve().parent.parent
SCRIPT = ROOT / "packages" / "server" / "assets" / "hooks" / "observe_hook.mjs"
NODE = shutil.which("node")
RUN_TIMEOUT = 20

pytestmark = pytest.mark.skipif(NODE is None, reason="node is not installed")

ENVELOPE_KEYS = ["agentClass", "sessionId", "agentId", "hookName", "toolName", "payload", "cwd", "timestamp", "flags"]
MODEL_VARIABLES = [
    "CLAUDE_MODEL",
    "ANTHROPIC_MODEL",
    "ANTHROPIC_DEFAULT_MODEL",
    "OPENAI_MODEL",
    "DEEPSEEK_MODEL",
    "GEMINI_MODEL",
]
LOG_LINE = re.compile(r"^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\] (.*)$")


class Recorder:
    """An HTTP(S) server on `address` (127.0.0.1 unless told) that records
    every request."""

    def __init__(self, status=200, reply=b'{"status":"ok"}', hang=False, tls=None, port=0, address="127.0.0.1"):
        self.requests = queue.Queue()
        self.status = status
        self.reply = reply
        self.release = threading.Event()
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                recorder.requests.put(
                    {"method": "POST", "path": self.path, "headers": dict(self.headers.items()), "body": body}
                )
                if hang:
                    recorder.release.wait(timeout=15)
                    return
                self.send_response(recorder.status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(recorder.reply)))
                self.end_headers()
                self.wfile.write(recorder.reply)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in address else socket.AF_INET

            def server_bind(self):
                # An IPv6 socket takes IPv4 connections too; no name lookup.
                if self.address_family == socket.AF_INET6:
                    self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
                socketserver.TCPServer.server_bind(self)
                self.server_name, self.server_port = address, self.server_address[1]

        self.server = Server((address, port), Handler)
        self.server.daemon_threads = True
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*tls)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def take(self, timeout=5):
        return self.requests.get(timeout=timeout)

    def empty(self):
        return self.requests.empty()

    def close(self):
        self.release.set()
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def recorder():
    r = Recorder()
    yield r
    r.close()


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def clean_env(home, extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("ZEVRA_", "CLAUDE_")) and k not in MODEL_VARIABLES}
    env["HOME"] = str(home)
    env.pop("USERPROFILE", None)
    env.update(extra or {})
    return env


def run_hook(home, stdin, args=(), env=None, cwd=None, script=SCRIPT, user=None):
    """Runs the script (as `user`, a user and group, when given); it must exit
    0 and print nothing."""
    data = stdin.encode() if isinstance(stdin, str) else stdin
    as_user = {} if user is None else {"user": user[0], "group": user[1], "extra_groups": []}
    proc = subprocess.run(
        [NODE, str(script), *args],
        input=data,
        capture_output=True,
        env=clean_env(home, env),
        cwd=cwd or home,
        timeout=RUN_TIMEOUT,
        **as_user,
    )
    assert proc.returncode == 0
    assert proc.stdout == b"" and proc.stderr == b""
    return proc


def end_run(proc):
    """Ends a hook run started with Popen, however its test went."""
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=RUN_TIMEOUT)
    proc.stdout.close()
    proc.stderr.close()


def log_messages(home):
    path = pathlib.Path(home) / ".zevra" / "hook.log"
    if not path.exists():
        return []
    out = []
    for line in path.read_text().split("\n")[:-1]:
        m = LOG_LINE.match(line)
        assert m, f"malformed log line {line!r}"
        out.append(m.group(1))
    return out


def write_port_file(home, text):
    folder = pathlib.Path(home) / ".zevra"
    folder.mkdir(exist_ok=True)
    (folder / "port").write_text(text)


def hook_target(home, port, url):
    """The hook's arguments that send it to `port` on loopback: through the
    port file (`url` None), or by the base URL `url` ("{}" for the port)."""
    if url is None:
        write_port_file(home, str(port))
        return []
    return ["--url", url.format(port)]


def payload(hook, **fields):
    data = {"session_id": "s-1", "cwd": "/work/project", "hook_event_name": hook}
    data.update(fields)
    return data


# --- the envelope -----------------------------------------------------------


@pytest.mark.parametrize(
    "hook, flags",
    [
        ("SessionStart", {"startsSession": True, "clearsNotification": True}),
        ("SessionEnd", {"stopsSession": True}),
        ("Stop", {"stopsSession": True}),
        ("Notification", {}),
        ("PostToolUse", {}),
        ("sessionstart", {}),
    ],
)
def test_envelope_fields_and_request(tmp_path, recorder, hook, flags):
    data = {
        "session_id": "5117fcd9",
        "transcript_path": "/home/dev/t.jsonl",
        "cwd": "/home/dev/src",
        "hook_event_name": hook,
        "tool_name": "Bash",
        "tool_input": {"command": "ls -la", "nested": [1, 2.5, None, {"deep": True}]},
        "agent_id": "agent-7",
        "model": "claude-opus-4-6",
    }
    before = int(time.time() * 1000)
    run_hook(tmp_path, json.dumps(data), ["--port", str(recorder.port)])
    after = int(time.time() * 1000)
    req = recorder.take()
    assert req["method"] == "POST" and req["path"] == "/api/v1/ingest/event"
    headers = {k.lower(): v for k, v in req["headers"].items()}
    assert headers["content-type"] == "application/json"
    assert headers["user-agent"] == "Zevra-Observe/0.3.0"
    assert int(headers["content-length"]) == len(req["body"])
    envelope = json.loads(req["body"])
    assert list(envelope) == ENVELOPE_KEYS
    assert envelope["agentClass"] == "claude-code"
    assert envelope["sessionId"] == "5117fcd9"
    assert envelope["agentId"] == "agent-7"
    assert envelope["hookName"] == hook
    assert envelope["toolName"] == "Bash"
    assert envelope["payload"] == data and list(envelope["payload"]) == list(data)
    assert envelope["cwd"] == "/home/dev/src"
    assert isinstance(envelope["timestamp"], int) and before <= envelope["timestamp"] <= after
    assert envelope["flags"] == flags
    assert log_messages(tmp_path) == [f"OK {hook} session=5117fcd9"]
    assert recorder.empty()


def test_unset_values_fall_through_to_their_defaults(tmp_path, recorder):
    port = ["--port", str(recorder.port)]
    cases = [
        # (hook data, extra environment, expected sessionId, agentId, toolName, cwd)
        ({"hook_event_name": "Stop"}, {}, "unknown", "root", "", str(tmp_path)),
        ({"hook_event_name": "Stop"}, {"CLAUDE_SESSION_ID": "from-env"}, "from-env", "root", "", str(tmp_path)),
        (
            {"hook_event_name": "Stop", "session_id": "", "agent_id": None, "subagent_id": "sub-1", "tool_name": 0},
            {"CLAUDE_SESSION_ID": "from-env"},
            "from-env",
            "sub-1",
            "",
            str(tmp_path),
        ),
        (
            {"hook_event_name": "Stop", "session_id": "s", "agent_id": "a", "subagent_id": "sub", "cwd": False},
            {"CLAUDE_SESSION_ID": "from-env"},
            "s",
            "a",
            "",
            str(tmp_path),
        ),
    ]
    for data, env, session, agent, tool, cwd in cases:
        run_hook(tmp_path, json.dumps(data), port, env=env)
        envelope = json.loads(recorder.take()["body"])
        assert (envelope["sessionId"], envelope["agentId"], envelope["toolName"], envelope["cwd"]) == (
            session,
            agent,
            tool,
            cwd,
        ), data
        assert envelope["payload"] == data


def test_model_is_filled_from_the_first_set_variable(tmp_path, recorder):
    port = ["--port", str(recorder.port)]
    cases = [
        # (hook data's model entry, environment, expected payload model or absent)
        ({}, {}, None),
        ({}, {"GEMINI_MODEL": "gemini", "OPENAI_MODEL": "gpt"}, "gpt"),
        ({}, {"CLAUDE_MODEL": "", "ANTHROPIC_MODEL": "opus"}, "opus"),
        ({}, {name: name.lower() for name in MODEL_VARIABLES}, "claude_model"),
        ({}, {"DEEPSEEK_MODEL": "ds"}, "ds"),
        ({"model": "set-already"}, {"CLAUDE_MODEL": "env"}, "set-already"),
        ({"model": ""}, {"GEMINI_MODEL": "gemini"}, "gemini"),
        ({"model": None}, {"ANTHROPIC_DEFAULT_MODEL": "def"}, "def"),
    ]
    for entry, env, expected in cases:
        data = {"hook_event_name": "PreToolUse", **entry, "session_id": "s", "tool_name": "Read"}
        run_hook(tmp_path, json.dumps(data), port, env=env)
        sent = json.loads(recorder.take()["body"])["payload"]
        if expected is None:
            assert "model" not in sent
            continue
        assert sent["model"] == expected, (entry, env)
        if entry.get("model"):
            assert list(sent) == list(data)
        else:
            # A model the script adds comes last; the rest keep their order.
            assert list(sent) == [k for k in data if k != "model"] + ["model"]


def test_large_base64_content_is_redacted(tmp_path, recorder):
    def image(n):
        return {"type": "image", "source": {"type": "base64", "media_type": "image/png", "data": "A" * n}}

    data = {
        "hook_event_name": "PostToolUse",
        "tool_name": "Read",
        "tool_response": [image(100_001), image(100_000), {"type": "text", "text": "B" * 200_000}, None, 5],
        "other": {"source": {"type": "base64", "data": "C" * 100_001}},
    }
    run_hook(tmp_path, json.dumps(data), ["--port", str(recorder.port)])
    sent = json.loads(recorder.take()["body"])["payload"]
    assert sent["tool_response"][0]["source"] == {"type": "base64", "media_type": "image/png", "data": "[REDACTED]"}
    assert sent["tool_response"][1] == image(100_000)
    assert sent["tool_response"][2:] == data["tool_response"][2:]
    assert sent["other"] == data["other"]

    # A tool response that is not a list is sent as it is.
    data = {"hook_event_name": "PostToolUse", "tool_response": image(100_001)}
    run_hook(tmp_path, json.dumps(data), ["--port", str(recorder.port)])
    assert json.loads(recorder.take()["body"])["payload"] == data


def test_text_beyond_ascii_arrives_intact(tmp_path, recorder):
    text = '{"hook_event_name":"UserPromptSubmit","prompt":"line\u2028sep \u00e9 \U0001f600 \\ud800 \\" end"}'
    run_hook(tmp_path, text.encode("utf-8"), ["--port", str(recorder.port)])
    req = recorder.take()
    sent = json.loads(req["body"].decode("utf-8"))
    assert sent["payload"] == json.loads(text)
    assert int({k.lower(): v for k, v in req["headers"].items()}["content-length"]) == len(req["body"])


BODY_LIMIT = 2_097_152  # the largest request body the server takes
CUT_NOTE = re.compile(r"\.\.\. \[cut: (\d+) more chars\]\Z")
# A file of 1.2 MB, as a Write carries it twice in its PostToolUse.
FILE_TEXT = ("export const row = 'x';\n" * 50_000)[:1_200_000]
BIG_WRITE = "/work/project/src/generated/rows.ts"


def at(data, path):
    for key in path:
        data = data[key]
    return data


def kept_of_cut(sent, original):
    """How many characters of `original` the cut text `sent` keeps: it must be
    a start of `original` ended by the note of how many more there were."""
    m = CUT_NOTE.search(sent)
    assert m, f"no cut note at the end of {sent[-80:]!r}"
    kept = sent[: m.start()]
    assert original.startswith(kept) and len(kept) + int(m.group(1)) == len(original)
    return len(kept)


@pytest.mark.parametrize(
    "data, cut",
    [
        pytest.param(
            payload(
                "PreToolUse",
                tool_name="Write",
                tool_input={"file_path": BIG_WRITE, "content": "x" * 3_000_000, "note": "n" * 100_000},
            ),
            [("tool_input", "content")],
            id="one-huge-text",
        ),
        pytest.param(
            payload(
                "PostToolUse",
                tool_name="Write",
                tool_input={"file_path": BIG_WRITE, "content": FILE_TEXT},
                tool_response={"type": "create", "filePath": BIG_WRITE, "content": FILE_TEXT, "structuredPatch": []},
                tool_use_id="toolu_01",
            ),
            [("tool_input", "content"), ("tool_response", "content")],
            id="input-and-response",
        ),
        # Four UTF-8 bytes and two UTF-16 units each: the cut falls within
        # some character, and the text is 2.4 MB in fewer than 2 Mi units.
        pytest.param(payload("UserPromptSubmit", prompt="a" + "\U0001f600" * 600_000), [("prompt",)], id="emoji"),
        pytest.param(
            payload("PostToolUse", tool_name="Bash", tool_response={"stdout": "\x01\"\u00e9\n" * 300_000, "stderr": ""}),
            [("tool_response", "stdout")],
            id="escaped-and-non-ascii",
        ),
    ],
)
def test_an_event_over_the_body_limit_is_posted_with_its_longest_texts_cut(tmp_path, recorder, data, cut):
    run_hook(tmp_path, json.dumps(data), ["--port", str(recorder.port)])
    body = recorder.take()["body"]
    # It fits, and nothing is cut beyond what makes it fit.
    assert BODY_LIMIT - 1024 < len(body) <= BODY_LIMIT
    envelope = json.loads(body.decode("utf-8"))
    sent = envelope["payload"]
    kept = set()
    for path in cut:
        kept.add(kept_of_cut(at(sent, path), at(data, path)))
        at(sent, path[:-1])[path[-1]] = at(data, path)
    # Texts of one length are cut alike; all else arrives as it was.
    assert len(kept) == 1
    assert sent == data and list(sent) == list(data)
    assert (envelope["sessionId"], envelope["hookName"]) == ("s-1", data["hook_event_name"])
    assert log_messages(tmp_path) == [f"OK {data['hook_event_name']} session=s-1"]


def test_an_event_at_the_body_limit_is_posted_whole(tmp_path, recorder):
    def event(body_bytes):
        # The envelope's JSON text without the prompt's characters, with a
        # 13-digit time as the script writes it now.
        data = payload("UserPromptSubmit", prompt="")
        envelope = {"agentClass": "claude-code", "sessionId": "s-1", "agentId": "root", "hookName": "UserPromptSubmit",
                    "toolName": "", "payload": data, "cwd": "/work/project", "timestamp": 10**12, "flags": {}}
        rest = body_bytes - len(json.dumps(envelope, separators=(",", ":")).encode())
        data["prompt"] = "\u00e9" * (rest // 2) + "a" * (rest % 2)
        return data

    whole = event(BODY_LIMIT)
    run_hook(tmp_path, json.dumps(whole), ["--port", str(recorder.port)])
    body = recorder.take()["body"]
    assert len(body) == BODY_LIMIT and json.loads(body)["payload"] == whole

    over = event(BODY_LIMIT + 1)
    run_hook(tmp_path, json.dumps(over), ["--port", str(recorder.port)])
    body = recorder.take()["body"]
    assert len(body) <= BODY_LIMIT
    assert kept_of_cut(json.loads(body)["payload"]["prompt"], over["prompt"]) > 1_000_000


LIST_NOTE = re.compile(r"\.\.\. \[cut: (\d+) more items\]\Z")
VALUE_NOTE = re.compile(r"\[cut: (\d+) bytes\]\Z")
# The hook data's fields that no cut touches.
KEPT_FIELDS = ("hook_event_name", "session_id", "agent_id", "subagent_id", "tool_name", "tool_use_id")
LONE_SURROGATE = re.compile("[\ud800-\udfff]")


def json_bytes(value):
    """The UTF-8 bytes of `value`'s JSON text as JSON.stringify writes it: a
    lone surrogate as a six-byte escape."""
    text = json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    return len(text.encode("utf-8", "surrogatepass")) + 3 * len(LONE_SURROGATE.findall(text))


def cuts_of(sent, original):
    """The cuts that make `sent` of `original`: (path, kind, count) for each,
    kind "chars" (a text cut to a start of it), "items" (a list cut to its
    first items, at least one) or "bytes" (a value replaced whole, count at
    most its bytes). Any other difference fails. Walked without recursion."""
    cuts = []
    pending = [((), sent, original)]
    while pending:
        path, s, o = pending.pop()
        containers = (isinstance(s, (dict, list)), isinstance(o, (dict, list)))
        if containers == (False, False) and type(s) is type(o) and s == o:
            continue
        if isinstance(s, str) and (m := VALUE_NOTE.match(s)):
            assert len(s) + 2 < int(m.group(1)) <= json_bytes(o), path
            cuts.append((path, "bytes", int(m.group(1))))
        elif isinstance(s, str) and isinstance(o, str) and (m := CUT_NOTE.search(s)):
            kept = s[: m.start()]
            assert o.startswith(kept) and len(kept) + int(m.group(1)) == len(o), path
            cuts.append((path, "chars", int(m.group(1))))
        elif isinstance(s, list) and isinstance(o, list):
            m = LIST_NOTE.match(s[-1]) if s and isinstance(s[-1], str) else None
            if m and 1 <= len(s) - 1 < len(o) and len(s) - 1 + int(m.group(1)) == len(o):
                cuts.append((path, "items", int(m.group(1))))
                s, o = s[:-1], o[: len(s) - 1]
            assert len(s) == len(o), path
            pending.extend((path + (i,), s[i], o[i]) for i in range(len(s)))
        elif isinstance(s, dict) and isinstance(o, dict):
            assert list(s) == list(o), path
            pending.extend((path + (k,), s[k], o[k]) for k in s)
        else:
            pytest.fail(f"{path}: {s!r:.80} is not {o!r:.80} nor a cut of it")
    return cuts


@pytest.fixture
def deep_values():
    """Room for Python's own JSON reader and writer on values 900 levels deep."""
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 10_000))
    yield
    sys.setrecursionlimit(limit)


def nested(levels, keys):
    """An object `levels` deep, each level holding `keys` numbers and the next."""
    inner = {"end": True}
    for _ in range(levels):
        inner = {**{f"k{j}": j * 7 for j in range(keys)}, "next": inner}
    return inner


# Tool responses too large for what no cut of their texts makes short
# enough, each made when its test runs: (maker, the cuts expected in it as
# (path, kind), the path None for a value replaced wherever it is).
LARGE_SHAPES = [
    pytest.param(
        lambda: {"mode": "files_with_matches", "numFiles": 80_000,
                 "filenames": [f"/home/dev/src/acme-web/{i:05d}.ts" for i in range(80_000)]},
        {(("filenames",), "items")},
        id="80000-paths",
    ),
    pytest.param(lambda: ["ab"] * 500_000, {((), "items")}, id="500000-tiny-strings"),
    pytest.param(lambda: {"structuredContent": {"result": [i * 7 for i in range(400_000)]}},
                 {(("structuredContent", "result"), "items")}, id="400000-numbers"),
    pytest.param(lambda: nested(900, 300), {(None, "bytes")}, id="900-deep"),
    pytest.param(lambda: {"stdout": "line of output\n" * 100_000, "files": [f"/p/{i}" for i in range(300_000)]},
                 {(("stdout",), "chars"), (("files",), "items")}, id="long-text-and-long-list"),
]


def large_event(response):
    return payload("PostToolUse", tool_name="Grep", tool_input={"pattern": "login", "path": "/work/project"},
                   tool_response=response, tool_use_id="toolu_01edRXuTTXQbINec2oq5GhB9", agent_id="agent-7",
                   duration_ms=41)


@pytest.mark.parametrize("make, expected", LARGE_SHAPES)
def test_an_event_large_for_what_texts_cannot_cut_is_posted_with_its_lists_or_values_cut(
    tmp_path, recorder, deep_values, make, expected
):
    response = make()
    data = large_event(response)
    run_hook(tmp_path, json.dumps(data), ["--port", str(recorder.port)])
    body = recorder.take()["body"]
    assert BODY_LIMIT - 4096 < len(body) <= BODY_LIMIT
    envelope = json.loads(body)
    assert list(envelope) == ENVELOPE_KEYS
    assert {k: v for k, v in envelope.items() if k not in ("payload", "timestamp")} == {
        "agentClass": "claude-code", "sessionId": "s-1", "agentId": "agent-7", "hookName": "PostToolUse",
        "toolName": "Grep", "cwd": "/work/project", "flags": {}}
    sent = envelope["payload"]
    assert list(sent) == list(data)
    assert {k: sent[k] for k in data if k != "tool_response"} == {k: data[k] for k in data if k != "tool_response"}
    cuts = cuts_of(sent["tool_response"], response)
    assert len(cuts) == len(expected)
    assert {(None if kind == "bytes" else path, kind) for path, kind, _ in cuts} == expected
    for path, kind, count in cuts:
        if kind == "chars":
            # Cut as far as a text may be: to 1 KiB.
            assert 1024 - 6 < json_bytes(at(sent["tool_response"], path)) <= 1024
        if kind == "items":
            assert len(at(sent["tool_response"], path)) - 1 + count == len(at(response, path))
        if kind == "bytes":
            # A value with nothing cut in it before: the note says all its bytes.
            assert count == json_bytes(at(response, path))
    assert log_messages(tmp_path) == ["OK PostToolUse session=s-1"]


def test_an_event_whose_kept_fields_alone_are_too_large_is_not_posted(tmp_path, recorder):
    data = payload("PreToolUse", tool_name="Bash", tool_use_id="t" * BODY_LIMIT, tool_input={"command": "ls"})
    run_hook(tmp_path, json.dumps(data), ["--port", str(recorder.port)])
    assert log_messages(tmp_path) == [
        "TOO_LARGE PreToolUse: its envelope and kept fields alone take more than 2097152 bytes; nothing sent"]
    assert recorder.empty()


# The script's cut run in a Node.js process of its own, one envelope and
# its limits a line in, a line out: the body (null for none), and the bytes
# of the envelope with its hook data cut by the cuts alone, without the last
# resort that replaces whole values until it fits. The script is imported
# with a standard input that looks like a terminal and an exit that does
# nothing, so that it reads and posts nothing.
CUT_DRIVER = r"""
import { createInterface } from 'node:readline';
import { pathToFileURL } from 'node:url';
Object.defineProperty(process.stdin, 'isTTY', { value: true, configurable: true });
const exit = process.exit;
process.exit = () => {};
const { cutHookData, requestBody } = await import(pathToFileURL(process.argv[1]).href);
process.exit = exit;
delete process.stdin.isTTY;
process.removeAllListeners('uncaughtException');
process.removeAllListeners('unhandledRejection');
const bytes = (value) => Buffer.byteLength(JSON.stringify(value));
for await (const line of createInterface({ input: process.stdin })) {
  const { envelope, limits } = JSON.parse(line);
  const alone = JSON.parse(line).envelope;
  if (bytes(alone) > limits.body) cutHookData(alone.payload, bytes(alone) - limits.body, limits);
  const body = requestBody(envelope, limits) ?? null;
  process.stdout.write(JSON.stringify({ body, alone: bytes(alone) }) + '\n');
}
"""


@pytest.fixture(scope="module")
def cut(tmp_path_factory):
    """cut(envelope, limits): the body the script makes of the envelope with
    its limits scaled ({"body": bytes, "text": fewest bytes of a cut text,
    "items": fewest items of a cut list}), None for none; and the bytes of
    the envelope that its cuts alone make."""
    home = tmp_path_factory.mktemp("cut-home")
    proc = subprocess.Popen(
        [NODE, "--input-type=module", "-e", CUT_DRIVER, str(SCRIPT)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        env=clean_env(home),
    )

    def run(envelope, limits):
        proc.stdin.write(json.dumps({"envelope": envelope, "limits": limits}).encode() + b"\n")
        proc.stdin.flush()
        assert select.select([proc.stdout], [], [], RUN_TIMEOUT)[0], "no answer from the cut"
        line = proc.stdout.readline()
        assert line, "the cut's process ended"
        answer = json.loads(line)
        return answer["body"], answer["alone"]

    try:
        yield run
    finally:
        proc.stdin.close()
        proc.wait(timeout=RUN_TIMEOUT)
        proc.stdout.close()


def small_envelope(data):
    return {"agentClass": "claude-code", "sessionId": "s-1", "agentId": "root", "hookName": data["hook_event_name"],
            "toolName": data.get("tool_name", ""), "payload": data, "cwd": "/work/project", "timestamp": 10**12,
            "flags": {}}


CUT_RUNS = settings(max_examples=400, deadline=None, derandomize=True, database=None)
# Characters of every JSON and UTF-8 width, and a lone surrogate.
WIDE_CHARS = ["a", " ", "\u00e9", "\u4e2d", "\U0001f600", '"', "\\", "\n", "\x01", "\udfff"]
# A text: a few characters repeated to a length, often near a power of ten
# (where the note's number changes its width).
texts = st.builds(
    lambda unit, length: (unit * length)[:length],
    st.text(alphabet=st.sampled_from(WIDE_CHARS), min_size=1, max_size=5),
    st.integers(0, 2500) | st.sampled_from([9, 10, 11, 99, 100, 101, 110, 999, 1000, 1001, 1010, 1100]),
)


@CUT_RUNS
@given(
    words=st.lists(texts, min_size=1, max_size=6),
    twin=st.booleans(),
    tool_use_id=st.integers(0, 400),
    floor=st.integers(64, 400),
    data=st.data(),
)
def test_the_texts_cut_fit_the_limit_each_to_its_longest_start_under_one_size(
    cut, words, twin, tool_use_id, floor, data
):
    if twin:
        words.append(words[0])  # texts of one length are cut alike
    paths = [("tool_input", f"w{i}") if i % 2 == 0 else ("tool_response", i // 2) for i in range(len(words))]
    hook = payload("PostToolUse", tool_name="Bash", tool_use_id="t" * tool_use_id,
                   tool_input={key: w for (_, key), w in zip(paths[::2], words[::2])}, tool_response=words[1::2])
    envelope = small_envelope(hook)
    # Over the limit by no more than the texts' cut can save.
    saving = sum(max(0, json_bytes(w) - floor) for w in words)
    assume(saving > 0)
    limit = json_bytes(envelope) - data.draw(st.integers(1, saving), label="over")

    body, _ = cut(envelope, {"body": limit, "text": floor, "items": 1})
    assert len(body.encode()) <= limit
    sent = json.loads(body)
    assert {k: v for k, v in sent.items() if k != "payload"} == {k: v for k, v in envelope.items() if k != "payload"}
    assert {kind for _, kind, _ in cuts_of(sent["payload"], hook)} <= {"chars"}
    # Every text longer than one size is cut to its longest start that, with
    # its note, is within that size; the size is the largest that saves
    # enough, and no smaller than the floor.
    over = json_bytes(envelope) - limit
    sizes = [json_bytes(w) for w in words]
    size = floor - 1 + bisect.bisect(range(floor, max(sizes) + 1), False,
                                     key=lambda c: sum(max(0, s - c) for s in sizes) < over)
    for path, word, word_size in zip(paths, words, sizes):
        text = at(sent["payload"], path)
        if word_size <= size:
            assert text == word
            continue
        kept = CUT_NOTE.search(text).start()
        longer = word[: kept + 1] + f"... [cut: {len(word) - kept - 1} more chars]"
        assert json_bytes(text) <= size < json_bytes(longer), path


# Values of hook data: plain values of every kind and width, in lists and
# objects within each other.
json_values = st.recursive(
    st.none() | st.booleans() | st.integers(-(10**15), 10**15)
    | st.builds(lambda unit, length: (unit * length)[:length],
                st.text(alphabet=st.sampled_from(WIDE_CHARS), min_size=1, max_size=3), st.integers(0, 300)),
    lambda inner: st.lists(inner, max_size=8) | st.dictionaries(st.text(alphabet='ab"\u00e9', max_size=3), inner,
                                                                max_size=5),
    max_leaves=80,
)


@CUT_RUNS
@given(tool_input=json_values, tool_response=json_values, floor=st.integers(64, 256), data=st.data())
def test_any_event_is_cut_to_fit_the_limit_with_every_cut_noted(cut, tool_input, tool_response, floor, data):
    hook = payload("PostToolUse", tool_name="Grep", tool_use_id="toolu_01", agent_id="agent-7",
                   tool_input=tool_input, tool_response=tool_response)
    envelope = small_envelope(hook)
    size = json_bytes(envelope)
    # The smallest body a cut can make: each value of the hook data but the
    # kept fields' replaced by the note of its bytes, where that is shorter.
    smallest = size - sum(max(0, json_bytes(v) - json_bytes(f"[cut: {json_bytes(v)} bytes]"))
                          for k, v in hook.items() if k not in KEPT_FIELDS)
    limit = data.draw(st.integers(min(smallest - 40, size - 1), size - 1), label="limit")

    body, alone = cut(envelope, {"body": limit, "text": floor, "items": 1})
    if body is None:
        assert limit < smallest
        return
    # The cuts alone make it fit: replacing whole values of the hook data
    # until it does is only the last resort.
    assert len(body.encode()) <= limit and alone <= limit
    sent = json.loads(body)
    assert {k: v for k, v in sent.items() if k != "payload"} == {k: v for k, v in envelope.items() if k != "payload"}
    assert {k: sent["payload"][k] for k in KEPT_FIELDS if k in hook} == {k: hook[k] for k in KEPT_FIELDS if k in hook}
    cuts_of(sent["payload"], hook)


# --- where it posts -----------------------------------------------------------


def test_port_choice(tmp_path):
    a, b, c = Recorder(), Recorder(), Recorder()
    try:
        A, B, C = (str(r.port) for r in (a, b, c))
        cases = [
            # (port file text or None, arguments, ZEVRA_SERVER_PORT, recorder expected or None)
            (A, ["--port", B], C, a),  # the latest start's port wins over the registered one
            (f" \t{A}\n", ["--port", B], C, a),
            (None, ["--port", B], C, b),
            ("not a port", ["--port", B], C, b),
            ("0", ["--port", B], C, b),
            ("70000", ["--port", B], C, b),
            ("", ["--port", B], C, b),
            (None, ["--port", "0"], C, c),
            (None, ["--port", "abc"], C, c),
            (None, ["--port", f"  {B}xyz"], C, b),
            (None, ["--port", A, "--port", B], C, b),
            (None, ["--port", B, "--port", "0"], C, c),
            (None, ["--port", "", B], C, c),  # an empty value is not taken
            (None, ["ignored", "--verbose"], C, c),
            (None, [], f"{C}.9", c),
        ]
        for i, (port_file, args, env_port, expected) in enumerate(cases):
            home = tmp_path / f"h{i}"
            home.mkdir()
            if port_file is not None:
                write_port_file(home, port_file)
            run_hook(home, json.dumps(payload("Stop")), args, env={"ZEVRA_SERVER_PORT": env_port})
            for r in (a, b, c):
                if r is expected:
                    assert json.loads(r.take()["body"])["hookName"] == "Stop"
                else:
                    assert r.empty(), (port_file, args, env_port)
    finally:
        for r in (a, b, c):
            r.close()


def test_a_port_file_without_a_port_sends_to_the_default_port(tmp_path):
    # 3000, the environment unread. The test holds that port itself, so that
    # a dashboard running there does not get the event.
    try:
        default = Recorder(port=3000)
    except OSError as e:
        pytest.skip(f"127.0.0.1:3000, where this case posts, is taken here: {e.strerror}")
    other = Recorder()
    try:
        write_port_file(tmp_path, "junk")
        run_hook(tmp_path, json.dumps(payload("Stop")), env={"ZEVRA_SERVER_PORT": str(other.port)})
        assert json.loads(default.take()["body"])["hookName"] == "Stop"
        assert default.empty() and other.empty()
        assert log_messages(tmp_path) == ["OK Stop session=s-1"]
    finally:
        default.close()
        other.close()


def test_a_refused_port_file_port_is_not_followed_by_another(tmp_path):
    # The port file names a server that is gone (killed): the event is lost
    # rather than posted to the registered port or the environment's, which
    # may belong to another program or see the same event twice.
    a, b = Recorder(), Recorder()
    try:
        gone = closed_port()
        cases = [
            # (arguments, ZEVRA_SERVER_PORT)
            (["--port", str(a.port)], str(b.port)),
            ([], str(b.port)),
        ]
        for i, (args, env_port) in enumerate(cases):
            home = tmp_path / f"h{i}"
            home.mkdir()
            write_port_file(home, str(gone))
            run_hook(home, json.dumps(payload("Stop")), args, env={"ZEVRA_SERVER_PORT": env_port})
            assert a.empty() and b.empty(), (args, env_port)
            assert log_messages(home) == [f"ERR Stop: connect ECONNREFUSED 127.0.0.1:{gone}"]
    finally:
        a.close()
        b.close()


@pytest.mark.parametrize("status", [500, 404])
def test_a_live_port_file_port_is_the_only_one_posted_to(tmp_path, status):
    a, b = Recorder(status=status, reply=b"no"), Recorder()
    try:
        write_port_file(tmp_path, str(a.port))
        run_hook(tmp_path, json.dumps(payload("Stop")), ["--port", str(b.port)])
        a.take()
        assert a.empty() and b.empty()
        assert log_messages(tmp_path) == [f"HTTP {status} Stop: no"]
    finally:
        a.close()
        b.close()


def test_a_port_file_port_that_times_out_is_not_followed_by_another(tmp_path):
    hanging, other = Recorder(hang=True), Recorder()
    try:
        write_port_file(tmp_path, str(hanging.port))
        start = time.monotonic()
        run_hook(tmp_path, json.dumps(payload("Stop")), ["--port", str(other.port)])
        took = time.monotonic() - start
        hanging.take()
        assert other.empty()
        assert 4.5 <= took <= 10, took
        assert log_messages(tmp_path) == ["TIMEOUT Stop"]
    finally:
        hanging.close()
        other.close()


def test_base_url_choice(tmp_path):
    a, b = Recorder(), Recorder()
    try:
        write_port_file(tmp_path, str(a.port))
        cases = [
            # (arguments, ZEVRA_SERVER_URL, recorder, path)
            (["--url", f"http://127.0.0.1:{b.port}"], None, b, "/api/v1/ingest/event"),
            (["--url", f"http://127.0.0.1:{b.port}///"], None, b, "/api/v1/ingest/event"),
            (["--url", f"http://127.0.0.1:{b.port}/prefix/"], None, b, "/prefix/api/v1/ingest/event"),
            (["--port", str(a.port), "--url", f"http://localhost:{b.port}"], None, b, "/api/v1/ingest/event"),
            ([], f"http://127.0.0.1:{b.port}/", b, "/api/v1/ingest/event"),
            (["--url", f"http://127.0.0.1:{b.port}"], f"http://127.0.0.1:{a.port}", b, "/api/v1/ingest/event"),
            ([], "", a, "/api/v1/ingest/event"),
        ]
        for args, env_url, expected, path in cases:
            env = {} if env_url is None else {"ZEVRA_SERVER_URL": env_url}
            run_hook(tmp_path, json.dumps(payload("Stop")), args, env=env)
            other = a if expected is b else b
            assert expected.take()["path"] == path, (args, env_url)
            assert other.empty(), (args, env_url)
    finally:
        a.close()
        b.close()


def test_invalid_base_url_is_logged_without_the_url(tmp_path):
    run_hook(tmp_path, json.dumps(payload("Stop")), ["--url", "http://exa mple/sk-secret"])
    assert log_messages(tmp_path) == ["EXCEPTION: Invalid URL"]


def test_https_url_is_posted_over_tls(tmp_path):
    if shutil.which("openssl") is None:
        pytest.skip("openssl is not installed")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, capture_output=True, timeout=60,
    )  # fmt: skip
    r = Recorder(tls=(str(cert), str(key)))
    try:
        home = tmp_path / "home"
        home.mkdir()
        run_hook(
            home, json.dumps(payload("Stop")), ["--url", f"https://127.0.0.1:{r.port}"],
            env={"NODE_EXTRA_CA_CERTS": str(cert)},
        )  # fmt: skip
        assert json.loads(r.take()["body"])["hookName"] == "Stop"
        assert log_messages(home) == ["OK Stop session=s-1"]

        # Without trusting the certificate nothing is sent in the clear.
        home2 = tmp_path / "home2"
        home2.mkdir()
        run_hook(home2, json.dumps(payload("Stop")), ["--url", f"https://127.0.0.1:{r.port}"])
        assert r.empty()
        (message,) = log_messages(home2)
        assert message.startswith("ERR Stop: ")
    finally:
        r.close()


# --- a port held by another user's program ----------------------------------

# Listens on an address and port given as arguments, prints the port, and
# on a line of input prints how many bytes came in on its connections and how
# many connections it took. How it takes connections is the fourth argument:
# "read" accepts each and reads it until its first bytes or its end, then
# closes it; "never" leaves them waiting in the accept queue; "close" accepts
# each and closes it at once. A fifth argument is the backlog of its listen.
# On the line of input it takes whatever still waits and reads each
# connection that it holds or took to its first bytes or its end (the hook
# has exited by then).
LISTENER = """
import select, socket, sys
address, v6only, port, mode = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3]), sys.argv[4]
s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
if ":" in address:
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, int(v6only))
s.bind((address, port))
s.listen(*[int(backlog) for backlog in sys.argv[5:]])
print(s.getsockname()[1], flush=True)
held = []
received = 0
taken = 0

def take():
    global taken
    c = s.accept()[0]
    taken += 1
    if mode == "close":
        c.close()
    else:
        held.append(c)

def read(c):
    global received
    try:
        received += len(c.recv(65536))
    except OSError:
        pass
    held.remove(c)
    c.close()

while True:
    ready = select.select([sys.stdin] + held + ([] if mode == "never" else [s]), [], [])[0]
    if s in ready:
        take()
    for c in [c for c in held if c in ready]:
        read(c)
    if sys.stdin in ready:
        sys.stdin.readline()
        s.setblocking(False)
        while True:
            try:
                take()
            except BlockingIOError:
                break
        for c in list(held):
            c.setblocking(True)
            c.settimeout(20)
            read(c)
        print(received, taken, flush=True)
        break
"""


class OtherUsersListener:
    """A socket listening as user nobody on `address`; `port` is its port;
    `mode` is how it takes connections and `backlog` (unless None) the
    backlog of its listen (see LISTENER)."""

    def __init__(self, address, v6only=False, port=0, mode="read", backlog=None):
        user = other_user.nobody()
        self.uid = user.pw_uid
        pythons = [[other_user.SYSTEM_PYTHON, "-c", "pass"], [sys.executable, "-c", "pass"]]
        python = other_user.first_runnable(user, pythons, "no Python interpreter is within reach of user nobody here")[0]
        self.proc = subprocess.Popen(
            [python, "-c", LISTENER, address, str(int(v6only)), str(port), mode]
            + ([] if backlog is None else [str(backlog)]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            **other_user.as_user(user),
        )  # fmt: skip
        line = self.line()
        if not line.strip().isdigit():
            self.close()
            pytest.skip(f"cannot listen as user nobody on {address}: {self.proc.stderr.read().strip()}")
        self.port = int(line)
        self.tally = None

    def line(self):
        ready, _, _ = select.select([self.proc.stdout], [], [], RUN_TIMEOUT)
        return self.proc.stdout.readline() if ready else ""

    def counts(self):
        """The bytes that came in on its connections and the connections it
        took; asked after the hook has exited, and the same when asked again."""
        if self.tally is None:
            self.proc.stdin.write("\n")
            self.proc.stdin.flush()
            line = self.line().split()
            assert len(line) == 2 and all(n.isdigit() for n in line), self.proc.stderr.read()
            self.tally = tuple(int(n) for n in line)
        return self.tally

    def received(self):
        """The bytes that came in on its connections (see counts)."""
        return self.counts()[0]

    def connections(self):
        """The connections it took (see counts)."""
        return self.counts()[1]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=RUN_TIMEOUT)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            stream.close()


def home_of(user):
    """A new HOME folder with its .zevra, both owned by `user` (a password
    entry), and in it a copy of the script: (folder, script). The caller
    removes it."""
    home = pathlib.Path(tempfile.mkdtemp())
    (home / ".zevra").mkdir()
    for made in (home, home / ".zevra"):
        os.chown(made, user.pw_uid, user.pw_gid)
    script = home / "observe_hook.mjs"
    shutil.copyfile(SCRIPT, script)
    return home, script


def localhost_stands_for(address):
    """Skips the test unless the name localhost stands for `address` here
    (the hook connects to what the system's resolver gives)."""
    given = {info[4][0] for info in socket.getaddrinfo("localhost", None, type=socket.SOCK_STREAM)}
    if address not in given:
        pytest.skip(f"localhost does not stand for {address} here, only for {sorted(given)}")


def refused(hook, port, uid):
    """The log line of an event refused because of a program of user `uid` at
    the other end of the connection."""
    return f"REFUSED {hook}: port {port} is held by another user's program (uid {uid}); nothing sent"


def refused_unheld(hook, port):
    """The log line of an event refused because no program holds the other
    end of the connection any more."""
    return f"REFUSED {hook}: port {port}: the other end of the connection is no longer held by any program; nothing sent"


# Where a program listens (its address) and how the hook is sent there: by
# the port file's port (None) or by a base URL.
LOOPBACK_TARGETS = [
    # The port file's port, as a killed server leaves it.
    ("127.0.0.1", None),
    ("0.0.0.0", None),
    ("::", None),  # an IPv6 socket that takes IPv4 connections too
    ("::ffff:127.0.0.1", None),
    # Loopback base URLs.
    ("127.0.0.2", "http://127.0.0.2:{}"),
    ("127.0.0.1", "http://localhost:{}"),
    ("::1", "http://localhost:{}"),
    ("::1", "http://[::1]:{}"),
    ("::", "http://[::1]:{}"),
    ("127.0.0.1", "http://[::ffff:127.0.0.1]:{}"),  # an IPv6 socket on an IPv4 connection
]


def named_by_address(url):
    """Whether the hook is sent by the port file or the base URL `url` to a
    loopback address that it finds among the listening sockets before it
    connects: not a name, which it looks up only as it connects, nor an
    IPv4-mapped address, which a URL writes in hex."""
    return url is None or not re.search(r"//(localhost|\[::ffff:)", url)


@pytest.mark.parametrize("bound, url", LOOPBACK_TARGETS + [("127.0.0.1", "https://127.0.0.1:{}/")])
def test_a_port_held_by_another_users_program_gets_nothing(tmp_path, bound, url):
    if url is not None and "localhost" in url:
        localhost_stands_for("::1" if ":" in bound else "127.0.0.1")
    listener = OtherUsersListener(bound)
    try:
        args = hook_target(tmp_path, listener.port, url)
        run_hook(tmp_path, json.dumps(payload("UserPromptSubmit", prompt="sk-secret")), args)
        assert listener.received() == 0
        if named_by_address(url):
            # Only that program listens there: the hook does not even connect.
            assert listener.connections() == 0
        assert log_messages(tmp_path) == [refused("UserPromptSubmit", listener.port, listener.uid)]
    finally:
        listener.close()


# Holds the hook where it is about to connect, after it has read its input
# and chosen its server: it writes a byte to one FIFO, then waits for a byte
# on another.
PAUSE_AT_CONNECT = """
const fs = require('fs');
const net = require('net');
const connect = net.Socket.prototype.connect;
let paused = false;
net.Socket.prototype.connect = function (...args) {
  if (!paused) {
    paused = true;
    const at = fs.openSync(%s, 'w');
    fs.writeSync(at, 'x');
    fs.closeSync(at);
    const go = fs.openSync(%s, 'r');
    fs.readSync(go, Buffer.alloc(1), 0, 1, null);
    fs.closeSync(go);
  }
  return connect.apply(this, args);
};
"""


def test_a_listener_another_user_binds_just_before_the_hook_connects_gets_nothing(tmp_path):
    # Nothing listens on the port until the hook is about to connect: a look
    # at the port's listeners made any earlier finds none.
    at, go = tmp_path / "at", tmp_path / "go"
    os.mkfifo(at)
    os.mkfifo(go)
    # Open for reading and writing here, neither FIFO blocks an open.
    at_fd, go_fd = os.open(at, os.O_RDWR), os.open(go, os.O_RDWR)
    preload = tmp_path / "pause.cjs"
    preload.write_text(PAUSE_AT_CONNECT % (json.dumps(str(at)), json.dumps(str(go))))
    home = tmp_path / "home"
    home.mkdir()
    port = closed_port()
    write_port_file(home, str(port))
    listener = None
    proc = subprocess.Popen(
        [NODE, str(SCRIPT)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=clean_env(home, {"NODE_OPTIONS": f"--require {preload}"}), cwd=home,
    )  # fmt: skip
    try:
        proc.stdin.write(json.dumps(payload("UserPromptSubmit", prompt="sk-secret")).encode())
        proc.stdin.close()
        assert select.select([at_fd], [], [], RUN_TIMEOUT)[0], "the hook did not come to connect"
        listener = OtherUsersListener("127.0.0.1", port=port)
        os.write(go_fd, b"x")
        assert proc.wait(timeout=RUN_TIMEOUT) == 0
        assert proc.stdout.read() == b"" and proc.stderr.read() == b""
        assert listener.received() == 0
        assert log_messages(home) == [refused("UserPromptSubmit", port, listener.uid)]
    finally:
        end_run(proc)
        os.close(at_fd)
        os.close(go_fd)
        if listener is not None:
            listener.close()


@pytest.mark.parametrize("bound", ["127.0.0.1", "::"])
@pytest.mark.parametrize(
    "mode",
    [
        "never",  # the connection waits in the queue of another user's listener
        "close",  # another user's program takes it and closes it at once
    ],
)
def test_a_connection_that_another_users_listener_leaves_waiting_or_drops_gets_nothing(tmp_path, bound, mode):
    listener = OtherUsersListener(bound, mode=mode)
    try:
        write_port_file(tmp_path, str(listener.port))
        run_hook(tmp_path, json.dumps(payload("UserPromptSubmit", prompt="sk-secret")))
        assert listener.received() == 0
        messages = log_messages(tmp_path)
        held = refused("UserPromptSubmit", listener.port, listener.uid)
        if mode == "never":
            assert messages == [held]
        else:
            # As the hook looks, the program holds the connection or has closed it.
            assert messages in ([held], [refused_unheld("UserPromptSubmit", listener.port)])
    finally:
        listener.close()


@pytest.mark.parametrize(
    "bound, hook_user",
    [
        ("127.0.0.1", None),  # the hook runs as root
        ("::", None),
        ("127.0.0.1", "daemon"),  # as an ordinary user
    ],
)
def test_a_listener_of_another_user_with_a_full_accept_queue_holds_no_hook_up(tmp_path, bound, hook_user):
    # It never accepts: each connection made to it stays in its accept queue,
    # and once the queue is full a connect to it goes unanswered.
    backlog = 2
    listener = OtherUsersListener(bound, mode="never", backlog=backlog)
    queued = []
    home, script, user = tmp_path, SCRIPT, None
    try:
        if hook_user is not None:
            account = other_user.account(hook_user)
            other_user.first_runnable(account, [[NODE, "-e", "0"]], f"{NODE} is not within reach of user {hook_user}")
            home, script = home_of(account)
            user = (account.pw_uid, account.pw_gid)
        for _ in range(backlog + 1):
            queued.append(socket.create_connection(("127.0.0.1", listener.port), timeout=RUN_TIMEOUT))
        with pytest.raises(socket.timeout):
            socket.create_connection(("127.0.0.1", listener.port), timeout=1).close()
        write_port_file(home, str(listener.port))
        for _ in range(3):
            start = time.monotonic()
            run_hook(home, json.dumps(payload("UserPromptSubmit", prompt="sk-secret")), script=script, user=user)
            took = time.monotonic() - start
            assert took < 4.5, took  # the hook's time-out is 5 s
        assert log_messages(home) == [refused("UserPromptSubmit", listener.port, listener.uid)] * 3
        for connection in queued:
            connection.close()  # ended, they hold the listener's reading up no longer
        assert listener.counts() == (0, backlog + 1)
    finally:
        for connection in queued:
            connection.close()
        listener.close()
        if home is not tmp_path:
            shutil.rmtree(home)


def test_a_port_where_a_program_of_the_own_user_may_listen_too_is_decided_on_the_connection(tmp_path):
    # The listening sockets show another user's program on 127.0.0.1 and this
    # user's on the IPv6 wildcard, which (as the table does not tell) takes no
    # IPv4 connections. The kernel lets no two users listen on overlapping
    # IPv4 addresses, so this is how both may show for one IPv4 address.
    listener = OtherUsersListener("127.0.0.1")
    try:
        with socket.socket(socket.AF_INET6) as own:
            own.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
            own.bind(("::", listener.port))
            own.listen()
            write_port_file(tmp_path, str(listener.port))
            run_hook(tmp_path, json.dumps(payload("UserPromptSubmit", prompt="sk-secret")))
        # The hook connected, and the connection went to the other user's program.
        assert listener.counts() == (0, 1)
        assert log_messages(tmp_path) == [refused("UserPromptSubmit", listener.port, listener.uid)]
    finally:
        listener.close()


def waiting_with_data(port):
    """Whether a connection to `port` waits in its listener's accept queue,
    not yet accepted, with bytes come in on it (as the kernel lists it)."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as rows:
            next(rows)
            for row in rows:
                # sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
                fields = row.split()
                local_port = int(fields[1].split(":")[1], 16)
                if local_port == port and fields[3] == "01" and fields[9] == "0" and int(fields[4].split(":")[1], 16):
                    return True
    return False


@pytest.mark.parametrize(
    "bound, url, defer",
    [
        ("127.0.0.1", None, False),
        ("::", None, False),  # the connection is listed in tcp6, mapped
        ("::1", "http://[::1]:{}", False),
        # The handshake completes only when data comes: the hook finds the
        # connection still listed as SYN_RECV.
        ("127.0.0.1", None, True),
    ],
)
def test_the_own_users_server_that_accepts_late_gets_the_event(tmp_path, bound, url, defer):
    # The server takes the connection only once the event has come in on it:
    # the hook decided while the connection still waited to be accepted.
    family = socket.AF_INET6 if ":" in bound else socket.AF_INET
    with socket.socket(family) as server:
        if family == socket.AF_INET6:
            server.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        if defer:
            server.setsockopt(socket.IPPROTO_TCP, socket.TCP_DEFER_ACCEPT, 30)
        server.bind((bound, 0))
        server.listen()
        port = server.getsockname()[1]
        args = hook_target(tmp_path, port, url)
        proc = subprocess.Popen(
            [NODE, str(SCRIPT), *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=clean_env(tmp_path), cwd=tmp_path,
        )  # fmt: skip
        try:
            proc.stdin.write(json.dumps(payload("Stop")).encode())
            proc.stdin.close()
            deadline = time.monotonic() + RUN_TIMEOUT
            while not waiting_with_data(port):
                assert proc.poll() is None, log_messages(tmp_path)
                assert time.monotonic() < deadline, "no event came in on a waiting connection"
                time.sleep(0.01)
            connection = server.accept()[0]
            with connection:
                connection.settimeout(RUN_TIMEOUT)
                received = b""
                while b"\r\n\r\n" not in received:
                    chunk = connection.recv(65536)
                    assert chunk, received
                    received += chunk
                head, body = received.split(b"\r\n\r\n", 1)
                length = int(re.search(rb"(?im)^content-length: *(\d+)", head).group(1))
                while len(body) < length:
                    chunk = connection.recv(65536)
                    assert chunk, body
                    body += chunk
                connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}")
            assert proc.wait(timeout=RUN_TIMEOUT) == 0
            assert proc.stdout.read() == b"" and proc.stderr.read() == b""
        finally:
            end_run(proc)
    assert json.loads(body)["hookName"] == "Stop"
    assert log_messages(tmp_path) == ["OK Stop session=s-1"]


@pytest.mark.parametrize("bound, url", LOOPBACK_TARGETS)
def test_the_own_users_server_gets_the_event_on_every_loopback_form(tmp_path, bound, url):
    if url is not None and "localhost" in url:
        localhost_stands_for("::1" if ":" in bound else "127.0.0.1")
    own = Recorder(address=bound)
    try:
        args = hook_target(tmp_path, own.port, url)
        run_hook(tmp_path, json.dumps(payload("Stop")), args)
        assert json.loads(own.take()["body"])["hookName"] == "Stop"
        assert log_messages(tmp_path) == ["OK Stop session=s-1"]
    finally:
        own.close()


@pytest.mark.parametrize(
    "bound, v6only",
    [
        ("::", True),  # takes no IPv4 connection, and the kernel prefers the bound address anyway
        ("::1", False),
        ("127.0.0.2", False),
    ],
)
def test_another_users_program_on_the_same_port_elsewhere_leaves_the_server_its_events(tmp_path, bound, v6only):
    listener = OtherUsersListener(bound, v6only=v6only)
    try:
        own = Recorder(port=listener.port)
        try:
            write_port_file(tmp_path, str(own.port))
            run_hook(tmp_path, json.dumps(payload("Stop")))
            assert json.loads(own.take()["body"])["hookName"] == "Stop"
            assert log_messages(tmp_path) == ["OK Stop session=s-1"]
        finally:
            own.close()
        assert listener.received() == 0
    finally:
        listener.close()


def test_a_hook_of_another_user_posts_to_its_own_users_program_and_to_roots(tmp_path):
    user = other_user.nobody()
    uid, gid = user.pw_uid, user.pw_gid
    home, script = home_of(user)
    try:
        other_user.first_runnable(user, [[NODE, "-e", "0"]], f"{NODE} is not within reach of user nobody here")
        # Root's: this test's recorder.
        root = Recorder()
        try:
            write_port_file(home, str(root.port))
            run_hook(home, json.dumps(payload("Stop")), script=script, user=(uid, gid))
            assert json.loads(root.take()["body"])["hookName"] == "Stop"
        finally:
            root.close()
        # Its own user's.
        listener = OtherUsersListener("127.0.0.1")
        try:
            write_port_file(home, str(listener.port))
            run_hook(home, json.dumps(payload("Stop")), script=script, user=(uid, gid))
            assert listener.received() > 0
        finally:
            listener.close()
        (first, second) = log_messages(home)
        assert first == "OK Stop session=s-1"
        assert second.startswith("ERR Stop: "), second  # the listener closes without an answer
    finally:
        shutil.rmtree(home)


# --- failures, silence, the log ----------------------------------------------


def test_outcomes_are_logged_and_the_exit_status_is_always_zero(tmp_path):
    port = closed_port()
    run_hook(tmp_path, json.dumps(payload("Stop")), ["--port", str(port)])
    assert log_messages(tmp_path) == [f"ERR Stop: connect ECONNREFUSED 127.0.0.1:{port}"]

    r = Recorder(status=500, reply=("x" * 150 + "\n\u00e9" * 100).encode())
    try:
        run_hook(tmp_path, json.dumps(payload("PreToolUse")), ["--port", str(r.port)])
        r.take()
        expected_reply = ("x" * 150 + "\n\u00e9" * 25).replace("\n", "\\n")
        assert log_messages(tmp_path)[-1] == f"HTTP 500 PreToolUse: {expected_reply}"
    finally:
        r.close()


def test_log_lines_escape_what_a_terminal_acts_on(tmp_path, recorder):
    # Hook names and session ids are outside text that reaches the log in
    # "OK {hookName} session={sessionId}"; the log is read with cat or tail.
    cases = [
        # (text, its log form)
        ("Pre\u001b[2JToolUse", "Pre\\u001b[2JToolUse"),
        ("a\u0000b\u007f\u0080\u009b2J\u009f", "a\\u0000b\\u007f\\u0080\\u009b2J\\u009f"),
        ("\b\t\n\f\r", "\\b\\t\\n\\f\\r"),
        ("x\u202ey\u2066\u2069\u200e\u200f\u061c", "x\\u202ey\\u2066\\u2069\\u200e\\u200f\\u061c"),
        ("\u2028\u2029\u00ad\u200b\u2060\ufeff", "\\u2028\\u2029\\u00ad\\u200b\\u2060\\ufeff"),
        ("tag\U000e0001", "tag\\udb40\\udc01"),
        ("lone\ud800", "lone\\ud800"),
        # Text stays: the joiners in a Persian word and an emoji family,
        # accents, no-break space, private use, quotes and backslashes.
        ("\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645", "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"),
        ("\U0001f468\u200d\U0001f469\u200d\U0001f467", "\U0001f468\u200d\U0001f469\u200d\U0001f467"),
        ("e\u0301 \u00a0\ue000 \"q\" \\", "e\u0301 \u00a0\ue000 \"q\" \\"),
    ]
    for i, (text, logged) in enumerate(cases):
        home = tmp_path / f"h{i}"
        home.mkdir()
        # json.dumps writes every non-ASCII character as an escape, so a lone
        # surrogate arrives as the script's own JSON text.
        run_hook(home, json.dumps(payload(text, session_id=text)), ["--port", str(recorder.port)])
        assert json.loads(recorder.take()["body"])["hookName"] == text
        raw = (home / ".zevra" / "hook.log").read_bytes()
        assert raw.count(b"\n") == 1 and not re.search(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80\xae", raw)
        assert log_messages(home) == [f"OK {logged} session={logged}"], text


def test_inputs_that_give_no_envelope(tmp_path, recorder):
    port = ["--port", str(recorder.port)]
    cases = [
        # (standard input, log messages)
        (b"", []),
        (b"  \n\t ", []),
        (b"{}", ["PARSE_FAIL: 2 characters of input (not logged)"]),
        (b'{"hook_event_name": ""}', ["PARSE_FAIL: 23 characters of input (not logged)"]),
        (b"null", ["PARSE_FAIL: 4 characters of input (not logged)"]),
        (b"[1]", ["PARSE_FAIL: 3 characters of input (not logged)"]),
        (
            b'{"api_key": "sk-secret-123", ',
            [
                "BUILD_ERR: SyntaxError: the input is not valid JSON",
                "PARSE_FAIL: 29 characters of input (not logged)",
            ],
        ),
    ]
    for i, (stdin, messages) in enumerate(cases):
        home = tmp_path / f"h{i}"
        home.mkdir()
        run_hook(home, stdin, port)
        assert log_messages(home) == messages, stdin
        assert not (home / ".zevra").exists() or messages
    assert recorder.empty()


def test_log_file_is_private_and_only_appended_to(tmp_path):
    folder = tmp_path / ".zevra"
    folder.mkdir()
    log = folder / "hook.log"
    log.write_text("[2020-01-01T00:00:00.000Z] earlier\n")
    log.chmod(0o644)
    run_hook(tmp_path, "{}")
    assert stat.S_IMODE(log.stat().st_mode) == 0o600
    assert log_messages(tmp_path) == ["earlier", "PARSE_FAIL: 2 characters of input (not logged)"]

    fresh = tmp_path / "fresh"
    fresh.mkdir()
    run_hook(fresh, "{}")
    assert stat.S_IMODE((fresh / ".zevra" / "hook.log").stat().st_mode) == 0o600


def test_no_reply_times_out_after_five_seconds(tmp_path):
    r = Recorder(hang=True)
    try:
        start = time.monotonic()
        run_hook(tmp_path, json.dumps(payload("Stop")), ["--port", str(r.port)])
        took = time.monotonic() - start
        r.take()
        assert 4.5 <= took <= 10, took
        assert log_messages(tmp_path) == ["TIMEOUT Stop"]
    finally:
        r.close()


@pytest.mark.parametrize(
    "text, posted",
    [
        (json.dumps(payload("Stop")), True),
        ('{"hook_event_name": "Stop", ', False),
    ],
)
def test_input_that_never_ends_is_cut_after_three_seconds(tmp_path, recorder, text, posted):
    start = time.monotonic()
    proc = subprocess.Popen(
        [NODE, str(SCRIPT), "--port", str(recorder.port)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=clean_env(tmp_path),
        cwd=tmp_path,
    )
    try:
        proc.stdin.write(text.encode())
        proc.stdin.flush()  # and left open
        code = proc.wait(timeout=RUN_TIMEOUT)
        took = time.monotonic() - start
        assert code == 0
        assert proc.stdout.read() == b"" and proc.stderr.read() == b""
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.stdin.close()
    assert 2.5 <= took <= 10, took
    if posted:
        assert json.loads(recorder.take()["body"])["hookName"] == "Stop"
        assert log_messages(tmp_path) == ["OK Stop session=s-1"]
    else:
        assert recorder.empty()
        assert log_messages(tmp_path) == [
            "BUILD_ERR: SyntaxError: the input is not valid JSON",
            f"PARSE_FAIL: {len(text)} characters of input (not logged)",
        ]


def test_terminal_input_is_not_read(tmp_path, recorder):
    master, slave = pty.openpty()
    try:
        start = time.monotonic()
        proc = subprocess.run(
            [NODE, str(SCRIPT), "--port", str(recorder.port)],
            stdin=slave,
            capture_output=True,
            env=clean_env(tmp_path),
            cwd=tmp_path,
            timeout=RUN_TIMEOUT,
        )
        took = time.monotonic() - start
    finally:
        os.close(master)
        os.close(slave)
    assert proc.returncode == 0 and proc.stdout == b"" and proc.stderr == b""
    assert took < 2.5
    assert recorder.empty()
    assert log_messages(tmp_path) == []


@pytest.mark.parametrize(
    "missing",
    [
        # Node.js before 20.16 has no process.getBuiltinModule: modules are
        # loaded by import.
        "getBuiltinModule",
        # Windows' Node.js has no process.getuid: the system does not tell
        # who holds a connection's other end there, and the event is posted
        # without the owner check.
        "getuid",
    ],
)
def test_runtimes_without_a_process_function_still_post(tmp_path, recorder, missing):
    preload = tmp_path / "older_node.cjs"
    preload.write_text(f"delete process.{missing};\n")
    home = tmp_path / "home"
    home.mkdir()
    run_hook(
        home,
        json.dumps(payload("SessionStart")),
        ["--port", str(recorder.port)],
        env={"NODE_OPTIONS": f"--require {preload}"},
    )
    envelope = json.loads(recorder.take()["body"])
    assert envelope["flags"] == {"startsSession": True, "clearsNotification": True}
    assert log_messages(home) == ["OK SessionStart session=s-1"]
