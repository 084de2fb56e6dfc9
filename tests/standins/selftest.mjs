// Self-test of the loopback stand-ins (node --test tests/standins/selftest.mjs): the signed byte
// strings against known answers, the store's OAuth, certificate and signing behaviour checked with
// Node's crypto, and every steering mode as a raw client sees it on the wire.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const zc = require('./zemo-crypto.js');
const caDir = process.env.STANDIN_CA_DIR || path.join(os.tmpdir(), `brisolet-standin-selftest-ca-${process.getuid()}`);

// ---- helpers ------------------------------------------------------------------------------------

function startStandin(script, args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(here, script), '--ca', caDir, '--parent-pid', String(process.pid), ...args],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const nl = out.indexOf('\n');
      if (nl >= 0) resolve({ child, ports: JSON.parse(out.slice(0, nl)) });
    });
    child.on('exit', (code) => reject(new Error(`${script} ended with ${code} before its start line`)));
  });
}

// One raw HTTP/1.1 exchange. Answers {head, status, reason, headers, body, closed, ms} once the
// server closes the connection, or what arrived by `waitMs` (closed false).
function exchange(port, { method = 'GET', target = '/', headers = {}, body = '', secure = null, waitMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const payload = Buffer.from(body, 'utf8');
    let head = `${method} ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n`;
    for (const [k, v] of Object.entries(headers)) head += `${k}: ${v}\r\n`;
    if (payload.length || method === 'POST') head += `Content-Length: ${payload.length}\r\n`;
    head += '\r\n';
    const socket = secure
      ? tls.connect({ host: '127.0.0.1', port, ca: secure.ca, servername: secure.servername })
      : net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    let settled = false;
    const finish = (closed) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ ...parse(Buffer.concat(chunks)), closed, ms: Date.now() - started });
    };
    const timer = setTimeout(() => finish(false), waitMs);
    socket.on(secure ? 'secureConnect' : 'connect', () => socket.write(Buffer.concat([Buffer.from(head), payload])));
    socket.on('data', (c) => chunks.push(c));
    socket.on('end', () => finish(true));
    socket.on('close', () => finish(true));
    socket.on('error', (err) => {
      if (settled) return;
      if (chunks.length) return finish(true);
      settled = true;
      clearTimeout(timer);
      reject(err);
    });
  });
}

function parse(bytes) {
  const split = bytes.indexOf('\r\n\r\n');
  if (split < 0) return { raw: bytes, head: bytes.toString('latin1'), body: Buffer.alloc(0), headers: {} };
  const head = bytes.subarray(0, split).toString('latin1');
  const [statusLine, ...lines] = head.split('\r\n');
  const m = /^HTTP\/1\.1 (\d{3}) (.*)$/.exec(statusLine);
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(':');
    headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
  }
  const body = bytes.subarray(split + 4);
  let json;
  try { json = JSON.parse(body.toString('utf8')); } catch { json = undefined; }
  return { head, status: m ? Number(m[1]) : 0, reason: m ? m[2] : '', headers, body, text: body.toString('utf8'), json };
}

async function control(port, method, target, json) {
  const reply = await exchange(port, { method, target, body: json === undefined ? '' : JSON.stringify(json), headers: { 'Content-Type': 'application/json' } });
  assert.ok(reply.status >= 200 && reply.status < 300, `${method} ${target}: ${reply.status} ${reply.text}`);
  return reply.json;
}

const sha256hex = (data) => crypto.createHash('sha256').update(data).digest('hex');
const rootKey = zc.publicKeyFromRaw(Buffer.from(zc.TEST_ROOT_PUBLIC_KEY, 'base64'));
const rootKeyId = sha256hex(Buffer.from(zc.TEST_ROOT_PUBLIC_KEY, 'base64'));

// The listing's verdict on one certificate, as the program makes it: the attestation must be
// present, from the trusted root, correctly signed and about this very certificate.
function attestationHolds(cert) {
  const a = cert.certificateAttestation;
  if (!a) return false;
  if (a.attestationVersion !== 1 || a.keyUsage !== 'zemo_sign' || a.issuerKeyId !== rootKeyId || a.certificateVersion === 0) return false;
  if (!crypto.verify(null, zc.attestationMessage(a), rootKey, Buffer.from(a.issuerSignature, 'base64'))) return false;
  return a.certificateId === cert.certificateId && a.certificateVersion === cert.certificateVersion &&
    a.publicKey === cert.publicKey && a.appId === cert.appId && a.appName === cert.appName && a.mainExe === (cert.mainExe || '');
}

