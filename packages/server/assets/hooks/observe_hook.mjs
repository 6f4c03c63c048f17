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
// An event too large for the server's request body limit (2 MiB) is cut in
// its hook data until it fits, and posted; the fields that name the event,
// its session, its agent and its tool call (hook_event_name, session_id,
// agent_id, subagent_id, tool_name, tool_use_id) and the envelope's own are
// never cut. First its longest texts, each to the same size (no shorter than
// 1 KiB as JSON), ended by "... [cut: N more chars]"; then, when that is not
// enough, its longest lists, each to the same number of first items (at
// least one), followed by an item "... [cut: N more items]"; then values of
// any depth, each replaced whole by "[cut: N bytes]" (N: the bytes of its
// JSON text): the smallest that makes the event fit, else the largest, and
// again. Last, should the body still be too large, whole values of the hook
// data go the same way until it fits; an event whose envelope and kept
// fields alone are too large is not posted (hook.log says TOO_LARGE).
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
// How an oversized event is cut: the body's limit, the fewest UTF-8 bytes a
// cut text keeps as a JSON string, the fewest items a cut list keeps.
const CUT_LIMITS = { body: BODY_LIMIT, text: 1024, items: 1 };
// Fields of the hook data that no cut touches: they name the event, its
// session, its agent and its tool call, by which the server pairs the call's
// start with its end.
const KEPT_FIELDS = new Set(['hook_event_name', 'session_id', 'agent_id', 'subagent_id', 'tool_name', 'tool_use_id']);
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

// The notes that mark what was cut: the end of a cut text, the last item of a
// cut list, and a value cut whole.
const cutNote = (count) => `... [cut: ${count} more chars]`;
const listNote = (count) => `... [cut: ${count} more items]`;
const valueNote = (bytes) => `[cut: ${bytes} bytes]`;
// The UTF-8 bytes of each note as a JSON string, less its number's digits.
const CUT_NOTE_BYTES = cutNote('').length + 2;
const LIST_NOTE_BYTES = listNote('').length + 2;
const VALUE_NOTE_BYTES = valueNote('').length + 2;
const VALUE_NOTE = /^\[cut: \d+ bytes\]$/;
const digitsOf = (n) => String(n).length;

// How many characters `text` holds: a surrogate pair is one, and so is a
// lone surrogate.
function charCount(text) {
  let n = 0;
  for (let i = 0; i < text.length; i++, n++) {
    if (isHighSurrogate(text.charCodeAt(i)) && isLowSurrogate(text.charCodeAt(i + 1))) i++;
  }
  return n;
}

// The UTF-8 bytes of the character at code unit `i` of `text` as
// JSON.stringify writes it: 4 for a surrogate pair (two code units), 6 for a
// lone surrogate or a control character without a short escape.
function jsonCharBytes(text, i) {
  const c = text.charCodeAt(i);
  if (c < 0x20) return SHORT_ESCAPES[String.fromCharCode(c)] ? 2 : 6;
  if (c === 0x22 || c === 0x5c) return 2;
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (isHighSurrogate(c) && isLowSurrogate(text.charCodeAt(i + 1))) return 4;
  if (isHighSurrogate(c) || isLowSurrogate(c)) return 6;
  return 3;
}

// The UTF-8 bytes of the JSON text of a value that holds no object or list
// (or of the whole of one that does).
const PLAIN = /^[\x20\x21\x23-\x5b\x5d-\x7e]*$/;
function scalarBytes(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? String(value).length : 4;
  if (typeof value === 'string' && PLAIN.test(value)) return value.length + 2;
  return Buffer.byteLength(JSON.stringify(value));
}

// `text` cut to its longest start that, ended by the note of how many
// characters were cut, takes at most `cap` UTF-8 bytes as a JSON string: the
// cut text and those bytes, { text, size }. A surrogate pair is kept or left
// out whole. The note's number loses a digit as the kept start passes a power
// of ten, and the bytes it frees are used.
function cutText(text, cap) {
  let left = charCount(text);
  // The note's number takes a digit less once fewer than `fewer` are left.
  let fewer = left < 10 ? 0 : 10 ** (digitsOf(left) - 1);
  let size = CUT_NOTE_BYTES + digitsOf(left);
  let i = 0;
  while (i < text.length) {
    const bytes = jsonCharBytes(text, i);
    const freed = left - 1 < fewer ? 1 : 0;
    if (size + bytes - freed > cap) break;
    size += bytes - freed;
    if (freed) fewer = fewer === 10 ? 0 : fewer / 10;
    left--;
    i += bytes === 4 ? 2 : 1;
  }
  return { text: text.slice(0, i) + cutNote(left), size };
}

