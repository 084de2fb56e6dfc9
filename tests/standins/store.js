#!/usr/bin/env node
'use strict';
// Loopback stand-in for the store service: the OAuth authorize page, token exchange and refresh
// (PKCE S256), the user record, the certificate list and remote signing. Only Node's standard
// library. Start: node tests/standins/store.js [--port P] [--https-port P] [--ca DIR] [--no-https]
//   [--client-id ID] [--https-api] [--tokens FILE] [--parent-pid PID]
// It prints one line {"http":P,"https":P,"httpsSelfSigned":P,"httpsWrongName":P} and serves.
// README.md beside this file describes the endpoints, the steering and the certificates.

const crypto = require('node:crypto');
const fs = require('node:fs');
const lib = require('./lib');
const zc = require('./zemo-crypto');
const { createUpdates } = require('./update');

const REDIRECT_URI = 'brisolet://login';
const ALL_SCOPES = ['email', 'openid', 'username', 'certificates:read', 'zemo:sign'];
// Ready-made credentials, valid from the start with every scope, so that tests of the certificate
// and signing calls need no login round trip first.
const BUILTIN_ACCESS_TOKEN = 'standin-access-token';
const BUILTIN_REFRESH_TOKEN = 'standin-refresh-token';

const root = zc.testRoot();
// A second "root" that the platform does not trust, for attestations from the wrong issuer.
const otherRoot = zc.keyPairFromSeed(zc.sha256('brisolet-standin: untrusted root'));

const DEFAULT_USER = {
  id: 'user-0001',
  username: 'standin',
  email: 'standin@example.invalid',
  displayName: '测试开发者',
};

const DEMO = { appId: 'com.example.demo', appName: 'Demo App', mainExe: 'DemoApp.exe' };
const ISSUED = '2026-01-01T00:00:00Z';
const EXPIRES = '2036-01-01T00:00:00Z';

// The default certificates, in list order. README.md documents what each one is for.
const DEFAULT_CERTIFICATES = [
  { certificateId: 'cert-demo', certificateVersion: 3, ...DEMO },
  { certificateId: 'cert-other-app', certificateVersion: 1, appId: 'com.example.other', appName: '其他应用', mainExe: '其他应用.exe' },
  { certificateId: 'cert-expired', certificateVersion: 1, ...DEMO, issuedAt: '2019-01-01T00:00:00Z', expiresAt: '2020-01-01T00:00:00Z', status: 'expired' },
  { certificateId: 'cert-revoked', certificateVersion: 2, ...DEMO, canSign: false, unavailableReason: 'CERTIFICATE_REVOKED', status: 'revoked' },
  { certificateId: 'cert-no-reason', certificateVersion: 1, ...DEMO, canSign: false, status: 'suspended' },
  { certificateId: 'cert-no-main-exe', certificateVersion: 1, ...DEMO, mainExe: null },
  { certificateId: 'cert-no-attestation', certificateVersion: 1, ...DEMO, attestation: 'null' },
  { certificateId: 'cert-bad-signature', certificateVersion: 1, ...DEMO, attestation: 'bad-signature' },
  { certificateId: 'cert-wrong-issuer', certificateVersion: 1, ...DEMO, attestation: 'wrong-issuer' },
  { certificateId: 'cert-identity-mismatch', certificateVersion: 1, ...DEMO, attestationFields: { appName: 'Demo App 2' } },
];

function certificateKey(recipe) {
  return zc.keyPairFromSeed(zc.sha256(`brisolet-standin-certificate:${recipe.keySeed !== undefined ? recipe.keySeed : recipe.certificateId}`));
}