// ---- known answers ------------------------------------------------------------------------------

describe('signed byte strings', () => {
  test('the test root is the RFC 8032 TEST 1 key pair', () => {
    const root = zc.testRoot();
    assert.equal(root.publicRaw.toString('base64'), zc.TEST_ROOT_PUBLIC_KEY);
    // RFC 8032 section 7.1 TEST 1: the signature of the empty message.
    assert.equal(crypto.sign(null, Buffer.alloc(0), root.privateKey).toString('hex'),
      'e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b');
  });

  test('the signed message of short fields is 101 bytes with little-endian lengths', () => {
    const attestation = zc.signAttestation({
      certificateId: 'c1', certificateVersion: 1, publicKey: zc.TEST_ROOT_PUBLIC_KEY, appId: 'i', appName: 'n',
      mainExe: 'a.exe', issuedAt: '', expiresAt: '',
    }, zc.testRoot());
    const m = zc.signedMessage({ certificateId: 'ab', appId: 'x', appName: 'y', mainExe: 'z.exe', digest: `sha256:${'0f'.repeat(32)}`, attestation });
    assert.equal(m.length, 101);
    assert.equal(m.subarray(0, 12).toString('latin1'), 'ZEMO-SIG-V3\0');
    assert.equal(m.subarray(12, 16).toString('hex'), '02000000');
    assert.equal(m.subarray(18, 22).toString('hex'), '01000000');
    assert.equal(m.subarray(23, 27).toString('hex'), '01000000');
    assert.equal(m.subarray(28, 32).toString('hex'), '05000000');
    assert.equal(m.subarray(37, 69).toString('hex'), '0f'.repeat(32));
    const attestationDigest = crypto.createHash('sha256')
      .update(zc.attestationMessage(attestation)).update(Buffer.from(attestation.issuerSignature, 'base64')).digest();
    assert.deepEqual(m.subarray(69), attestationDigest);
  });

  test('the attestation message has the fixed layout', () => {
    const a = {
      issuerKeyId: rootKeyId, certificateId: 'cid', certificateVersion: 0x01020304, publicKey: zc.TEST_ROOT_PUBLIC_KEY,
      appId: 'app', appName: '名', mainExe: 'm.exe', issuedAt: 't1', expiresAt: 't22', keyUsage: 'zemo_sign',
    };
    const m = zc.attestationMessage(a);
    // tag 13, key id 4+64, id 4+3, version 4, key 32, then 4+3, 4+3 (one CJK character), 4+5, 4+2, 4+3, 4+9.
    assert.equal(m.length, 13 + 68 + 7 + 4 + 32 + 7 + 7 + 9 + 6 + 7 + 13);
    assert.equal(m.subarray(0, 13).toString('latin1'), 'ZEMO-CERT-V1\0');
    assert.equal(m.subarray(13, 17).toString('hex'), '40000000');
    assert.equal(m.subarray(88, 92).toString('hex'), '04030201');
    assert.equal(m.subarray(92, 124).toString('base64'), zc.TEST_ROOT_PUBLIC_KEY);
    assert.equal(m.subarray(m.length - 13).toString('latin1'), '\x09\0\0\0zemo_sign');
  });
});

// ---- the store ----------------------------------------------------------------------------------

