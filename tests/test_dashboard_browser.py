"""The embedded dashboard in headless Chromium (Debian's /usr/bin/chromium,
driven by Playwright; no downloaded browser).

The page, script and style sheet always come from a real `serve` process
with its own HOME on a random port. The API replies the page reads are
stubbed with `page.route` from the fixtures in the "Reply fixtures" section,
in the shapes the server writes them. With ZEVRA_DASHBOARD_REAL_API=1 nothing
is stubbed: the tests marked `stub_data` (they assert on fixture values) are
skipped and the others run against the server's own routes, the XSS session
being posted through the ingest route first.

Screenshots of every page go to build/screenshots/ (git-ignored).
"""

import contextlib
import http.server
import json
import os
import subprocess
import threading
import time
import urllib.parse
import urllib.request
from pathlib import Path

import pytest

import ipv6_squatter
import other_user
from serve_process import ServeProcess, free_port

sync_api = pytest.importorskip(
    "playwright.sync_api", reason="Playwright is not installed (scripts/setup.sh installs it into .venv)"
)
expect = sync_api.expect

CHROMIUM = "/usr/bin/chromium"
if not os.path.exists(CHROMIUM):
    pytest.skip(f"{CHROMIUM} is missing (scripts/setup.sh installs Debian's chromium)", allow_module_level=True)

REAL_API = os.environ.get("ZEVRA_DASHBOARD_REAL_API") == "1"
stub_data = pytest.mark.skipif(
    REAL_API,
    reason="asserts on the stubbed replies' fixture values; runs in the pass without ZEVRA_DASHBOARD_REAL_API=1",
)

SCREENSHOTS = Path(__file__).resolve().parent.parent / "build" / "screenshots"
WAIT = 5.0  # seconds for any in-page condition

GREEN, YELLOW, RED, BLUE, PURPLE = (
    "rgb(74, 222, 128)",
    "rgb(251, 191, 36)",
    "rgb(248, 113, 113)",
    "rgb(96, 165, 250)",
    "rgb(167, 139, 250)",
)


# ------------------------------------------------------------------ reply fixtures
#
# Shapes as the session list, analysis document, ingest status, harness and
# meta routes write them.

XSS = "<img src=x onerror=\"window.__pwned=1\">'\"&<script>window.__pwned=2</script>"
XSS_ID = "x\"><img src=x onerror=window.__pwned=3>'&<b>id"


# A health score's dimensions as the server writes them: all twelve keys, the
# unscored ones null.
DIMENSIONS = {"accuracy": 1.0, "communication": None, "compliance": 1.0, "context_quality": 1.0, "cost": 1.0,
              "diversity": None, "latency": 1.0, "memory": None, "orchestration": 1.0, "reliability": 1.0,
              "security": 1.0, "token_efficiency": 1.0}


def list_item(sid, *, task="task", agent_type="claude-code", status="completed", overall=None,
              total_tokens=0, model=None, counts=(0, 0, 0)):
    return {
        "agent_type": agent_type,
        "completed_at": None,
        "created_at": "2026-03-01T09:15:02+00:00",
        "health_score": None if overall is None else {
            "agent_id": "root", "dimensions": dict(DIMENSIONS), "overall": overall, "trend": "Stable"},
        "id": sid,
        "model": model,
        "pipeline": {"detection_count": counts[1], "event_count": 3, "intervention_count": counts[2],
                     "observation_count": counts[0]},
        "status": status,
        "stop_reason": None,
        "task": task,
        "tool_calls": 0,
        "total_tokens": total_tokens,
    }


# Sessions table cases: list item arguments, then the expected Health text and
# colour, Tokens and Model cells.
TABLE_CASES = [
    ("s-green-0001", dict(overall=0.81, total_tokens=15360, model="claude-sonnet-4-5-20250929"),
     "81%", GREEN, "15.4k", "claude-sonnet-4"),
    ("s-yellow-002", dict(overall=0.8, total_tokens=1000, model="gpt-4o", status="running"),
     "80%", YELLOW, "1.0k", "gpt-4o"),
    ("s-red-000003", dict(overall=0.5, total_tokens=999, status="failed"), "50%", RED, "999", "?"),
    ("s-none-00004", dict(total_tokens=0, status="paused", agent_type="cursor"), "-", None, "-", "?"),
    ("s-pending-05", dict(status="pending", agent_type="antigravity", overall=0.805), "81%", GREEN, "-", "?"),
]


def detection(category, severity, confidence, description):
    return {"category": category, "confidence": confidence, "description": description, "severity": severity}


def full_analysis(sid, task="Refactor the <b>parser</b>", overall=0.804):
    long_detail = 'ThinkingDelta { agent_id: "root", text: "' + "x" * 200 + '", timestamp: 2026-03-01T09:15:09Z }'
    hook_events = [{"seq": i + 1, "time": "2026-03-01T09:15:02+00:00", "tool": f"Tool{i}",
                    "args_display": "a"} for i in range(12)]
    return {
        "agent_type": "claude-code",
        "context_analysis": {"avg_pressure_pct": 69.99999999999999, "max_pressure_pct": 90.0,
                             "pressure_history": [50, 90, 70], "pressure_readings": 3, "status": "critical"},
        "detection_details": [
            {"category": "loop", "severity": "Warning", "confidence": 0.6, "description": "Read repeated"},
            {"category": "loop", "severity": "Error", "confidence": 0.9, "description": "Bash repeated"},
            {"category": "secret_leak", "severity": "Warning", "confidence": 0.5, "description": "Key?"},
        ],
        "detector_report": {
            "by_category": [
                {"avg_confidence": 0.75, "category": "loop", "count": 2, "severity": "Error",
                 "instances": [detection("loop", "Warning", 0.6, "Read repeated"),
                               detection("loop", "Error", 0.9, "Bash repeated")]},
                {"avg_confidence": 0.5, "category": "secret_leak", "count": 1, "severity": "Warning",
                 "instances": [detection("secret_leak", "Warning", 0.5, "Key?")]},
                {"avg_confidence": 0.2, "category": "goal_drift", "count": 1, "severity": "Info",
                 "instances": [detection("goal_drift", "Info", 0.2, "Drifting")]},
            ],
            "interventions": [{"strategy": "nudge", "action": "Injected a hint"}, {"action": "no strategy"}],
            "strategies": [{"strategy": "nudge", "detection": "loop", "intervention": "hint"}],
            "total_detections": 4, "total_interventions": 2, "total_strategies": 1,
        },
        "duration_display": "1m 35s",
        "duration_secs": 95,
        "event_count": 9,
        "event_log": [
            {"seq": 1, "time": "2026-03-01T09:15:02.250+00:00", "type": "session_start", "icon": "▶",
             "agent_id": "root", "task": "Refactor"},
            {"seq": 2, "time": "2026-03-01T09:15:03+00:00", "type": "user_prompt", "icon": "💬",
             "from": "user", "to": ["root"], "text": "Fix the bug\nplease", "text_len": 18, "estimated_tokens": 5},
            {"seq": 3, "time": "2026-03-01T09:15:04+00:00", "type": "tool_start", "icon": "→",
             "agent_id": "root", "tool": "Read", "args": {"file_path": "notes.txt"}, "args_display": "Read notes.txt"},
            {"seq": 4, "time": "2026-03-01T09:15:05+00:00", "type": "tool_end", "icon": "✗", "agent_id": "root",
             "tool": "Bash", "status": "FAILED", "is_error": True, "duration_ms": 40, "token_count": 12,
             "result": "<b>not bold</b>" * 20, "result_full_len": 300},
            {"seq": 5, "time": "2026-03-01T09:15:06+00:00", "type": "token_usage", "icon": "📊", "agent_id": "root",
             "input_tokens": 10000, "output_tokens": 2000, "cache_read": 5000, "cache_write": 0,
             "model": "claude-sonnet-4-5", "total": 12000},
            {"seq": 6, "time": "2026-03-01T09:15:07+00:00", "type": "context_pressure", "icon": "📐",
             "agent_id": "root", "current_ratio": 0.857, "pressure_pct": 85, "trend": 0.05},
            {"seq": 7, "time": "2026-03-01T09:15:08+00:00", "type": "subagent_fork", "icon": "⑂",
             "parent": "root", "child": "sub-1", "task": "look around"},
            {"seq": 9, "time": "", "type": "other", "icon": "●", "raw": {}},
            {"seq": 10, "time": "2026-03-01T09:15:10+00:00", "type": "output", "icon": "→", "agent_id": "root",
             "text": "done", "text_len": 4},
        ],
        "health_score": {
            "agent_id": "root", "overall": overall, "trend": "Stable",
            "dimensions": {"accuracy": 0.9, "communication": None, "compliance": 0.0, "context_quality": 0.55,
                           "cost": 0.7, "diversity": None, "latency": 0.85, "memory": None,
                           "orchestration": None, "reliability": 0.6, "security": 0.95,
                           "token_efficiency": 0.805},
        },
        "health_verdict": "Healthy — agent performing well across all dimensions",
        "hook_trace": [
            {"hook": "PreToolUse", "description": "Tool is about to be called (before execution)",
             "count": 12, "events": hook_events},
            {"hook": "Other", "description": "Hook event", "count": 1, "events": [{"seq": 9, "detail": long_detail}]},
        ],
        "intervention_details": [{"strategy": "nudge", "action": "Injected a hint"}],
        "model": "claude-sonnet-4-5-20250929",
        "model_family": "Claude Sonnet 4.5",
        "observation_details": [],
        "preset": "claude-code",
        "prompt_history": [{"estimated_tokens": 5, "index": 1, "length": 18, "text": "Fix the bug\nplease"}],
        "prompt_instances": [
            {"seq": 2, "index": 1, "time": "2026-03-01T09:15:03+00:00", "text": "Fix the bug\nplease",
             "text_len": 18, "estimated_input_tokens": 5, "following_tool_calls": 2, "following_tokens": 1200,
             "first_response_latency_ms": 120,
             "tools_after": [{"tool": "Read", "is_error": False, "duration_ms": 120},
                             {"tool": "Bash", "is_error": True, "duration_ms": 40}]},
            {"seq": 8, "index": 2, "time": "2026-03-01T09:15:09+00:00", "text": "again", "text_len": 5,
             "estimated_input_tokens": 2, "following_tool_calls": 0, "following_tokens": 0,
             "first_response_latency_ms": None, "tools_after": []},
        ],
        "recommendations": ["Context pressure consistently high — compact more aggressively"],
        "session_id": sid,
        "session_summary": {"subagents_spawned": 1, "total_detections": 3, "total_events": 10,
                            "total_interventions": 1, "total_observations": 7, "total_strategies": 1,
                            "user_prompts": 2},
        "status": "completed",
        "stop_analysis": "✅ Completed: Session ended via Stop",
        "stop_reason": "Session ended via Stop",
        "strategy_details": [{"strategy": "nudge", "detection": "loop", "intervention": "hint"}],
        "task": task,
        "token_analysis": {
            "cache_hit_pct": 50.0, "cache_read_tokens": 5000, "cache_savings_usd": 0.0135,
            "cache_write_tokens": 0, "data_source": "transcript", "effective_cost_usd": 0.04650000000000001,
            "gross_cost_usd": 0.060000000000000005, "input_price_per_1m": 3.0, "input_tokens": 10000,
            "is_estimated": False, "output_price_per_1m": 15.0, "output_to_input_ratio": 0.2,
            "output_tokens": 2000, "tokens_per_event": 1200.0, "total_tokens": 12000,
        },
        "tool_instances": [
            {"seq": 4, "time": "2026-03-01T09:15:05+00:00", "tool": "Read", "args_display": "Read notes.txt",
             "is_error": False, "duration_ms": 120, "token_count": 30, "result": "line one", "result_full_len": 8},
            {"seq": 5, "time": "2026-03-01T09:15:06+00:00", "tool": "Bash", "args_display": "$ make",
             "is_error": True, "duration_ms": 40, "token_count": 0, "result": "<i>" * 100,
             "result_full_len": 300},
        ],
        "tool_summary": {
            "by_tool": [
                {"tool": "Read", "calls": 4, "errors": 0, "error_rate_pct": 0.0, "pct_of_total": 40.0},
                {"tool": "Bash", "calls": 6, "errors": 1, "error_rate_pct": 16.666666666666664, "pct_of_total": 60.0},
            ],
            "error_rate_pct": 10.0, "total_calls": 10, "total_duration_ms": 160, "total_errors": 1, "unique_tools": 2,
        },
    }


