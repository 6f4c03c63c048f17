// Zevra dashboard: plain browser script, no modules and no libraries.
//
// Every page is one string of markup that replaces the content of #content.
// Reply texts are always inserted through escapeHtml(); numbers go through
// num()/fixed()/loc() and never through the escaper. Buttons and links that
// act on an item carry the item's id in a data- attribute; one delegated
// listener (bottom of this file) reads it and calls the function by name.

var API_BASE = "/api";
var currentPage = "run";
var currentAnalysis = null;
var currentAnalysisId = null;

// Bumped on every page switch; a reply that arrives for an older view is
// dropped instead of overwriting the page the user has moved on to.
var viewSeq = 0;
// The one pending run of the Monitor's live status check.
var pollTimer = null;

var ALL_OBSERVERS = [
  { id: "token", name: "Token Watcher", desc: "Token efficiency, cache hit rate, waste detection" },
  { id: "latency", name: "Latency Watcher", desc: "Response time, p50/p95, slow tool detection" },
  { id: "cost", name: "Cost Watcher", desc: "Per-turn cost tracking, budget monitoring" },
  { id: "accuracy", name: "Accuracy Watcher", desc: "Output quality, lint errors, test pass rate" },
  { id: "security", name: "Security Watcher", desc: "Secret leaks, prompt injection, unsafe patterns" },
  { id: "reliability", name: "Reliability Watcher", desc: "Error rates, success ratios, retry patterns" },
  { id: "context_quality", name: "Context Quality", desc: "Context pressure, redundancy, compaction need" },
  { id: "orch", name: "Orchestration Watcher", desc: "Multi-agent coordination, fork/join health" },
  { id: "comm", name: "Communication Watcher", desc: "Agent-to-agent message efficiency" },
  { id: "compliance", name: "Compliance Watcher", desc: "Rules alignment, policy violations" },
  { id: "memory", name: "Memory Watcher", desc: "Memory usage, retention, context window pressure" },
  { id: "diversity", name: "Diversity Watcher", desc: "Output variety, mode collapse detection" },
];

var ALL_DETECTORS = [
  { id: "loop", name: "Loop Detector", desc: "Repeated tool calls with no progress" },
  { id: "stale_context", name: "Stale Context", desc: "Re-reading same files, context bloat" },
  { id: "cost_anomaly", name: "Cost Anomaly", desc: "Unexpected cost spikes vs baseline" },
  { id: "deadlock", name: "Deadlock", desc: "Agents waiting on each other indefinitely" },
  { id: "hallucination", name: "Hallucination", desc: "Referencing non-existent symbols/files" },
  { id: "prompt_injection", name: "Prompt Injection", desc: "Injection patterns in user input" },
  { id: "secret_leak", name: "Secret Leak", desc: "API keys, tokens, passwords in output" },
  { id: "variety_collapse", name: "Variety Collapse", desc: "Output becoming too similar" },
  { id: "conversation_stall", name: "Conversation Stall", desc: "Agent stops making progress" },
  { id: "goal_drift", name: "Goal Drift", desc: "Task divergence from original intent" },
  { id: "model_mismatch", name: "Model Mismatch", desc: "Task too complex for current model" },
  { id: "accuracy_risk", name: "Accuracy Risk", desc: "Generated code without tests" },
  { id: "runaway_cost", name: "Runaway Cost", desc: "Cost accelerating beyond threshold" },
  { id: "resource_exhaustion", name: "Resource Exhaustion", desc: "CPU, memory, disk limits" },
  { id: "output_degradation", name: "Output Degradation", desc: "Quality declining over time" },
  { id: "compliance_gap", name: "Compliance Gap", desc: "Missing required compliance steps" },
];

var ALL_STRATEGIES = [
  { id: "nudge", name: "Nudge", desc: "Inject hint into agent context" },
  { id: "compact", name: "Compact", desc: "Trigger context compaction" },
  { id: "pause", name: "Pause", desc: "Pause agent, wait for human review" },
  { id: "escalate", name: "Escalate", desc: "Upgrade model or expand budget" },
  { id: "fork", name: "Fork", desc: "Split into parallel sub-agents" },
  { id: "reroute", name: "Reroute", desc: "Redirect to different tool/path" },
  { id: "rollback", name: "Rollback", desc: "Restore from last checkpoint" },
  { id: "diversify", name: "Diversify", desc: "Increase output variety" },
  { id: "isolate", name: "Isolate", desc: "Quarantine suspicious agent" },
  { id: "circuit_break", name: "Circuit Break", desc: "Stop all operations immediately" },
  { id: "replace", name: "Replace", desc: "Swap model or tool mid-session" },
  { id: "interject", name: "Interject", desc: "Insert message as user" },
  { id: "degrade", name: "Degrade", desc: "Gracefully reduce capability" },
  { id: "quarantine", name: "Quarantine", desc: "Isolate and audit agent output" },
];

var CATALOGUES = { observer: ALL_OBSERVERS, detector: ALL_DETECTORS, strategy: ALL_STRATEGIES };

var GREEN = "var(--accent-green)";
var YELLOW = "var(--accent-yellow)";
var RED = "var(--accent-red)";
var BLUE = "var(--accent-blue)";
var PURPLE = "var(--accent-purple)";
var SECONDARY = "var(--text-secondary)";
var PRIMARY = "var(--text-primary)";
// The accents as plain hex, for the tinted chip backgrounds (colour + "22").
var HEX = { green: "#4ade80", yellow: "#fbbf24", red: "#f87171" };

// ---------------------------------------------------------------- helpers

function api(path, opts) {
  return fetch(API_BASE + path, opts).then(function (r) {
    return r.json();
  });
}

function postJson(path, body) {
  return api(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: body });
}