describe('store stand-in', () => {
  let store;
  let port;
  const bearer = { Authorization: 'Bearer standin-access-token' };
  before(async () => {
    store = await startStandin('store.js', ['--client-id', 'brisolet-test']);
    port = store.ports.http;
  });
  after(() => store.child.kill('SIGTERM'));

  const json = (method, target, body, headers = {}) =>
    exchange(port, { method, target, body: body === undefined ? '' : JSON.stringify(body), headers: { 'Content-Type': 'application/json', ...headers } });

  test('PKCE round trip: authorize, exchange, refresh, user record', async () => {
    await control(port, 'POST', '/_control/reset');
    const verifier = 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk';
    const challenge = 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM'; // RFC 7636 appendix B
    const query = new URLSearchParams({
      response_type: 'code', client_id: 'brisolet-test', redirect_uri: 'brisolet://login',
      scope: 'email openid username certificates:read zemo:sign', state: 'a b&c', code_challenge: challenge, code_challenge_method: 'S256',
    });
    const page = await exchange(port, { target: `/oauth/authorize?${query}` });
    assert.equal(page.status, 302);
    const location = new URL(page.headers.location);
    assert.equal(`${location.protocol}//${location.host}`, 'brisolet://login');
    assert.equal(location.searchParams.get('state'), 'a b&c');
    const code = location.searchParams.get('code');

    const exchangeBody = { client_id: 'brisolet-test', code, code_verifier: verifier, grant_type: 'authorization_code', redirect_uri: 'brisolet://login' };
    const wrong = await json('POST', '/api/oauth/token', { ...exchangeBody, code_verifier: `${verifier.slice(0, -1)}Y` });
    assert.equal(wrong.status, 400);
    assert.equal(wrong.json.error, 'invalid_grant');
    const tokens = await json('POST', '/api/oauth/token', exchangeBody);
    assert.equal(tokens.status, 200, tokens.text);
    assert.equal(typeof tokens.json.access_token, 'string');
    assert.equal(typeof tokens.json.refresh_token, 'string');
    assert.equal((await json('POST', '/api/oauth/token', exchangeBody)).json.error, 'invalid_grant', 'a code is used once');

    const refreshBody = { client_id: 'brisolet-test', grant_type: 'refresh_token', refresh_token: tokens.json.refresh_token };
    const renewed = await json('POST', '/api/oauth/token', refreshBody);
    assert.equal(renewed.status, 200);
    assert.notEqual(renewed.json.access_token, tokens.json.access_token);
    assert.equal((await json('POST', '/api/oauth/token', refreshBody)).json.error, 'invalid_grant', 'refresh tokens rotate');

    const me = await exchange(port, { target: '/api/users/me', headers: { Authorization: `Bearer ${renewed.json.access_token}` } });
    assert.equal(me.status, 200);
    assert.equal(me.json.username, 'standin');
    const anonymous = await exchange(port, { target: '/api/users/me' });
    assert.equal(anonymous.status, 401);
    assert.equal(typeof anonymous.json.message, 'string');
  });

  test('requests as they arrive: exact head in the log, chunked and malformed bodies', async () => {
    await control(port, 'POST', '/_control/reset');
    const spaced = await exchange(port, { target: '/api/users/me', headers: { Authorization: 'Bearer  standin-access-token ' } });
    assert.equal(spaced.status, 401);
    const [entry] = await control(port, 'GET', '/_control/log');
    assert.ok(entry.rawHead.includes('\r\nAuthorization: Bearer  standin-access-token \r\n'));
    assert.equal(entry.headers.authorization, 'Bearer  standin-access-token');

    const sendRaw = (bytes) => new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port }, () => socket.write(bytes));
      const chunks = [];
      socket.on('data', (c) => chunks.push(c));
      socket.on('close', () => resolve(parse(Buffer.concat(chunks))));
    });
    const raw = await sendRaw('POST /api/oauth/token HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n' +
      '5\r\n{"gra\r\n12\r\nnt_type":"nothing"\r\n3\r\n,"c\r\n11\r\nlient_id":"brisol\r\n9\r\net-test"}\r\n0\r\n\r\n');
    assert.equal(raw.json.error, 'unsupported_grant_type', raw.text);
    for (const head of ['GARBAGE\r\n\r\n', 'GET / HTTP/1.1\r\nno colon\r\n\r\n', 'POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n']) {
      assert.equal((await sendRaw(head)).status, 400, head);
    }
  });

  test('authorize refuses what a login must not use', async () => {
    const base = { response_type: 'code', client_id: 'brisolet-test', redirect_uri: 'brisolet://login', state: 's', code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM', code_challenge_method: 'S256' };
    for (const change of [{ redirect_uri: 'https://evil.invalid/' }, { code_challenge_method: 'plain' }, { client_id: 'someone-else' }, { response_type: 'token' }, { code_challenge: 'short' }]) {
      const reply = await exchange(port, { target: `/oauth/authorize?${new URLSearchParams({ ...base, ...change })}` });
      assert.equal(reply.status, 400, JSON.stringify(change));
      assert.equal(reply.headers.location, undefined);
    }
  });

  test('certificate list: documented verdicts, and tokens that lack the scope are refused', async () => {
    await control(port, 'POST', '/_control/reset');
    const reply = await exchange(port, { target: '/api/signature/certificates', headers: bearer });
    assert.equal(reply.status, 200);
    const verdicts = Object.fromEntries(reply.json.data.map((c) => [c.certificateId, attestationHolds(c) ? c.canSign : false]));
    assert.deepEqual(verdicts, {
      'cert-demo': true, 'cert-other-app': true, 'cert-expired': true, 'cert-revoked': false, 'cert-no-reason': false,
      'cert-no-main-exe': true, 'cert-no-attestation': false, 'cert-bad-signature': false, 'cert-wrong-issuer': false,
      'cert-identity-mismatch': false,
    });
    const narrow = await control(port, 'POST', '/_control/token', { scope: 'email openid' });
    const refused = await exchange(port, { target: '/api/signature/certificates', headers: { Authorization: `Bearer ${narrow.access_token}` } });
    assert.equal(refused.status, 403);
    assert.equal(refused.json.error.code, 'OAUTH_SCOPE_REQUIRED');
    assert.equal((await exchange(port, { target: '/api/signature/certificates', headers: { Authorization: 'Bearer  standin-access-token' } })).status, 401);
  });

  describe('signing', () => {
    const digest = `sha256:${sha256hex('archive bytes')}`;
    const requestId = '0b7c1f0e-3a4d-4e5f-9a6b-7c8d9e0f1a2b';
    let certs;
    before(async () => {
      certs = Object.fromEntries((await control(port, 'GET', '/_control/certificates')).data.map((c) => [c.certificateId, c]));
    });
    const sign = (body) => json('POST', '/api/signature/sign', { certificateId: 'cert-demo', asarHash: digest, requestId, ...body }, bearer);
    // Whether the reply's signature verifies with the certificate key over the message the client
    // builds: the reply's identity fields, the digest it sent and the reply's attestation.
    const verifies = (cert, data, sentDigest = digest) => {
      const info = data.signature_info;
      const message = zc.signedMessage({
        certificateId: info.certificate_id, appId: info.app_id, appName: info.app_name, mainExe: info.main_exe,
        digest: sentDigest, attestation: info.certificate_attestation,
      });
      return crypto.verify(null, message, zc.publicKeyFromRaw(Buffer.from(cert.publicKey, 'base64')), Buffer.from(data.signature, 'base64'));
    };

    test('a fit certificate signs the signed message, and the reply echoes the request', async () => {
      await control(port, 'POST', '/_control/reset');
      const reply = await sign({ version: '1.0.0' });
      assert.equal(reply.status, 200, reply.text);
      const info = reply.json.data.signature_info;
      assert.equal(Object.keys(info).length, 21);
      assert.equal(info.request_id, requestId);
      assert.equal(info.file_hash, digest);
      assert.equal(info.asar_hash, digest);
      assert.deepEqual(info.certificate_attestation, certs['cert-demo'].certificateAttestation);
      assert.equal(Buffer.from(reply.json.data.signature, 'base64').length, 64);
      assert.ok(verifies(certs['cert-demo'], reply.json.data));
    });

    test('the store refuses requests it must not sign', async () => {
      const rows = [
        [{ certificateId: 'cert-revoked' }, 403, 'CERTIFICATE_REVOKED'],
        [{ certificateId: 'cert-no-reason' }, 403, 'CERTIFICATE_UNAVAILABLE'],
        [{ certificateId: 'cert-unknown' }, 404, 'CERTIFICATE_NOT_FOUND'],
        [{ certificateId: 'cert-no-main-exe' }, 409, 'CERTIFICATE_MAIN_EXE_MISSING'],
        [{ asarHash: digest.toUpperCase() }, 400, 'INVALID_REQUEST'],
        [{ requestId: requestId.toUpperCase() }, 400, 'INVALID_REQUEST'],
        [{ version: null }, 400, 'INVALID_REQUEST'],
      ];
      for (const [body, status, code] of rows) {
        const reply = await sign(body);
        assert.equal(reply.status, status, JSON.stringify(body));
        assert.equal(reply.json.error.code, code, JSON.stringify(body));
      }
    });

    test('signing steering', async () => {
      const rows = [
        // [scenario, check(reply data)]
        [{ signWith: 'otherKey' }, (d) => !verifies(certs['cert-demo'], d)],
        [{ signWith: 'alteredMessage' }, (d) => !verifies(certs['cert-demo'], d)],
        [{ signWith: 'cert-other-app' }, (d) => !verifies(certs['cert-demo'], d) && verifies(certs['cert-other-app'], d)],
        // After signing: the field changes, the signature still covers the sent digest.
        [{ alter: { file_hash: 'sha256:00' } }, (d) => d.signature_info.file_hash === 'sha256:00' && verifies(certs['cert-demo'], d)],
        [{ alter: { main_exe: 'Other.exe' } }, (d) => d.signature_info.main_exe === 'Other.exe' && !verifies(certs['cert-demo'], d)],
        // Before signing: the signature covers the changed field.
        [{ alterSigned: { main_exe: 'Other.exe' } }, (d) => d.signature_info.main_exe === 'Other.exe' && verifies(certs['cert-demo'], d)],
        [{ remove: ['nonce'] }, (d) => !('nonce' in d.signature_info)],
        [{ alter: { signer_email: { $delete: true }, 'certificate_attestation.issuedAt': 'x' } },
          (d) => !('signer_email' in d.signature_info) && d.signature_info.certificate_attestation.issuedAt === 'x'],
        [{ alterData: { signature: 'AAAA' } }, (d) => d.signature === 'AAAA'],
        [{ alterAttestation: { issuedAt: '2026-06-01T00:00:00Z' } }, (d) => {
          const a = d.signature_info.certificate_attestation;
          return a.issuedAt === '2026-06-01T00:00:00Z' &&
            crypto.verify(null, zc.attestationMessage(a), rootKey, Buffer.from(a.issuerSignature, 'base64')) && verifies(certs['cert-demo'], d);
        }],
      ];
      for (const [scenario, check] of rows) {
        await control(port, 'POST', '/_control/scenario', { path: '/api/signature/sign', ...scenario });
        const reply = await sign({});
        assert.equal(reply.status, 200, reply.text);
        assert.ok(check(reply.json.data), JSON.stringify(scenario));
      }
      await control(port, 'POST', '/_control/scenario', { path: '/api/signature/sign', envelopeExtra: { extra: 1 } });
      assert.equal((await sign({})).json.extra, 1);
    });

    test('certificates added through the control API sign too', async () => {
      await control(port, 'POST', '/_control/certificates', {
        mode: 'append', certificates: [{ certificateId: 'cert-max', certificateVersion: 4294967295, appName: '演示' }],
      });
      const list = await exchange(port, { target: '/api/signature/certificates', headers: bearer });
      const added = list.json.data.find((c) => c.certificateId === 'cert-max');
      assert.ok(attestationHolds(added));
      const reply = await sign({ certificateId: 'cert-max' });
      assert.equal(reply.status, 200, reply.text);
      assert.ok(verifies(added, reply.json.data));
      await control(port, 'POST', '/_control/reset');
    });
  });

  describe('steering on the wire', () => {
    const steer = (scenario) => control(port, 'POST', '/_control/scenario', { path: '/api/users/me', ...scenario });
    const get = (options = {}) => exchange(port, { target: '/api/users/me', headers: bearer, ...options });
    before(() => control(port, 'POST', '/_control/reset'));

    test('replies in every shape', async () => {
      const rows = [
        [{ status: 500, body: '' }, (r) => r.status === 500 && r.body.length === 0 && r.headers['content-length'] === '0'],
        [{ status: 500, body: 'plain text', contentType: 'text/plain' }, (r) => r.text === 'plain text' && r.headers['content-type'] === 'text/plain'],
        [{ status: 403, error: { code: 'E1', message: 'm' } }, (r) => r.status === 403 && r.text === '{"error":{"code":"E1","message":"m"}}'],
        [{ status: 401, error: { message: 'm', shape: 'message' } }, (r) => r.text === '{"message":"m"}'],
        [{ error: { code: 'invalid_grant', message: 'm', shape: 'oauth' } }, (r) => r.status === 400 && r.json.error === 'invalid_grant'],
        [{ json: [1, 2] }, (r) => r.status === 200 && r.text === '[1,2]'],
        [{ body: { a: 1 } }, (r) => r.text === '{"a":1}'],
        [{ alter: { username: 'x' } }, (r) => r.json.username === 'x'],
        [{ append: ' trailing' }, (r) => r.text.endsWith('} trailing')],
        [{ textReplace: [['"standin"', '"other"']] }, (r) => r.json.username === 'other'],
        [{ status: 404, reason: 'Gone Fishing' }, (r) => r.status === 404 && r.reason === 'Gone Fishing'],
        [{ headers: { 'X-Extra': 'yes', 'Content-Type': null } }, (r) => r.headers['x-extra'] === 'yes' && !('content-type' in r.headers)],
        [{ redirect: '/elsewhere' }, (r) => r.status === 302 && r.headers.location === '/elsewhere'],
        [{ redirect: '/elsewhere', status: 307 }, (r) => r.status === 307],
        [{ html: true, status: 502 }, (r) => r.status === 502 && r.headers['content-type'].startsWith('text/html')],
        [{ rawBase64: Buffer.from([0xff, 0x00]).toString('base64') }, (r) => r.body.equals(Buffer.from([0xff, 0x00]))],
      ];
      for (const [scenario, check] of rows) {
        await steer(scenario);
        const reply = await get();
        assert.ok(reply.closed);
        assert.ok(check(reply), `${JSON.stringify(scenario)} -> ${reply.head}\n${reply.text}`);
      }
    });

    test('deliveries that go wrong', async () => {
      const full = (await get()).body.length;
      const rows = [
        [{ truncate: 10 }, {}, (r) => r.closed && r.body.length === 10 && Number(r.headers['content-length']) === full],
        [{ truncate: true, truncateMode: 'destroy' }, {}, (r) => r.closed && r.body.length === Math.floor(full / 2)],
        [{ noLength: true }, {}, (r) => r.closed && !('content-length' in r.headers) && r.body.length === full],
        [{ contentLength: full + 100 }, {}, (r) => r.closed && Number(r.headers['content-length']) === full + 100 && r.body.length === full],
        [{ noReply: true }, { waitMs: 400 }, (r) => !r.closed && r.head === ''],
        [{ stallAfterHeaders: true }, { waitMs: 400 }, (r) => !r.closed && r.status === 200 && r.body.length === 0],
        [{ stallAfterHeaders: true, stallAfterBytes: 5 }, { waitMs: 400 }, (r) => !r.closed && r.body.length === 5],
        [{ stallAfterHeaders: 300 }, {}, (r) => r.closed && r.body.length === full && r.ms >= 280],
        [{ delayMs: 300 }, {}, (r) => r.closed && r.status === 200 && r.ms >= 280],
        [{ dripBytes: 20, dripMs: 10 }, {}, (r) => r.closed && r.body.length === full],
        [{ drop: true }, {}, (r) => r.closed && r.head === ''],
      ];
      for (const [scenario, options, check] of rows) {
        await steer(scenario);
        const reply = await get(options);
        assert.ok(check(reply), `${JSON.stringify(scenario)} -> closed ${reply.closed}, ${reply.ms} ms, ${reply.head}, ${reply.body.length} bytes`);
      }
    });

    test('matching: times, method, query, and reset', async () => {
      await control(port, 'POST', '/_control/reset');
      await control(port, 'POST', '/_control/scenario', [
        // The first scenario that matches wins, so the one that names a query comes first.
        { path: '/api/users/me?x=1', status: 502, times: 'always' },
        { path: '/api/users/me', method: 'POST', status: 418 },
        { path: '/api/users/me', status: 501, times: 2 },
      ]);
      assert.equal((await get()).status, 501);
      assert.equal((await get({ target: '/api/users/me?x=1' })).status, 502);
      assert.equal((await get()).status, 501);
      assert.equal((await get()).status, 200);
      assert.equal((await get({ target: '/api/users/me?x=1' })).status, 502);
      assert.equal((await exchange(port, { method: 'POST', target: '/api/users/me', headers: bearer })).status, 418);
      const log = await control(port, 'GET', '/_control/log?path=/api/users/me');
      assert.equal(log.length, 6);
      assert.equal(log[0].headers.authorization, 'Bearer standin-access-token');
      assert.equal(log[0].hasAuthorization, true);
      assert.equal(log[3].scenario, null);
      assert.match(log[0].rawHead, /^GET \/api\/users\/me HTTP\/1\.1\r\n/);
      assert.ok(log[0].rawHead.endsWith('\r\n\r\n'));

      // A reset ends the replies that never come.
      await control(port, 'POST', '/_control/scenario', { path: '/api/users/me', noReply: true });
      const hanging = get({ waitMs: 5000 });
      await new Promise((r) => setTimeout(r, 200));
      await control(port, 'POST', '/_control/reset');
      const ended = await hanging;
      assert.ok(ended.closed && ended.ms < 3000);
      assert.equal((await control(port, 'GET', '/_control/log')).length, 0);
      await assert.rejects(control(port, 'POST', '/_control/scenario', { path: '/x', times: 0 }));
    });
  });

  test('HTTPS origins: the test CA leaf, a self-signed leaf, a leaf for another name', async () => {
    const ca = fs.readFileSync(path.join(caDir, 'ca.pem'));
    const ok = await exchange(store.ports.https, { target: '/api/users/me', headers: bearer, secure: { ca } });
    assert.equal(ok.status, 200);
    await assert.rejects(exchange(store.ports.httpsSelfSigned, { target: '/', secure: { ca } }), /self[- ]signed/i);
    await assert.rejects(exchange(store.ports.httpsWrongName, { target: '/', secure: { ca } }), /altnames|IP: 127\.0\.0\.1/i);
  });
});