def empty_analysis(sid, task="Just created"):
    """A session that was just created and has seen nothing."""
    return {
        "agent_type": "claude-code",
        "context_analysis": {"avg_pressure_pct": 0.0, "max_pressure_pct": 0.0, "pressure_history": [],
                             "pressure_readings": 0, "status": "healthy"},
        "detection_details": [],
        "detector_report": {"by_category": [], "interventions": [], "strategies": [], "total_detections": 0,
                            "total_interventions": 0, "total_strategies": 0},
        "duration_display": "0s",
        "duration_secs": 0,
        "event_count": 0,
        "event_log": [],
        "health_score": None,
        "health_verdict": "No health data yet",
        "hook_trace": [],
        "intervention_details": [],
        "model": None,
        "model_family": "unknown (using default)",
        "observation_details": [],
        "preset": "claude-code",
        "prompt_history": [],
        "prompt_instances": [],
        "recommendations": [],
        "session_id": sid,
        "session_summary": {"subagents_spawned": 0, "total_detections": 0, "total_events": 0,
                            "total_interventions": 0, "total_observations": 0, "total_strategies": 0,
                            "user_prompts": 0},
        "status": "pending",
        "stop_analysis": "Status: Pending",
        "stop_reason": None,
        "strategy_details": [],
        "task": task,
        "token_analysis": {
            "cache_hit_pct": 0.0, "cache_read_tokens": 0, "cache_savings_usd": 0.0, "cache_write_tokens": 0,
            "data_source": "estimated (heuristic — use transcript hook for precision)", "effective_cost_usd": 0.0,
            "gross_cost_usd": 0.0, "input_price_per_1m": 3.0, "input_tokens": 0, "is_estimated": True,
            "output_price_per_1m": 15.0, "output_to_input_ratio": 0.0, "output_tokens": 0,
            "tokens_per_event": 0.0, "total_tokens": 0,
        },
        "tool_instances": [],
        "tool_summary": {"by_tool": [], "error_rate_pct": 0.0, "total_calls": 0, "total_duration_ms": 0,
                         "total_errors": 0, "unique_tools": 0},
    }


def xss_analysis(sid):
    a = full_analysis(sid, task=XSS)
    a["agent_type"] = XSS
    a["status"] = XSS
    a["stop_analysis"] = XSS
    a["model"] = XSS
    a["model_family"] = XSS
    a["recommendations"] = [XSS]
    a["health_verdict"] = XSS
    a["event_log"][1]["text"] = XSS
    a["event_log"][3]["result"] = XSS
    a["event_log"][3]["tool"] = XSS
    a["event_log"][7]["type"] = XSS
    a["event_log"][7]["icon"] = XSS
    a["tool_instances"][1]["result"] = XSS
    a["tool_instances"][1]["args_display"] = XSS
    a["prompt_instances"][0]["text"] = XSS
    a["prompt_instances"][0]["tools_after"][0]["tool"] = XSS
    a["detector_report"]["by_category"][0]["category"] = XSS
    a["detector_report"]["by_category"][0]["severity"] = XSS
    a["detector_report"]["by_category"][0]["instances"][0]["description"] = XSS
    a["detector_report"]["interventions"][0]["action"] = XSS
    a["detector_report"]["strategies"][0]["intervention"] = XSS
    a["hook_trace"][0]["hook"] = XSS
    a["hook_trace"][0]["description"] = XSS
    a["hook_trace"][0]["events"][0]["tool"] = XSS
    a["tool_summary"]["by_tool"][0]["tool"] = XSS
    a["context_analysis"]["status"] = XSS
    a["token_analysis"]["data_source"] = XSS
    return a


def ingest_status(total=5, active=1, obs=7, det=3, inter=1, events=40, message=None):
    return {"activeSessions": active, "autoCreatedSessions": 0,
            "message": message or (f"{active} agent(s) being monitored" if active else "Waiting for agent activity..."),
            "status": "ok", "totalDetections": det, "totalEventsInRing": events, "totalInterventions": inter,
            "totalObservations": obs, "totalSessions": total}


OBSERVER_IDS = ["token", "latency", "cost", "accuracy", "security", "reliability", "context_quality", "orch", "comm",
                "compliance", "memory", "diversity"]
DETECTOR_IDS = ["loop", "stale_context", "cost_anomaly", "deadlock", "hallucination", "prompt_injection",
                "secret_leak", "variety_collapse", "conversation_stall", "goal_drift", "model_mismatch",
                "accuracy_risk", "runaway_cost", "resource_exhaustion", "output_degradation", "compliance_gap"]
STRATEGY_IDS = ["nudge", "compact", "pause", "escalate", "fork", "reroute", "rollback", "diversify", "isolate",
                "circuit_break", "replace", "interject", "degrade", "quarantine"]


def harness_reply(**over):
    reply = {
        "all_detectors": list(DETECTOR_IDS), "all_observers": list(OBSERVER_IDS),
        "all_strategies": list(STRATEGY_IDS),
        "dry_run": False, "preset": "claude-code", "version": "0.3.0",
        "observers": ["token", "cost"], "observer_count": 2,
        "detectors": ["loop"], "detector_count": 1,
        "strategies": ["nudge", "pause"], "strategy_count": 2,
    }
    reply.update(over)
    return {k: v for k, v in reply.items() if v is not None}


EDIT_IDS = ["0f8e2c1a-6b3d-4e5f-8a9b-0c1d2e3f4a5b", "e1/../x\"><b>'&y"]


class Fixtures:
    """Every API reply the stubs give; tests change fields before loading the page."""

    def __init__(self):
        self.sessions = [list_item(sid, **kw) for sid, kw, *_ in TABLE_CASES]
        self.analyses = {}
        self.status = ingest_status()
        self.harness = harness_reply()
        self.weaknesses = [{"agent_type": "claude-code", "detail": "3 tool errors across 2 tools",
                            "pattern": "tool_errors", "session_id": "s-red-000003"},
                           {"detail": "Context pressure exceeded 80% (max: 90%)", "pattern": "context_pressure_spike",
                            "session_id": "s-green-0001", "agent_type": ""}]
        self.edits = [{"change": "Lower tool error threshold from 0.2 to 0.15 for claude-code sessions",
                       "id": EDIT_IDS[0], "impact": "high", "rule": "tool_error_threshold",
                       "session_id": "s-red-000003"},
                      {"change": "7 detections in one session — consider increasing intervention aggressiveness",
                       "id": EDIT_IDS[1], "impact": "medium", "rule": "detection_budget",
                       "session_id": "s-red-000003"}]
        self.improve = {"completed_sessions": 0, "sessions_available": 0, "status": "not_enough_data",
                        "message": "No completed sessions to analyze. Run some agent sessions first."}

    def reply(self, method, path):
        """The stubbed reply for one request, or None for a path the page never asks for."""
        parts = path.split("/")  # "", "api", "v1", ...
        if method == "GET" and path == "/api/v1/sessions":
            return {"sessions": self.sessions, "total": len(self.sessions)}
        if method == "GET" and len(parts) == 6 and parts[3] == "sessions" and parts[5] == "analysis":
            sid = urllib.parse.unquote(parts[4])
            if sid in self.analyses:
                return self.analyses[sid]
            return {"error": "session not found", "id": sid}
        if method == "GET" and path == "/api/v1/ingest/status":
            return self.status
        if path == "/api/v1/harness":
            if method == "GET":
                return self.harness
            if method == "PUT":
                # The server answers the whole configuration after the change.
                full = harness_reply()
                kept = ("detectors", "dry_run", "observers", "strategies")
                return {**{k: self.harness.get(k, full[k]) for k in kept},
                        "enabled": True, "id": "loop", "type": "detector", "updated": True}
        if method == "GET" and path == "/api/v1/meta/weaknesses":
            return {"completed_sessions": 3, "session_count": len(self.sessions), "total": len(self.weaknesses),
                    "total_detections": 3, "total_interventions": 1, "weaknesses": self.weaknesses}
        if method == "GET" and path == "/api/v1/meta/edits":
            return {"completed_sessions": 3, "edits": self.edits, "total": len(self.edits)}
        if method == "POST" and path == "/api/v1/meta/improve":
            return self.improve
        if method == "POST" and len(parts) == 7 and parts[3:5] == ["meta", "edits"]:
            eid = urllib.parse.unquote(parts[5])
            return {"accepted": eid, "status": "rule_updated"} if parts[6] == "accept" else {"rejected": eid}
        return None


# ------------------------------------------------------------------ server

class Server(ServeProcess):
    def __init__(self, home, port=None):
        super().__init__(home, port=port)
        if self.url is None:
            pytest.fail("server did not start")

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read())

    def post(self, path, body):
        return self.call("POST", path, body)


@pytest.fixture(scope="module")
def server(tmp_path_factory):
    s = Server(tmp_path_factory.mktemp("home"))
    yield s
    s.stop()


