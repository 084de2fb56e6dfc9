'use strict';
// Shared machinery of the loopback stand-ins: argument parsing, the HTTP and HTTPS listeners
// (127.0.0.1 only), the request log, per-request steering ("scenarios") and the reply writer.
//
// The HTTP/1.1 exchange is own code on plain TCP and TLS sockets rather than Node's http server,
// because both directions need exact bytes: the log keeps each request head as it arrived (Node's
// parser trims header values and folds duplicates), and the steering writes replies Node would not
// (a custom reason phrase, a Content-Length that does not match the body, a body cut short, a
// close-delimited body without any length, headers followed by a stall). One request is read per
// connection and every reply carries "Connection: close" and ends its connection.

const http = require('node:http');
const net = require('node:net');
const tls = require('node:tls');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const LOOPBACK = '127.0.0.1';
// Request bodies beyond this are refused; the programs under test never send more than a few KiB.
const MAX_REQUEST_BODY = 16 * 1024 * 1024;
const MAX_REQUEST_HEAD = 64 * 1024;
// The log keeps at most this much of each request body.
const MAX_LOGGED_BODY = 256 * 1024;

function fail(message) {
  process.stderr.write(`${message}\n`);
  process.exit(2);
}

// Options common to every stand-in. `extra` maps further "--name" options to "value" or "flag".
function parseArgs(argv, extra = {}) {
  const known = {
    '--port': 'value',
    '--https-port': 'value',
    '--ca': 'value',
    '--no-https': 'flag',
    '--parent-pid': 'value',
    ...extra,
  };
  const out = { port: 0, httpsPort: 0, ca: path.join(__dirname, 'ca'), https: true, parentPid: 0 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--help') {
      process.stdout.write(`options: ${Object.keys(known).join(' ')} (see tests/standins/README.md)\n`);
      process.exit(0);
    }
    const kind = known[arg];
    if (!kind) fail(`unknown option ${arg}`);
    let value = true;
    if (kind === 'value') {
      if (i + 1 >= argv.length) fail(`option ${arg} needs a value`);
      value = argv[++i];
    }
    switch (arg) {
      case '--port': out.port = parseNumber(arg, value); break;
      case '--https-port': out.httpsPort = parseNumber(arg, value); break;
      case '--ca': out.ca = path.resolve(value); break;
      case '--no-https': out.https = false; break;
      case '--parent-pid': out.parentPid = parseNumber(arg, value, 0x7fffffff); break;
      default: out[camel(arg.slice(2))] = value;
    }
  }
  return out;
}

function camel(name) {
  return name.replace(/-([a-z])/g, (_, c) => c.toUpperCase());
}

function parseNumber(name, text, max = 65535) {
  if (!/^[0-9]+$/.test(text) || Number(text) > max) fail(`option ${name} needs a number, not ${text}`);
  return Number(text);
}

// The TLS material lives in the CA folder; make-test-ca.sh creates it once (under a lock) and is a
// no-op when it is complete.
function loadTls(caDir) {
  execFileSync('bash', [path.join(__dirname, 'make-test-ca.sh'), caDir], { stdio: ['ignore', 'ignore', 'inherit'] });
  const pair = (name) => ({
    cert: fs.readFileSync(path.join(caDir, `${name}.pem`)),
    key: fs.readFileSync(path.join(caDir, `${name}.key`)),
  });
  return { server: pair('server'), selfSigned: pair('selfsigned'), wrongName: pair('wrongname') };
}

// ---- JSON helpers -------------------------------------------------------------------------------