describe('store stand-in keeping its tokens (--tokens)', () => {
  let dir;
  let file;
  before(() => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisolet-standin-tokens-'));
    file = path.join(dir, 'tokens.json');
  });
  after(() => fs.rmSync(dir, { recursive: true, force: true }));

  const start = () => startStandin('store.js', ['--tokens', file]);
  const stop = (s) => new Promise((resolve) => {
    s.child.once('exit', resolve);
    s.child.kill('SIGTERM');
  });
  const me = (s, token) => exchange(s.ports.http, { target: '/api/users/me', headers: { Authorization: `Bearer ${token}` } });
  const refresh = (s, token) => exchange(s.ports.http, {
    method: 'POST', target: '/api/oauth/token', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ client_id: 'brisolet-desktop', grant_type: 'refresh_token', refresh_token: token }),
  });

  test('the next stand-in accepts what the last one issued, and a reset forgets it', async () => {
    let s = await start();
    const first = await control(s.ports.http, 'POST', '/_control/token', {});
    await stop(s);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600, 'only its owner reads the tokens');

    s = await start();
    assert.equal((await me(s, first.access_token)).status, 200);
    const renewed = await refresh(s, first.refresh_token);
    assert.equal(renewed.status, 200, renewed.text);
    await stop(s);

    s = await start();
    assert.equal((await refresh(s, first.refresh_token)).json.error, 'invalid_grant', 'the rotation is kept');
    assert.equal((await me(s, renewed.json.access_token)).status, 200);
    assert.equal((await me(s, 'standin-access-token')).status, 200, 'the built-in token stays');
    await control(s.ports.http, 'POST', '/_control/reset');
    assert.equal((await me(s, renewed.json.access_token)).status, 401);
    await stop(s);

    s = await start();
    assert.equal((await me(s, renewed.json.access_token)).status, 401, 'the reset emptied the file');
    await stop(s);
  });

  test('a file that does not hold tokens stops the start', () => {
    const cases = [
      ['not JSON', '{"access":'],
      ['lists instead of objects', '{"access":[],"refresh":[]}'],
      ['no refresh tokens', '{"access":{}}'],
      ['a scope that is not a list', '{"access":{"t":{"scope":"email","clientId":null}},"refresh":{}}'],
      ['a client that is not a text', '{"access":{},"refresh":{"t":{"scope":[],"clientId":7}}}'],
    ];
    for (const [name, contents] of cases) {
      fs.writeFileSync(file, contents);
      const run = spawnSync(process.execPath, [path.join(here, 'store.js'), '--no-https', '--tokens', file], { encoding: 'utf8', timeout: 10000 });
      assert.equal(run.status, 2, `${name}: ${run.stderr}`);
      assert.match(run.stderr, new RegExp(`^store stand-in: --tokens ${file}: `), name);
      assert.equal(run.stdout, '', `${name}: no start line`);
    }
  });
});

