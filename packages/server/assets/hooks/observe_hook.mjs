#!/usr/bin/env node
// Zevra observe hook: forwards one hook event of the coding agent to the Zevra
// server's POST /api/v1/ingest/event. The agent runs it once per hook event
// with the hook's JSON data on standard input.
//
//   node observe_hook.mjs [--port N] [--url BASE_URL]
//
// Server: --url, else ZEVRA_SERVER_URL, else http://127.0.0.1:PORT, where PORT
// is the port in ~/.zevra/port (written by the home's one running server at
// its start, removed at its stop), else --port, else ZEVRA_SERVER_PORT, else
// 3000. Each event is posted once, to that one address.
//
// Node.js built-in modules only. Whatever happens it prints nothing and exits
// with status 0, so that a missing or slow server never disturbs the agent;
// diagnostics go to ~/.zevra/hook.log (never the hook data itself).

// Built-in modules are taken straight from the runtime where it offers that
// (Node.js 20.16 and later): an import through the module loader costs
// several milliseconds of every hook's run.
const builtin = async (name) => (process.getBuiltinModule ? process.getBuiltinModule(name) : import(name));
const { closeSync, fchmodSync, fstatSync, mkdirSync, openSync, readSync, writeSync, constants } = await builtin('node:fs');
const { homedir } = await builtin('node:os');
const { join } = await builtin('node:path');

const INGEST_PATH = '/api/v1/ingest/event';
const USER_AGENT = 'Zevra-Observe/0.3.0';
const DEFAULT_PORT = 3000;
const STDIN_WAIT_MS = 3000;
const POST_TIMEOUT_MS = 5000;
const BASE64_LIMIT = 100000;
const MODEL_VARIABLES = [
  'CLAUDE_MODEL',
  'ANTHROPIC_MODEL',
  'ANTHROPIC_DEFAULT_MODEL',
  'OPENAI_MODEL',
  'DEEPSEEK_MODEL',
  'GEMINI_MODEL',
];

// Nothing may reach the agent's terminal, not even a runtime warning.
process.emitWarning = () => {};

function zevraDir() {
  return join(homedir(), '.zevra');
}

// What must not reach a terminal that shows the log raw, escaped as the
// server's console escapes it: control characters, format characters (the
// bidirectional marks, embeddings, overrides and isolates among them) but the
// zero-width non-joiner and joiner, which are text, line and paragraph
// separators and lone surrogates.
const TERMINAL_CONTROL = /(?![\u200C\u200D])[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cs}]/gu;
const SHORT_ESCAPES = { '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };

// One log line's text: each such character as JSON writes it escaped (\n,
// \u001b, \u202e; beyond U+FFFF as its UTF-16 pair).
function logText(message) {
  return String(message).replace(TERMINAL_CONTROL, (ch) => {
    if (SHORT_ESCAPES[ch]) return SHORT_ESCAPES[ch];
    let out = '';
    for (let i = 0; i < ch.length; i++) out += '\\u' + ch.charCodeAt(i).toString(16).padStart(4, '0');
    return out;
  });
}

// Appends one line to hook.log (created 0600); a failure is ignored.
function log(message) {
  try {
    const dir = zevraDir();
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const text = logText(message);
    const fd = openSync(join(dir, 'hook.log'), 'a', 0o600);
    try {
      writeSync(fd, `[${new Date().toISOString()}] ${text}\n`);
      if (process.platform !== 'win32') {
        const st = fstatSync(fd);
        if (st.isFile() && (st.mode & 0o777) !== 0o600) fchmodSync(fd, 0o600);
      }
    } finally {
      closeSync(fd);
    }
  } catch {
    // logging never fails the hook
  }
}

// A port from text read as a leading decimal integer; undefined unless 1..65535.
function portNumber(text) {
  if (typeof text !== 'string') return undefined;
  const n = Number.parseInt(text, 10);
  return n >= 1 && n <= 65535 ? n : undefined;
}

// --port and --url each take the next argument when it is not empty; the last
// occurrence wins; anything else is ignored.
function readOptions(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i];
    const value = argv[i + 1];
    if ((name === '--port' || name === '--url') && typeof value === 'string' && value !== '') {
      options[name === '--port' ? 'port' : 'url'] = value;
      i++;
    }
  }
  return options;
}

// The port file: a number, null when it exists without a valid port, undefined
// when it is missing or cannot be read. Read without waiting and only its head.
function portFromFile() {
  let fd;
  try {
    fd = openSync(join(zevraDir(), 'port'), constants.O_RDONLY | (constants.O_NONBLOCK || 0));
  } catch {
    return undefined;
  }
  try {
    const buf = Buffer.alloc(64);
    const n = readSync(fd, buf, 0, buf.length, null);
    return portNumber(buf.toString('utf8', 0, n).trim()) ?? null;
  } catch {
    return undefined;
  } finally {
    try {
      closeSync(fd);
    } catch {
      // nothing to do
    }
  }
}

// The latest server start's port wins over the registered --port, which keeps
// the port of the start that first registered the hook.
function choosePort(options) {
  const fromFile = portFromFile();
  if (typeof fromFile === 'number') return fromFile;
  const fromOption = portNumber(options.port);
  if (fromOption !== undefined) return fromOption;
  if (fromFile === null) return DEFAULT_PORT;
  return portNumber(process.env.ZEVRA_SERVER_PORT) ?? DEFAULT_PORT;
}

