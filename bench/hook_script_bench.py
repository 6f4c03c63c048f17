"""Cost of one run of the Node.js hook script, next to a bare `node -e 0`.

The coding agent waits for every hook command, so the script's whole run
(spawn to exit) is felt on every tool call. This starts the dashboard server
in a subprocess with its own HOME (so it installs the hooks there), then runs,
paired and in alternating order, the installed script exactly as registered
(`node <HOME>/.zevra/observe_hook.mjs --port N`, a 2 KB hook payload on
standard input) and `node -e 0` with the same input.

    PYTHONPATH=build/tests/packages/py .venv/bin/python bench/hook_script_bench.py [--runs 300]

Goal: the script's median at most 1.3x the yardstick's.
"""

import argparse
import json
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from serve_process import ServeProcess  # noqa: E402


def payload_2kb():
    data = {
        "session_id": "5117fcd9-58fd-4e3b-83b0-2d555520b37c",
        "transcript_path": "/home/dev/.claude/projects/-home-dev-src-acme-web/5117fcd9.jsonl",
        "cwd": "/home/dev/src/acme-web",
        "permission_mode": "default",
        "hook_event_name": "PostToolUse",
        "tool_name": "Bash",
        "tool_input": {"command": "npm test -- src/auth/login.test.ts", "description": "Run the login test"},
        "tool_response": {"stdout": "", "stderr": "", "interrupted": False},
        "tool_use_id": "toolu_01XE2kZQ5caTYLX4U7GymaG0",
    }
    compact = (",", ":")
    head = "PASS src/auth/login.test.ts\n"
    data["tool_response"]["stdout"] = head
    pad = 2048 - len(json.dumps(data, separators=compact).encode())
    data["tool_response"]["stdout"] = head + "." * pad
    return json.dumps(data, separators=compact).encode()


def timed(cmd, stdin, env):
    start = time.perf_counter()
    proc = subprocess.run(cmd, input=stdin, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{cmd} exited with {proc.returncode}")
    return took * 1000.0


def summary(name, values):
    values = sorted(values)
    p90 = values[int(len(values) * 0.9) - 1]
    return f"{name:<14} median {statistics.median(values):7.2f} ms   mean {statistics.fmean(values):7.2f} ms   p90 {p90:7.2f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=300)
    parser.add_argument("--warmup", type=int, default=10)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        home = pathlib.Path(tmp)
        server = ServeProcess(home)
        if server.url is None:
            sys.exit("the server did not start (is _zevra_sdk on PYTHONPATH?)")
        port = server.port
        try:
            script = home / ".zevra" / "observe_hook.mjs"
            registered = json.loads((home / ".claude" / "settings.json").read_text())
            command = registered["hooks"]["PostToolUse"][0]["hooks"][0]["command"]
            hook = ["node", str(script), "--port", str(port)]
            assert command == " ".join(hook), command
            yardstick = ["node", "-e", "0"]
            stdin = payload_2kb()
            env = dict(os.environ, HOME=str(home))
            env.pop("USERPROFILE", None)

            for _ in range(args.warmup):
                timed(hook, stdin, env)
                timed(yardstick, stdin, env)
            hook_ms, bare_ms, ratios = [], [], []
            for _ in range(args.runs):
                pair = [("hook", hook), ("bare", yardstick)]
                random.shuffle(pair)
                got = {name: timed(cmd, stdin, env) for name, cmd in pair}
                hook_ms.append(got["hook"])
                bare_ms.append(got["bare"])
                ratios.append(got["hook"] / got["bare"])

            log = (home / ".zevra" / "hook.log").read_text().splitlines()
            outcomes = {}
            for line in log:
                word = line.split("] ", 1)[1].split(" ", 1)[0]
                outcomes[word] = outcomes.get(word, 0) + 1
        finally:
            server.stop()

    print(f"payload {len(stdin)} bytes, {args.runs} paired runs, node {subprocess.check_output(['node', '--version'], text=True).strip()}")
    print(summary("hook script", hook_ms))
    print(summary("node -e 0", bare_ms))
    ratio = statistics.median(hook_ms) / statistics.median(bare_ms)
    print(f"ratio of medians {ratio:.3f}x   median of paired ratios {statistics.median(ratios):.3f}x   (goal <= 1.3x)")
    print(f"hook.log outcomes: {outcomes}")


if __name__ == "__main__":
    main()
