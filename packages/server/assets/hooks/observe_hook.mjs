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
// 3000. Each event is posted once, to that one address. An event too large
// for the server's request body limit (2 MiB) is posted with its longest
// texts cut, each marked as cut, so that it fits.
//
// When it has connected to a loopback address, and before it sends anything
// on that connection, it checks, where the system tells (Linux), that the
// program at the other end of that very connection runs as this user or as
// root; the port of a stopped or killed server may have been taken by
// another user's program, which then gets nothing. Where the system already
// lists only other users' programs listening there, it does not connect.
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
// The largest request body the server takes (a larger one gets 413).
const BODY_LIMIT = 2097152;
const CUT_PASSES = 4;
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

// Four bytes of an address as the tables write them: a 32-bit word in hex,
// in the machine's byte order.
const LITTLE_ENDIAN = endianness() === 'LE';
function tableWord(a, b, c, d) {
  const word = LITTLE_ENDIAN ? (d << 24) | (c << 16) | (b << 8) | a : (a << 24) | (b << 16) | (c << 8) | d;
  return (word >>> 0).toString(16).toUpperCase().padStart(8, '0');
}

function tablePort(port) {
  return port.toString(16).toUpperCase().padStart(4, '0');
}

const ANY_V4 = '00000000';
const ANY_V6 = '0'.repeat(32);
// The wildcard address as `table` (tcp or tcp6) writes it.
const anyIn = (table) => (table === 'tcp' ? ANY_V4 : ANY_V6);
const MAPPED_PREFIX = ANY_V4 + ANY_V4 + tableWord(0, 0, 0xff, 0xff);

// An address as node:net writes it, as the tables write it: for IPv4 and
// IPv4-mapped IPv6 addresses { v4, v6 }, v6 being the mapped form that an
// IPv6 socket taking IPv4 connections lists; for other IPv6 addresses { v6 }.
function tableAddress(text) {
  let v4 = text;
  if (text.includes(':')) {
    if (!text.toLowerCase().startsWith('::ffff:') || !text.includes('.')) {
      const [head, tail] = text.split('%')[0].split('::');
      const left = head ? head.split(':') : [];
      const right = tail ? tail.split(':') : [];
      const groups = [...left, ...Array(8 - left.length - right.length).fill('0'), ...right].map((g) => parseInt(g, 16));
      let v6 = '';
      for (let i = 0; i < 8; i += 2) {
        v6 += tableWord(groups[i] >> 8, groups[i] & 255, groups[i + 1] >> 8, groups[i + 1] & 255);
      }
      return { v6 };
    }
    v4 = text.slice(7);
  }
  const [a, b, c, d] = v4.split('.').map(Number);
  const word = tableWord(a, b, c, d);
  return { v4: word, v6: MAPPED_PREFIX + word };
}

// 127.0.0.0/8, ::1 and the IPv4 loopback addresses mapped into IPv6.
function isLoopback(address) {
  return address.startsWith('127.') || address === '::1' || address.toLowerCase().startsWith('::ffff:127.');
}

// Reads one of the system's tables (/proc/net/tcp or tcp6) `size` bytes at
// a time and hands `take` each run of whole lines read (the table's header
// first); `take` gives back what it was looking for, or undefined to read
// on. What `take` gave back; `atEnd()` once the table has ended; undefined
// when the table cannot be read.
//   sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
function scanTable(table, size, take, atEnd) {
  let fd;
  try {
    fd = openSync(table, constants.O_RDONLY);
  } catch {
    return undefined;
  }
  try {
    const buf = Buffer.allocUnsafe(size);
    let rest = '';
    for (;;) {
      const n = readSync(fd, buf, 0, buf.length, null);
      if (n === 0) return atEnd();
      const text = rest + buf.toString('latin1', 0, n);
      const whole = text.lastIndexOf('\n') + 1;
      const found = take(text.slice(0, whole));
      if (found !== undefined) return found;
      rest = text.slice(whole);
    }
  } catch {
    return undefined;
  } finally {
    closeQuietly(fd);
  }
}

// The row of one TCP socket in one of the system's tables, found by its
// local and remote ends (address:port as the table writes them): { state,
// uid, inode } as the table writes them; null when the table has no such
// row, undefined when it cannot be read. A connection may be listed
// anywhere in the table, so it is read in large pieces, and no further than
// the row.
function connectionRow(table, local, remote) {
  const key = ` ${local} ${remote} `;
  return scanTable(
    table,
    65536,
    (lines) => {
      const at = lines.indexOf(key);
      if (at < 0) return undefined;
      const fields = lines.slice(at + key.length, lines.indexOf('\n', at)).split(' ').filter((field) => field !== '');
      return { state: fields[0], uid: Number(fields[4]), inode: fields[6] };
    },
    () => null,
  );
}