// Calls visit(holder, key, value) for each value of the hook data but the
// kept fields', holder by holder in order, and goes into a value that is an
// object or a list when visit gives back true. One frame a level, whatever
// the depth.
function walk(data, visit) {
  const holders = [data];
  const keyLists = [Object.keys(data)];
  const nexts = [0];
  while (holders.length > 0) {
    const depth = holders.length - 1;
    const holder = holders[depth];
    const keys = keyLists[depth];
    const next = nexts[depth];
    if (next >= (keys === undefined ? holder.length : keys.length)) {
      holders.pop();
      keyLists.pop();
      nexts.pop();
      continue;
    }
    nexts[depth] = next + 1;
    const key = keys === undefined ? next : keys[next];
    if (depth === 0 && KEPT_FIELDS.has(key)) continue;
    const value = holder[key];
    if (value !== null && typeof value === 'object' && visit(holder, key, value)) {
      holders.push(value);
      keyLists.push(Array.isArray(value) ? undefined : Object.keys(value));
      nexts.push(0);
    } else if (value === null || typeof value !== 'object') {
      visit(holder, key, value);
    }
  }
}

// Every text of the hook data that may take more than `floor` bytes as a
// JSON string, but for the kept fields', with where it sits and those bytes:
// { holder, key, text, size }; and how many objects and lists the hook data
// holds (itself included), and items its lists hold.
function textsOf(data, floor) {
  const texts = [];
  const count = { containers: 1, items: 0 };
  walk(data, (holder, key, value) => {
    if (typeof value === 'string') {
      if (value.length * 6 + 2 <= floor) return false;
      const size = scalarBytes(value);
      if (size > floor) texts.push({ holder, key, text: value, size });
    } else if (value !== null && typeof value === 'object') {
      count.containers++;
      if (Array.isArray(value)) count.items += value.length;
      return true;
    }
    return false;
  });
  return { texts, count };
}

// The largest size that the texts (their sizes longest first) are cut to so
// that together they take `excess` bytes less; 0 when even that falls short.
// Rounded down: the texts cut to it save at least `excess`.
function cutSize(sizes, excess) {
  let sum = 0;
  for (let k = 0; k < sizes.length; k++) {
    sum += sizes[k];
    const next = k + 1 < sizes.length ? sizes[k + 1] : 0;
    if (sum - (k + 1) * next >= excess) return Math.floor((sum - excess) / (k + 1));
  }
  return 0;
}

// First cut: the longest texts, each to the same size, no shorter than
// `floor` bytes. The bytes saved, and how many containers and list items
// the hook data holds.
function cutTexts(data, over, floor) {
  const { texts, count } = textsOf(data, floor);
  texts.sort((a, b) => b.size - a.size);
  const cap = Math.max(floor, cutSize(texts.map((t) => t.size), over));
  let saved = 0;
  for (const t of texts) {
    if (t.size <= cap) break;
    const cut = cutText(t.text, cap);
    if (cut.size >= t.size) continue;
    t.holder[t.key] = cut.text;
    saved += t.size - cut.size;
  }
  return { saved, count };
}

