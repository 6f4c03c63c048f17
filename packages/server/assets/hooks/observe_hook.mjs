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
// Before it posts to a loopback address it checks, where the system tells
// (Linux), that the program listening there runs as this user or as root;
// the port of a stopped or killed server may have been taken by another
// user's program, which then gets nothing.
//
// Node.js built-in modules only. Whatever happens it prints nothing and exits
// with status 0, so that a missing or slow server never disturbs the agent;
// diagnostics go to ~/.zevra/hook.log (never the hook data itself).

// Built-in modules are taken straight from the runtime where it offers that
// (Node.js 20.16 and later): an import through the module loader costs
// several milliseconds of every hook's run.
const builtin = async (name) => (process.getBuiltinModule ? process.getBuiltinModule(name) : import(name));
const { closeSync, fchmodSync, fstatSync, mkdirSync, openSync, readSync, writeSync, constants } = await builtin('node:fs');
const { endianness, homedir } = await builtin('node:os');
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

// Closes a descriptor that was only read; a failure changes nothing.
function closeQuietly(fd) {
  try {
    closeSync(fd);
  } catch {
    // nothing to do
  }
}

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
    closeQuietly(fd);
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

// Listening TCP sockets of one of the system's tables (/proc/net/tcp or
// tcp6) on the port given as the table writes it (4 hex digits): their
// local addresses, as the table writes them, with the uid that owns each;
// undefined when the table cannot be read. The kernel lists every listening
// socket before any other and makes each line as it is read, so the table is
// read a few lines at a time and no further than the first line that is not
// a listener: the connections that follow, thousands on a busy machine,
// cost nothing.
function listeners(table, portHex) {
  let fd;
  try {
    fd = openSync(table, constants.O_RDONLY);
  } catch {
    return undefined;
  }
  try {
    const found = [];
    const buf = Buffer.allocUnsafe(1024);
    let rest = '';
    let header = true;
    for (;;) {
      const n = readSync(fd, buf, 0, buf.length, null);
      if (n === 0) return found;
      const lines = (rest + buf.toString('latin1', 0, n)).split('\n');
      rest = lines.pop();
      for (const line of lines) {
        if (header) {
          header = false;
          continue;
        }
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        const fields = line.split(' ').filter((field) => field !== '');
        if (fields[3] !== '0A') return found;
        const [address, port] = fields[1].split(':');
        if (port === portHex) found.push({ address, uid: Number(fields[7]) });
      }
    }
  } catch {
    return undefined;
  } finally {
    closeQuietly(fd);
  }
}

// Four bytes of an address as the tables write them: a 32-bit word in hex,
// in the machine's byte order.
const LITTLE_ENDIAN = endianness() === 'LE';
function tableWord(a, b, c, d) {
  const word = LITTLE_ENDIAN ? (d << 24) | (c << 16) | (b << 8) | a : (a << 24) | (b << 16) | (c << 8) | d;
  return (word >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

const ANY_V4 = '00000000';
const ANY_V6 = '0'.repeat(32);

// For each loopback address a connection to `host` may go to, the listening
// addresses that could take it, as [table, address] in the kernel's order of
// preference: the very address before the wildcard, and IPv4's table before
// IPv6's. The first that has a listener decides: the kernel lets no second
// user bind the same address and port, and a listener further down the list
// is either not chosen or, bound to the IPv6 wildcard beside an IPv4 one,
// IPv6-only. An empty list for any other host.
function loopbackTargets(host) {
  const v4 = (b, c, d) => {
    const address = tableWord(127, b, c, d);
    const mapped = ANY_V4 + ANY_V4 + tableWord(0, 0, 0xff, 0xff) + address;
    return [['tcp', address], ['tcp6', mapped], ['tcp', ANY_V4], ['tcp6', ANY_V6]];
  };
  const v6Loopback = [['tcp6', ANY_V4 + ANY_V4 + ANY_V4 + tableWord(0, 0, 0, 1)], ['tcp6', ANY_V6]];
  if (host === 'localhost') return [v4(0, 0, 1), v6Loopback];
  if (host === '::1') return [v6Loopback];
  // An IPv4 host name comes out of the URL parser as four decimal numbers.
  const parts = host.split('.');
  if (parts.length !== 4 || parts[0] !== '127' || !parts.every((part) => String(Number(part)) === part)) return [];
  return [v4(Number(parts[1]), Number(parts[2]), Number(parts[3]))];
}

// The uid of another user's program (neither this user nor root) listening
// where a connection to the loopback `host`:`port` would go; undefined when
// that is this user's or root's, when nothing listens there, when the host
// is not a loopback one, or when the system does not tell. A table is read
// only when it is needed: for a server on 127.0.0.1, just the IPv4 one.
function foreignListener(host, port) {
  const targets = loopbackTargets(host);
  if (targets.length === 0 || typeof process.getuid !== 'function') return undefined;
  const portHex = port.toString(16).toUpperCase().padStart(4, '0');
  const tables = {};
  const own = process.getuid();
  for (const target of targets) {
    for (const [table, address] of target) {
      if (!(table in tables)) tables[table] = listeners(`/proc/net/${table}`, portHex) || [];
      let taken = false;
      for (const listener of tables[table]) {
        if (listener.address !== address) continue;
        if (listener.uid !== own && listener.uid !== 0) return listener.uid;
        taken = true;
      }
      if (taken) break;
    }
  }
  return undefined;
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
  let port;
  let transport;
  try {
    body = JSON.stringify(envelope);
    target = new URL(url);
    port = Number(target.port) || (target.protocol === 'https:' ? 443 : 80);
    const holder = foreignListener(target.hostname.replace(/^\[(.*)\]$/, '$1'), port);
    if (holder !== undefined) {
      log(`REFUSED ${hookName}: port ${port} is held by another user's program (uid ${holder}); nothing sent`);
      return;
    }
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
          port,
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