// Builds one certificate (its list record and its key) from a recipe; see README.md for the keys.
function makeCertificate(recipe) {
  const s = { certificateVersion: 1, ...DEMO, issuedAt: ISSUED, expiresAt: EXPIRES, canSign: true, ...recipe };
  if (typeof s.certificateId !== 'string') throw new Error('a certificate recipe needs a certificateId text');
  const key = certificateKey(s);
  const publicKey = key.publicRaw.toString('base64');
  const record = {
    certificateId: s.certificateId,
    certificateVersion: s.certificateVersion,
    issuanceType: s.issuanceType || 'developer',
    appId: s.appId,
    appName: s.appName,
  };
  if (s.mainExe !== undefined) record.mainExe = s.mainExe;
  record.publicKey = s.publicKey !== undefined ? s.publicKey : publicKey;
  record.publicKeyFingerprint = s.publicKeyFingerprint || `sha256:${zc.sha256(key.publicRaw).toString('hex')}`;

  const mode = s.attestation || 'valid';
  const fields = {
    certificateId: s.certificateId,
    certificateVersion: s.certificateVersion,
    publicKey,
    appId: s.appId,
    appName: s.appName,
    mainExe: s.mainExe || '',
    issuedAt: s.issuedAt,
    expiresAt: s.expiresAt,
    ...(s.attestationFields || {}),
  };
  let attestation;
  switch (mode) {
    case 'valid': attestation = zc.signAttestation(fields, root); break;
    case 'wrong-issuer': attestation = zc.signAttestation(fields, otherRoot); break;
    case 'bad-signature': {
      attestation = zc.signAttestation(fields, root);
      const sig = Buffer.from(attestation.issuerSignature, 'base64');
      sig[0] ^= 0x01; // R changes, S stays canonical: a well-formed signature that does not verify
      attestation.issuerSignature = sig.toString('base64');
      break;
    }
    case 'null': attestation = null; break;
    case 'absent': attestation = undefined; break;
    default: throw new Error(`unknown attestation mode ${mode}`);
  }
  if (attestation !== undefined) record.certificateAttestation = attestation;
  record.algorithm = s.algorithm || 'Ed25519';
  record.status = s.status || 'active';
  record.issuedAt = s.issuedAt;
  record.expiresAt = s.expiresAt;
  record.canSign = s.canSign;
  if (s.unavailableReason !== undefined) record.unavailableReason = s.unavailableReason;
  return { record, key, recipe: s };
}

function randomToken(prefix) {
  return `${prefix}${crypto.randomBytes(24).toString('base64url')}`;
}

function s256(verifier) {
  return crypto.createHash('sha256').update(verifier, 'ascii').digest('base64url');
}

// With --tokens FILE the tokens the stand-in issued outlive it: the file holds them (and only
// them, not the built-in pair) as {"access": {token: grant}, "refresh": {token: grant}}, is read
// at the start and written again whenever they change. A program that kept a login's tokens
// across runs (make run) then finds them still accepted by the next stand-in.
function readIssued(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (err) {
    if (err.code === 'ENOENT') return { access: {}, refresh: {} };
    throw err;
  }
  const issued = JSON.parse(text);
  const isGrant = (g) => lib.isObject(g) && Array.isArray(g.scope) && g.scope.every((x) => typeof x === 'string') &&
    (g.clientId === null || typeof g.clientId === 'string');
  const isTokens = (t) => lib.isObject(t) && Object.values(t).every(isGrant);
  if (!lib.isObject(issued) || !isTokens(issued.access) || !isTokens(issued.refresh)) {
    throw new Error(`${file} does not hold {"access": {token: grant}, "refresh": {token: grant}}`);
  }
  return issued;
}

// Written beside the file and renamed over it, so that a stand-in stopped mid-write leaves the old
// file whole; readable by its owner only, as the tokens sign in to the stand-in.
function writeIssued(file, access, refresh) {
  const issued = (tokens, builtin) => Object.fromEntries([...tokens].filter(([token]) => token !== builtin));
  const text = JSON.stringify({ access: issued(access, BUILTIN_ACCESS_TOKEN), refresh: issued(refresh, BUILTIN_REFRESH_TOKEN) });
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, `${text}\n`, { mode: 0o600 });
  fs.renameSync(temporary, file);
}