function ingestUrl(options) {
  const base = options.url ?? (process.env.ZEVRA_SERVER_URL || undefined);
  if (base !== undefined) return base.replace(/\/+$/, '') + INGEST_PATH;
  return `http://127.0.0.1:${choosePort(options)}${INGEST_PATH}`;
}

// Standard input as UTF-8 text: all of it, or what arrived within
// STDIN_WAIT_MS; nothing from a terminal. Read through process.stdin, whose
// pipe reads never block a thread, so the exit is never held up by a writer
// that keeps the pipe open.
function readInput() {
  return new Promise((resolve) => {
    const chunks = [];
    let done = false;
    let timer;
    const finish = (text) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      resolve(text);
    };
    const collected = () => Buffer.concat(chunks).toString('utf8');
    try {
      const stdin = process.stdin;
      if (stdin.isTTY) {
        finish('');
        return;
      }
      timer = setTimeout(() => finish(collected()), STDIN_WAIT_MS);
      stdin.on('data', (chunk) => chunks.push(chunk));
      stdin.on('end', () => finish(collected()));
      stdin.on('error', (e) => {
        if (done) return;
        log(`STDIN_ERR: ${e.message}`);
        finish('');
      });
    } catch (e) {
      log(`STDIN_SETUP_ERR: ${e.message}`);
      finish('');
    }
  });
}

// The ingest envelope for the hook data, or undefined.
function buildEnvelope(input) {
  let data;
  try {
    data = JSON.parse(input);
  } catch (e) {
    // The parser's message quotes the input; only its kind is logged.
    log(`BUILD_ERR: ${e.name}: the input is not valid JSON`);
    return undefined;
  }
  if (!data || !data.hook_event_name) return undefined;

  // Large base64 content (images) stays out of the payload.
  if (Array.isArray(data.tool_response)) {
    for (const item of data.tool_response) {
      const source = item && item.source;
      if (source && source.type === 'base64' && typeof source.data === 'string' && source.data.length > BASE64_LIMIT) {
        source.data = '[REDACTED]';
      }
    }
  }

  const hookName = data.hook_event_name;
  let flags = {};
  if (hookName === 'SessionStart') flags = { startsSession: true, clearsNotification: true };
  else if (hookName === 'SessionEnd' || hookName === 'Stop') flags = { stopsSession: true };

  if (!data.model) {
    for (const name of MODEL_VARIABLES) {
      const value = process.env[name];
      if (value) {
        delete data.model;
        data.model = value;
        break;
      }
    }
  }

  return {
    agentClass: 'claude-code',
    sessionId: data.session_id || process.env.CLAUDE_SESSION_ID || 'unknown',
    agentId: data.agent_id || data.subagent_id || 'root',
    hookName,
    toolName: data.tool_name || '',
    payload: data,
    cwd: data.cwd || process.cwd(),
    timestamp: Date.now(),
    flags,
  };
}

// Posts the envelope and logs the outcome; resolves within POST_TIMEOUT_MS.
async function post(envelope, url) {
  const hookName = envelope.hookName;
  let body;
  let target;
  let transport;
  try {
    body = JSON.stringify(envelope);
    target = new URL(url);
    transport = await builtin(target.protocol === 'https:' ? 'node:https' : 'node:http');
  } catch (e) {
    log(`EXCEPTION: ${e && e.code === 'ERR_INVALID_URL' ? 'Invalid URL' : e && e.message}`);
    return;
  }
  await new Promise((resolve) => {
    let settled = false;
    let request;
    const end = (message) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      log(message);
      resolve();
    };
    const timer = setTimeout(() => {
      end(`TIMEOUT ${hookName}`);
      if (request) request.destroy();
    }, POST_TIMEOUT_MS);
    try {
      request = transport.request(
        {
          host: target.hostname.replace(/^\[(.*)\]$/, '$1'),
          port: target.port || (target.protocol === 'https:' ? 443 : 80),
          path: target.pathname,
          method: 'POST',
          agent: false,
          headers: {
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(body),
            'User-Agent': USER_AGENT,
          },
        },
        (response) => {
          const parts = [];
          let kept = 0;
          response.on('data', (chunk) => {
            if (kept < 4096) {
              parts.push(chunk);
              kept += chunk.length;
            }
          });
          response.on('end', () => {
            if (response.statusCode === 200) {
              end(`OK ${hookName} session=${envelope.sessionId}`);
            } else {
              const reply = Array.from(Buffer.concat(parts).toString('utf8')).slice(0, 200).join('');
              end(`HTTP ${response.statusCode} ${hookName}: ${reply}`);
            }
          });
          response.on('error', (e) => end(`ERR ${hookName}: ${e.message}`));
        },
      );
      request.on('error', (e) => end(`ERR ${hookName}: ${e.message}`));
      request.end(body);
    } catch (e) {
      end(`EXCEPTION: ${e && e.message}`);
    }
  });
}

async function main() {
  const options = readOptions(process.argv.slice(2));
  const input = await readInput();
  if (!input.trim()) return;
  const envelope = buildEnvelope(input);
  if (!envelope) {
    log(`PARSE_FAIL: ${input.length} characters of input (not logged)`);
    return;
  }
  await post(envelope, ingestUrl(options));
}

const fatal = (e) => {
  log(`FATAL: ${e && e.message}`);
  process.exit(0);
};
process.on('uncaughtException', fatal);
process.on('unhandledRejection', fatal);

try {
  await main();
} catch (e) {
  log(`FATAL: ${e && e.message}`);
}
process.exit(0);
