#!/usr/bin/env node
// Builds a signed ZEMO v2 container from the format's tables with Node's built-in crypto only,
// as a second implementation to compare the C++ writer and readers against.
//
//   node make_signed_container.js OUT_DIR
//
// writes OUT_DIR/signed_container.zemo and OUT_DIR/signed_container.json (every input and
// intermediate value, hex or Base64). All inputs are fixed, the nonce included, so the output
// is the same on every run.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const hex = (b) => Buffer.from(b).toString('hex');
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
const field = (bytes) => Buffer.concat([u32(bytes.length), bytes]);
const utf8 = (s) => Buffer.from(s, 'utf8');
const sha256 = (b) => crypto.createHash('sha256').update(b).digest();

// Ed25519 keys from 32-byte seeds, through PKCS#8 (the seed is the last 32 bytes of this DER).
function privateKey(seed) {
  const prefix = Buffer.from('302e020100300506032b657004220420', 'hex');
  return crypto.createPrivateKey({ key: Buffer.concat([prefix, seed]), format: 'der', type: 'pkcs8' });
}
function rawPublicKey(seed) {
  const spki = crypto.createPublicKey(privateKey(seed)).export({ format: 'der', type: 'spki' });
  return spki.subarray(spki.length - 32);
}
const sign = (seed, message) => crypto.sign(null, message, privateKey(seed));

// The development platform root: RFC 8032 section 7.1 TEST 1. The certificate key: TEST 2.
const rootSeed = Buffer.from('9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60', 'hex');
const certSeed = Buffer.from('4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb', 'hex');
const rootPublic = rawPublicKey(rootSeed);
const certPublic = rawPublicKey(certSeed);

// A small archive in the asar layout: 16-byte header, compact JSON, padding to 4, data.
function archive(files) {
  const tree = { files: {} };
  const data = [];
  let offset = 0;
  for (const [name, text] of files) {
    const bytes = utf8(text);
    const blocks = bytes.length ? [hex(sha256(bytes))] : [];
    tree.files[name] = {
      offset: String(offset), size: bytes.length,
      integrity: { algorithm: 'SHA256', hash: hex(sha256(bytes)), blockSize: 4194304, blocks },
    };
    data.push(bytes);
    offset += bytes.length;
  }
  const json = utf8(JSON.stringify(tree));
  const padded = (json.length + 3) & ~3;
  const head = Buffer.concat([u32(4), u32(padded + 8), u32(padded + 4), u32(json.length)]);
  return Buffer.concat([head, json, Buffer.alloc(padded - json.length), ...data]);
}
const archiveBytes = archive([['index.html', '<!doctype html><title>golden</title>\n'], ['app.js', 'console.log("golden");\n']]);

const appName = '示例应用';  // 12 UTF-8 bytes
const appId = 'com.example.golden';
const mainExe = 'Golden.exe';
const certificateId = 'cert-golden-01';
const certificateVersion = 2;

// Attestation message: tag with NUL, issuerKeyId, certificateId, version (no length), the 32
// key bytes (no length), appId, appName, mainExe, issuedAt, expiresAt, keyUsage.
const attestation = {
  attestationVersion: 1,
  issuerKeyId: hex(sha256(rootPublic)),
  certificateId,
  certificateVersion,
  publicKey: certPublic.toString('base64'),
  appId,
  appName,
  mainExe,
  issuedAt: '2020-01-01T00:00:00Z',
  expiresAt: '2021-01-01T00:00:00Z',  // long expired: no check looks at the clock
  keyUsage: 'zemo_sign',
  issuerSignature: '',
};
const attestationMessage = Buffer.concat([
  Buffer.from('ZEMO-CERT-V1\0', 'latin1'),
  field(utf8(attestation.issuerKeyId)),
  field(utf8(certificateId)),
  u32(certificateVersion),
  certPublic,
  field(utf8(appId)), field(utf8(appName)), field(utf8(mainExe)),
  field(utf8(attestation.issuedAt)), field(utf8(attestation.expiresAt)), field(utf8('zemo_sign')),
]);
const issuerSignature = sign(rootSeed, attestationMessage);
attestation.issuerSignature = issuerSignature.toString('base64');

// Signed message: tag with NUL, certificate id, App ID, App Name, main executable, the archive
// digest, and SHA-256 of attestation message followed by the issuer signature.
const fileHash = 'sha256:' + hex(sha256(archiveBytes));
const signedMessage = Buffer.concat([
  Buffer.from('ZEMO-SIG-V3\0', 'latin1'),
  field(utf8(certificateId)), field(utf8(appId)), field(utf8(appName)), field(utf8(mainExe)),
  sha256(archiveBytes),
  sha256(Buffer.concat([attestationMessage, issuerSignature])),
]);
const packageSignature = sign(certSeed, signedMessage);

const manifest = {
  signatureVersion: 3,
  certificateId,
  certificateVersion,
  certificateAttestation: attestation,
  appId,
  appName,
  mainExe,
  fileHash,
  signedAt: '2020-06-01T08:00:00Z',
  requestId: '6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b',
  nonce: 'golden-store-nonce',
  signerId: 'signer-golden',
  signerEmail: 'golden@example.test',
};
const manifestBytes = utf8(JSON.stringify(manifest));

// Payload: HKDF-SHA256(salt "lumo-pad-x7", IKM signature, info App ID) -> AES-256-GCM key.
const payloadKey = Buffer.from(crypto.hkdfSync('sha256', packageSignature, utf8('lumo-pad-x7'), utf8(appId), 32));
const nonce = Buffer.from('000102030405060708090a0b', 'hex');
const cipher = crypto.createCipheriv('aes-256-gcm', payloadKey, nonce);
const payload = Buffer.concat([cipher.update(archiveBytes), cipher.final(), cipher.getAuthTag()]);

const header = Buffer.alloc(180);
header.write('ZEMOV002', 0, 'latin1');
header.writeUInt32LE(2, 8);
header.writeUInt32LE(180, 12);
header.writeUInt32LE(0, 16);
utf8(appName).copy(header, 20);
header[51] = utf8(appName).length;
utf8(appId).copy(header, 52);
header[83] = utf8(appId).length;
header[84] = 1;
header[85] = 1;
packageSignature.copy(header, 88);
nonce.copy(header, 152);
header.writeUInt32LE(180 + manifestBytes.length, 164);
header.writeUInt32LE(payload.length, 168);
header.writeUInt32LE(manifestBytes.length, 172);
header.writeUInt32LE(0, 176);

const container = Buffer.concat([header, manifestBytes, payload]);
const outDir = process.argv[2] || __dirname;
fs.writeFileSync(path.join(outDir, 'signed_container.zemo'), container);
fs.writeFileSync(path.join(outDir, 'signed_container.json'), JSON.stringify({
  archiveBase64: archiveBytes.toString('base64'),
  appName, appId,
  certificateSeedHex: hex(certSeed),
  manifestJson: manifestBytes.toString('utf8'),
  packageSignatureHex: hex(packageSignature),
  nonceHex: hex(nonce),
  attestationMessageHex: hex(attestationMessage),
  signedMessageHex: hex(signedMessage),
  payloadKeyHex: hex(payloadKey),
}, null, 2) + '\n');