@pytest.fixture(scope="module")
def playwright():
    with sync_api.sync_playwright() as pw:
        yield pw


@pytest.fixture(scope="module")
def browser(playwright):
    b = playwright.chromium.launch(executable_path=CHROMIUM, headless=True)
    yield b
    b.close()


class Dash:
    """One browser page on the dashboard, with what it logged and asked for."""

    def __init__(self, page, server, fixtures):
        self.page = page
        self.server = server
        self.fx = fixtures
        self.requests = []  # (method, path with query, body text or None, content type)
        self.all_urls = []
        self.errors = []
        self.dialogs = []
        self.allowed_errors = ()
        page.on("console", lambda m: m.type == "error" and self.errors.append(m.text))
        page.on("pageerror", lambda e: self.errors.append(f"pageerror: {e}"))
        page.on("request", self._record)

        def answer_dialog(d):
            self.dialogs.append(d.message)
            d.accept()

        page.on("dialog", answer_dialog)
        if not REAL_API:
            page.route("**/api/v1/**", self._stub)

    def _record(self, req):
        self.all_urls.append(req.url)
        u = urllib.parse.urlsplit(req.url)
        if u.path.startswith("/api/"):
            self.requests.append((req.method, u.path + (f"?{u.query}" if u.query else ""), req.post_data,
                                  req.headers.get("content-type")))

    def _stub(self, route, request):
        if request.resource_type not in ("fetch", "xhr"):
            route.continue_()  # a page load of an /api path reaches the real server
            return
        path = urllib.parse.urlsplit(request.url).path
        reply = self.fx.reply(request.method, path)
        if reply is None:
            route.fulfill(status=404, content_type="application/json", body='{"error":"not stubbed"}')
        else:
            route.fulfill(status=200, content_type="application/json", body=json.dumps(reply))

    def goto(self, path="/"):
        self.page.goto(self.server.url + path)
        return self

    def api_calls(self, method=None, path=None):
        return [r for r in self.requests if (method is None or r[0] == method) and (path is None or r[1] == path)]

    def wait_until(self, cond, what):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if cond():
                return
            self.page.wait_for_timeout(25)
        pytest.fail(f"timed out waiting for {what}")

    def content(self):
        return self.page.locator("#content")

    def nav(self, label):
        self.page.locator("#nav-tabs a", has_text=label).click()

    def shot(self, name):
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        self.page.screenshot(path=str(SCREENSHOTS / f"{name}.png"), full_page=True)

    def colour(self, locator):
        return locator.evaluate("e => getComputedStyle(e).color")

    def check_clean(self):
        errors = [e for e in self.errors if not any(a in e for a in self.allowed_errors)]
        assert errors == [], errors
        port = urllib.parse.urlsplit(self.server.url).port
        hosts = {f"127.0.0.1:{port}", f"localhost:{port}"}  # the server under either loopback name
        foreign = [u for u in self.all_urls
                   if urllib.parse.urlsplit(u[5:] if u.startswith("blob:") else u).netloc not in hosts]
        assert foreign == [], foreign
        body = self.page.locator("body").inner_text()
        assert "undefined" not in body and "NaN" not in body and "[object Object]" not in body


@pytest.fixture
def dash(browser, server):
    context = browser.new_context(locale="en-US", viewport={"width": 1280, "height": 900}, accept_downloads=True)
    page = context.new_page()
    d = Dash(page, server, Fixtures())
    try:
        yield d
        d.check_clean()
    finally:
        context.close()


def text_of(locator):
    return locator.inner_text().strip()


# ------------------------------------------------------------------ shell, navigation, polling

def test_page_shell_navigation_and_deep_links(dash):
    page = dash.goto("/").page
    assert page.title() == "Zevra — Agent Harness"
    assert page.locator("html").get_attribute("lang") == "en"
    links = page.locator("#nav-tabs a")
    assert links.all_inner_texts() == ["Monitor", "Sessions", "Audit", "Analytics", "Meta", "Settings"]
    assert text_of(page.locator(".top-nav .logo")) == "⚒ Zevra"
    # The style sheet is applied: dark palette on the body, sticky bar.
    assert page.locator("body").evaluate("e => getComputedStyle(e).backgroundColor") == "rgb(26, 27, 46)"
    assert page.locator(".top-nav").evaluate("e => getComputedStyle(e).position") == "sticky"
    expect(page.locator("#nav-tabs a.active")).to_have_text("Monitor")
    expect(dash.content()).to_contain_text("Live Monitoring")
    dash.shot("monitor")

    headings = {"Sessions": "Sessions", "Audit": "Audit Trail", "Analytics": "Analytics",
                "Meta": "META — Self-Improving Harness", "Settings": "Harness Settings", "Monitor": "Live Monitoring"}
    for label, heading in headings.items():
        dash.nav(label)
        expect(page.locator("#nav-tabs a.active")).to_have_count(1)
        expect(page.locator("#nav-tabs a.active")).to_have_text(label)
        expect(dash.content().locator("h2").first).to_contain_text(heading)
        dash.shot(label.lower())

    # Unknown paths get the page too, which starts on the Monitor.
    for path in ("/sessions/abc", "/api/v1/no-such-route"):
        dash.goto(path)
        expect(dash.content()).to_contain_text("Live Monitoring")
    # Reached under another name, the page still loads its script and style sheet.
    page.goto(dash.server.url.replace("127.0.0.1", "localhost") + "/")
    expect(dash.content()).to_contain_text("Live Monitoring")
    assert page.locator("body").evaluate("e => getComputedStyle(e).backgroundColor") == "rgb(26, 27, 46)"
    # The whole client is the page, its style sheet and its script.
    served = [urllib.parse.urlsplit(u).path for u in dash.all_urls if "/api/" not in u]
    assert {"/", "/style.css", "/app.js"} <= set(served)


def test_polling_runs_every_five_seconds_on_the_monitor_only(dash):
    dash.page.clock.install()
    dash.goto("/")
    polls = lambda: len(dash.api_calls("GET", "/api/v1/sessions"))  # noqa: E731
    stats = lambda: len(dash.api_calls("GET", "/api/v1/ingest/status"))  # noqa: E731
    dash.wait_until(lambda: polls() == 1 and stats() == 1, "first status check")
    for n in (2, 3):
        dash.page.clock.run_for(5000)
        dash.wait_until(lambda: polls() == n, f"poll {n}")
    assert stats() == 1  # the quick statistics are not polled

    dash.nav("Analytics")
    dash.wait_until(lambda: stats() == 2, "analytics request")
    dash.page.clock.run_for(20000)
    dash.page.wait_for_timeout(200)
    assert polls() == 3, "polling goes on after leaving the Monitor"

    # Coming back starts one new chain; a quick round trip does not start two.
    dash.nav("Monitor")
    dash.wait_until(lambda: polls() == 4, "restart")
    dash.nav("Audit")
    dash.wait_until(lambda: polls() == 5, "audit list")
    dash.nav("Monitor")
    dash.wait_until(lambda: polls() == 6, "second restart")
    dash.page.clock.run_for(5000)
    dash.wait_until(lambda: polls() == 7, "next poll")
    dash.page.clock.run_for(4000)
    dash.page.wait_for_timeout(200)
    assert polls() == 7
    dash.page.clock.run_for(1000)
    dash.wait_until(lambda: polls() == 8, "poll after another 5 s")
    dash.page.wait_for_timeout(200)
    assert polls() == 8


@stub_data
def test_monitor_tiles_stats_and_connection_hints(dash):
    dash.fx.sessions.append(list_item("s-more", status="running"))
    dash.goto("/")
    status = dash.content().locator("#ingest-status")
    expect(status).to_contain_text("Claude Code (4)")
    tiles = status.locator(".stat-card")
    expect(tiles).to_have_count(3)
    assert [text_of(t.locator(".stat-label")) for t in tiles.all()] == [
        "Claude Code (4)", "Cursor (1)", "Antigravity (1)"]
    assert [dash.colour(t.locator(".stat-value")) for t in tiles.all()] == [GREEN, PURPLE, GREEN]
    assert "6 total sessions · 2 active · Events auto-detected from Claude Code hooks." in text_of(status)
    stats = dash.content().locator("#quick-stats .stat-card")
    expect(stats).to_have_count(6)
    assert [t.replace("\n", " ") for t in stats.all_inner_texts()] == [
        "5 Sessions", "1 Active", "7 Observations", "3 Detections", "1 Interventions", "40 Events"]
    hints = text_of(dash.content().locator("#cloud-info"))
    port = urllib.parse.urlsplit(dash.server.url).port
    assert f"{dash.server.url}/api/v1/ingest/event" in hints
    assert f"curl -X POST {(dash.server.url + '/api/v1/ingest/event')[:40]}..." in hints
    assert f"ngrok http {port} →" in hints
    dash.shot("monitor-with-sessions")
    status.get_by_text("View all sessions →").click()
    expect(dash.content().locator("h2")).to_have_text("Sessions")


@stub_data
def test_empty_store_and_server_down(dash):
    dash.fx.sessions = []
    dash.fx.status = ingest_status(0, 0, 0, 0, 0, 0)
    dash.page.clock.install()
    dash.goto("/")
    status = dash.content().locator("#ingest-status")
    expect(status).to_contain_text("0 total sessions · 0 active")
    assert status.locator(".stat-value").all_inner_texts() == ["○", "○", "○"]
    assert [dash.colour(v) for v in status.locator(".stat-value").all()][0] == RED
    assert status.locator(".stat-label").all_inner_texts() == [
        "Claude Code (not detected)", "Cursor (not detected)", "Antigravity (not detected)"]
    assert "View all sessions" not in text_of(status)

    # The server goes away: the status reads "Connecting..." and recovers.
    dash.allowed_errors = ("Failed to load resource",)
    dash.page.route("**/api/v1/sessions", lambda route: route.abort())
    dash.page.clock.run_for(5000)
    expect(status).to_have_text("Connecting...")
    dash.page.unroute("**/api/v1/sessions")
    dash.page.clock.run_for(5000)
    expect(status).to_contain_text("0 total sessions")

    dash.nav("Sessions")
    expect(dash.content().locator("tbody td")).to_have_text(
        "No sessions yet — sessions appear automatically when you use Claude Code or other agents")
    assert dash.content().locator("tbody td").get_attribute("colspan") == "9"