// The objects and lists of the hook data, the kept fields' left out, each
// after the one that holds it (the hook data itself first), as columns:
// value, key (in its holder), parent (the holder's index), pos (its place in
// a holder that is a list, else -1), items (of a list, else -1), size (the
// UTF-8 bytes of its JSON text), longest (the most items a list in it holds,
// itself included), scalar (the bytes of the largest value it holds that is
// neither an object nor a list), start (of a list: where the running totals
// of its items' bytes begin in `sums`, 0 first, then one an item). `count`:
// how many containers and list items there are, as textsOf tells.
function containersOf(data, count = textsOf(data, Infinity).count) {
  const n = count.containers;
  const t = {
    value: new Array(n),
    key: new Array(n),
    parent: new Int32Array(n),
    pos: new Int32Array(n),
    items: new Int32Array(n),
    size: new Float64Array(n),
    scalar: new Float64Array(n),
    longest: new Float64Array(n),
    start: new Float64Array(n),
    sums: new Float64Array(count.items + n),
    change: new Float64Array(n),
    keptChange: new Float64Array(n),
    cut: new Uint8Array(n),
  };
  // Where in `sums` a list item's bytes go, for each container in a list.
  const slot = new Float64Array(n);
  t.value[0] = data;
  t.parent[0] = -1;
  t.pos[0] = -1;
  slot[0] = -1;
  let taken = 1;
  let summed = 0;
  const take = (item, holder, key, at) => {
    t.value[taken] = item;
    t.key[taken] = key;
    t.parent[taken] = holder;
    t.pos[taken] = at >= 0 ? key : -1;
    slot[taken] = at;
    taken++;
  };
  for (let i = 0; i < taken; i++) {
    const holder = t.value[i];
    let bytes = 2;
    let largest = 0;
    let entries;
    if (Array.isArray(holder)) {
      entries = holder.length;
      t.items[i] = t.longest[i] = entries;
      t.start[i] = summed;
      t.sums[summed++] = 0;
      for (let j = 0; j < entries; j++) {
        const item = holder[j];
        if (item !== null && typeof item === 'object') {
          take(item, i, j, summed);
          t.sums[summed++] = 0;
        } else {
          const b = scalarBytes(item);
          t.sums[summed++] = b;
          bytes += b;
          if (b > largest) largest = b;
        }
      }
    } else {
      const keys = Object.keys(holder);
      entries = keys.length;
      t.items[i] = -1;
      t.start[i] = -1;
      for (const k of keys) {
        const item = holder[k];
        const kept = i === 0 && KEPT_FIELDS.has(k);
        bytes += scalarBytes(k) + 1;
        if (item !== null && typeof item === 'object' && !kept) {
          take(item, i, k, -1);
        } else {
          const b = scalarBytes(item);
          bytes += b;
          if (b > largest && !kept) largest = b;
        }
      }
    }
    t.size[i] = bytes + (entries > 0 ? entries - 1 : 0);
    t.scalar[i] = largest;
  }
  // Each holder's size takes in what it holds, and a list's item its bytes.
  for (let i = n - 1; i > 0; i--) {
    const p = t.parent[i];
    t.size[p] += t.size[i];
    if (t.longest[i] > t.longest[p]) t.longest[p] = t.longest[i];
    if (slot[i] >= 0) t.sums[slot[i]] = t.size[i];
  }
  for (let i = 0; i < n; i++) {
    const first = t.start[i];
    for (let j = first + 1; first >= 0 && j <= first + t.items[i]; j++) t.sums[j] += t.sums[j - 1];
  }
  return t;
}

// How many bytes the hook data would change by were every list of more than
// `keep` items cut to its first `keep`, the note of how many more there were
// after them: a list whose cut would not make it shorter stays whole (with
// its own lists cut). Marks in t.cut the lists cut.
function listCutChange(t, keep) {
  const { change, keptChange, cut, longest, items, start, sums, size, parent, pos } = t;
  change.fill(0);
  keptChange.fill(0);
  cut.fill(0);
  for (let i = t.value.length - 1; i >= 0; i--) {
    if (longest[i] <= keep) continue;
    let own = change[i];
    if (items[i] > keep) {
      const cutSize = 2 + sums[start[i] + keep] + keptChange[i] + keep + LIST_NOTE_BYTES + digitsOf(items[i] - keep);
      if (cutSize < size[i] + own) {
        own = cutSize - size[i];
        cut[i] = 1;
      }
    }
    change[i] = own;
    const p = parent[i];
    if (p < 0) continue;
    change[p] += own;
    if (pos[i] >= 0 && pos[i] < keep) keptChange[p] += own;
  }
  return change[0];
}

// Second cut: the longest lists, each to the same number of items, no fewer
// than `fewest`. The bytes saved, the lists cut, and the hook data's
// containersOf when none was cut. `count` as containersOf takes it.
function cutLists(data, over, fewest, count) {
  const t = containersOf(data, count);
  const fits = (keep) => -listCutChange(t, keep) >= over;
  // The most items each list may keep: the largest count that fits.
  let low = fewest;
  let high = t.longest[0];
  if (high <= low) return { saved: 0, lists: new Set(), t };
  if (fits(low)) {
    while (high - low > 1) {
      const middle = Math.floor((low + high) / 2);
      if (fits(middle)) low = middle;
      else high = middle;
    }
  }
  const saved = -listCutChange(t, low);
  const lists = new Set();
  for (let i = 0; i < t.value.length; i++) {
    if (!t.cut[i]) continue;
    const list = t.value[i];
    const more = list.length - low;
    list.length = low;
    list.push(listNote(more));
    lists.add(list);
  }
  return { saved, lists, t: lists.size === 0 ? t : undefined };
}

// What a value of `size` bytes saves when replaced by the note of its bytes.
const noteGain = (size) => size - VALUE_NOTE_BYTES - digitsOf(size);