function escapeHtml(str) {
  if (!str) return "";
  return String(str)
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

function isObj(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

function obj(v) {
  return isObj(v) ? v : {};
}

function arr(v) {
  return Array.isArray(v) ? v : [];
}

function absent(v) {
  return v === undefined || v === null || v === "";
}

// A reply text, escaped; `dflt` (fixed text) when absent, null or empty.
function txt(v, dflt) {
  if (absent(v)) return dflt === undefined ? "" : dflt;
  if (typeof v === "object") return escapeHtml(JSON.stringify(v));
  return escapeHtml(String(v));
}

// A reply number; `dflt` (0 unless given) when it is not a finite number.
function num(v, dflt) {
  return typeof v === "number" && isFinite(v) ? v : dflt === undefined ? 0 : dflt;
}

function fixed(v, digits) {
  return num(v).toFixed(digits);
}

function loc(v) {
  return num(v).toLocaleString();
}

// The first n characters (code points, so a character is never split).
function cut(v, n) {
  var s = absent(v) ? "" : typeof v === "object" ? JSON.stringify(v) : String(v);
  if (s.length <= n) return s;
  return Array.from(s).slice(0, n).join("");
}

function byId(id) {
  return document.getElementById(id);
}

function setContent(html) {
  byId("content").innerHTML = html;
}

function card(inner, style) {
  return '<div class="card"' + (style ? ' style="' + style + '"' : "") + ">" + inner + "</div>";
}

function statCard(label, value, colour) {
  return (
    '<div class="stat-card"><div class="stat-value"' +
    (colour ? ' style="color:' + colour + '"' : "") +
    ">" +
    value +
    '</div><div class="stat-label">' +
    label +
    "</div></div>"
  );
}

function errorCard(message) {
  setContent(card("<h2>Error</h2><p>" + txt(message) + "</p>"));
}

function statusBadge(status) {
  var s = absent(status) ? "running" : String(status);
  return '<span class="badge badge-' + s.replace(/[^A-Za-z0-9_-]/g, "") + '">' + escapeHtml(s) + "</span>";
}

function sessionsOf(reply) {
  return arr(obj(reply).sessions);
}

function healthColour(pct) {
  return pct > 80 ? GREEN : pct > 50 ? YELLOW : RED;
}

function severityColour(sev) {
  return sev === "Critical" || sev === "Error" ? RED : sev === "Warning" ? YELLOW : BLUE;
}

function readingColour(p) {
  return p > 85 ? "red" : p > 60 ? "yellow" : "green";
}

// A view counter for the request about to be sent: the reply is used only
// while the counter is unchanged.
function beginView() {
  viewSeq += 1;
  return viewSeq;
}

// ---------------------------------------------------------------- core

function showPage(name) {
  currentPage = name;
  var seq = beginView();
  var links = document.querySelectorAll("#nav-tabs a");
  for (var i = 0; i < links.length; i++) {
    links[i].classList.toggle("active", links[i].getAttribute("data-page") === name);
  }
  setContent(card("<p>Loading...</p>"));
  var builders = {
    run: renderMonitor,
    sessions: renderSessions,
    audit: renderAudit,
    analytics: renderAnalytics,
    meta: renderMeta,
    settings: renderSettings,
  };
  var builder = Object.prototype.hasOwnProperty.call(builders, name) ? builders[name] : null;
  if (!builder) return;
  try {
    builder(seq);
  } catch (e) {
    setContent(card("<p>Error: " + txt(e && e.message) + "</p>"));
  }
}

// ---------------------------------------------------------------- Monitor

function renderMonitor() {
  setContent(
    card(
      '<h2>Live Monitoring</h2><div id="ingest-status">Checking for agent activity...</div>',
      "border-left:3px solid " + GREEN
    ) +
      '<div class="card" id="cloud-connect-card"><h2>☁️ Cloud Session Setup</h2>' +
      '<div id="cloud-info">Loading connection info...</div></div>' +
      card('<h2>Quick Stats</h2><div id="quick-stats">Loading stats...</div>')
  );
  checkIngestStatus();
  showCloudInfo();
  refreshStats();
}

function agentTile(label, count, onColour, offColour) {
  var on = count > 0;
  return (
    '<div class="stat-card" style="flex:1;min-width:140px">' +
    '<div class="stat-value" style="color:' +
    (on ? onColour : offColour) +
    '">' +
    (on ? "●" : "○") +
    '</div><div class="stat-label">' +
    label +
    (on ? " (" + count + ")" : " (not detected)") +
    "</div></div>"
  );
}

function checkIngestStatus() {
  api("/v1/sessions")
    .then(function (reply) {
      var el = byId("ingest-status");
      if (!el) return;
      var sessions = sessionsOf(reply);
      var running = 0;
      var kinds = { "claude-code": 0, cursor: 0, antigravity: 0 };
      for (var i = 0; i < sessions.length; i++) {
        var s = obj(sessions[i]);
        if (s.status === "running") running += 1;
        if (typeof s.agent_type === "string" && Object.prototype.hasOwnProperty.call(kinds, s.agent_type)) {
          kinds[s.agent_type] += 1;
        }
      }
      var html =
        '<div style="display:flex;flex-wrap:wrap;gap:12px">' +
        agentTile("Claude Code", kinds["claude-code"], GREEN, RED) +
        agentTile("Cursor", kinds.cursor, PURPLE, SECONDARY) +
        agentTile("Antigravity", kinds.antigravity, GREEN, SECONDARY) +
        "</div>" +
        '<p style="font-size:13px;color:' +
        SECONDARY +
        ';margin-top:8px"><b>' +
        sessions.length +
        "</b> total sessions · <b>" +
        running +
        "</b> active · Events auto-detected from Claude Code hooks. " +
        "Cursor/Antigravity: POST to ingest endpoint to connect.</p>";
      if (running > 0) {
        html += '<p style="margin-top:8px"><a href="#" data-action="page" data-page="sessions">View all sessions →</a></p>';
      }
      el.innerHTML = html;
    })
    .catch(function () {
      var el = byId("ingest-status");
      if (el) el.innerHTML = '<span style="color:' + SECONDARY + '">Connecting...</span>';
    });
  // One chain only: a return to the Monitor page replaces the pending run.
  if (pollTimer !== null) clearTimeout(pollTimer);
  pollTimer = setTimeout(function () {
    pollTimer = null;
    if (currentPage === "run") checkIngestStatus();
  }, 5000);
}

function showCloudInfo() {
  var el = byId("cloud-info");
  if (!el) return;
  var ingest = location.origin + "/api/v1/ingest/event";
  var sec = "font-size:11px;color:" + SECONDARY;
  el.innerHTML =
    '<div style="background:#1e1e2e;border-radius:8px;padding:12px;margin-bottom:12px">' +
    '<div style="font-weight:600;color:' +
    BLUE +
    '">Universal Ingest Endpoint:</div>' +
    '<code style="font-size:13px;color:' +
    GREEN +
    ';word-break:break-all">' +
    escapeHtml(ingest) +
    "</code></div>" +
    '<div class="stats-grid" style="grid-template-columns:repeat(3,1fr);gap:8px">' +
    card(
      "<h3>🔧 Claude Code</h3>" +
        '<div style="font-size:12px;color:' +
        GREEN +
        '">✅ Auto-connected</div>' +
        '<div style="' +
        sec +
        '">Hooks registered in settings.json. Local sessions appear automatically.</div>' +
        '<div style="' +
        sec +
        '">Remote: <code>export ZEVRA_SERVER_URL=...</code></div>',
      "border-left:3px solid " + BLUE
    ) +
    card(
      "<h3>🖥️ Cursor / VS Code</h3>" +
        '<div style="font-size:12px;color:' +
        YELLOW +
        '">⚡ Via REST</div>' +
        '<div style="' +
        sec +
        '">POST session events to the ingest endpoint. Use the Zevra VS Code extension or curl.</div>' +
        '<div style="font-size:11px"><code style="color:' +
        PRIMARY +
        '">curl -X POST ' +
        escapeHtml(cut(ingest, 40)) +
        "...</code></div>",
      "border-left:3px solid " + PURPLE
    ) +
    card(
      "<h3>🌐 Any Agent</h3>" +
        '<div style="font-size:12px;color:' +
        GREEN +
        '">✅ Universal API</div>' +
        '<div style="' +
        sec +
        '">Antigravity, LangGraph, CrewAI, AutoGen, etc. — POST events with <code>agentClass</code> field.</div>' +
        '<div style="' +
        sec +
        '">All 31 agent types supported.</div>',
      "border-left:3px solid " + GREEN
    ) +
    "</div>" +
    '<p style="font-size:12px;color:' +
    SECONDARY +
    '">Cloud/remote: <code>ngrok http ' +
    escapeHtml(location.port) +
    "</code> → <code>ZEVRA_SERVER_URL=https://your-tunnel.ngrok-free.app</code> on remote machine; start this " +
    "server with the tunnel's host in <code>ZEVRA_ALLOWED_HOSTS=your-tunnel.ngrok-free.app</code>, " +
    "or it refuses the tunnel's requests.</p>";
}

function ingestGrid(s, sessionsLabel, eventsLabel) {
  return (
    '<div class="stats-grid">' +
    statCard(sessionsLabel, num(s.totalSessions)) +
    statCard("Active", num(s.activeSessions), GREEN) +
    statCard("Observations", num(s.totalObservations), YELLOW) +
    statCard("Detections", num(s.totalDetections), RED) +
    statCard("Interventions", num(s.totalInterventions), BLUE) +
    statCard(eventsLabel, num(s.totalEventsInRing)) +
    "</div>"
  );
}

function refreshStats() {
  api("/v1/ingest/status")
    .then(function (reply) {
      var el = byId("quick-stats");
      if (!el) return;
      el.innerHTML = ingestGrid(obj(reply), "Sessions", "Events");
    })
    .catch(function () {});
}

// ---------------------------------------------------------------- Sessions

function healthCell(hs) {
  if (!isObj(hs) || typeof hs.overall !== "number" || !isFinite(hs.overall)) return "-";
  var v = hs.overall;
  var colour = v > 0.8 ? GREEN : v > 0.5 ? YELLOW : RED;
  return '<span style="font-weight:600;color:' + colour + '">' + Math.round(v * 100) + "%</span>";
}

function tokensCell(t) {
  var n = num(t);
  if (n === 0) return "-";
  if (n < 1000) return String(n);
  return (n / 1000).toFixed(1) + "k";
}

function renderSessions(seq) {
  api("/v1/sessions")
    .then(function (reply) {
      if (seq !== viewSeq) return;
      var sessions = sessionsOf(reply);
      var rows = [];
      for (var i = 0; i < sessions.length; i++) {
        var s = obj(sessions[i]);
        var p = obj(s.pipeline);
        rows.push(
          "<tr><td><code>" +
            txt(cut(s.id, 12)) +
            "</code></td><td>" +
            txt(cut(s.task, 30)) +
            "</td><td>" +
            txt(s.agent_type) +
            "</td><td>" +
            statusBadge(s.status) +
            "</td><td>" +
            healthCell(s.health_score) +
            "</td><td>" +
            tokensCell(s.total_tokens) +
            "</td><td>" +
            txt(cut(s.model, 15), "?") +
            "</td><td>" +
            num(p.observation_count) +
            "/" +
            num(p.detection_count) +
            "/" +
            num(p.intervention_count) +
            '</td><td><a href="#" data-action="analysis" data-id="' +
            txt(s.id) +
            '">Analysis</a></td></tr>'
        );
      }
      if (rows.length === 0) {
        rows.push(
          '<tr><td colspan="9">No sessions yet — sessions appear automatically when you use Claude Code or other agents</td></tr>'
        );
      }
      setContent(
        card(
          "<h2>Sessions</h2>" +
            '<p class="mb" style="color:' +
            SECONDARY +
            '">O/D/I = Observations / Detections / Interventions</p>' +
            "<table><thead><tr><th>ID</th><th>Task</th><th>Agent</th><th>Status</th><th>Health</th>" +
            "<th>Tokens</th><th>Model</th><th>O/D/I</th><th></th></tr></thead><tbody>" +
            rows.join("") +
            "</tbody></table>"
        )
      );
    })
    .catch(function () {});
}

// ---------------------------------------------------------------- analysis view

var ANA_TABS = [
  { id: "overview", icon: "📊", label: "Overview" },
  { id: "timeline", icon: "📋", label: "Timeline" },
  { id: "toolsprompts", icon: "🛠", label: "Tools & Prompts" },
  { id: "detections", icon: "⚠", label: "Detections" },
  { id: "hooks", icon: "🔗", label: "Hooks & Context" },
];

function sessionPath(id) {
  return "/v1/sessions/" + encodeURIComponent(absent(id) ? "" : String(id));
}

function formatDuration(secs) {
  var s = num(secs);
  if (s < 60) return s + "s";
  if (s < 3600) return Math.floor(s / 60) + "m " + (s % 60) + "s";
  return Math.floor(s / 3600) + "h " + Math.floor((s % 3600) / 60) + "m";
}

function showAnalysis(id) {
  currentPage = "sessions";
  var seq = beginView();
  setContent(
    '<div style="max-width:1200px;margin:0 auto">' +
      '<div id="ana-header" class="mb">Loading harness analysis...</div>' +
      '<div id="ana-tabs"></div><div id="ana-body"></div></div>'
  );
  api(sessionPath(id) + "/analysis")
    .then(function (a) {
      if (seq !== viewSeq) return;
      if (isObj(a) && a.error !== undefined) {
        errorCard(a.error);
        return;
      }
      currentAnalysis = obj(a);
      currentAnalysisId = id;
      renderAnaTabs(currentAnalysis, id);
      renderAnaOverview(currentAnalysis, id);
    })
    .catch(function (e) {
      if (seq !== viewSeq) return;
      errorCard(e && e.message);
    });
}

function tabStyle(active) {
  return (
    "padding:8px 16px;font-size:13px;border-radius:6px;" +
    (active ? "background:" + BLUE + ";color:white" : "background:var(--bg-secondary);color:" + PRIMARY)
  );
}

function renderAnaTabs(a, id) {
  var html = '<div class="mb" style="display:flex;flex-wrap:wrap;gap:4px;align-items:center">';
  for (var i = 0; i < ANA_TABS.length; i++) {
    var t = ANA_TABS[i];
    html +=
      '<button class="ana-tab" data-action="tab" data-tab="' +
      t.id +
      '" style="' +
      tabStyle(i === 0) +
      '">' +
      t.icon +
      " " +
      escapeHtml(t.label) +
      "</button>";
  }
  html +=
    '<div style="margin-left:auto;display:flex;gap:4px">' +
    '<button class="success" data-action="report" data-id="' +
    txt(id) +
    '">📥 Download Report</button>' +
    '<button data-action="page" data-page="sessions">← Back</button></div></div>';
  byId("ana-tabs").innerHTML = html;
}

function switchAnaTab(tab) {
  var buttons = document.querySelectorAll("#ana-tabs .ana-tab");
  for (var i = 0; i < buttons.length; i++) {
    buttons[i].setAttribute("style", tabStyle(buttons[i].getAttribute("data-tab") === tab));
  }
  var a = obj(currentAnalysis);
  var id = currentAnalysisId;
  if (tab === "overview") renderAnaOverview(a, id);
  else if (tab === "timeline") renderAnaTimeline(a, id);
  else if (tab === "toolsprompts") renderAnaToolsPrompts(a, id);
  else if (tab === "detections") renderAnaDetections(a, id);
  else if (tab === "hooks") renderAnaHooks(a, id);
}

function setAna(header, body) {
  var h = byId("ana-header");
  var b = byId("ana-body");
  if (h) h.innerHTML = header;
  if (b) b.innerHTML = body;
}

function anaHeader(title, line) {
  return (
    '<h2 style="font-size:20px">' +
    title +
    '</h2><div style="font-size:13px;color:' +
    SECONDARY +
    '">' +
    line +
    "</div>"
  );
}

function healthPct(hs) {
  if (!isObj(hs) || typeof hs.overall !== "number" || !isFinite(hs.overall)) return 100;
  return Math.round(hs.overall * 100);
}

function sideCard(value, label, border, valueStyle) {
  return (
    '<div class="stat-card" style="border-left:3px solid ' +
    border +
    '"><div class="stat-value" style="' +
    (valueStyle || "") +
    '">' +
    value +
    '</div><div class="stat-label">' +
    label +
    "</div></div>"
  );
}

var HEALTH_DIMENSIONS = [
  "token_efficiency",
  "latency",
  "cost",
  "accuracy",
  "orchestration",
  "security",
  "reliability",
  "context_quality",
  "compliance",
];

function renderAnaOverview(a, id) {
  var ta = obj(a.token_analysis);
  var ss = obj(a.session_summary);
  var ts = obj(a.tool_summary);
  var ca = obj(a.context_analysis);
  var pct = healthPct(a.health_score);
  var header =
    '<div style="display:flex;justify-content:space-between;align-items:flex-start;gap:16px">' +
    "<div>" +
    '<h2 style="font-size:20px">' +
    txt(cut(a.task, 80), "Untitled") +
    "</h2>" +
    '<div style="font-size:13px;color:' +
    SECONDARY +
    '"><b>' +
    txt(a.agent_type) +
    "</b> · " +
    txt(a.status) +
    " · " +
    txt(a.duration_display, "?") +
    ' · <code style="font-size:11px">' +
    txt(cut(id, 12)) +
    "</code></div>" +
    '<div style="font-size:13px">' +
    txt(a.stop_analysis) +
    "</div></div>" +
    '<div style="min-width:120px;text-align:right">' +
    '<div style="font-size:42px;font-weight:bold;color:' +
    healthColour(pct) +
    '">' +
    pct +
    "%</div>" +
    '<div style="font-size:12px;color:' +
    SECONDARY +
    '">Health Score</div></div></div>';

  var modelShown = !absent(a.model_family) ? txt(a.model_family) : txt(a.model, "?");
  var body =
    '<div class="stats-grid">' +
    sideCard(
      "$" + fixed(ta.effective_cost_usd, 4),
      "Cost" + (ta.is_estimated === true ? " (est.)" : ""),
      GREEN,
      "color:" + GREEN + ";font-size:22px"
    ) +
    sideCard(
      loc(ta.total_tokens),
      "Tokens (in:" + loc(ta.input_tokens) + " / out:" + loc(ta.output_tokens) + ")",
      BLUE
    ) +
    sideCard(modelShown, "Model · " + txt(a.model, "?"), PURPLE, "font-size:13px") +
    sideCard(fixed(ta.cache_hit_pct, 0) + "%", "Cache Hit · " + txt(ta.data_source, "?"), YELLOW) +
    "</div>";

  body += card(
    '<div style="display:flex;flex-wrap:wrap;gap:16px;font-size:12px">' +
      "<span>📊 <b>Pricing:</b> $" +
      fixed(ta.input_price_per_1m, 2) +
      "/1M in · $" +
      fixed(ta.output_price_per_1m, 2) +
      "/1M out</span>" +
      "<span>📐 <b>Tokens/event:</b> " +
      fixed(ta.tokens_per_event, 0) +
      "</span>" +
      "<span>📤 <b>Output:Input ratio:</b> " +
      fixed(ta.output_to_input_ratio, 2) +
      "</span>" +
      "<span>💰 <b>Gross:</b> $" +
      fixed(ta.gross_cost_usd, 4) +
      " · <b>Saved:</b> $" +
      fixed(ta.cache_savings_usd, 4) +
      "</span></div>"
  );

  body +=
    '<div class="stats-grid">' +
    statCard("Total Events", num(ss.total_events)) +
    statCard("User Prompts", num(ss.user_prompts), GREEN) +
    statCard("Tool Calls (" + num(ts.total_errors) + " errors)", num(ts.total_calls)) +
    statCard("Subagents", num(ss.subagents_spawned)) +
    "</div>";

  var byTool = arr(ts.by_tool);
  var toolRows = "";
  for (var i = 0; i < byTool.length; i++) {
    var t = obj(byTool[i]);
    var errs = num(t.errors);
    toolRows +=
      "<tr><td><b>" +
      txt(t.tool) +
      "</b></td><td>" +
      num(t.calls) +
      "</td><td>" +
      (errs > 0 ? '<span style="color:' + RED + '">' + errs + "</span>" : "0") +
      "</td><td>" +
      fixed(t.error_rate_pct, 0) +
      "%</td><td>" +
      fixed(t.pct_of_total, 0) +
      "%</td></tr>";
  }
  if (!toolRows) toolRows = '<tr><td colspan="5">No tools used</td></tr>';
  body += card(
    "<h2>🛠 Tool Usage</h2><table><thead><tr><th>Tool</th><th>Calls</th><th>Errors</th>" +
      "<th>Error Rate</th><th>% of Total</th></tr></thead><tbody>" +
      toolRows +
      "</tbody></table>"
  );

  var health =
    '<h2>❤ Health Dimensions</h2><p style="font-size:12px;color:' +
    SECONDARY +
    ';margin-bottom:8px">' +
    txt(a.health_verdict, "No health data") +
    "</p>";
  if (isObj(a.health_score)) {
    var dims = obj(a.health_score.dimensions);
    health += '<div style="display:grid;grid-template-columns:repeat(3,1fr);gap:8px">';
    for (var d = 0; d < HEALTH_DIMENSIONS.length; d++) {
      var name = HEALTH_DIMENSIONS[d];
      var dp = Math.round(num(dims[name], 1.0) * 100);
      health +=
        '<div style="background:var(--bg-secondary);border-radius:4px;padding:8px;display:flex;justify-content:space-between">' +
        "<span>" +
        name.replace(/_/g, " ") +
        '</span><b style="color:' +
        healthColour(dp) +
        '">' +
        dp +
        "%</b></div>";
    }
    health += "</div>";
  } else {
    health += '<p style="color:' + SECONDARY + '">No health data</p>';
  }
  body += card(health);

  var history = arr(ca.pressure_history);
  var maxP = num(ca.max_pressure_pct);
  var ctx =
    '<h2>📐 Context Pressure</h2><div style="display:flex;flex-wrap:wrap;gap:24px;font-size:13px">' +
    "<span>Readings: " +
    num(ca.pressure_readings) +
    "</span>" +
    "<span>Average: " +
    fixed(ca.avg_pressure_pct, 0) +
    "%</span>" +
    '<span>Peak: <span style="color:' +
    (maxP > 85 ? RED : YELLOW) +
    '">' +
    fixed(maxP, 0) +
    "%</span></span>" +
    "<span>Status: " +
    txt(ca.status, "healthy") +
    "</span>";
  if (history.length > 0) {
    ctx += "<span>History: [" + history.map(function (r) { return num(r); }).join("%, ") + "%]</span>";
  }
  body += card(ctx + "</div>");

  var recs = arr(a.recommendations);
  var recHtml = "<h2>🧠 Recommendations</h2>";
  if (recs.length === 0) recHtml += '<p style="color:' + SECONDARY + '">No recommendations</p>';
  for (var r = 0; r < recs.length; r++) recHtml += '<p style="margin-bottom:6px">💡 ' + txt(recs[r]) + "</p>";
  body += card(recHtml, "border-left:4px solid " + PURPLE);

  setAna(header, body);
}

var TYPE_COLOURS = {
  session_start: GREEN,
  session_end: GREEN,
  token_usage: GREEN,
  session_failed: RED,
  tool_start: BLUE,
  tool_end: BLUE,
  user_prompt: PURPLE,
  context_pressure: YELLOW,
  subagent_fork: YELLOW,
};

function resultBox(result, fontSize, maxHeight) {
  return (
    '<div style="background:var(--bg-primary);border-radius:4px;padding:6px;margin-top:4px;font-family:monospace;' +
    (fontSize ? "font-size:" + fontSize + ";" : "") +
    "white-space:pre-wrap;word-break:break-all;max-height:" +
    maxHeight +
    ';overflow-y:auto">' +
    txt(result) +
    "</div>"
  );
}

function timelineDetail(e) {
  var type = e.type;
  if (type === "tool_end") {
    var d =
      '<div style="font-size:11px;color:' +
      SECONDARY +
      '"><b>' +
      txt(e.tool, "?") +
      "</b>" +
      (e.is_error === true
        ? ' <span style="color:' + RED + '">FAILED</span>'
        : ' <span style="color:' + GREEN + '">ok</span>');
    if (num(e.duration_ms) > 0) d += " · " + num(e.duration_ms) + "ms";
    if (num(e.token_count) > 0) d += " · " + num(e.token_count) + " tokens";
    d += "</div>";
    if (!absent(e.result)) d += resultBox(e.result, null, "200px");
    return d;
  }
  if (type === "user_prompt") {
    return (
      '<div style="font-size:12px;white-space:pre-wrap">' +
      txt(e.text) +
      '</div><div style="font-size:10px;color:' +
      SECONDARY +
      '">' +
      num(e.text_len) +
      " chars · ~" +
      num(e.estimated_tokens) +
      " tokens</div>"
    );
  }
  if (type === "tool_start") {
    return '<div style="font-size:12px"><b>' + txt(e.tool, "?") + "</b>: " + txt(e.args_display) + "</div>";
  }
  if (type === "session_start") {
    return '<div style="font-size:12px">Task: ' + txt(e.task) + "</div>";
  }
  if (type === "context_pressure") {
    return (
      '<div style="font-size:12px">Pressure: <b>' +
      num(e.pressure_pct) +
      "%</b> · Trend: " +
      fixed(e.trend, 2) +
      "</div>"
    );
  }
  if (type === "token_usage") {
    return (
      '<div style="font-size:11px">Input: ' +
      loc(e.input_tokens) +
      " · Output: " +
      loc(e.output_tokens) +
      " · Cache: " +
      loc(e.cache_read) +
      " · Model: " +
      txt(e.model, "?") +
      "</div>"
    );
  }
  if (type === "subagent_fork") {
    return '<div style="font-size:12px">Subagent: <b>' + txt(e.child, "?") + "</b> — " + txt(e.task) + "</div>";
  }
  return "";
}

function seqText(v) {
  return typeof v === "number" && isFinite(v) ? String(v) : "?";
}

function renderAnaTimeline(a, id) {
  var log = arr(a.event_log);
  var rows = [];
  for (var i = 0; i < log.length; i++) {
    var e = obj(log[i]);
    var time = typeof e.time === "string" ? e.time.slice(11, 19) : "";
    var type = typeof e.type === "string" ? e.type : "";
    var colour = Object.prototype.hasOwnProperty.call(TYPE_COLOURS, type) ? TYPE_COLOURS[type] : SECONDARY;
    rows.push(
      '<div style="display:flex;gap:10px;padding:8px;border-bottom:1px solid var(--border);align-items:flex-start">' +
        '<span style="font-family:monospace;font-size:11px;color:' +
        SECONDARY +
        ';min-width:60px">' +
        (time ? escapeHtml(time) : "--:--:--") +
        "</span>" +
        '<span style="font-size:14px">' +
        txt(e.icon, "●") +
        "</span>" +
        '<span style="font-size:11px;font-weight:bold;min-width:80px;color:' +
        colour +
        '">' +
        escapeHtml(type.replace(/_/g, " ").toUpperCase()) +
        "</span>" +
        '<div style="flex:1;min-width:0">' +
        timelineDetail(e) +
        "</div>" +
        '<span style="font-size:10px;color:' +
        SECONDARY +
        ';text-align:right">#' +
        seqText(e.seq) +
        "</span></div>"
    );
  }
  setAna(
    anaHeader("📋 Event Timeline", log.length + " events captured — every agent action in sequence"),
    card('<div style="max-height:600px;overflow-y:auto">' + rows.join("") + "</div>")
  );
}

function renderAnaToolsPrompts(a, id) {
  var tools = arr(a.tool_instances);
  var prompts = arr(a.prompt_instances);
  var th = "<h2>🛠 Every Tool Call</h2>";
  for (var i = 0; i < tools.length; i++) {
    var t = obj(tools[i]);
    var failed = t.is_error === true;
    th +=
      '<div style="background:var(--bg-secondary);border-left:4px solid ' +
      (failed ? RED : GREEN) +
      ';border-radius:4px;padding:10px;margin-bottom:8px">' +
      '<div style="display:flex;justify-content:space-between;gap:8px"><b>' +
      txt(t.tool) +
      '</b><span style="font-size:11px">' +
      (failed ? '<span style="color:' + RED + '">FAILED</span>' : '<span style="color:' + GREEN + '">ok</span>') +
      " · " +
      num(t.duration_ms) +
      "ms · " +
      num(t.token_count) +
      " tokens</span></div>" +
      '<div style="font-size:12px;color:' +
      SECONDARY +
      '"><b>Args:</b> ' +
      txt(t.args_display) +
      "</div>" +
      (absent(t.result) ? "" : resultBox(t.result, "11px", "150px")) +
      "</div>";
  }
  if (tools.length === 0) th += '<p style="color:' + SECONDARY + '">No tool calls recorded</p>';

  var ph = "<h2>💬 Every Prompt</h2>";
  for (var j = 0; j < prompts.length; j++) {
    var p = obj(prompts[j]);
    var after = arr(p.tools_after);
    ph +=
      '<div style="background:var(--bg-secondary);border-left:4px solid ' +
      PURPLE +
      ';border-radius:4px;padding:10px;margin-bottom:8px">' +
      '<div style="display:flex;justify-content:space-between;gap:8px"><b>Prompt #' +
      num(p.index) +
      '</b><span style="font-size:11px;color:' +
      SECONDARY +
      '">~' +
      num(p.estimated_input_tokens) +
      " tokens · " +
      num(p.following_tool_calls) +
      " tools after · " +
      num(p.first_response_latency_ms) +
      "ms latency</span></div>" +
      '<div style="font-size:13px;line-height:1.5;white-space:pre-wrap">' +
      txt(p.text) +
      "</div>";
    if (after.length > 0) {
      var names = after.map(function (x) {
        x = obj(x);
        return txt(x.tool) + (x.is_error === true ? " (FAILED)" : "") + " " + num(x.duration_ms) + "ms";
      });
      ph += '<div style="font-size:11px;color:' + SECONDARY + '">Following tools: ' + names.join(", ") + "</div>";
    }
    ph += "</div>";
  }
  if (prompts.length === 0) ph += '<p style="color:' + SECONDARY + '">No prompts captured</p>';

  setAna(
    anaHeader("🛠 Tools & Prompts", tools.length + " tool calls · " + prompts.length + " prompts"),
    card(th) + card(ph)
  );
}

function renderAnaDetections(a, id) {
  var dr = obj(a.detector_report);
  var groups = arr(dr.by_category);
  var interventions = arr(dr.interventions);
  var strategies = arr(dr.strategies);

  var dh = "<h2>⚠ Detections by Category</h2>";
  for (var i = 0; i < groups.length; i++) {
    var g = obj(groups[i]);
    var colour = severityColour(g.severity);
    dh +=
      '<div style="background:var(--bg-secondary);border-left:4px solid ' +
      colour +
      ';border-radius:4px;padding:10px;margin-bottom:8px">' +
      '<div style="display:flex;justify-content:space-between;align-items:center;gap:8px;margin-bottom:6px">' +
      '<span style="font-size:14px;font-weight:bold">' +
      txt(g.category, "?") +
      "</span>" +
      '<span style="font-size:11px;border-radius:12px;padding:2px 8px;color:black;font-weight:bold;background:' +
      colour +
      '">' +
      txt(g.severity) +
      " · " +
      num(g.count) +
      "x · " +
      (num(g.avg_confidence) * 100).toFixed(0) +
      "% conf</span></div>";
    var inst = arr(g.instances);
    for (var k = 0; k < inst.length; k++) {
      dh +=
        '<div style="font-size:12px;color:' +
        SECONDARY +
        ';background:var(--bg-primary);border-radius:4px;padding:6px;margin-top:4px">' +
        txt(obj(inst[k]).description) +
        "</div>";
    }
    dh += "</div>";
  }
  if (groups.length === 0) {
    dh += '<p style="color:' + GREEN + ';font-size:14px">✅ No issues detected — agent is running clean</p>';
  }

  var ih = "<h2>🔧 Interventions Applied</h2>";
  for (var j = 0; j < interventions.length; j++) {
    var it = obj(interventions[j]);
    ih +=
      '<div style="background:var(--bg-secondary);border-left:4px solid ' +
      BLUE +
      ';border-radius:4px;padding:10px;margin-bottom:8px"><b>' +
      txt(it.strategy, "intervention") +
      '</b><div style="font-size:12px;color:' +
      SECONDARY +
      '">' +
      txt(it.action) +
      "</div></div>";
  }
  if (interventions.length === 0) ih += '<p style="color:' + SECONDARY + '">No interventions needed</p>';

  var body = card(dh) + card(ih);
  if (strategies.length > 0) {
    var sh = "<h2>📋 Strategy Evaluations</h2>";
    for (var s = 0; s < strategies.length; s++) {
      var st = obj(strategies[s]);
      sh +=
        '<div style="font-size:12px;background:var(--bg-secondary);border-radius:4px;padding:6px;margin-bottom:4px"><b>' +
        txt(st.strategy, "?") +
        "</b> → " +
        txt(st.detection) +
        ": " +
        txt(st.intervention) +
        "</div>";
    }
    body += card(sh);
  }

  setAna(
    anaHeader(
      "⚠ Detections & Interventions",
      num(dr.total_detections) +
        " detections · " +
        num(dr.total_interventions) +
        " interventions · " +
        num(dr.total_strategies) +
        " strategies"
    ),
    body
  );
}

function hookEntryDetail(e) {
  var keys = ["tool", "detail", "text", "task"];
  for (var i = 0; i < keys.length; i++) {
    var v = e[keys[i]];
    if (!absent(v)) return cut(v, 120);
  }
  return "";
}

function renderAnaHooks(a, id) {
  var groups = arr(a.hook_trace);
  var ca = obj(a.context_analysis);

  var hh = "<h2>🔗 Hook Events by Type</h2>";
  for (var i = 0; i < groups.length; i++) {
    var g = obj(groups[i]);
    var events = arr(g.events);
    hh +=
      '<div style="background:var(--bg-secondary);border-left:4px solid ' +
      BLUE +
      ';border-radius:4px;padding:10px;margin-bottom:8px">' +
      '<span style="float:right;font-size:13px;font-weight:bold;color:' +
      BLUE +
      '">' +
      num(g.count) +
      " event(s)</span>" +
      "<b>" +
      txt(g.hook) +
      '</b> <span style="font-size:12px;color:' +
      SECONDARY +
      '">— ' +
      txt(g.description) +
      "</span>" +
      '<div style="font-size:11px;color:' +
      SECONDARY +
      ';max-height:200px;overflow-y:auto;margin-top:6px">';
    var shown = Math.min(events.length, 10);
    for (var k = 0; k < shown; k++) {
      var e = obj(events[k]);
      hh += "<div>#" + seqText(e.seq) + " " + escapeHtml(hookEntryDetail(e)) + "</div>";
    }
    if (events.length > 10) hh += "<div>... and " + (events.length - 10) + " more</div>";
    hh += "</div></div>";
  }
  if (groups.length === 0) hh += '<p style="color:' + SECONDARY + '">No hooks traced yet</p>';

  var avg = num(ca.avg_pressure_pct);
  var peak = num(ca.max_pressure_pct);
  var status = absent(ca.status) ? "healthy" : String(ca.status);
  var statusColour = status === "critical" ? RED : status === "warning" ? YELLOW : GREEN;
  var history = arr(ca.pressure_history);
  var ch =
    "<h2>📐 Context Pressure Analysis</h2>" +
    '<div class="stats-grid" style="grid-template-columns:repeat(3,1fr)">' +
    statCard("Readings", num(ca.pressure_readings)) +
    statCard("Average Pressure", avg.toFixed(0) + "%", avg > 75 ? RED : YELLOW) +
    statCard("Peak Pressure", peak.toFixed(0) + "%", peak > 85 ? RED : null) +
    "</div>" +
    '<p style="font-size:12px;color:' +
    SECONDARY +
    '">Status: <b style="color:' +
    statusColour +
    '">' +
    escapeHtml(status) +
    "</b></p>";
  if (history.length > 0) {
    ch += '<p style="font-size:12px;margin-top:8px"><b>Pressure History:</b></p><div class="flex-row" style="gap:4px;margin-top:4px">';
    for (var h = 0; h < history.length; h++) {
      var r = num(history[h]);
      var c = readingColour(r);
      ch +=
        '<span style="font-family:monospace;font-size:11px;border-radius:4px;padding:2px 6px;border:1px solid var(--accent-' +
        c +
        ");background:" +
        HEX[c] +
        '22">' +
        r +
        "%</span>";
    }
    ch += "</div>";
  }

  setAna(
    anaHeader(
      "🔗 Hook Trace & Context",
      groups.length + " hook types detected · " + num(ca.pressure_readings) + " context readings"
    ),
    card(hh) + card(ch)
  );
}

// ---------------------------------------------------------------- report

// Report texts are inserted as they are: the report is Markdown, not markup.
function plain(v, dflt) {
  if (absent(v)) return dflt === undefined ? "" : dflt;
  return typeof v === "object" ? JSON.stringify(v) : String(v);
}

function buildReport(a) {
  var ta = obj(a.token_analysis);
  var lines = [];
  lines.push("# Zevra Harness Report", "");
  lines.push("**Session:** " + plain(a.task, "Untitled"));
  lines.push(
    "**Agent:** " +
      plain(a.agent_type) +
      " | **Status:** " +
      plain(a.status) +
      " | **Duration:** " +
      formatDuration(num(a.duration_secs))
  );
  var model = plain(a.model, plain(a.model_family, "?"));
  lines.push("**Model:** " + model + (ta.is_estimated === true ? " (auto-detected)" : ""), "");
  lines.push("## Token Analysis");
  lines.push(
    "- Total: " + loc(ta.total_tokens) + " (input: " + loc(ta.input_tokens) + ", output: " + loc(ta.output_tokens) + ")"
  );
  lines.push("- Est. Cost: $" + fixed(ta.effective_cost_usd, 5));
  lines.push("- Data Source: " + plain(ta.data_source, "unknown"));
  lines.push("- Cache: " + fixed(ta.cache_hit_pct, 0) + "% hit rate", "");
  lines.push("## Prompt History");
  var prompts = arr(a.prompt_history);
  for (var i = 0; i < prompts.length; i++) {
    var p = obj(prompts[i]);
    lines.push("### Prompt #" + num(p.index) + " (~" + num(p.estimated_tokens) + " tokens)");
    lines.push(plain(p.text), "");
  }
  if (prompts.length === 0) lines.push("No prompts captured", "");
  lines.push("## Detections");
  var dets = arr(a.detection_details);
  for (var j = 0; j < dets.length; j++) {
    var d = obj(dets[j]);
    lines.push(
      "- **" +
        plain(d.category) +
        "** [" +
        plain(d.severity) +
        "] " +
        (num(d.confidence) * 100).toFixed(0) +
        "%: " +
        plain(d.description)
    );
  }
  if (dets.length === 0) lines.push("No issues detected");
  lines.push("", "## Interventions");
  var ints = arr(a.intervention_details);
  for (var k = 0; k < ints.length; k++) {
    var it = obj(ints[k]);
    lines.push("- " + plain(it.strategy) + ": " + plain(it.action));
  }
  if (ints.length === 0) lines.push("No interventions");
  lines.push("", "## Recommendations");
  var recs = arr(a.recommendations);
  for (var r = 0; r < recs.length; r++) lines.push("- " + plain(recs[r]));
  lines.push("", "---", "*Generated by Zevra v0.3.0*");
  return lines.join("\n");
}

// The file name keeps only safe characters of the id's first 8.
function reportName(id) {
  return "zevra-report-" + cut(id, 8).replace(/[^A-Za-z0-9_-]/g, "") + ".md";
}

function generateReport(id) {
  api(sessionPath(id) + "/analysis")
    .then(function (a) {
      if (!isObj(a) || a.error !== undefined) return;
      var blob = new Blob([buildReport(a)], { type: "text/markdown" });
      var url = URL.createObjectURL(blob);
      var link = document.createElement("a");
      link.href = url;
      link.download = reportName(id);
      document.body.appendChild(link);
      link.click();
      link.remove();
      URL.revokeObjectURL(url);
    })
    .catch(function () {});
}

// ---------------------------------------------------------------- Audit

function renderAudit(seq) {
  api("/v1/sessions")
    .then(function (reply) {
      if (seq !== viewSeq) return;
      var sessions = sessionsOf(reply);
      var rows = "";
      for (var i = 0; i < sessions.length; i++) {
        var s = obj(sessions[i]);
        rows +=
          "<tr><td><code>" +
          txt(cut(s.id, 12)) +
          "</code></td><td>" +
          txt(cut(s.task, 40)) +
          "</td><td>" +
          txt(s.agent_type) +
          "</td><td>" +
          statusBadge(s.status) +
          '</td><td><a href="#" data-action="audit" data-id="' +
          txt(s.id) +
          '">View Trail</a></td></tr>';
      }
      if (!rows) rows = '<tr><td colspan="5">No sessions</td></tr>';
      setContent(
        card(
          "<h2>Audit Trail</h2>" +
            '<p class="mb" style="color:' +
            SECONDARY +
            '">Complete event-by-event audit for every session. All events, detections, and interventions are recorded.</p>' +
            "<table><thead><tr><th>ID</th><th>Task</th><th>Agent</th><th>Status</th><th></th></tr></thead><tbody>" +
            rows +
            "</tbody></table>"
        )
      );
    })
    .catch(function () {});
}

function showAuditDetail(id) {
  var seq = beginView();
  api(sessionPath(id) + "/analysis")
    .then(function (a) {
      if (seq !== viewSeq) return;
      if (isObj(a) && a.error !== undefined) {
        errorCard(a.error);
        return;
      }
      a = obj(a);
      var ss = obj(a.session_summary);
      var ts = obj(a.tool_summary);
      var ta = obj(a.token_analysis);
      var pair = function (l1, v1, l2, v2) {
        return "<tr><td>" + l1 + "</td><td><b>" + v1 + "</b></td><td>" + l2 + "</td><td><b>" + v2 + "</b></td></tr>";
      };
      setContent(
        card(
          "<h2>Audit: " +
            txt(cut(id, 12)) +
            "</h2>" +
            '<p class="mb" style="color:' +
            SECONDARY +
            '">' +
            txt(a.task) +
            " · " +
            txt(a.status) +
            " · " +
            formatDuration(num(a.duration_secs)) +
            "</p>" +
            "<h3>Event Summary</h3>" +
            '<table class="mb"><tbody>' +
            pair("Total Events", num(ss.total_events), "User Prompts", num(ss.user_prompts)) +
            pair("Tool Calls", num(ts.total_calls), "Tool Errors", num(ts.total_errors)) +
            pair("Subagents", num(ss.subagents_spawned), "Interventions", num(ss.total_interventions)) +
            pair("Detections", num(ss.total_detections), "Observations", num(ss.total_observations)) +
            pair("Tokens", loc(ta.total_tokens), "Est. Cost", "$" + fixed(ta.effective_cost_usd, 5)) +
            "</tbody></table>" +
            '<p class="mb"><b>Stop Reason:</b> ' +
            txt(a.stop_analysis, "N/A") +
            "</p>" +
            '<p class="mb" style="font-size:12px;color:' +
            SECONDARY +
            '">Audit trail captures every event with full traceability — all data is stored in-memory per session.</p>' +
            '<div class="flex-row"><button data-action="analysis" data-id="' +
            txt(id) +
            '">Full Analysis</button>' +
            '<button data-action="page" data-page="sessions">← Sessions</button></div>'
        )
      );
    })
    .catch(function () {});
}

// ---------------------------------------------------------------- Analytics

function renderAnalytics(seq) {
  api("/v1/ingest/status")
    .then(function (reply) {
      if (seq !== viewSeq) return;
      var s = obj(reply);
      setContent(
        card(
          "<h2>Analytics</h2>" +
            ingestGrid(s, "Total Sessions", "Events Ingested") +
            '<p style="color:' +
            SECONDARY +
            ';margin-top:12px">' +
            txt(s.message) +
            "</p>" +
            '<p style="font-size:13px;color:' +
            SECONDARY +
            '">12 observers · 16 detectors · 14 strategies running on every event</p>'
        )
      );
    })
    .catch(function () {});
}

// ---------------------------------------------------------------- Meta

function renderMeta(seq) {
  api("/v1/meta/weaknesses")
    .then(function (w) {
      return api("/v1/meta/edits").then(function (e) {
        return [w, e];
      });
    })
    .then(function (both) {
      if (seq !== viewSeq) return;
      var weaknesses = arr(obj(both[0]).weaknesses);
      var edits = arr(obj(both[1]).edits);

      var intro = card(
        "<h2>🧠 META — Self-Improving Harness</h2>" +
          '<p class="mb" style="color:' +
          SECONDARY +
          '">Mines weakness patterns across ALL sessions and proposes harness rule improvements. ' +
          "No minimum session limit — runs with whatever data is available.</p>" +
          '<div class="flex-row"><button data-action="improve">Run Improvement Cycle</button>' +
          '<button data-action="page" data-page="meta">🔄 Refresh</button></div>',
        "border-left:4px solid " + PURPLE
      );

      var wh = "<h3>Weakness Patterns</h3>";
      for (var i = 0; i < weaknesses.length; i++) {
        var w = obj(weaknesses[i]);
        // Each listed weakness is one occurrence in one session; its detail
        // text is the description line.
        var freq = 1;
        var line = w.detail;
        wh += card(
          "<h3>" +
            txt(w.pattern) +
            "</h3><p>Frequency: " +
            freq +
            " | Agent: " +
            txt(w.agent_type, "all") +
            '</p><p style="font-size:12px;color:' +
            SECONDARY +
            '">' +
            txt(line) +
            "</p>"
        );
      }
      if (weaknesses.length === 0) {
        wh +=
          '<p style="color:' + SECONDARY + '">No patterns mined yet. Run an improvement cycle to analyze sessions.</p>';
      }

      var rows = "";
      for (var j = 0; j < edits.length; j++) {
        var e = obj(edits[j]);
        rows +=
          "<tr><td><code>" +
          txt(cut(e.id, 8)) +
          "</code></td><td>" +
          txt(e.rule) +
          "</td><td>" +
          txt(e.change) +
          '</td><td><div class="flex-row">' +
          '<button class="success" data-action="accept" data-id="' +
          txt(e.id) +
          '">Accept</button>' +
          '<button class="danger" data-action="reject" data-id="' +
          txt(e.id) +
          '">Reject</button></div></td></tr>';
      }
      if (!rows) rows = '<tr><td colspan="4">No pending proposals — run improvement cycle</td></tr>';

      setContent(
        intro +
          card(wh) +
          card(
            "<h3>Proposed Rule Changes</h3><table><thead><tr><th>ID</th><th>Rule</th><th>Change</th><th></th></tr>" +
              "</thead><tbody>" +
              rows +
              "</tbody></table>"
          )
      );
    })
    .catch(function () {});
}

function runImprove() {
  postJson("/v1/meta/improve", "{}")
    .then(function (r) {
      alert("Improvement cycle started: " + plain(obj(r).message));
      showPage("meta");
    })
    .catch(function () {});
}

function editAction(id, verb) {
  postJson("/v1/meta/edits/" + encodeURIComponent(plain(id)) + "/" + verb, "{}")
    .then(function () {
      showPage("meta");
    })
    .catch(function () {});
}

function acceptEdit(id) {
  editAction(id, "accept");
}

function rejectEdit(id) {
  editAction(id, "reject");
}

// ---------------------------------------------------------------- Settings

function pluginCard(title, type, catalogue, enabledList) {
  var hasList = Array.isArray(enabledList);
  var small = "padding:4px 8px;font-size:12px";
  var html =
    "<h3>" +
    title +
    " (" +
    catalogue.length +
    ")</h3>" +
    '<div class="flex-row mb">' +
    '<button style="' +
    small +
    '" data-action="checkall" data-type="' +
    type +
    '" data-enable="1">Select All</button>' +
    '<button style="' +
    small +
    '" data-action="checkall" data-type="' +
    type +
    '" data-enable="0">Deselect All</button></div>';
  for (var i = 0; i < catalogue.length; i++) {
    var item = catalogue[i];
    var on = !hasList || enabledList.indexOf(item.id) !== -1;
    html +=
      '<label class="toggle" style="margin-bottom:6px">' +
      '<input type="checkbox" id="set-' +
      type +
      "-" +
      item.id +
      '" data-action="toggle" data-type="' +
      type +
      '" data-id="' +
      item.id +
      '"' +
      (on ? " checked" : "") +
      ">" +
      '<b style="font-size:13px">' +
      escapeHtml(item.name) +
      "</b>" +
      '<span style="font-size:11px;color:' +
      SECONDARY +
      '">' +
      escapeHtml(item.desc) +
      "</span></label>";
  }
  return card(html);
}

function renderSettings(seq) {
  api("/v1/harness")
    .then(function (reply) {
      if (seq !== viewSeq) return;
      var h = obj(reply);
      var ingest = location.origin + "/api/v1/ingest/event";
      setContent(
        card(
          "<h2>⚙ Harness Settings</h2>" +
            '<label class="toggle mb"><input type="checkbox" id="set-intervention" data-action="toggle" ' +
            'data-type="intervention" data-id="enabled"' +
            (h.dry_run === true ? "" : " checked") +
            "><b>Auto-Intervention</b></label>" +
            '<p style="font-size:13px;color:' +
            SECONDARY +
            '">Preset: <b>' +
            txt(h.preset, "claude-code") +
            "</b> | v0.3.0</p>"
        ) +
          pluginCard("🔍 Observers", "observer", ALL_OBSERVERS, h.observers) +
          pluginCard("⚠ Detectors", "detector", ALL_DETECTORS, h.detectors) +
          pluginCard("🔧 Strategies", "strategy", ALL_STRATEGIES, h.strategies) +
          card(
            "<h3>Server Info</h3>" +
              '<p style="font-size:13px">Ingest: <code>' +
              escapeHtml(ingest) +
              "</code></p>" +
              '<p style="font-size:13px">API: <a href="/api/v1/health" target="_blank" rel="noopener">/api/v1/health</a></p>'
          )
      );
    })
    .catch(function () {});
}

function toggleSetting(type, id, enabled) {
  api("/v1/harness", {
    method: "PUT",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ type: type, id: id, enabled: enabled }),
  })
    .then(function (r) {
      console.log("Settings updated:", r);
    })
    .catch(function () {});
}