// Listening TCP sockets of one of the system's tables on the port given as
// the table writes it (4 hex digits): their local addresses, as the table
// writes them, with the uid that owns each; undefined when the table cannot
// be read. The kernel lists every listening socket before any other and
// makes each line as it is read, so the table is read a few lines at a time
// and no further than the first line that is not a listener: the
// connections that follow, thousands on a busy machine, cost nothing.
function listeners(table, portHex) {
  const found = [];
  let header = true;
  return scanTable(
    table,
    1024,
    (lines) => {
      for (const line of lines.split('\n')) {
        if (header) {
          header = false;
          continue;
        }
        if (line === '') continue;  // after the last line of the run
        const fields = line.split(' ').filter((field) => field !== '');
        if (fields[3] !== '0A') return found;
        const [address, port] = fields[1].split(':');
        if (port === portHex) found.push({ address, uid: Number(fields[7]) });
      }
      return undefined;
    },
    () => found,
  );
}

// Whether a program of this uid may be given the event: this user's or root's.
function mayHold(uid) {
  return uid === process.getuid() || uid === 0;
}

// Whether a connection's row (of the server's end) shows it still waiting to
// be accepted: no program holds it yet, and it is listed as established, or
// still as SYN_RECV while its listener defers accepting until data comes or
// has a full queue.
function waitsToBeAccepted(row) {
  return row.inode === '0' && (row.state === '01' || row.state === '03');
}

// The uid of the listener whose accept queue holds a connection to `address`
// (the table's form of the address the connection went to) and `portHex`,
// listed in `table`; undefined when no listener there is listed. A
// connection waits in a listener of its own table: one bound to its very
// address, else one bound to the wildcard. The kernel lets no second user
// bind the same address and port, so the first address that has a listener
// decides.
function listenerUid(table, address, portHex) {
  const found = listeners(`/proc/net/${table}`, portHex) || [];
  for (const wanted of [address, anyIn(table)]) {
    let uid;
    for (const listener of found) {
      if (listener.address === wanted && (uid === undefined || !mayHold(listener.uid))) uid = listener.uid;
    }
    if (uid !== undefined) return uid;
  }
  return undefined;
}

// Whether, as the system lists its listening sockets, only programs of other
// users (neither this user nor root) listen where a connection to `address`
// (a loopback address as node:net writes it) and `port` may go: bound to that
// very address, to the wildcard, or, for an IPv4 address, to its mapped form
// in an IPv6 socket (the table does not tell an IPv6 socket that takes no
// IPv4 connections). { uid } of the first of them when there is at least one
// and none of this user's or root's; undefined otherwise, and when the system
// does not tell. A connection made there waits in that program's accept
// queue; one that never accepts fills it, and a connect to a full queue goes
// unanswered until the hook's time-out.
function heldByOthersOnly(address, port) {
  if (typeof process.getuid !== 'function' || !isLoopback(address)) return undefined;
  const a = tableAddress(address);
  const portHex = tablePort(port);
  const tables = [['tcp6', a.v6]];
  if (a.v4 !== undefined) tables.unshift(['tcp', a.v4]);
  let uid;
  for (const [table, exact] of tables) {
    const found = listeners(`/proc/net/${table}`, portHex);
    if (found === undefined) return undefined;
    for (const listener of found) {
      if (listener.address !== exact && listener.address !== anyIn(table)) continue;
      if (mayHold(listener.uid)) return undefined;
      uid ??= listener.uid;
    }
  }
  return uid === undefined ? undefined : { uid };
}