function clone(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

function isObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// Splits "a.b.0.c" (relative to `base`) or "/a/b/0/c" (a JSON pointer from the body's root).
function resolvePath(root, base, key) {
  if (key.startsWith('/')) {
    const parts = key.slice(1).split('/').map((p) => p.replace(/~1/g, '/').replace(/~0/g, '~'));
    return { holder: root, parts };
  }
  return { holder: base, parts: key.split('.') };
}

// Sets (or, for the value {"$delete": true}, removes) one member below `base`; missing objects on
// the way are created.
function setMember(root, base, key, value) {
  const { holder, parts } = resolvePath(root, base, key);
  let node = holder;
  for (let i = 0; i < parts.length - 1; i++) {
    const part = Array.isArray(node) ? Number(parts[i]) : parts[i];
    if (node[part] === null || typeof node[part] !== 'object') node[part] = {};
    node = node[part];
  }
  const last = Array.isArray(node) ? Number(parts[parts.length - 1]) : parts[parts.length - 1];
  if (isObject(value) && value.$delete === true) {
    if (Array.isArray(node)) node.splice(last, 1);
    else delete node[last];
  } else {
    node[last] = clone(value);
  }
}

function applyAlter(root, base, alter) {
  for (const [key, value] of Object.entries(alter || {})) setMember(root, base, key, value);
}

function removeMembers(root, base, names) {
  for (const name of names || []) setMember(root, base, name, { $delete: true });
}

// The error bodies a store can send, by shape:
//   "nested" {"error":{"code","message"}}, "message" {"message"}, "oauth" {"error","error_description"}.
function errorBody({ code, message, shape = 'nested' }) {
  switch (shape) {
    case 'message': return { message };
    case 'oauth': return { error: code, error_description: message };
    default: {
      const error = {};
      if (code !== undefined) error.code = code;
      if (message !== undefined) error.message = message;
      return { error };
    }
  }
}

// ---- replies ------------------------------------------------------------------------------------

// A reply before it is written: {status, reason?, headers: {name: value}, json?: any, body?: Buffer}.
function jsonReply(status, json, headers = {}) {
  return { status, headers: { 'Content-Type': 'application/json', ...headers }, json };
}

function bytesReply(status, body, contentType, headers = {}) {
  const reply = { status, headers: { ...headers }, body: Buffer.isBuffer(body) ? body : Buffer.from(body, 'utf8') };
  if (contentType) reply.headers['Content-Type'] = contentType;
  return reply;
}

function htmlPage(title) {
  return `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>${title}</title></head>` +
    `<body><h1>${title}</h1><p>This page stands in for an error page of the service.</p></body></html>\n`;
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function headerValue(headers, name) {
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(headers)) if (key.toLowerCase() === wanted) return value;
  return undefined;
}

function setHeader(headers, name, value) {
  for (const key of Object.keys(headers)) if (key.toLowerCase() === name.toLowerCase()) delete headers[key];
  if (value !== null && value !== undefined) headers[name] = value;
}

// ---- the stand-in -------------------------------------------------------------------------------

// `service` supplies:
//   name: text for messages;
//   handle(request, scenario) -> reply (may be async); request = {method, path, target, query,
//     headers, body (Buffer), text, json (parsed or undefined), scheme};
//   control(request) -> reply or undefined, for its own /_control/ endpoints;
//   reset(): back to the start state;
//   alterBase(reply, request) -> the object that a scenario's `alter` keys are relative to.
class Standin {
  constructor(service) {
    this.service = service;
    this.scenarios = [];
    this.log = [];
    this.seq = 0;
    this.scenarioSeq = 0;
    this.sockets = new Set();
  }

  // Ends every steered connection still open (hung or stalled replies), except `keep`: the
  // connection of the control request that asked for the reset.
  reset(keep) {
    this.scenarios = [];
    this.log = [];
    this.seq = 0;
    for (const socket of this.sockets) if (socket !== keep) socket.destroy();
    if (this.service.reset) this.service.reset();
  }

  async onRequest(parsed, socket, scheme) {
    const url = new URL(parsed.target, 'http://placeholder');
    const body = parsed.body;
    const request = {
      method: parsed.method,
      target: parsed.target,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      search: url.search,
      headers: parsed.headers,
      rawHead: parsed.rawHead,
      body,
      text: body.toString('utf8'),
      scheme,
    };
    try {
      request.json = body.length ? JSON.parse(request.text) : undefined;
    } catch {
      request.json = undefined;
      request.jsonError = true;
    }

    if (request.path.startsWith('/_control/')) {
      let reply;
      try {
        reply = this.control(request, socket);
      } catch (err) {
        reply = jsonReply(500, errorBody({ code: 'STANDIN_FAILURE', message: String(err && err.message || err) }));
      }
      return deliver(socket, reply, {});
    }

    const scenario = this.takeScenario(request);
    this.log.push(logEntry(++this.seq, request, scenario));
    let reply;
    try {
      reply = await this.service.handle(request, scenario || {});
    } catch (err) {
      reply = jsonReply(500, errorBody({ code: 'STANDIN_FAILURE', message: String(err && err.stack || err) }));
    }
    if (scenario) {
      try {
        reply = applyScenario(reply, scenario, this.service.alterBase ? this.service.alterBase(reply, request) : null);
      } catch (err) {
        reply = jsonReply(500, errorBody({ code: 'STANDIN_BAD_SCENARIO', message: String(err && err.message || err) }));
      }
    }
    return deliver(socket, reply, scenario || {});
  }

  takeScenario(request) {
    for (const scenario of this.scenarios) {
      if (scenario.remaining === 0) continue;
      if (scenario.method && scenario.method.toUpperCase() !== request.method) continue;
      if (scenario.path !== undefined) {
        const against = scenario.path.includes('?') ? request.target : request.path;
        if (scenario.path !== against) continue;
      }
      if (scenario.remaining > 0) scenario.remaining--;
      scenario.used++;
      return scenario;
    }
    return null;
  }

  control(request, socket) {
    const route = `${request.method} ${request.path}`;
    switch (route) {
      case 'POST /_control/scenario': {
        const list = Array.isArray(request.json) ? request.json : [request.json];
        if (request.jsonError || !list.every(isObject)) {
          return jsonReply(400, errorBody({ code: 'BAD_SCENARIO', message: 'the body must be a JSON object or a list of objects' }));
        }
        const ids = [];
        for (const item of list) {
          if ((item.path !== undefined && typeof item.path !== 'string') || (item.method !== undefined && typeof item.method !== 'string')) {
            return jsonReply(400, errorBody({ code: 'BAD_SCENARIO', message: 'path and method must be texts' }));
          }
          const times = item.times === undefined || item.times === 'once' ? 1 : item.times === 'always' ? -1 : item.times;
          if (!Number.isInteger(times) || times === 0 || times < -1) {
            return jsonReply(400, errorBody({ code: 'BAD_SCENARIO', message: 'times must be a positive integer, "once" or "always"' }));
          }
          const scenario = { ...clone(item), id: ++this.scenarioSeq, remaining: times, used: 0 };
          this.scenarios.push(scenario);
          ids.push(scenario.id);
        }
        return jsonReply(200, { ok: true, ids });
      }
      case 'GET /_control/scenarios':
        return jsonReply(200, this.scenarios);
      case 'GET /_control/log': {
        let entries = this.log;
        if (request.query.path !== undefined) entries = entries.filter((e) => e.path === request.query.path);
        return jsonReply(200, entries);
      }
      case 'POST /_control/reset':
        this.reset(socket);
        return jsonReply(200, { ok: true });
      default: {
        const reply = this.service.control ? this.service.control(request) : undefined;
        return reply || jsonReply(404, errorBody({ code: 'NO_SUCH_CONTROL', message: route }));
      }
    }
  }
}

// Reads one request from a connection: the head up to the blank line, then a body of
// Content-Length bytes or in chunked coding. Calls onRequest(parsed) once, or replies with an
// error and closes the connection when the request is malformed or too large.
function readRequests(socket, onRequest) {
  let buffer = Buffer.alloc(0);
  let head = null;
  let done = false;
  let continued = false;
  const refuse = (status, text) => {
    done = true;
    deliver(socket, bytesReply(status, `${text}\n`, 'text/plain'), {});
  };
  socket.on('error', () => {});
  socket.on('data', (chunk) => {
    if (done) return;
    buffer = Buffer.concat([buffer, chunk]);
    if (!head) {
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) {
        if (buffer.length > MAX_REQUEST_HEAD) refuse(431, 'request head too large');
        return;
      }
      head = parseHead(buffer.subarray(0, end).toString('latin1'));
      if (!head) return refuse(400, 'malformed request head');
      buffer = buffer.subarray(end + 4);
    }
    const body = takeBody(head, buffer);
    if (body === 'bad') return refuse(400, 'malformed request body');
    if (body === 'large') return refuse(413, 'request body too large');
    if (body === null) {
      // libcurl waits for this before a large body.
      if (!continued && (head.headers.expect || '').toLowerCase() === '100-continue') {
        continued = true;
        socket.write('HTTP/1.1 100 Continue\r\n\r\n');
      }
      return;
    }
    done = true;
    onRequest({ ...head, body });
  });
}

