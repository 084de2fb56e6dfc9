'use strict';
// The platform's signed byte strings, built from their published layouts with Node's crypto: the
// certificate attestation message ("ZEMO-CERT-V1") and the package's signed message
// ("ZEMO-SIG-V3"). The stand-ins sign with them; the self-test checks them. Lengths and integers
// are unsigned 32-bit little-endian.

const crypto = require('node:crypto');

// The test platform root: the key pair of RFC 8032 section 7.1, TEST 1. Test builds trust its
// public key; nothing outside tests may.
const TEST_ROOT_SEED_HEX = '9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60';
const TEST_ROOT_PUBLIC_KEY = '11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=';

// PKCS#8 wrapping of a raw 32-byte Ed25519 seed (RFC 8410).
const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

function keyPairFromSeed(seed) {
  if (seed.length !== 32) throw new Error('an Ed25519 seed has 32 bytes');
  const privateKey = crypto.createPrivateKey({
    key: Buffer.concat([PKCS8_ED25519_PREFIX, seed]), format: 'der', type: 'pkcs8',
  });
  const publicKey = crypto.createPublicKey(privateKey);
  const spki = publicKey.export({ format: 'der', type: 'spki' });
  return { privateKey, publicKey, publicRaw: spki.subarray(spki.length - 32), seed };
}

function publicKeyFromRaw(raw) {
  return crypto.createPublicKey({
    key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), raw]), format: 'der', type: 'spki',
  });
}

function sha256(...parts) {
  const hash = crypto.createHash('sha256');
  for (const part of parts) hash.update(part);
  return hash.digest();
}

function u32(value) {
  const out = Buffer.alloc(4);
  out.writeUInt32LE(value >>> 0);
  return out;
}

function field(text) {
  const bytes = Buffer.isBuffer(text) ? text : Buffer.from(text, 'utf8');
  return Buffer.concat([u32(bytes.length), bytes]);
}

const ATTESTATION_KEYS = [
  'attestationVersion', 'issuerKeyId', 'certificateId', 'certificateVersion', 'publicKey', 'appId',
  'appName', 'mainExe', 'issuedAt', 'expiresAt', 'keyUsage', 'issuerSignature',
];

// The bytes the platform root signs. The key usage goes in as written, so a test can make an
// attestation whose usage is wrong and still correctly signed.
function attestationMessage(a) {
  return Buffer.concat([
    Buffer.from('ZEMO-CERT-V1\0', 'latin1'),
    field(a.issuerKeyId),
    field(a.certificateId),
    u32(a.certificateVersion),
    Buffer.from(a.publicKey, 'base64'),
    field(a.appId),
    field(a.appName),
    field(a.mainExe),
    field(a.issuedAt),
    field(a.expiresAt),
    field(a.keyUsage),
  ]);
}

// Signs the attestation's other fields with `root` and answers the whole 12-field record in key
// order.
function signAttestation(fields, root) {
  const a = {
    attestationVersion: 1,
    issuerKeyId: sha256(root.publicRaw).toString('hex'),
    keyUsage: 'zemo_sign',
    ...fields,
  };
  const signature = crypto.sign(null, attestationMessage(a), root.privateKey);
  const out = {};
  for (const key of ATTESTATION_KEYS) out[key] = key === 'issuerSignature' ? signature.toString('base64') : a[key];
  if (fields.issuerSignature !== undefined) out.issuerSignature = fields.issuerSignature;
  return out;
}

// The digest text is "sha256:" and 64 hex digits (either case).
function digestBytes(digestText) {
  const m = /^(?:sha256:)?([0-9a-fA-F]{64})$/.exec(digestText);
  if (!m) throw new Error(`not a SHA-256 digest: ${digestText}`);
  return Buffer.from(m[1], 'hex');
}

// The bytes the certificate key signs for one package.
function signedMessage({ certificateId, appId, appName, mainExe, digest, attestation }) {
  const attestationDigest = sha256(attestationMessage(attestation), Buffer.from(attestation.issuerSignature, 'base64'));
  return Buffer.concat([
    Buffer.from('ZEMO-SIG-V3\0', 'latin1'),
    field(certificateId),
    field(appId),
    field(appName),
    field(mainExe),
    digestBytes(digest),
    attestationDigest,
  ]);
}

function testRoot() {
  return keyPairFromSeed(Buffer.from(TEST_ROOT_SEED_HEX, 'hex'));
}

module.exports = {
  TEST_ROOT_SEED_HEX, TEST_ROOT_PUBLIC_KEY, ATTESTATION_KEYS, keyPairFromSeed, publicKeyFromRaw, sha256,
  attestationMessage, signAttestation, signedMessage, digestBytes, testRoot,
};