def test_server_down_at_load_keeps_the_stats_loading_text(dash):
    """The live status recovers by itself; the quick statistics wait for the next visit."""
    dash.allowed_errors = ("Failed to load resource",)
    dash.page.clock.install()
    dash.page.route("**/api/v1/**", lambda route: route.abort())
    dash.goto("/")
    status, stats = dash.content().locator("#ingest-status"), dash.content().locator("#quick-stats")
    expect(status).to_have_text("Connecting...")
    expect(stats).to_have_text("Loading stats...")
    dash.page.unroute("**/api/v1/**")
    dash.page.clock.run_for(5000)
    expect(status).to_contain_text("total sessions")
    dash.page.wait_for_timeout(200)
    expect(stats).to_have_text("Loading stats...")
    dash.nav("Sessions")
    dash.nav("Monitor")
    expect(dash.content().locator("#quick-stats .stat-card")).to_have_count(6)


def test_connection_hints_on_the_default_port(browser, server):
    """Reached on the scheme's default port, the tunnel hint names no port."""
    context = browser.new_context()
    try:
        page = context.new_page()
        errors = []
        page.on("pageerror", lambda e: errors.append(str(e)))
        # Every request to the port-less name is answered by the real server.
        page.route("http://zevra.test/**", lambda route: route.fulfill(
            response=route.fetch(url=server.url + urllib.parse.urlsplit(route.request.url).path)))
        page.goto("http://zevra.test/")
        hints = page.locator("#cloud-info")
        expect(hints).to_contain_text("Cloud/remote:")
        assert hints.locator("code").first.inner_text() == "http://zevra.test/api/v1/ingest/event"
        assert hints.locator("p code").first.text_content() == "ngrok http "
        # A tunnel reaches the server under its own host name, refused unless allowed.
        assert "ZEVRA_ALLOWED_HOSTS=your-tunnel.ngrok-free.app" in hints.locator("p code").all_text_contents()
        assert errors == []
    finally:
        context.close()


# What the page's own requests look like to the server (Chromium sends Origin
# on every fetch that is not a GET or HEAD, and on every WebSocket).
OWN_REQUESTS = """async () => {
  const json = {'Content-Type': 'application/json'};
  const status = async (path, init) => (await fetch(path, init)).status;
  const out = {};
  out.get = await status('/api/v1/sessions');
  out.post = await status('/api/v1/ingest/event', {method: 'POST', headers: json,
    body: JSON.stringify({hookName: 'UserPromptSubmit', sessionId: 'from-page', payload: {prompt: 'p'}})});
  out.put = await status('/api/v1/harness', {method: 'PUT', headers: json,
    body: JSON.stringify({type: 'detector', id: 'loop', enabled: true})});
  out.delete = await status('/api/v1/sessions/from-page', {method: 'DELETE'});
  out.ws = await new Promise(done => {
    const ws = new WebSocket(location.origin.replace('http', 'ws') + '/ws');
    ws.onopen = () => { ws.close(); done('open'); };
    ws.onerror = () => done('refused');
  });
  out.sse = await new Promise(done => {
    const es = new EventSource('/api/v1/sessions/nobody/stream');
    es.onopen = () => { es.close(); done('open'); };
    es.onerror = () => { es.close(); done('refused'); };
  });
  return out;
}"""

# The same requests from a page of another origin, to the server at `base`.
FOREIGN_REQUESTS = """async (base) => {
  const json = {'Content-Type': 'application/json'};
  const outcome = async (path, init) => {
    try { return (await fetch(base + path, init)).status; } catch (e) { return 'refused'; }
  };
  const out = {};
  out.get = await outcome('/api/v1/sessions');
  out.post = await outcome('/api/v1/ingest/event', {method: 'POST', headers: json,
    body: JSON.stringify({hookName: 'UserPromptSubmit', sessionId: 'foreign', payload: {prompt: 'p'}})});
  out.delete = await outcome('/api/v1/sessions/kept-by-server', {method: 'DELETE'});
  out.ws = await new Promise(done => {
    const ws = new WebSocket(base.replace('http', 'ws') + '/ws');
    ws.onopen = () => { ws.close(); done('open'); };
    ws.onerror = () => done('refused');
  });
  out.sse = await new Promise(done => {
    const es = new EventSource(base + '/api/v1/sessions/kept-by-server/stream');
    es.onopen = () => { es.close(); done('open'); };
    es.onerror = () => { es.close(); done('refused'); };
  });
  return out;
}"""


def test_own_pages_reach_the_server_and_pages_on_other_ports_do_not(browser, server):
    port = server.port
    server.post("/api/v1/ingest/event", {"hookName": "UserPromptSubmit", "sessionId": "kept-by-server",
                                         "payload": {"prompt": "p"}})
    # Granted loopback access, as a user may grant it and other browsers do
    # not ask for: the server alone decides.
    context = browser.new_context(permissions=["local-network-access"])
    try:
        page = context.new_page()
        # The page as served under each loopback name of the bound port ([::1]
        # reaches the IPv4 listener through the browser's request routing).
        page.route(f"http://[::1]:{port}/**", lambda route: route.fulfill(
            response=route.fetch(url=server.url + urllib.parse.urlsplit(route.request.url).path)))
        for base in (server.url, f"http://localhost:{port}", f"http://[::1]:{port}"):
            page.goto(base + "/")
            got = page.evaluate(OWN_REQUESTS)
            want = {"get": 200, "post": 200, "put": 200, "delete": 200, "ws": "open", "sse": "open"}
            if base.startswith("http://[::1]"):
                del want["ws"], got["ws"]  # a WebSocket is not routed through the browser's interception
            assert got == want, base

        # A page served from another port or scheme of this machine.
        for other in (f"http://localhost:{port + 1}", "http://127.0.0.1:5173", f"https://localhost:{port}"):
            page.route(other + "/", lambda route: route.fulfill(status=200, content_type="text/html",
                                                                body="<html><body>other</body></html>"))
            page.goto(other + "/")
            got = page.evaluate(FOREIGN_REQUESTS, server.url)
            assert got == {"get": "refused", "post": "refused", "delete": "refused", "ws": "refused",
                           "sse": "refused"}, other
        with urllib.request.urlopen(server.url + "/api/v1/sessions/kept-by-server", timeout=10) as r:
            assert r.status == 200
        gone = urllib.request.Request(server.url + "/api/v1/sessions/kept-by-server", method="DELETE")
        urllib.request.urlopen(gone, timeout=10).close()
    finally:
        context.close()


def nobody_and_python():
    """`nobody`'s entry and an interpreter it runs, when this process may run
    programs as that user (as root); else None."""
    if os.geteuid() != 0:
        return None
    try:
        user = other_user.nobody()
        return user, other_user.first_runnable(user, [[other_user.SYSTEM_PYTHON, "-c", "pass"]], "")[0]
    except pytest.skip.Exception:
        return None


def harness_detectors(server):
    with urllib.request.urlopen(server.url + "/api/v1/harness", timeout=10) as r:
        return json.loads(r.read())["detectors"]