function parseHead(text) {
  const lines = text.split('\r\n');
  const m = /^([A-Z]+) (\S+) HTTP\/1\.[01]$/.exec(lines[0]);
  if (!m) return null;
  const headers = {};
  const rawHeaders = [];
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    if (colon <= 0) return null;
    const name = line.slice(0, colon);
    const value = line.slice(colon + 1);
    rawHeaders.push([name, value]);
    const key = name.toLowerCase();
    const trimmed = value.replace(/^[ \t]+|[ \t]+$/g, '');
    headers[key] = key in headers ? `${headers[key]}, ${trimmed}` : trimmed;
  }
  return { method: m[1], target: m[2], headers, rawHeaders, rawHead: `${text}\r\n\r\n` };
}

// The whole body when it is complete, null while more is due, or 'bad' / 'large'.
function takeBody(head, buffer) {
  const coding = (head.headers['transfer-encoding'] || '').toLowerCase();
  if (coding === 'chunked') {
    const parts = [];
    let at = 0;
    let size = 0;
    while (true) {
      const eol = buffer.indexOf('\r\n', at);
      if (eol < 0) return null;
      const m = /^([0-9a-fA-F]+)(;.*)?$/.exec(buffer.subarray(at, eol).toString('latin1'));
      if (!m) return 'bad';
      const n = parseInt(m[1], 16);
      size += n;
      if (size > MAX_REQUEST_BODY) return 'large';
      if (n === 0) {
        // The last chunk, optional trailer lines, and the blank line.
        return buffer.indexOf('\r\n\r\n', eol) < 0 ? null : Buffer.concat(parts);
      }
      if (buffer.length < eol + 2 + n + 2) return null;
      parts.push(buffer.subarray(eol + 2, eol + 2 + n));
      at = eol + 2 + n + 2;
    }
  }
  if (coding) return 'bad';
  const lengthText = head.headers['content-length'];
  if (lengthText === undefined) return Buffer.alloc(0);
  if (!/^[0-9]+$/.test(lengthText)) return 'bad';
  const length = Number(lengthText);
  if (length > MAX_REQUEST_BODY) return 'large';
  return buffer.length >= length ? buffer.subarray(0, length) : null;
}