// Third cut: values of the hook data (of any depth, the kept fields' left
// out) replaced whole by the note of their bytes: the smallest value that
// saves all that is still needed, else the largest value, and again. The
// bytes saved. The notes of the lists cut (`lists`) are left as they are;
// `t` is the hook data's containersOf when no list was cut.
function cutValues(data, over, lists, t = containersOf(data)) {
  const n = t.value.length;
  // The key that each container sits under in the hook data itself.
  const topOf = [undefined];
  for (let i = 1; i < n; i++) topOf[i] = t.parent[i] === 0 ? t.key[i] : topOf[t.parent[i]];
  const gone = new Set();
  let saved = 0;
  while (saved < over) {
    const need = over - saved;
    // The smallest value that saves `need`, and the largest value: where
    // each sits, its bytes and its key in the hook data.
    let smallest;
    let largest;
    const weigh = (holder, key, size, top) => {
      if (noteGain(size) <= 0) return;
      if (noteGain(size) >= need && (!smallest || size < smallest.size)) smallest = { holder, key, size, top };
      if (!largest || size > largest.size) largest = { holder, key, size, top };
    };
    for (let i = 0; i < n; i++) {
      const top = topOf[i];
      if (i > 0 && gone.has(top)) continue;
      const holder = t.value[i];
      if (i > 0) weigh(t.value[t.parent[i]], t.key[i], t.size[i], top);
      // The plain values of a holder are weighed when one of them may save
      // `need`, and always in the hook data itself, where the largest is.
      if (i > 0 && noteGain(t.scalar[i]) < need) continue;
      const list = Array.isArray(holder);
      const keys = list ? undefined : Object.keys(holder);
      const end = list ? holder.length - (lists.has(holder) ? 1 : 0) : keys.length;
      for (let j = 0; j < end; j++) {
        const key = list ? j : keys[j];
        const value = holder[key];
        if (value !== null && typeof value === 'object') continue;
        if (i === 0 && (KEPT_FIELDS.has(key) || gone.has(key))) continue;
        weigh(holder, key, scalarBytes(value), i === 0 ? key : top);
      }
    }
    const chosen = smallest || largest;
    if (!chosen) break;
    chosen.holder[chosen.key] = valueNote(chosen.size);
    saved += noteGain(chosen.size);
    // The largest value is one of the hook data's own: all it held is gone.
    gone.add(chosen.top);
  }
  return saved;
}

// The envelope's JSON text once it is within `limit` bytes. The cuts make it
// fit whenever it can; should it still be too large, the largest value of
// the hook data but for the kept fields' is replaced whole by the note of its
// bytes, and again. Undefined when it is still too large with all of them
// replaced.
function fittedBody(envelope, limit) {
  const data = envelope.payload;
  for (;;) {
    const body = JSON.stringify(envelope);
    if (Buffer.byteLength(body) <= limit) return body;
    let largest;
    let largestSize = 0;
    for (const key of Object.keys(data)) {
      const value = data[key];
      if (KEPT_FIELDS.has(key) || (typeof value === 'string' && VALUE_NOTE.test(value))) continue;
      const size = scalarBytes(value);
      if (size > largestSize) {
        largest = key;
        largestSize = size;
      }
    }
    if (largest === undefined || largestSize <= VALUE_NOTE_BYTES + digitsOf(largestSize)) return undefined;
    data[largest] = valueNote(largestSize);
  }
}

// Cuts the hook data of an envelope whose JSON text is `over` bytes too
// large, the kept fields left whole: first its longest texts, each to the
// same size and ended by a note of how many characters were cut, though none
// below `limits.text` bytes; then its longest lists, each to the same number
// of first items (at least `limits.items`) and a last one that notes how many
// more there were; then values of any depth, each replaced whole by a note
// of its bytes: the smallest that makes it fit, else the largest and on.
function cutHookData(data, over, limits) {
  const texts = cutTexts(data, over, limits.text);
  let left = over - texts.saved;
  if (left <= 0) return;
  const lists = cutLists(data, left, limits.items, texts.count);
  left -= lists.saved;
  if (left > 0) cutValues(data, left, lists.lists, lists.t);
}

// The envelope's JSON text for the request body; undefined when even its
// envelope fields and the kept fields of its hook data take more than the
// limit. Every body within the limit is the envelope's JSON text as it is; a
// larger one has its hook data cut until it fits.
function requestBody(envelope, limits = CUT_LIMITS) {
  const body = JSON.stringify(envelope);
  const size = Buffer.byteLength(body);
  if (size <= limits.body) return body;
  cutHookData(envelope.payload, size - limits.body, limits);
  return fittedBody(envelope, limits.body);
}

// The cut, for checks of it on its own in a Node.js process.
export { cutHookData, requestBody };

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
    if (body === undefined) {
      log(`TOO_LARGE ${hookName}: its envelope and kept fields alone take more than ${BODY_LIMIT} bytes; nothing sent`);
      return;
    }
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
