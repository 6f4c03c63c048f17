#!/usr/bin/env python3
"""Times the dashboard's Sessions page with 1,000 sessions in headless Chromium.

Starts `serve` in a subprocess (own HOME, random port) for the page, script
and style sheet, and opens the page in Debian's /usr/bin/chromium through
Playwright. Each sample runs showPage('sessions') in the page and stops the
clock once the table holds every row and the next frame has been painted: the
request, the JSON parse, the markup, layout and paint are all inside. The goal
is under one second.

By default the session list is a stubbed reply of 1,000 items (page.route).
With --real nothing is stubbed: 1,000 sessions are created through the ingest
route first, and the list comes from the server.

Usage: PYTHONPATH=build/tests/packages/py python3 bench/dashboard_bench.py [--sessions N] [--runs R] [--real]
"""

import argparse
import json
import os
import statistics
import sys
import tempfile
import urllib.request

from playwright.sync_api import sync_playwright

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from serve_process import ServeProcess  # noqa: E402

CHROMIUM = "/usr/bin/chromium"

MEASURE = """async (n) => {
  const t0 = performance.now();
  showPage('sessions');
  await new Promise((resolve, reject) => {
    const give_up = t0 + 30000;
    const check = () => {
      if (document.querySelectorAll('#content tbody tr').length === n) resolve();
      else if (performance.now() > give_up) reject(new Error('table never filled'));
      else requestAnimationFrame(check);
    };
    check();
  });
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  return performance.now() - t0;
}"""


def session_item(i):
    return {
        "agent_type": ["claude-code", "cursor", "antigravity"][i % 3],
        "completed_at": None if i % 4 == 0 else "2026-03-01T10:00:00+00:00",
        "created_at": f"2026-03-01T09:{i // 60 % 60:02d}:{i % 60:02d}+00:00",
        "health_score": None if i % 5 == 0 else {"agent_id": "root", "dimensions": {}, "overall": (i % 100) / 100,
                                                 "trend": "Stable"},
        "id": f"{i:08x}-5e55-4a00-8000-{i:012x}",
        "model": "claude-sonnet-4-5-20250929" if i % 2 else None,
        "pipeline": {"detection_count": i % 7, "event_count": i, "intervention_count": i % 3,
                     "observation_count": i % 11},
        "status": ["running", "completed", "failed", "paused", "pending"][i % 5],
        "stop_reason": None,
        "task": f"Session {i}: refactor the <module> and fix \"quoted\" tests & docs",
        "tool_calls": i % 13,
        "total_tokens": i * 137,
    }


def seed(url, n):
    for i in range(n):
        body = {"hookName": "SessionStart", "sessionId": session_item(i)["id"], "agentId": "root",
                "agentClass": "claude-code", "payload": {"prompt": session_item(i)["task"]},
                "flags": {"startsSession": True}}
        req = urllib.request.Request(url + "/api/v1/ingest/event", data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        urllib.request.urlopen(req, timeout=10).read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sessions", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--real", action="store_true", help="seed the server through ingest instead of stubbing")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as home:
        server = ServeProcess(home)
        if server.url is None:
            raise SystemExit("server did not start (is _zevra_sdk on PYTHONPATH?)")
        url = server.url
        try:
            if args.real:
                seed(url, args.sessions)
            listing = json.dumps({"sessions": [session_item(i) for i in range(args.sessions)],
                                  "total": args.sessions})
            with sync_playwright() as pw:
                browser = pw.chromium.launch(executable_path=CHROMIUM, headless=True)
                page = browser.new_page(viewport={"width": 1280, "height": 900})
                if not args.real:
                    page.route("**/api/v1/sessions",
                               lambda route: route.fulfill(status=200, content_type="application/json", body=listing))
                    page.route("**/api/v1/ingest/status",
                               lambda route: route.fulfill(status=200, content_type="application/json", body="{}"))
                page.goto(url + "/")
                page.evaluate(MEASURE, args.sessions)  # warm-up
                samples = [page.evaluate(MEASURE, args.sessions) for _ in range(args.runs)]
                browser.close()
        finally:
            server.stop()

    source = "server (seeded through ingest)" if args.real else "stubbed reply"
    print(f"Sessions page, {args.sessions} sessions, {source}, {args.runs} runs:")
    print(f"  median {statistics.median(samples):.1f} ms, min {min(samples):.1f} ms, max {max(samples):.1f} ms"
          f" (goal < 1000 ms)")
    return 0 if max(samples) < 1000 else 1


if __name__ == "__main__":
    sys.exit(main())