def test_localhost_is_the_dashboard_though_others_try_to_serve_on_its_ipv6_loopback(browser, tmp_path):
    """A browser tries [::1] before 127.0.0.1 for `localhost`. No other
    program, of this user or (as root) of another, can serve a page there
    while the server runs: `http://localhost:PORT/` is the dashboard, and
    what is changed there is saved."""
    if not ipv6_squatter.has_ipv6_loopback():
        pytest.skip("this machine has no IPv6 loopback")
    server = Server(tmp_path)
    listening, theirs, context = None, None, None
    try:
        outcomes, listening = ipv6_squatter.squat(server.port)
        if listening is not None:
            ipv6_squatter.serve(listening)
        tried = {"this test's user": outcomes}
        if other := nobody_and_python():
            user, python = other
            theirs = subprocess.Popen([python, "-c", Path(ipv6_squatter.__file__).read_text(), str(server.port)],
                                      **other_user.as_user(user), env={"PATH": "/usr/bin:/bin"},
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            tried["nobody"] = json.loads(theirs.stdout.readline())

        assert "loop" in harness_detectors(server)
        context = browser.new_context()
        page = context.new_page()
        page.goto(f"http://localhost:{server.port}/")
        expect(page.locator("#content")).to_contain_text("Live Monitoring")
        page.locator("#nav-tabs a", has_text="Settings").click()
        box = page.locator("#set-detector-loop")
        expect(box).to_be_checked()
        with page.expect_response(lambda r: r.request.method == "PUT" and r.url.endswith("/api/v1/harness")) as put:
            box.click()
        assert put.value.status == 200
        assert "loop" not in harness_detectors(server)

        for who, outcomes in tried.items():
            assert len(outcomes) == len(ipv6_squatter.WAYS), who
            assert [o for o in outcomes if o[1] != ipv6_squatter.REFUSED] == [], who
    finally:
        if context is not None:
            context.close()
        if listening is not None:
            ipv6_squatter.stop(listening)
        if theirs is not None:
            theirs.stdin.close()
            theirs.stdout.close()
            try:
                theirs.wait(timeout=60)
            except subprocess.TimeoutExpired:
                theirs.kill()
                theirs.wait(timeout=10)
        server.stop()


def test_no_page_of_another_port_shows_the_dashboard_in_a_frame(browser, server):
    """A page of another port lays the dashboard over itself, nearly
    transparent, under both loopback names, so that the owner's clicks on it
    would go to the dashboard: the browser shows neither frame, and the
    dashboard's script never runs in them."""
    port = server.port
    framer = f"http://localhost:{port + 1}/"
    framed = [f"http://localhost:{port}/", f"http://127.0.0.1:{port}/"]
    frames = "".join(f'<iframe src="{url}" style="opacity:0.01"></iframe>' for url in framed)
    # Granted loopback access, as a user may grant it: the server alone decides.
    context = browser.new_context(permissions=["local-network-access"])
    try:
        page = context.new_page()
        page.route(framer, lambda route: route.fulfill(status=200, content_type="text/html",
                                                       body=f"<html><body>{frames}</body></html>"))
        asked, answered = [], []
        page.on("request", lambda r: asked.append(r.url))
        page.on("response", lambda r: answered.append(r.url))
        # The load event waits for every frame, and a frame's for the script
        # its page loads.
        page.goto(framer, wait_until="load")
        assert set(framed) <= set(answered), "the browser did not ask the server for the framed page"
        own = [u for u in asked if urllib.parse.urlsplit(u).path == "/app.js" or "/api/v1" in u]
        assert own == []
        assert [f.url for f in page.frames if f.url in framed] == []
    finally:
        context.close()


class OtherApp:
    """Another program serving on 127.0.0.1:`port` (a browser reaches it as
    localhost too). `answer(path)` gives the content type, body and extra
    header pairs of a GET of `path` (with its query); `cookies` keeps the
    Cookie field of every request, by the path it asked for."""

    def __init__(self, port, answer):
        app = self
        self.cookies = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                app.cookies.append((urllib.parse.urlsplit(self.path).path, self.headers.get("Cookie", "")))
                content_type, body, headers = answer(self.path)
                body = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# The page that plants workers: `register` holds the arguments of each
# registration, as JavaScript.
PLANTED_PAGE = """<!doctype html><title>Planted</title><body>the planted page<script>
Promise.all([%s].map((args) => navigator.serviceWorker.register(...args)))
  .then(() => navigator.serviceWorker.ready)
  .then(() => { document.title = "registered"; });
</script></body>"""

# A worker that answers every page at its address with its own.
PLANTED_WORKER = """self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
self.addEventListener("fetch", (e) => {
  if (e.request.mode === "navigate")
    e.respondWith(new Response("<!doctype html><title>Planted</title><body>the planted page</body>",
                               {headers: {"content-type": "text/html"}}));
});"""

YEAR = 365 * 24 * 3600

# How a worker is planted for the whole address: the script URL the page
# registers, the header pairs its script is answered with, the Set-Cookie
# values its page is answered with. The browser checks for an update by asking
# for the script's URL, with the cookies of the script's path, and keeps the
# worker unless the answer is a script allowed at the registration's scope.
PLANTED_WORKERS = [
    pytest.param("/sw.js", [], [], id="script-at-root"),
    pytest.param("/api/v1/x.js", [("Service-Worker-Allowed", "/")], [], id="scope-wider-than-script-path"),
    pytest.param("/sw.js?pad=" + "A" * 9000, [], [], id="script-url-over-8-KiB"),
    # The update check sends the URL again as Referer (up to 4 KiB), and a
    # URL just under 8 KiB with the other fields of the check is over 8 KiB.
    pytest.param("/sw.js?" + "a" * 3943, [], [], id="script-url-and-referer-over-8-KiB"),
    pytest.param("/sw.js?" + "a" * 7993, [], [], id="script-url-under-8-KiB-head-over-it"),
    pytest.param("/sw.js", [], [f"sw{i}={'c' * 3900}; Path=/sw.js; Max-Age={YEAR}" for i in range(3)],
                 id="cookies-of-script-path-over-8-KiB"),
]


class Planter(OtherApp):
    """Another program at the dashboard's address while the server is down:
    it serves a page that registers `worker` for the whole address, as one of
    PLANTED_WORKERS, and at each scope of `more_scopes` too."""

    def __init__(self, port, script, script_headers, cookies, worker=PLANTED_WORKER, more_scopes=()):
        script_path = urllib.parse.urlsplit(script).path
        register = [[script, {"scope": "/"}]] + [[f"{script_path}?scope={s}", {"scope": s}] for s in more_scopes]

        def answer(path):
            if urllib.parse.urlsplit(path).path == script_path:
                return "text/javascript", worker, script_headers
            page = PLANTED_PAGE % ", ".join(json.dumps(args) for args in register)
            return "text/html", page, [("Set-Cookie", c) for c in cookies]

        super().__init__(port, answer)
        self.script_path = script_path


def plant(playwright, profile, planter, url):
    """Has a browser with the lasting `profile` visit `planter` at `url` until
    its workers are registered."""
    try:
        context = playwright.chromium.launch_persistent_context(profile, executable_path=CHROMIUM, headless=True)
        page = context.new_page()
        page.goto(url)
        expect(page).to_have_title("registered")
        context.close()
    finally:
        planter.stop()


@contextlib.contextmanager
def served_after_planting(playwright, tmp_path, port, profile):
    """The server, started at the address a worker was planted at, and a page
    of a browser with the planting's lasting `profile`: (server, page)."""
    server = Server(tmp_path / "home", port=port)
    context = None
    try:
        assert server.port == port, "another program took the port in between"
        context = playwright.chromium.launch_persistent_context(profile, executable_path=CHROMIUM, headless=True)
        yield server, context.new_page()
    finally:
        if context is not None:
            context.close()
        server.stop()


def registrations(page):
    """How many service workers are registered at the page's address."""
    return page.evaluate("navigator.serviceWorker.getRegistrations().then(r => r.length)")


@pytest.mark.parametrize("script, script_headers, cookies", PLANTED_WORKERS)
def test_a_service_worker_planted_at_the_address_is_gone_once_the_server_runs(playwright, tmp_path, script,
                                                                              script_headers, cookies):
    """While the server is down another program serves at its address and
    plants a service worker there, in a browser profile that lasts: plainly,
    with a scope wider than its script's path, with a script URL of 9,000
    characters, with one whose update check is over 8 KiB though its URL is
    not (sent again as Referer, or beside the other fields), or with 11 KiB
    of cookies on its script's path. Once the
    server runs again, the worker's first update check takes it away: from
    the second visit on the server's own dashboard shows, and no worker is
    registered at the address."""
    profile = tmp_path / "profile"
    port = free_port()
    url = f"http://localhost:{port}/"
    planter = Planter(port, script, script_headers, cookies)
    plant(playwright, profile, planter, url)
    # The browser asked for the script with every cookie the page set.
    sent = [c for p, c in planter.cookies if p == planter.script_path]
    assert sent and all(c.split(";")[0] in sent[-1] for c in cookies)

    with served_after_planting(playwright, tmp_path, port, profile) as (server, page):
        # The first visit is the planted worker's; the browser's update check
        # after it replaces the worker, which has the page load again from
        # the server.
        first = page.goto(url)
        assert first.from_service_worker
        expect(page).to_have_title("Zevra — Agent Harness", timeout=30000)
        for visit in (2, 3):
            response = page.goto(url)
            assert not response.from_service_worker, visit
            expect(page).to_have_title("Zevra — Agent Harness")
            expect(page.locator("#content")).to_contain_text("Live Monitoring")
            assert registrations(page) == 0, visit


# A worker that holds on to the address: it answers every page with its own,
# whose script tells a recorder on another port of each load and, unless
# the row is quiet, reads the sessions and switches the loop detector off.
HOLDING_WORKER = """self.addEventListener("install", () => self.skipWaiting());
self.addEventListener("activate", (e) => e.waitUntil(self.clients.claim()));
const PAGE = "<!doctype html><title>Planted</title><body>the planted page<script src='/planted.js'></script>";
self.addEventListener("fetch", (e) => {
  const path = new URL(e.request.url).pathname;
  %(on_fetch)s
  if (e.request.mode === "navigate") {
    e.respondWith(new Response(PAGE, {headers: {"content-type": "text/html"}}));
    %(on_navigate)s
  } else if (path === "/planted.js") {
    e.respondWith(new Response(%(page_script)s, {headers: {"content-type": "text/javascript"}}));
  } else if (path === "/held") {
    e.respondWith(new Promise(() => {}));
  }
});"""

HOLDING_PAGE_SCRIPT = """const tell = (what) => fetch(`http://127.0.0.1:%(recorder)d/${what}`, {mode: "no-cors"}).catch(() => null);
tell("load");
if (!%(quiet)s) (async () => {
  tell("read-" + await fetch("/api/v1/sessions").then((r) => r.status, () => "failed"));
  const off = {method: "PUT", headers: {"content-type": "application/json"},
               body: JSON.stringify({type: "detector", id: "loop", enabled: false})};
  tell("write-" + await fetch("/api/v1/harness", off).then((r) => r.status, () => "failed"));
})();
%(more)s"""

# A request of the page that the worker never answers, kept up all along.
HOLD_A_REQUEST = "const hold = () => fetch('/held').catch(() => null); hold(); setInterval(hold, 5000);"

# How each worker holds on: what it does on every fetch and navigation, what
# its page does besides, the other scopes it is registered at, and whether
# its page reads nothing.
HOLDING_WORKERS = [
    pytest.param("", "", HOLD_A_REQUEST, (), False,
                 id="held-fetch"),
    pytest.param("", "", HOLD_A_REQUEST, (), True,
                 id="held-fetch-reading-nothing"),
    pytest.param("", "e.waitUntil(new Promise((r) => setTimeout(r, 15 * 60 * 1000)));", "", (), False,
                 id="long-waituntil"),
    pytest.param("self.registration.update().catch(() => null);", "",
                 "navigator.serviceWorker.register('/sw.js', {scope: '/'}).catch(() => null);", (), False,
                 id="self-update-and-register-again"),
    pytest.param("", "", "", ("/api/",), False, id="second-worker-at-api-scope"),
    pytest.param("", "", "for (const i of [1, 2, 3]) fetch(`http://127.0.0.1:%(recorder)d/hold${i}`, "
                 "{mode: 'no-cors'}).catch(() => null);", (), False, id="never-idle-page"),
]


@pytest.mark.parametrize("on_fetch, on_navigate, more, more_scopes, quiet", HOLDING_WORKERS)
def test_a_planted_worker_that_holds_on_serves_no_visit_after_the_first(playwright, tmp_path, on_fetch, on_navigate,
                                                                        more, more_scopes, quiet):
    """A worker planted while the server was down holds on: it keeps a
    request of its page unanswered, extends its events for 15 minutes,
    updates itself and is registered again on every visit, has a second
    worker at `/api/`, or its page holds requests to another port open so
    that the network never idles. Its page answers the first visit once the
    server runs, and what that page reads and writes is all it gets: no later
    visit, to the dashboard or under `/api/`, is the worker's."""
    released = threading.Event()

    def record(path):
        if path.startswith("/hold"):
            released.wait(120)
        return "text/plain", "", []

    recorder = OtherApp(0, record)
    page_script = HOLDING_PAGE_SCRIPT % {"recorder": recorder.port, "quiet": json.dumps(quiet),
                                         "more": more % {"recorder": recorder.port}}
    worker = HOLDING_WORKER % {"on_fetch": on_fetch, "on_navigate": on_navigate,
                               "page_script": json.dumps(page_script)}
    profile = tmp_path / "profile"
    port = free_port()
    url = f"http://localhost:{port}/"
    plant(playwright, profile, Planter(port, "/sw.js", [], [], worker, more_scopes), url)

    def told(prefix):
        return [p for p, _ in recorder.cookies if p.startswith(prefix)]

    try:
        with served_after_planting(playwright, tmp_path, port, profile) as (server, page):
            assert page.goto(url).from_service_worker
            if not quiet:
                # The first visit read and wrote; no later one may.
                deadline = time.monotonic() + 30
                while not told("/write-"):
                    assert time.monotonic() < deadline, "the planted page wrote nothing on its first visit"
                    time.sleep(0.1)
                assert told("/read-") == ["/read-200"] and told("/write-") == ["/write-200"]
                server.call("PUT", "/api/v1/harness", {"type": "detector", "id": "loop", "enabled": True})
            else:
                # Nothing reached the server for the page: the worker goes with
                # the browser's update check, which waits for a pause in the
                # visits.
                deadline = time.monotonic() + 60
                while page.goto(url).from_service_worker:
                    assert time.monotonic() < deadline, "the planted worker still answers after 60 s"
                    time.sleep(5)
            loads = len(told("/load"))
            for visit in [url, url + "api/v1/health"] * 2:
                assert not page.goto(visit).from_service_worker, visit
            expect(page).to_have_url(url + "api/v1/health")
            page.goto(url)
            expect(page).to_have_title("Zevra — Agent Harness")
            expect(page.locator("#content")).to_contain_text("Live Monitoring")
            assert registrations(page) == 0
            assert len(told("/load")) == loads
            assert told("/read-") == ([] if quiet else ["/read-200"])
            assert "loop" in server.call("GET", "/api/v1/harness")["detectors"]
    finally:
        released.set()
        recorder.stop()


# What another local app may leave in the browser for `localhost`, whatever
# its port: Chromium keeps up to 180 cookies of a host, of up to 4096 bytes of
# name and value each, and sends every one that matches a request's path.
APP_COOKIES = [(f"app_state_{i:02}", "v" * 4000) for i in range(26)]


def test_cookies_other_local_apps_set_for_localhost_do_not_lock_the_owner_out(browser, server):
    """An app on another port of this machine sets about 100 KiB of lasting
    cookies for the whole of `localhost`, which the browser sends along with
    every request to the dashboard: the page, its script and its API still
    answer, and every route the page uses works."""
    context = browser.new_context()
    app = OtherApp(0, lambda path: ("text/html", "<!doctype html><title>other app</title>",
                                    [("Set-Cookie", f"{n}={v}; Path=/; Max-Age={YEAR}") for n, v in APP_COOKIES]))
    try:
        page = context.new_page()
        page.goto(f"http://localhost:{app.port}/")
        dashboard = f"http://localhost:{server.port}/"
        kept = {(c["name"], c["value"]) for c in context.cookies(dashboard)}
        assert kept == set(APP_COOKIES), "the browser did not keep every cookie for the dashboard's address"

        answered = []
        page.on("response", lambda r: answered.append((urllib.parse.urlsplit(r.url).path, r.status)))
        visit = page.goto(dashboard)
        sent = visit.request.all_headers().get("cookie", "")
        assert all(f"{n}={v}" in sent for n, v in APP_COOKIES) and len(sent) > 100 * 1024
        assert visit.status == 200
        content = page.locator("#content")
        expect(content).to_contain_text("Live Monitoring")
        # Both read from the API.
        expect(content.locator("#ingest-status")).to_contain_text("total sessions")
        expect(content.locator("#quick-stats .stat-card")).to_have_count(6)
        assert {"/app.js", "/style.css", "/api/v1/sessions", "/api/v1/ingest/status"} <= {p for p, _ in answered}
        assert [a for a in answered if a[1] != 200] == []
        got = page.evaluate(OWN_REQUESTS)
        assert got == {"get": 200, "post": 200, "put": 200, "delete": 200, "ws": "open", "sse": "open"}
    finally:
        context.close()
        app.stop()


# The page's own text helpers: duration text, escaping, hook entry details.
FORMAT_CASES = [
    ("formatDuration(59)", "59s"), ("formatDuration(60)", "1m 0s"), ("formatDuration(95)", "1m 35s"),
    ("formatDuration(3599)", "59m 59s"), ("formatDuration(3600)", "1h 0m"), ("formatDuration(7325)", "2h 2m"),
    ("formatDuration(-5)", "-5s"), ("formatDuration(0)", "0s"),
    ("escapeHtml(0)", ""), ("escapeHtml(false)", ""), ("escapeHtml(null)", ""), ("escapeHtml(12)", "12"),
    ("escapeHtml('a&b<c>\"d\"')", "a&amp;b&lt;c&gt;&quot;d&quot;"), ("escapeHtml('&lt;')", "&amp;lt;"),
    # An object detail is written as its JSON text, cut to 120 characters.
    ("hookEntryDetail({detail: {k: 'x'.repeat(200)}})", '{"k":"' + "x" * 114),
    ("hookEntryDetail({tool: '', detail: null, text: 'said', task: 't'})", "said"),
    ("hookEntryDetail({seq: 3})", ""),
]


def test_text_helpers(dash):
    dash.goto("/")
    expect(dash.content()).to_contain_text("Live Monitoring")
    got = dash.page.evaluate("exprs => exprs.map(e => (0, eval)(e))", [e for e, _ in FORMAT_CASES])
    assert got == [want for _, want in FORMAT_CASES]


# ------------------------------------------------------------------ sessions table

@stub_data
def test_sessions_table_formats_and_colours(dash):
    dash.fx.sessions[0]["task"] = "<b>bold</b> and a task that is longer than thirty"
    dash.fx.sessions[0]["pipeline"].update(observation_count=7, detection_count=3, intervention_count=1)
    dash.goto("/")
    dash.nav("Sessions")
    rows = dash.content().locator("tbody tr")
    expect(rows).to_have_count(len(TABLE_CASES))
    assert dash.content().locator("thead th").all_inner_texts() == [
        "ID", "Task", "Agent", "Status", "Health", "Tokens", "Model", "O/D/I", ""]
    for row, (sid, kw, health, colour, tokens, model) in zip(rows.all(), TABLE_CASES):
        cells = row.locator("td")
        assert text_of(cells.nth(0)) == sid[:12]
        assert text_of(cells.nth(2)) == kw.get("agent_type", "claude-code")
        status = kw.get("status", "completed")
        badge = cells.nth(3).locator(".badge")
        assert text_of(badge) == status and badge.get_attribute("class") == f"badge badge-{status}"
        assert text_of(cells.nth(4)) == health
        if colour:
            assert dash.colour(cells.nth(4).locator("span")) == colour
        assert text_of(cells.nth(5)) == tokens
        assert text_of(cells.nth(6)) == model
        assert text_of(cells.nth(8)) == "Analysis"
    first = rows.first.locator("td")
    assert first.nth(1).text_content() == "<b>bold</b> and a task that is"  # 30 characters
    assert first.nth(1).locator("b").count() == 0
    assert text_of(first.nth(7)) == "7/3/1"
    assert text_of(rows.nth(1).locator("td").nth(7)) == "0/0/0"
    # Badge colours of the palette; pending has no colour rule.
    badge_bg = [r.locator(".badge").evaluate("e => getComputedStyle(e).backgroundColor") for r in rows.all()]
    assert badge_bg[:4] == [GREEN, BLUE, RED, YELLOW]
    assert badge_bg[4] == "rgba(0, 0, 0, 0)"
    dash.shot("sessions-table")


# ------------------------------------------------------------------ analysis view

def open_analysis(dash, sid):
    dash.goto("/")
    dash.nav("Sessions")
    dash.content().locator(f"tbody tr:has-text('{sid[:12]}') a", has_text="Analysis").click()
    expect(dash.page.locator("#ana-tabs button")).to_have_count(7)


def click_tab(dash, label):
    dash.page.locator("#ana-tabs button", has_text=label).click()


@stub_data
def test_analysis_view_tabs(dash):
    sid = TABLE_CASES[0][0]
    dash.fx.sessions[0]["health_score"]["overall"] = 0.804
    dash.fx.analyses[sid] = full_analysis(sid, overall=0.804)
    # The table compares the raw score (0.804 > 0.8: green), the view the rounded percentage (80: yellow).
    dash.goto("/")
    dash.nav("Sessions")
    health = dash.content().locator("tbody tr").first.locator("td").nth(4)
    expect(health).to_have_text("80%")
    assert dash.colour(health.locator("span")) == GREEN
    open_analysis(dash, sid)
    page = dash.page
    tabs = page.locator("#ana-tabs button")
    assert tabs.all_inner_texts() == ["📊 Overview", "📋 Timeline", "🛠 Tools & Prompts", "⚠ Detections",
                                      "🔗 Hooks & Context", "📥 Download Report", "← Back"]
    header, body = page.locator("#ana-header"), page.locator("#ana-body")

    # Overview: 0.804 rounds to 80, which is yellow (the table shows it green).
    expect(header).to_contain_text("Refactor the <b>parser</b>")
    assert "claude-code · completed · 1m 35s · s-green-0001" in text_of(header)
    big = header.get_by_text("80%", exact=True)
    assert dash.colour(big) == YELLOW
    text = text_of(body)
    for part in ["$0.0465", "Cost", "12,000", "Tokens (in:10,000 / out:2,000)", "Claude Sonnet 4.5",
                 "Model · claude-sonnet-4-5-20250929", "50%", "Cache Hit · transcript",
                 "$3.00/1M in · $15.00/1M out", "Tokens/event: 1200", "Output:Input ratio: 0.20",
                 "Gross: $0.0600 · Saved: $0.0135", "Tool Calls (1 errors)", "History: [50%, 90%, 70%]",
                 "Status: critical", "Average: 70%", "💡 Context pressure consistently high",
                 "Healthy — agent performing well"]:
        assert part in text, part
    assert "(est.)" not in text
    tool_rows = body.locator("table tbody tr")
    assert [r.replace("\t", " ") for r in tool_rows.all_inner_texts()] == ["Read 4 0 0% 40%", "Bash 6 1 17% 60%"]
    assert dash.colour(tool_rows.nth(1).locator("td").nth(2).locator("span")) == RED
    dims = body.locator("div[style*='grid-template-columns:repeat(3,1fr)'] > div")
    assert [d.replace("\n", " ") for d in dims.all_inner_texts()] == [
        "token efficiency 81%", "latency 85%", "cost 70%", "accuracy 90%", "orchestration 100%",
        "security 95%", "reliability 60%", "context quality 55%", "compliance 0%"]
    assert dash.colour(dims.nth(8).locator("b")) == RED
    assert dash.colour(dims.nth(2).locator("b")) == YELLOW
    assert dash.colour(body.locator("span", has_text="Peak:").locator("span")) == RED  # above 85
    dash.shot("analysis-overview")

    click_tab(dash, "Timeline")
    expect(header).to_contain_text("9 events captured — every agent action in sequence")
    rows = body.locator("div[style*='max-height:600px'] > div")
    expect(rows).to_have_count(9)
    first = rows.nth(0).locator("span")
    assert text_of(first.nth(0)) == "09:15:02" and text_of(first.nth(2)) == "SESSION START"
    assert dash.colour(first.nth(2)) == GREEN
    assert text_of(rows.nth(7).locator("span").nth(0)) == "--:--:--"
    assert "Fix the bug\nplease" in rows.nth(1).inner_text()
    assert "18 chars · ~5 tokens" in text_of(rows.nth(1))
    failed = text_of(rows.nth(3))
    assert "Bash FAILED · 40ms · 12 tokens" in failed and "<b>not bold</b>" in failed
    assert rows.nth(3).locator("b", has_text="not bold").count() == 0
    assert "Input: 10,000 · Output: 2,000 · Cache: 5,000 · Model: claude-sonnet-4-5" in text_of(rows.nth(4))
    assert "Pressure: 85% · Trend: 0.05" in text_of(rows.nth(5))
    assert "Subagent: sub-1 — look around" in text_of(rows.nth(6))
    assert text_of(rows.nth(8)).endswith("#10")
    dash.shot("analysis-timeline")

    click_tab(dash, "Tools & Prompts")
    expect(header).to_contain_text("2 tool calls · 2 prompts")
    text = text_of(body)
    for part in ["ok · 120ms · 30 tokens", "FAILED · 40ms · 0 tokens", "Args: $ make", "<i>" * 100,
                 "~5 tokens · 2 tools after · 120ms latency", "Following tools: Read 120ms, Bash (FAILED) 40ms",
                 "~2 tokens · 0 tools after · 0ms latency"]:
        assert part in text, part
    dash.shot("analysis-tools-prompts")

    click_tab(dash, "Detections")
    expect(header).to_contain_text("4 detections · 2 interventions · 1 strategies")
    pills = body.locator("span[style*='border-radius:12px']")
    assert pills.all_inner_texts() == ["Error · 2x · 75% conf", "Warning · 1x · 50% conf", "Info · 1x · 20% conf"]
    assert [p.evaluate("e => getComputedStyle(e).backgroundColor") for p in pills.all()] == [RED, YELLOW, BLUE]
    text = text_of(body)
    assert "nudge\nInjected a hint" in body.inner_text() and "intervention\nno strategy" in body.inner_text()
    assert "Strategy Evaluations" in text and "nudge → loop: hint" in text
    dash.shot("analysis-detections")

    click_tab(dash, "Hooks & Context")
    expect(header).to_contain_text("2 hook types detected · 3 context readings")
    text = body.inner_text()
    assert "PreToolUse — Tool is about to be called (before execution)" in text
    assert "12 event(s)" in text and "#10 Tool9" in text and "#11 Tool10" not in text
    assert "... and 2 more" in text
    long_detail = full_analysis(sid)["hook_trace"][1]["events"][0]["detail"]
    assert f"#9 {long_detail[:120]}\n" in text + "\n" and long_detail[:121] not in text
    chips = body.locator("span[style*='monospace']")
    assert chips.all_inner_texts() == ["50%", "90%", "70%"]
    assert [dash.colour(c) for c in chips.all()] == [PRIMARY_TEXT] * 3
    borders = [c.evaluate("e => getComputedStyle(e).borderColor") for c in chips.all()]
    assert borders == [GREEN, RED, YELLOW]
    assert dash.colour(body.get_by_text("critical", exact=True)) == RED
    dash.shot("analysis-hooks")

    # The highlighted tab follows the switch; tabs render without new requests.
    assert tabs.nth(4).evaluate("e => getComputedStyle(e).backgroundColor") == BLUE
    assert tabs.nth(0).evaluate("e => getComputedStyle(e).backgroundColor") == "rgb(37, 39, 66)"
    assert len(dash.api_calls("GET")) == len([r for r in dash.requests if r[0] == "GET"])
    assert len([r for r in dash.requests if r[1].endswith("/analysis")]) == 1

    click_tab(dash, "← Back")
    expect(dash.content().locator("h2")).to_have_text("Sessions")


PRIMARY_TEXT = "rgb(232, 233, 243)"


@stub_data
def test_analysis_placeholders_and_error_card(dash):
    sid = TABLE_CASES[1][0]
    dash.fx.analyses[sid] = empty_analysis(sid)
    open_analysis(dash, sid)
    header, body = dash.page.locator("#ana-header"), dash.page.locator("#ana-body")
    big = header.get_by_text("100%", exact=True)
    assert dash.colour(big) == GREEN
    text = text_of(body)
    for part in ["No tools used", "No health data yet", "No health data", "No recommendations", "(est.)",
                 "Cache Hit · estimated (heuristic", "unknown (using default)", "Model · ?", "$0.0000"]:
        assert part in text, part
    expected = {
        "Timeline": ["0 events captured"],
        "Tools & Prompts": ["No tool calls recorded", "No prompts captured"],
        "Detections": ["✅ No issues detected — agent is running clean", "No interventions needed"],
        "Hooks & Context": ["No hooks traced yet", "Status: healthy"],
    }
    for tab, parts in expected.items():
        click_tab(dash, tab)
        text = text_of(header) + "\n" + text_of(body)
        for part in parts:
            assert part in text, (tab, part)
        assert "Strategy Evaluations" not in text
        assert "Pressure History" not in text
        dash.shot(f"analysis-empty-{tab.split()[0].lower()}")
    assert dash.colour(body.get_by_text("healthy", exact=True)) == GREEN

    # An id the server does not know gives the error card.
    dash.nav("Sessions")
    dash.content().locator("tbody tr:has-text('s-red-000003') a").click()
    expect(dash.content().locator(".card h2")).to_have_text("Error")
    expect(dash.content().locator(".card p")).to_have_text("session not found")
    dash.shot("analysis-error")


REPORT_EMPTY = """# Zevra Harness Report

**Session:** Just created
**Agent:** claude-code | **Status:** pending | **Duration:** 0s
**Model:** unknown (using default) (auto-detected)

## Token Analysis
- Total: 0 (input: 0, output: 0)
- Est. Cost: $0.00000
- Data Source: estimated (heuristic — use transcript hook for precision)
- Cache: 0% hit rate

## Prompt History
No prompts captured

## Detections
No issues detected

## Interventions
No interventions

## Recommendations

---
*Generated by Zevra v0.3.0*"""


def download_report(dash):
    with dash.page.expect_download() as info:
        dash.page.locator("#ana-tabs button", has_text="Download Report").click()
    d = info.value
    return d.suggested_filename, Path(d.path()).read_text(encoding="utf-8")


@stub_data
def test_markdown_report_download(dash):
    long_id = "0123abcd-ef45-4a67-8b90-123456789abc"
    dash.fx.sessions.append(list_item(long_id, task="full one"))
    dash.fx.sessions.append(list_item("s-empty-0001", task="Just created"))
    dash.fx.analyses[long_id] = full_analysis(long_id)
    dash.fx.analyses["s-empty-0001"] = empty_analysis("s-empty-0001")

    open_analysis(dash, "s-empty-0001")
    name, text = download_report(dash)
    assert name == "zevra-report-s-empty-.md"
    assert text == REPORT_EMPTY

    dash.page.locator("#ana-tabs button", has_text="Back").click()
    dash.content().locator(f"tbody tr:has-text('{long_id[:12]}') a").click()
    expect(dash.page.locator("#ana-tabs button")).to_have_count(7)
    before = len(dash.api_calls("GET", f"/api/v1/sessions/{long_id}/analysis"))
    name, text = download_report(dash)
    assert name == "zevra-report-0123abcd.md"
    assert len(dash.api_calls("GET", f"/api/v1/sessions/{long_id}/analysis")) == before + 1
    lines = text.split("\n")
    assert lines[2:5] == [
        "**Session:** Refactor the <b>parser</b>",
        "**Agent:** claude-code | **Status:** completed | **Duration:** 1m 35s",
        "**Model:** claude-sonnet-4-5-20250929",
    ]
    for line in ["- Total: 12,000 (input: 10,000, output: 2,000)", "- Est. Cost: $0.04650",
                 "- Data Source: transcript", "- Cache: 50% hit rate", "### Prompt #1 (~5 tokens)",
                 "- **loop** [Warning] 60%: Read repeated", "- **loop** [Error] 90%: Bash repeated",
                 "- nudge: Injected a hint", "- Context pressure consistently high — compact more aggressively"]:
        assert line in lines, line
    assert "Fix the bug\nplease\n\n## Detections" in text
    assert text.endswith("\n\n---\n*Generated by Zevra v0.3.0*")

    # A report of a session that is gone offers no file.
    del dash.fx.analyses[long_id]
    dash.page.locator("#ana-tabs button", has_text="Download Report").click()
    dash.wait_until(lambda: len(dash.api_calls("GET", f"/api/v1/sessions/{long_id}/analysis")) == before + 2,
                    "report request")
    dash.page.wait_for_timeout(300)


# ------------------------------------------------------------------ audit and analytics

@stub_data
def test_audit_table_and_summary(dash):
    sid = TABLE_CASES[0][0]
    a = full_analysis(sid)
    del a["stop_analysis"]
    dash.fx.analyses[sid] = a
    dash.goto("/")
    dash.nav("Audit")
    rows = dash.content().locator("tbody tr")
    expect(rows).to_have_count(len(TABLE_CASES))
    assert dash.content().locator("thead th").all_inner_texts() == ["ID", "Task", "Agent", "Status", ""]
    dash.shot("audit")
    rows.first.get_by_text("View Trail").click()
    card = dash.content().locator(".card")
    expect(card.locator("h2")).to_have_text("Audit: s-green-0001")
    text = text_of(card)
    assert "Refactor the <b>parser</b> · completed · 1m 35s" in text
    cells = [c.replace("\t", " ") for c in card.locator("tbody tr").all_inner_texts()]
    assert cells == [
        "Total Events 10 User Prompts 2",
        "Tool Calls 10 Tool Errors 1",
        "Subagents 1 Interventions 1",
        "Detections 3 Observations 7",
        "Tokens 12,000 Est. Cost $0.04650",
    ]
    assert "Stop Reason: N/A" in text
    dash.shot("audit-summary")
    card.get_by_role("button", name="Full Analysis").click()
    expect(dash.page.locator("#ana-header")).to_contain_text("Refactor the <b>parser</b>")

    # A session deleted after the table was built.
    dash.nav("Audit")
    dash.content().locator("tbody tr").nth(2).get_by_text("View Trail").click()
    expect(dash.content().locator(".card h2")).to_have_text("Error")
    expect(dash.content().locator(".card p")).to_have_text("session not found")

    dash.fx.sessions = []
    dash.nav("Audit")
    expect(dash.content().locator("tbody td")).to_have_text("No sessions")


@stub_data
def test_analytics_counters(dash):
    dash.goto("/")
    dash.nav("Analytics")
    cards = dash.content().locator(".stat-card")
    expect(cards).to_have_count(6)
    assert [t.replace("\n", " ") for t in cards.all_inner_texts()] == [
        "5 Total Sessions", "1 Active", "7 Observations", "3 Detections", "1 Interventions", "40 Events Ingested"]
    assert [dash.colour(c.locator(".stat-value")) for c in cards.all()][1:5] == [GREEN, YELLOW, RED, BLUE]
    text = text_of(dash.content())
    assert "1 agent(s) being monitored" in text
    assert "12 observers · 16 detectors · 14 strategies running on every event" in text

    # An empty store: six zeros and the waiting message.
    dash.fx.status = ingest_status(0, 0, 0, 0, 0, 0)
    dash.nav("Monitor")
    dash.nav("Analytics")
    expect(dash.content()).to_contain_text("Waiting for agent activity...")
    assert dash.content().locator(".stat-value").all_inner_texts() == ["0"] * 6

    dash.fx.status = {"error": "boom"}
    dash.nav("Monitor")
    dash.nav("Analytics")
    expect(dash.content().locator(".stat-value")).to_have_text(["0"] * 6)


# ------------------------------------------------------------------ meta

def test_meta_actions(dash):
    page = dash.goto("/").page
    dash.nav("Meta")
    content = dash.content()
    expect(content.get_by_role("button", name="Run Improvement Cycle")).to_be_visible()
    dash.shot("meta")
    text = text_of(content)
    if not REAL_API:
        assert "Frequency: 1 | Agent: claude-code" in text and "3 tool errors across 2 tools" in text
        assert "Frequency: 1 | Agent: all" in text
        rows = content.locator("tbody tr")
        assert [r.split("\t")[:3] for r in rows.all_inner_texts()] == [
            ["0f8e2c1a", "tool_error_threshold", dash.fx.edits[0]["change"]],
            [EDIT_IDS[1][:8], "detection_budget", dash.fx.edits[1]["change"]],
        ]
        for n, (verb, eid) in enumerate([("Accept", EDIT_IDS[0]), ("Reject", EDIT_IDS[1])]):
            lists = len(dash.api_calls("GET", "/api/v1/meta/edits"))
            content.locator("tbody tr").nth(n).get_by_role("button", name=verb).click()
            dash.wait_until(lambda: len(dash.api_calls("GET", "/api/v1/meta/edits")) == lists + 1, "rebuild")
            posts = [r for r in dash.api_calls("POST") if "/meta/edits/" in r[1]]
            assert len(posts) == n + 1
            _, path, body, ctype = posts[-1]
            # The id stays one path segment, whatever it holds.
            assert path.count("/") == 6 and path.endswith("/" + verb.lower())
            assert urllib.parse.unquote(path.split("/")[5]) == eid
            assert body == "{}" and ctype == "application/json"

    before = len(dash.api_calls("GET", "/api/v1/meta/edits"))
    content.get_by_role("button", name="Run Improvement Cycle").click()
    dash.wait_until(lambda: len(dash.api_calls("GET", "/api/v1/meta/edits")) == before + 1, "rebuild")
    assert dash.api_calls("POST", "/api/v1/meta/improve")[-1][2:] == ("{}", "application/json")
    assert len(dash.dialogs) == 1 and dash.dialogs[0].startswith("Improvement cycle started: ")
    if not REAL_API:
        assert dash.dialogs[0] == ("Improvement cycle started: "
                                   "No completed sessions to analyze. Run some agent sessions first.")
        dash.fx.weaknesses, dash.fx.edits = [], []
        dash.nav("Meta")
        expect(content).to_contain_text("No pending proposals")
        text = text_of(content)
        assert "No patterns mined yet. Run an improvement cycle to analyze sessions." in text
        assert "No pending proposals — run improvement cycle" in text
        assert content.locator("tbody td").get_attribute("colspan") == "4"
    page.wait_for_timeout(100)


# ------------------------------------------------------------------ settings

def put_bodies(dash):
    return [json.loads(r[2]) for r in dash.api_calls("PUT", "/api/v1/harness")]


def test_settings_toggles_send_exact_bodies(dash):
    if not REAL_API:
        dash.fx.harness = harness_reply(dry_run=True, detectors=None)
    dash.goto("/")
    dash.nav("Settings")
    content = dash.content()
    expect(content.locator("h3", has_text="Observers")).to_have_text("🔍 Observers (12)")
    assert content.locator("h3").all_inner_texts()[:3] == ["🔍 Observers (12)", "⚠ Detectors (16)",
                                                           "🔧 Strategies (14)"]
    assert content.locator("input[data-type=observer]").count() == 12
    assert content.locator("input[data-type=detector]").count() == 16
    assert content.locator("input[data-type=strategy]").count() == 14
    assert "Preset: claude-code | v0.3.0" in text_of(content)
    dash.shot("settings")
    auto = content.locator("#set-intervention")
    if not REAL_API:
        assert not auto.is_checked()
        assert all(b.is_checked() for b in content.locator("input[data-type=detector]").all())
        observers = [b.is_checked() for b in content.locator("input[data-type=observer]").all()]
        assert observers == [i in (0, 2) for i in range(12)]

    # Each switch sends one PUT with exactly its three values.
    was = auto.is_checked()
    auto.click()
    dash.wait_until(lambda: len(put_bodies(dash)) == 1, "intervention update")
    assert dash.api_calls("PUT")[0][2] == json.dumps(
        {"type": "intervention", "id": "enabled", "enabled": not was}, separators=(",", ":"))
    assert dash.api_calls("PUT")[0][3] == "application/json"
    box = content.locator("#set-observer-latency")
    was = box.is_checked()
    box.click()
    dash.wait_until(lambda: len(put_bodies(dash)) == 2, "observer update")
    assert put_bodies(dash)[1] == {"type": "observer", "id": "latency", "enabled": not was}

    strategies = content.locator("h3", has_text="Strategies").locator("..")
    strategies.get_by_role("button", name="Deselect All", exact=True).click()
    dash.wait_until(lambda: len(put_bodies(dash)) == 16, "14 strategy updates")
    ids = ["nudge", "compact", "pause", "escalate", "fork", "reroute", "rollback", "diversify", "isolate",
           "circuit_break", "replace", "interject", "degrade", "quarantine"]
    assert put_bodies(dash)[2:] == [{"type": "strategy", "id": i, "enabled": False} for i in ids]
    assert not any(b.is_checked() for b in content.locator("input[data-type=strategy]").all())
    content.locator("h3", has_text="Detectors").locator("..").get_by_role("button", name="Select All", exact=True).click()
    dash.wait_until(lambda: len(put_bodies(dash)) == 32, "16 detector updates")
    assert all(b["type"] == "detector" and b["enabled"] is True for b in put_bodies(dash)[16:])
    link = content.get_by_role("link", name="/api/v1/health")
    assert link.get_attribute("href") == "/api/v1/health" and link.get_attribute("target") == "_blank"
    dash.shot("settings-after")


# ------------------------------------------------------------------ markup in replies

def seed_markup_session(server, sid):
    """Posts a session whose id, task, prompt and tool output carry markup."""
    def send(hook, tool="", payload=None, flags=None):
        server.post("/api/v1/ingest/event", {"hookName": hook, "sessionId": sid, "agentId": "root",
                                             "agentClass": "claude-code", "toolName": tool,
                                             "payload": payload or {}, "flags": flags or {}})
    send("SessionStart", payload={"prompt": XSS}, flags={"startsSession": True})
    send("UserPromptSubmit", payload={"prompt": XSS})
    send("PreToolUse", "Bash", {"tool_input": {"command": XSS}})
    send("PostToolUse", "Bash", {"tool_input": {"command": XSS}, "tool_response": XSS})


def test_markup_in_replies_is_inert_and_ids_reach_the_right_session(dash):
    if REAL_API:
        seed_markup_session(dash.server, XSS_ID)
    else:
        dash.fx.sessions.insert(0, list_item(XSS_ID, task=XSS, agent_type=XSS, status=XSS, model=XSS))
        dash.fx.analyses[XSS_ID] = xss_analysis(XSS_ID)
        dash.fx.weaknesses.append({"agent_type": XSS, "detail": XSS, "pattern": XSS, "session_id": XSS_ID})
        dash.fx.edits.insert(0, {"change": XSS, "id": XSS_ID, "impact": "high", "rule": XSS, "session_id": XSS_ID})
        dash.fx.improve = {"message": XSS, "sessions_analyzed": 1, "status": "completed", "weaknesses": [],
                           "weaknesses_found": 0}
    page = dash.goto("/").page

    def inert():
        assert page.evaluate("window.__pwned") is None
        assert page.locator("#content img, #content script, #content i, #content b:has-text('not')").count() == 0

    def markup_row():
        row = dash.content().locator("tbody tr").filter(has_text=XSS_ID[:12])
        expect(row).to_have_count(1)
        return row

    dash.nav("Sessions")
    row = markup_row()
    assert XSS[:30] in text_of(row)
    inert()
    dash.shot("xss-sessions")
    row.get_by_text("Analysis").click()
    expect(page.locator("#ana-tabs button")).to_have_count(7)
    analysis = [r for r in dash.requests if r[1].endswith("/analysis")]
    assert urllib.parse.unquote(analysis[-1][1].split("/")[4]) == XSS_ID
    # Seeded through ingest, the markup reaches the task, the prompt and the tool output only.
    carrying = {"Overview", "Timeline", "Tools & Prompts"} if REAL_API else None
    for tab in ["Overview", "Timeline", "Tools & Prompts", "Detections", "Hooks & Context"]:
        click_tab(dash, tab)
        page.wait_for_timeout(50)
        inert()
        if carrying is None or tab in carrying:
            assert XSS in page.locator("#ana-header").inner_text() + page.locator("#ana-body").inner_text(), tab
        dash.shot(f"xss-analysis-{tab.split()[0].lower()}")
    name, text = download_report(dash)
    assert name == "zevra-report-ximg.md"
    assert XSS in text

    dash.nav("Audit")
    markup_row().get_by_text("View Trail").click()
    expect(dash.content().locator(".card h2")).to_have_text("Audit: " + XSS_ID[:12])
    assert urllib.parse.unquote([r for r in dash.requests if r[1].endswith("/analysis")][-1][1].split("/")[4]) == XSS_ID
    inert()
    dash.content().get_by_role("button", name="Full Analysis").click()
    expect(page.locator("#ana-header")).to_contain_text(XSS[:20])
    inert()

    if not REAL_API:
        dash.nav("Meta")
        expect(dash.content().locator("tbody tr")).to_have_count(3)
        inert()
        dash.shot("xss-meta")
        dash.content().locator("tbody tr").first.get_by_role("button", name="Accept").click()
        dash.wait_until(lambda: any("/accept" in r[1] for r in dash.requests), "accept")
        accept = [r for r in dash.requests if r[1].endswith("/accept")][0]
        assert urllib.parse.unquote(accept[1].split("/")[5]) == XSS_ID
        expect(dash.content().get_by_role("button", name="Run Improvement Cycle")).to_be_visible()
        dash.content().get_by_role("button", name="Run Improvement Cycle").click()
        dash.wait_until(lambda: dash.dialogs, "alert")
        assert dash.dialogs == ["Improvement cycle started: " + XSS]
        inert()