function checkAll(type, enable) {
  var catalogue = CATALOGUES[type] || [];
  for (var i = 0; i < catalogue.length; i++) {
    var box = byId("set-" + type + "-" + catalogue[i].id);
    if (box) box.checked = enable;
    toggleSetting(type, catalogue[i].id, enable);
  }
}

// ---------------------------------------------------------------- events

document.addEventListener("click", function (ev) {
  var el = ev.target && ev.target.closest ? ev.target.closest("[data-action]") : null;
  if (!el) return;
  var action = el.getAttribute("data-action");
  if (action === "toggle") return; // checkboxes act on "change"
  if (el.tagName === "A") ev.preventDefault();
  var id = el.getAttribute("data-id");
  switch (action) {
    case "page":
      showPage(el.getAttribute("data-page"));
      break;
    case "analysis":
      showAnalysis(id);
      break;
    case "audit":
      showAuditDetail(id);
      break;
    case "tab":
      switchAnaTab(el.getAttribute("data-tab"));
      break;
    case "report":
      generateReport(id);
      break;
    case "improve":
      runImprove();
      break;
    case "accept":
      acceptEdit(id);
      break;
    case "reject":
      rejectEdit(id);
      break;
    case "checkall":
      checkAll(el.getAttribute("data-type"), el.getAttribute("data-enable") === "1");
      break;
  }
});

document.addEventListener("change", function (ev) {
  var el = ev.target;
  if (!el || el.getAttribute("data-action") !== "toggle") return;
  toggleSetting(el.getAttribute("data-type"), el.getAttribute("data-id"), el.checked);
});

if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", function () {
    showPage("run");
  });
} else {
  showPage("run");
}