// Why a connected socket must not carry the event, decided before anything
// is written on it: { uid } when a program of another user (neither this
// user nor root) holds its other end, or may take it from the accept queue
// it waits in; { uid: undefined } when the system no longer lists that end,
// or no program holds it any more. Undefined when it may carry the event:
// this user's or root's program holds that end, the system does not tell
// (no tables, no user ids), or the other end is not on this machine's
// loopback.
//
// The row of the other end (the very connection: its ports and addresses
// are unique while this socket stays open) names the program's uid once a
// program has accepted it. A connection still waiting to be accepted has no
// program yet: it goes to the listener whose queue it is in. A listener that
// closes resets the connections waiting in it, so when the connection's row
// is read once more after the listener's, and it still waits, it waited in
// that listener all along; and a program that accepted it meanwhile shows
// its own uid.
function refusal(socket) {
  const server = socket.remoteAddress;
  const hook = socket.localAddress;
  if (typeof process.getuid !== 'function' || !server || !hook || !isLoopback(server)) return undefined;
  const s = tableAddress(server);
  const h = tableAddress(hook);
  const serverPort = tablePort(socket.remotePort);
  const hookPort = tablePort(socket.localPort);
  // A server's end of an IPv4 connection is listed in tcp, or in tcp6 in the
  // mapped form when an IPv6 socket took it.
  const tables = [['tcp6', s.v6, h.v6]];
  if (s.v4 !== undefined && h.v4 !== undefined) tables.unshift(['tcp', s.v4, h.v4]);
  const gone = { uid: undefined };
  // What a row says once a program holds that end, or it has closed.
  const settled = (row) => (row.inode === '0' ? gone : mayHold(row.uid) ? undefined : { uid: row.uid });
  let readable = false;
  for (const [table, serverAddress, hookAddress] of tables) {
    const find = () => connectionRow(`/proc/net/${table}`, `${serverAddress}:${serverPort}`, `${hookAddress}:${hookPort}`);
    const row = find();
    if (row === undefined) continue;
    readable = true;
    if (row === null) continue;
    if (!waitsToBeAccepted(row)) return settled(row);
    const uid = listenerUid(table, serverAddress, serverPort);
    if (uid === undefined) return gone;
    if (!mayHold(uid)) return { uid };
    const again = find();
    if (!again) return gone;
    return waitsToBeAccepted(again) ? undefined : settled(again);
  }
  return readable ? gone : undefined;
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

const isHighSurrogate = (c) => c >= 0xd800 && c <= 0xdbff;
const isLowSurrogate = (c) => c >= 0xdc00 && c <= 0xdfff;

// The note that ends a cut text.
const cutNote = (count) => `... [cut: ${count} more chars]`;

// How many characters `text` holds from code unit `from` on: a surrogate
// pair is one, and so is a lone surrogate.
function charCount(text, from) {
  let n = 0;
  for (let i = from; i < text.length; i++, n++) {
    if (isHighSurrogate(text.charCodeAt(i)) && isLowSurrogate(text.charCodeAt(i + 1))) i++;
  }
  return n;
}

// The code units of the longest start of `text` whose JSON form (as
// JSON.stringify escapes it, quotes left out) takes at most `budget` UTF-8
// bytes, with those bytes: { units, bytes }. A surrogate pair is kept or
// left out whole.
function fittingStart(text, budget) {
  let used = 0;
  let i = 0;
  while (i < text.length) {
    const c = text.charCodeAt(i);
    let units = 1;
    let bytes;
    if (c < 0x20) bytes = SHORT_ESCAPES[String.fromCharCode(c)] ? 2 : 6;
    else if (c === 0x22 || c === 0x5c) bytes = 2;
    else if (c < 0x80) bytes = 1;
    else if (c < 0x800) bytes = 2;
    else if (isHighSurrogate(c) && isLowSurrogate(text.charCodeAt(i + 1))) {
      bytes = 4;
      units = 2;
    } else if (isHighSurrogate(c) || isLowSurrogate(c)) bytes = 6;
    else bytes = 3;
    if (used + bytes > budget) break;
    used += bytes;
    i += units;
  }
  return { units: i, bytes: used };
}

// Every text of the hook data, with where it sits and the UTF-8 bytes of its
// JSON form: { holder, key, text, size }.
function textsOf(data) {
  const found = [];
  const pending = [data];
  while (pending.length > 0) {
    const holder = pending.pop();
    for (const key of Array.isArray(holder) ? holder.keys() : Object.keys(holder)) {
      const value = holder[key];
      if (typeof value === 'string') {
        found.push({ holder, key, text: value, size: Buffer.byteLength(JSON.stringify(value)) });
      } else if (value !== null && typeof value === 'object') {
        pending.push(value);
      }
    }
  }
  return found;
}

// The largest size that the texts (their sizes longest first) are cut to so
// that together they take `excess` bytes less; 0 when even that falls short.
function cutSize(sizes, excess) {
  let sum = 0;
  for (let k = 0; k < sizes.length; k++) {
    sum += sizes[k];
    const next = k + 1 < sizes.length ? sizes[k + 1] : 0;
    if (sum - (k + 1) * next >= excess) return Math.floor((sum - excess) / (k + 1));
  }
  return 0;
}

// The envelope's JSON text for the request body. One that the server would
// refuse as too large has the longest texts of its hook data cut, each to the
// same size and ended by a note of how many characters were cut, so that it
// fits; a pass that still leaves it too large (a text too short to carry its
// note) cuts deeper. Every other body is the envelope's JSON text as it is.
function requestBody(envelope) {
  let body = JSON.stringify(envelope);
  let over = Buffer.byteLength(body) - BODY_LIMIT;
  if (over <= 0) return body;
  const texts = textsOf(envelope.payload).sort((a, b) => b.size - a.size);
  const sizes = texts.map((t) => t.size);
  let excess = over;
  for (let pass = 0; pass < CUT_PASSES && over > 0; pass++) {
    const size = cutSize(sizes, excess);
    for (const t of texts) {
      if (t.size <= size) break;
      const noteBytes = cutNote(t.text.length).length;
      const kept = fittingStart(t.text, Math.max(0, size - 2 - noteBytes));
      // A text too short to gain from its cut stays whole.
      if (2 + kept.bytes + noteBytes < t.size) {
        t.holder[t.key] = t.text.slice(0, kept.units) + cutNote(charCount(t.text, kept.units));
      }
    }
    body = JSON.stringify(envelope);
    over = Buffer.byteLength(body) - BODY_LIMIT;
    excess += over;
  }
  return body;
}

// Posts the envelope and logs the outcome; resolves within POST_TIMEOUT_MS.
// The connection is made first and, before a byte goes out on it (the TLS
// handshake of https too), refused when another user's program is at its
// other end; none is made to an address where only other users' programs
// listen.
async function post(envelope, url) {
  const hookName = envelope.hookName;
  let body;
  let target;
  let secure;
  let host;
  let port;
  try {
    body = requestBody(envelope);
    target = new URL(url);
    secure = target.protocol === 'https:';
    host = target.hostname.replace(/^\[(.*)\]$/, '$1');
    port = Number(target.port) || (secure ? 443 : 80);
  } catch (e) {
    log(`EXCEPTION: ${e && e.code === 'ERR_INVALID_URL' ? 'Invalid URL' : e && e.message}`);
    return;
  }
  let settled = false;
  let socket;
  let request;
  let done;
  const finished = new Promise((resolve) => {
    done = resolve;
  });
  const end = (message) => {
    if (settled) return;
    settled = true;
    clearTimeout(timer);
    log(message);
    done();
  };
  const refuse = (refused) =>
    end(
      refused.uid === undefined
        ? `REFUSED ${hookName}: port ${port}: the other end of the connection is no longer held by any program; nothing sent`
        : `REFUSED ${hookName}: port ${port} is held by another user's program (uid ${refused.uid}); nothing sent`,
    );
  const timer = setTimeout(() => {
    end(`TIMEOUT ${hookName}`);
    if (request) request.destroy();
    if (socket) socket.destroy();
  }, POST_TIMEOUT_MS);
  try {
    const net = await builtin('node:net');
    // An address (not a name, which is looked up only as the connection is
    // made) that only another user's program listens on is refused without
    // connecting.
    const held = net.isIP(host) ? heldByOthersOnly(host, port) : undefined;
    if (held) {
      refuse(held);
      return;
    }
    // The connection is under way while the HTTP modules load.
    socket = net.connect({ host, port });
    socket.on('error', (e) => end(`ERR ${hookName}: ${e.message}`));
    const connected = new Promise((resolve) => socket.once('connect', resolve));
    const tls = secure ? await builtin('node:tls') : undefined;
    const transport = await builtin(secure ? 'node:https' : 'node:http');
    await Promise.race([connected, finished]);
    if (settled) return;
    const refused = refusal(socket);
    if (refused) {
      socket.destroy();
      refuse(refused);
      return;
    }
    request = transport.request(
      {
        host,
        port,
        path: target.pathname,
        method: 'POST',
        // The checked connection, and only it, carries the request; with no
        // agent it is closed after the reply.
        createConnection: () => (tls ? tls.connect({ socket, host, servername: net.isIP(host) ? '' : host }) : socket),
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
    if (socket) socket.destroy();
    end(`EXCEPTION: ${e && e.message}`);
  } finally {
    await finished;
  }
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