function logEntry(seq, request, scenario) {
  const authorization = request.headers.authorization;
  return {
    seq,
    scheme: request.scheme,
    method: request.method,
    path: request.path,
    query: request.query,
    target: request.target,
    headers: request.headers,
    rawHead: request.rawHead,
    hasAuthorization: authorization !== undefined,
    body: request.body.length > MAX_LOGGED_BODY ? request.body.subarray(0, MAX_LOGGED_BODY).toString('utf8') : request.text,
    bodyLength: request.body.length,
    scenario: scenario ? scenario.id : null,
  };
}

// Turns the natural reply into the steered one. The service's handler has already run (and used
// the scenario's own keys); these are the keys every stand-in shares.
function applyScenario(reply, sc, base) {
  reply = { ...reply, headers: { ...(reply.headers || {}) } };
  if ('json' in reply && reply.json !== undefined) {
    reply.json = clone(reply.json);
    const target = base ? base(reply.json) : reply.json;
    applyAlter(reply.json, target, sc.alter);
    removeMembers(reply.json, target, sc.remove);
  }
  if (sc.error) {
    reply = jsonReply(sc.status || 400, errorBody(sc.error));
  }
  if ('json' in sc) {
    reply.json = clone(sc.json);
    delete reply.body;
    setHeader(reply.headers, 'Content-Type', 'application/json');
  }
  if (sc.body !== undefined) {
    // A text body is sent byte for byte; any other JSON value is sent as compact JSON.
    if (typeof sc.body === 'string') {
      reply.body = Buffer.from(sc.body, 'utf8');
      delete reply.json;
    } else {
      reply.json = clone(sc.body);
      delete reply.body;
      setHeader(reply.headers, 'Content-Type', 'application/json');
    }
  }
  if (sc.raw !== undefined) {
    reply.body = Buffer.from(sc.raw, 'utf8');
    delete reply.json;
  }
  if (sc.rawBase64 !== undefined) {
    reply.body = Buffer.from(sc.rawBase64, 'base64');
    delete reply.json;
  }
  if (sc.html) {
    reply.body = Buffer.from(typeof sc.html === 'string' ? sc.html : htmlPage(`${sc.status || reply.status} Error`), 'utf8');
    delete reply.json;
    setHeader(reply.headers, 'Content-Type', 'text/html; charset=utf-8');
  }
  if (sc.textReplace || sc.append) {
    let text = serializeBody(reply).toString('utf8');
    for (const [from, to] of sc.textReplace || []) text = text.split(from).join(to);
    if (sc.append) text += sc.append;
    reply.body = Buffer.from(text, 'utf8');
    delete reply.json;
  }
  if (sc.status) reply.status = sc.status;
  if (typeof sc.redirect === 'string') {
    reply.status = sc.status || 302;
    reply.body = Buffer.alloc(0);
    delete reply.json;
    setHeader(reply.headers, 'Location', sc.redirect);
  }
  if (sc.contentType !== undefined) setHeader(reply.headers, 'Content-Type', sc.contentType);
  for (const [name, value] of Object.entries(sc.headers || {})) setHeader(reply.headers, name, value);
  if (sc.reason !== undefined) reply.reason = sc.reason;
  return reply;
}