const oauthError = (status, error, description) => lib.jsonReply(status, { error, error_description: description });
const apiError = (status, code, message) => lib.jsonReply(status, lib.errorBody({ code, message }));

function createStore(options) {
  const state = {};
  const updates = createUpdates();

  function reset() {
    updates.reset();
    state.clientId = options.clientId !== undefined ? options.clientId : null;
    state.user = lib.clone(DEFAULT_USER);
    state.certificates = DEFAULT_CERTIFICATES.map(makeCertificate);
    state.codes = new Map();
    state.access = new Map([[BUILTIN_ACCESS_TOKEN, { scope: ALL_SCOPES, clientId: null }]]);
    state.refresh = new Map([[BUILTIN_REFRESH_TOKEN, { scope: ALL_SCOPES, clientId: null }]]);
    state.signatures = 0;
  }
  function saveTokens() {
    if (options.tokens) writeIssued(options.tokens, state.access, state.refresh);
  }
  reset();
  if (options.tokens) {
    const issued = readIssued(options.tokens);
    for (const [token, grant] of Object.entries(issued.access)) state.access.set(token, grant);
    for (const [token, grant] of Object.entries(issued.refresh)) state.refresh.set(token, grant);
  }

  function issueTokens(scope, clientId) {
    const access = randomToken('sat_');
    const refresh = randomToken('srt_');
    state.access.set(access, { scope, clientId });
    state.refresh.set(refresh, { scope, clientId });
    saveTokens();
    return { access_token: access, token_type: 'Bearer', expires_in: 3600, refresh_token: refresh, scope: scope.join(' ') };
  }

  // The bearer token's grant, or the 401/403 reply to send instead.
  function authorize(request, neededScope, unauthorized) {
    const header = request.headers.authorization;
    const m = header === undefined ? null : /^Bearer (.*)$/s.exec(header);
    const grant = m ? state.access.get(m[1]) : undefined;
    if (!grant) return { reply: unauthorized() };
    if (neededScope && !grant.scope.includes(neededScope)) {
      return { reply: apiError(403, 'OAUTH_SCOPE_REQUIRED', `the access token lacks the scope ${neededScope}`) };
    }
    return { grant };
  }

  function authorizePage(request) {
    const q = request.query;
    const bad = (description) => oauthError(400, 'invalid_request', description);
    if (q.redirect_uri !== REDIRECT_URI) return bad(`redirect_uri must be ${REDIRECT_URI}`);
    if (q.response_type !== 'code') return bad('response_type must be code');
    if (typeof q.client_id !== 'string' || (state.clientId !== null && q.client_id !== state.clientId)) {
      return oauthError(400, 'invalid_client', 'unknown client_id');
    }
    if (q.code_challenge_method !== 'S256') return bad('code_challenge_method must be S256');
    if (!/^[A-Za-z0-9_-]{43}$/.test(q.code_challenge || '')) return bad('code_challenge must be the base64url SHA-256 of the verifier');
    const scope = q.scope !== undefined ? q.scope.split(' ').filter(Boolean) : ALL_SCOPES;
    const code = randomToken('sac_');
    state.codes.set(code, { clientId: q.client_id, redirectUri: q.redirect_uri, challenge: q.code_challenge, scope });
    let location = `${REDIRECT_URI}?code=${encodeURIComponent(code)}`;
    if (q.state !== undefined) location += `&state=${encodeURIComponent(q.state)}`;
    // The page approves at once: the signed-in user has already agreed.
    return lib.bytesReply(302, `<!DOCTYPE html>\n<p>Approved. <a href="${location}">Return to Brisolet</a>.</p>\n`,
      'text/html; charset=utf-8', { Location: location });
  }

  function tokenBody(request) {
    const type = (request.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
    if (type === 'application/x-www-form-urlencoded') return Object.fromEntries(new URLSearchParams(request.text));
    return lib.isObject(request.json) ? request.json : null;
  }

  function token(request) {
    const body = tokenBody(request);
    if (!body) return oauthError(400, 'invalid_request', 'the body must be a JSON object');
    for (const [key, value] of Object.entries(body)) {
      if (typeof value !== 'string') return oauthError(400, 'invalid_request', `${key} must be a string`);
    }
    if (typeof body.client_id !== 'string') return oauthError(400, 'invalid_request', 'client_id is missing');
    if (state.clientId !== null && body.client_id !== state.clientId) return oauthError(400, 'invalid_client', 'unknown client_id');
    if (body.grant_type === 'authorization_code') {
      for (const key of ['code', 'code_verifier', 'redirect_uri']) {
        if (typeof body[key] !== 'string') return oauthError(400, 'invalid_request', `${key} is missing`);
      }
      const grant = state.codes.get(body.code);
      if (!grant) return oauthError(400, 'invalid_grant', 'the authorization code is unknown or already used');
      if (grant.clientId !== body.client_id) return oauthError(400, 'invalid_grant', 'the code was issued to another client');
      if (grant.redirectUri !== body.redirect_uri) return oauthError(400, 'invalid_grant', 'redirect_uri differs from the authorize request');
      // RFC 7636: 43 to 128 unreserved characters.
      if (!/^[A-Za-z0-9._~-]{43,128}$/.test(body.code_verifier)) return oauthError(400, 'invalid_request', 'code_verifier is malformed');
      if (s256(body.code_verifier) !== grant.challenge) return oauthError(400, 'invalid_grant', 'PKCE verification failed');
      state.codes.delete(body.code);
      return lib.jsonReply(200, issueTokens(grant.scope, grant.clientId));
    }
    if (body.grant_type === 'refresh_token') {
      if (typeof body.refresh_token !== 'string') return oauthError(400, 'invalid_request', 'refresh_token is missing');
      const grant = state.refresh.get(body.refresh_token);
      if (!grant) return oauthError(400, 'invalid_grant', 'the refresh token is unknown or already used');
      if (grant.clientId !== null && grant.clientId !== body.client_id) return oauthError(400, 'invalid_grant', 'the token was issued to another client');
      state.refresh.delete(body.refresh_token); // refresh tokens rotate
      return lib.jsonReply(200, issueTokens(grant.scope, body.client_id));
    }
    return oauthError(400, 'unsupported_grant_type', 'grant_type must be authorization_code or refresh_token');
  }

  function me(request) {
    const auth = authorize(request, null, () => lib.jsonReply(401, { message: 'invalid or expired access token' }));
    return auth.reply || lib.jsonReply(200, state.user);
  }

  function certificateList(request, sc) {
    const auth = authorize(request, 'certificates:read', () => apiError(401, 'UNAUTHORIZED', 'invalid or expired access token'));
    if (auth.reply) return auth.reply;
    let data = sc.certificates !== undefined ? lib.clone(sc.certificates) : state.certificates.map((c) => lib.clone(c.record));
    const changes = sc.alterCertificate === undefined ? [] : Array.isArray(sc.alterCertificate) ? sc.alterCertificate : [sc.alterCertificate];
    for (const change of changes) {
      const target = data[change.index || 0];
      if (!lib.isObject(target)) continue;
      lib.applyAlter(data, target, change.set);
      lib.removeMembers(data, target, change.remove);
    }
    return lib.jsonReply(200, { data });
  }

  function sign(request, sc) {
    const auth = authorize(request, 'zemo:sign', () => apiError(401, 'UNAUTHORIZED', 'invalid or expired access token'));
    if (auth.reply) return auth.reply;
    const body = request.json;
    const bad = (message) => apiError(400, 'INVALID_REQUEST', message);
    if (!lib.isObject(body)) return bad('the body must be a JSON object');
    if (typeof body.certificateId !== 'string') return bad('certificateId must be a string');
    if (typeof body.asarHash !== 'string' || !/^sha256:[0-9a-f]{64}$/.test(body.asarHash)) {
      return bad('asarHash must be "sha256:" and 64 lower-case hex digits');
    }
    if (typeof body.requestId !== 'string' || !/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(body.requestId)) {
      return bad('requestId must be a lower-case UUID version 4');
    }
    for (const key of ['version', 'buildId']) {
      if (key in body && typeof body[key] !== 'string') return bad(`${key} must be a string`);
    }
    const cert = state.certificates.find((c) => c.record.certificateId === body.certificateId);
    if (!cert) return apiError(404, 'CERTIFICATE_NOT_FOUND', `no certificate ${body.certificateId}`);
    const record = cert.record;
    if (!record.canSign) return apiError(403, record.unavailableReason || 'CERTIFICATE_UNAVAILABLE', 'the certificate cannot sign now');
    if (!record.mainExe) return apiError(409, 'CERTIFICATE_MAIN_EXE_MISSING', 'the certificate is not bound to a main executable');
    if (!record.certificateAttestation) return apiError(409, 'CERTIFICATE_ATTESTATION_MISSING', 'the certificate has no platform attestation');

    let attestation = lib.clone(record.certificateAttestation);
    if (sc.alterAttestation) {
      // A different attestation that the platform root did sign.
      const fields = { ...attestation, ...sc.alterAttestation };
      delete fields.issuerSignature;
      attestation = zc.signAttestation(fields, root);
    }
    const user = state.user || {};
    state.signatures++;
    const info = {
      id: `sig-${String(state.signatures).padStart(6, '0')}`,
      signature_version: 3,
      certificate_id: record.certificateId,
      certificate_version: record.certificateVersion,
      public_key_fingerprint: record.publicKeyFingerprint,
      certificate_attestation: attestation,
      app_id: record.appId,
      app_name: record.appName,
      app_signature: record.appId,
      main_exe: record.mainExe,
      asar_hash: body.asarHash,
      file_hash: body.asarHash,
      signed_at: new Date().toISOString(),
      nonce: crypto.randomBytes(16).toString('hex'),
      request_id: body.requestId,
      signature_algorithm: 'Ed25519',
      hash_algorithm: 'SHA256',
      signer_id: user.id !== undefined ? String(user.id) : 'unknown',
      signer_name: user.displayName || user.username || 'unknown',
      signer_email: user.email !== undefined ? user.email : null,
      expires_at: record.expiresAt,
    };
    // Changes the signature covers (the default steering changes fields after signing).
    lib.applyAlter(info, info, sc.alterSigned);

    let message = zc.signedMessage({
      certificateId: info.certificate_id,
      appId: info.app_id,
      appName: info.app_name,
      mainExe: info.main_exe,
      digest: info.asar_hash,
      attestation: info.certificate_attestation,
    });
    let key = cert.key;
    if (sc.signWith === 'otherKey') {
      key = zc.keyPairFromSeed(zc.sha256('brisolet-standin: some other key'));
    } else if (sc.signWith === 'alteredMessage') {
      message = Buffer.from(message);
      message[message.length - 1] ^= 0x01;
    } else if (typeof sc.signWith === 'string') {
      const other = state.certificates.find((c) => c.record.certificateId === sc.signWith);
      if (!other) return apiError(500, 'STANDIN_FAILURE', `signWith names no certificate: ${sc.signWith}`);
      key = other.key;
    }
    const data = { signature: crypto.sign(null, message, key.privateKey).toString('base64'), signature_info: info };
    lib.applyAlter(data, data, sc.alterData);
    const envelope = { data, ...(sc.envelopeExtra || {}) };
    return lib.jsonReply(200, envelope);
  }

  function handle(request, sc) {
    // With --https-api the plain port answers only the authorize page: a desktop browser opens it
    // and would warn about the test CA over HTTPS, while plain HTTP on the loopback address is the
    // usual form of a native app's login. Codes, tokens and the rest go over HTTPS only, as with a
    // real store.
    if (options.httpsApi && request.scheme === 'http' && !(request.method === 'GET' && request.path === '/oauth/authorize')) {
      return apiError(403, 'HTTPS_REQUIRED', `${request.method} ${request.path} answers over HTTPS only`);
    }
    const update = updates.handle(request);
    if (update) return update;
    const route = `${request.method} ${request.path}`;
    switch (route) {
      case 'GET /oauth/authorize': return authorizePage(request);
      case 'POST /api/oauth/token': return token(request);
      case 'GET /api/users/me': return me(request);
      case 'GET /api/signature/certificates': return certificateList(request, sc);
      case 'POST /api/signature/sign': return sign(request, sc);
      default: return apiError(404, 'NOT_FOUND', `no route ${route}`);
    }
  }

  function control(request) {
    const body = lib.isObject(request.json) ? request.json : {};
    switch (`${request.method} ${request.path}`) {
      case 'GET /_control/config':
        return lib.jsonReply(200, { clientId: state.clientId, user: state.user });
      case 'POST /_control/config':
        if ('clientId' in body) state.clientId = body.clientId;
        if ('user' in body) state.user = lib.clone(body.user);
        return lib.jsonReply(200, { ok: true });
      case 'GET /_control/certificates':
        return lib.jsonReply(200, { data: state.certificates.map((c) => c.record), recipes: state.certificates.map((c) => c.recipe) });
      case 'POST /_control/certificates': {
        try {
          const made = (body.certificates || []).map(makeCertificate);
          state.certificates = body.mode === 'append' ? state.certificates.concat(made) : made;
        } catch (err) {
          return apiError(400, 'BAD_CERTIFICATE', err.message);
        }
        return lib.jsonReply(200, { data: state.certificates.map((c) => c.record) });
      }
      case 'POST /_control/token': {
        const scope = typeof body.scope === 'string' ? body.scope.split(' ').filter(Boolean) : ALL_SCOPES;
        return lib.jsonReply(200, issueTokens(scope, typeof body.clientId === 'string' ? body.clientId : null));
      }
      case 'POST /_control/update':
        try {
          return updates.control(body);
        } catch (err) {
          return apiError(500, 'STANDIN_FAILURE', `update offer failed: ${err.message}`);
        }
      case 'POST /_control/attest': {
        try {
          return lib.jsonReply(200, zc.signAttestation(body.fields || {}, body.root === 'untrusted' ? otherRoot : root));
        } catch (err) {
          return apiError(400, 'BAD_ATTESTATION', err.message);
        }
      }
      default:
        return undefined;
    }
  }

  // A scenario's `alter` and `remove` keys of a signing reply are relative to its signature_info.
  function alterBase(reply, request) {
    if (request.path === '/api/signature/sign') {
      return (json) => (lib.isObject(json) && lib.isObject(json.data) && lib.isObject(json.data.signature_info) ? json.data.signature_info : json);
    }
    return null;
  }

  // A reset forgets the issued tokens, in the file too.
  function resetAll() {
    reset();
    saveTokens();
  }

  return { name: 'store', handle, control, reset: resetAll, alterBase };
}

if (require.main === module) {
  const options = lib.parseArgs(process.argv.slice(2), { '--client-id': 'value', '--https-api': 'flag', '--tokens': 'value' });
  let store;
  try {
    store = createStore(options);
  } catch (err) {
    lib.fail(`store stand-in: --tokens ${options.tokens}: ${err.message}`);
  }
  lib.run(store, options).catch((err) => lib.fail(`store stand-in: ${err.stack || err}`));
}

module.exports = { createStore, makeCertificate, DEFAULT_CERTIFICATES, BUILTIN_ACCESS_TOKEN, BUILTIN_REFRESH_TOKEN };