// ---- WebView2 -----------------------------------------------------------------------------------

describe('webview2 stand-in', () => {
  let w;
  let port;
  before(async () => {
    w = await startStandin('webview2.js');
    port = w.ports.http;
  });
  after(() => w.child.kill('SIGTERM'));

  test('installer files and the feed', async () => {
    const boot = await exchange(port, { target: '/fwlink/p/?LinkId=2124703' });
    const offline = await exchange(port, { target: '/fwlink/p/?LinkId=2124701' });
    for (const [reply, name] of [[boot, 'MicrosoftEdgeWebview2Setup.exe'], [offline, 'MicrosoftEdgeWebView2RuntimeInstallerX64.exe']]) {
      assert.equal(reply.status, 200);
      assert.equal(reply.body.subarray(0, 2).toString('latin1'), 'MZ');
      assert.equal(Number(reply.headers['content-length']), reply.body.length);
      const expected = await control(port, 'GET', `/_control/file?name=${name}`);
      assert.equal(sha256hex(reply.body), expected.sha256);
    }
    assert.notEqual(sha256hex(boot.body), sha256hex(offline.body));
    assert.equal((await exchange(port, { target: '/fwlink/p/?LinkId=1' })).status, 404);

    const feed = await exchange(port, { target: '/api/products?view=enterprise' });
    const expected = await control(port, 'GET', '/_control/feed');
    assert.deepEqual(feed.json, expected.feed);
    // The program's reading of the feed, done here independently.
    const versions = new Set();
    for (const p of feed.json) {
      if (!p || p.Product !== 'WebView2Runtime' || !Array.isArray(p.Releases)) continue;
      for (const r of p.Releases) {
        if (!r || typeof r !== 'object' || Array.isArray(r)) continue;
        if (typeof r.Version === 'string') versions.add(r.Version);
        for (const pl of Array.isArray(r.Platforms) ? r.Platforms : []) {
          if (pl && typeof pl === 'object' && typeof pl.Version === 'string') versions.add(pl.Version);
        }
      }
    }
    assert.deepEqual([...versions].sort((a, b) => Buffer.compare(Buffer.from(b), Buffer.from(a))), expected.answer);
  });

  test('download steering', async () => {
    const link = '/fwlink/p/?LinkId=2124701';
    await control(port, 'POST', '/_control/scenario', { path: link, redirect: true, size: 1572864 });
    const hop = await exchange(port, { target: link });
    assert.equal(hop.status, 302);
    assert.equal(hop.headers.location, `http://127.0.0.1:${port}/download/MicrosoftEdgeWebView2RuntimeInstallerX64.exe?size=1572864`);
    const file = await exchange(port, { target: new URL(hop.headers.location).pathname + new URL(hop.headers.location).search });
    assert.equal(file.body.length, 1572864);
    assert.equal(sha256hex(file.body), (await control(port, 'GET', '/_control/file?name=MicrosoftEdgeWebView2RuntimeInstallerX64.exe&size=1572864')).sha256);

    await control(port, 'POST', '/_control/scenario', { path: link, redirect: true, redirectScheme: 'https' });
    const secure = await exchange(port, { target: link });
    assert.equal(secure.headers.location, `https://127.0.0.1:${w.ports.https}/download/MicrosoftEdgeWebView2RuntimeInstallerX64.exe`);

    await control(port, 'POST', '/_control/scenario', { path: link, status: 404, reason: 'Gone Fishing', body: '' });
    const gone = await exchange(port, { target: link });
    assert.equal(gone.head.split('\r\n')[0], 'HTTP/1.1 404 Gone Fishing');

    await control(port, 'POST', '/_control/scenario', { path: link, noLength: true, size: 100000 });
    const unsized = await exchange(port, { target: link });
    assert.ok(!('content-length' in unsized.headers) && unsized.body.length === 100000);

    await control(port, 'POST', '/_control/scenario', { path: '/api/products', html: true, status: 503 });
    assert.match((await exchange(port, { target: '/api/products?view=enterprise' })).text, /^<!DOCTYPE html>/);
    await control(port, 'POST', '/_control/scenario', { path: '/api/products', feed: [{ Product: 'Other' }] });
    assert.deepEqual((await exchange(port, { target: '/api/products?view=enterprise' })).json, [{ Product: 'Other' }]);
  });
});