function serializeBody(reply) {
  if (reply.body !== undefined) return reply.body;
  if (reply.json !== undefined) return Buffer.from(JSON.stringify(reply.json), 'utf8');
  return Buffer.alloc(0);
}

// Writes the reply with the scenario's delivery options:
//   delayMs         wait before anything is sent;
//   drop            close the connection without any reply;
//   noReply / hang  never answer (the socket stays open until reset or shutdown);
//   stallAfterHeaders (alias stall) send the status line and headers (and `stallAfterBytes` of the
//                   body), then stop; true stalls for ever, a number of ms resumes afterwards;
//   truncate        send only this many body bytes (true: half) under the full Content-Length,
//                   then end the connection (`truncateMode` "end", the default) or reset it
//                   ("destroy": an RST once the bytes are written, over TLS as well);
//   noLength        no Content-Length: the body runs until the connection closes;
//   contentLength   announce this length whatever the body is;
//   dripBytes/dripMs send the body in pieces of dripBytes, dripMs apart.
async function deliver(socket, reply, sc) {
  if (sc.delayMs) await sleep(sc.delayMs);
  if (socket.destroyed) return;
  if (sc.drop) {
    socket.destroy();
    return;
  }
  if (sc.noReply || sc.hang) return;
  const body = serializeBody(reply);
  const headers = { ...reply.headers };
  if (sc.noLength) setHeader(headers, 'Content-Length', null);
  else if (sc.contentLength !== undefined) setHeader(headers, 'Content-Length', String(sc.contentLength));
  else if (headerValue(headers, 'Content-Length') === undefined) headers['Content-Length'] = String(body.length);
  setHeader(headers, 'Connection', 'close');
  const reason = reply.reason !== undefined ? reply.reason : (http.STATUS_CODES[reply.status] || 'Unknown');
  let head = `HTTP/1.1 ${reply.status} ${reason}\r\n`;
  for (const [name, value] of Object.entries(headers)) head += `${name}: ${value}\r\n`;
  head += '\r\n';
  let send = body;
  if (sc.truncate !== undefined && sc.truncate !== false) {
    const keep = sc.truncate === true ? Math.floor(body.length / 2) : Math.min(sc.truncate, body.length);
    send = body.subarray(0, keep);
  }
  const reset = send !== body && sc.truncateMode === 'destroy';
  // Nagle's rule would hold a small last piece back until the peer acknowledges the one before,
  // and the reset would then discard it.
  if (reset) socket.setNoDelay(true);
  // Write callbacks come in order, so the last one says that every byte so far is in the kernel.
  let written = Promise.resolve();
  const write = (bytes) => {
    written = new Promise((resolve) => socket.write(bytes, () => resolve()));
  };
  write(head);

  const stall = sc.stallAfterHeaders !== undefined ? sc.stallAfterHeaders : sc.stall;
  if (stall !== undefined && stall !== false) {
    const first = Math.min(sc.stallAfterBytes || 0, send.length);
    if (first) write(send.subarray(0, first));
    send = send.subarray(first);
    if (stall === true) return;
    await sleep(stall);
    if (socket.destroyed) return;
  }
  if (sc.dripBytes && sc.dripBytes > 0) {
    for (let at = 0; at < send.length; at += sc.dripBytes) {
      if (socket.destroyed) return;
      write(send.subarray(at, at + sc.dripBytes));
      if (sc.dripMs) await sleep(sc.dripMs);
    }
  } else if (send.length) {
    write(send);
  }
  if (reset) {
    await written;
    resetConnection(socket);
    return;
  }
  socket.end();
}

// Ends the connection with an RST. A TLS socket's own handle is the TLS layer, which cannot reset;
// the TCP connection beneath it (Node keeps its socket as the handle's _parentWrap) can.
function resetConnection(socket) {
  if (socket.destroyed) return;
  const tcp = socket instanceof tls.TLSSocket ? socket._handle._parentWrap : socket;
  tcp.resetAndDestroy();
  socket.destroy();
}

// Starts the listeners and prints the start line. The line is {"http":P,"https":P} plus, for the
// client's TLS failure tests, "httpsSelfSigned" and "httpsWrongName".
async function run(service, options) {
  const standin = new Standin(service);
  const servers = [];
  const listen = (server, port) => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, LOOPBACK, () => resolve(server.address().port));
  });
  // A fault in the stand-in answers that one request with a 500 (or drops it) and keeps serving.
  const accept = (scheme) => (socket) => {
    standin.sockets.add(socket);
    socket.on('close', () => standin.sockets.delete(socket));
    readRequests(socket, (parsed) => standin.onRequest(parsed, socket, scheme).catch((err) => {
      process.stderr.write(`${service.name} stand-in: ${err && err.stack || err}\n`);
      socket.destroy();
    }));
  };
  const ports = {};
  const plain = net.createServer(accept('http'));
  servers.push(plain);
  ports.http = await listen(plain, options.port);
  if (options.https) {
    const material = loadTls(options.ca);
    const secure = (pair, port) => {
      const server = tls.createServer(pair, accept('https'));
      // A client that refuses the certificate is what the TLS failure tests want.
      server.on('tlsClientError', () => {});
      servers.push(server);
      return listen(server, port);
    };
    ports.https = await secure(material.server, options.httpsPort);
    ports.httpsSelfSigned = await secure(material.selfSigned, 0);
    ports.httpsWrongName = await secure(material.wrongName, 0);
  }
  if (service.ports) Object.assign(service.ports, ports);
  process.stdout.write(`${JSON.stringify(ports)}\n`);

  const stop = () => {
    for (const server of servers) server.close();
    for (const socket of standin.sockets) socket.destroy();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.parentPid) {
    // Ends with the test that started it, even when that test dies without cleaning up.
    setInterval(() => {
      try {
        process.kill(options.parentPid, 0);
      } catch {
        stop();
      }
    }, 500).unref();
  }
  return standin;
}

module.exports = {
  parseArgs, run, jsonReply, bytesReply, errorBody, htmlPage, applyAlter, removeMembers,
  clone, isObject, fail,
};
