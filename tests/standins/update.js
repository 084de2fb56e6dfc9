'use strict';
// The update endpoint of the store stand-in: GET /api/app/update/{target}/{arch}/{version}
// answers 204 until a test offers an update with POST /_control/update. The offered file is, unless
// a test gives other bytes, a real Debian package made by `dpkg-deb --build`, and it is signed at
// that moment by Debian's `minisign` with the repository's test key (or another key made on the
// spot), so the signature is a real one; the file is served at /api/app/update-file.

const childProcess = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const lib = require('./lib');

const TEST_KEY = path.join(__dirname, 'update-key', 'minisign.key');

function minisign(args) {
  childProcess.execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// Signs `file` (bytes) and answers the Base64 of the whole signature file.
function sign(bytes, { legacy = false, key = 'test', comment = 'brisolet test update' } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisolet-update-sign-'));
  try {
    const file = path.join(dir, 'update.deb');
    fs.writeFileSync(file, bytes);
    let secret = TEST_KEY;
    if (key === 'other') {
      secret = path.join(dir, 'other.key');
      minisign(['-G', '-W', '-p', path.join(dir, 'other.pub'), '-s', secret]);
    }
    minisign(['-S', ...(legacy ? ['-l'] : []), '-s', secret, '-m', file, '-x', `${file}.minisig`, '-t', comment]);
    return fs.readFileSync(`${file}.minisig`).toString('base64');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A minimal package "brisolet" whose control data says `version`, as `dpkg-deb --build` makes it
// (`compression`: "gzip", "xz", "zstd" or "none"; dpkg's default when absent).
function debPackage(version, compression) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisolet-update-deb-'));
  try {
    const root = path.join(dir, 'root');
    fs.mkdirSync(path.join(root, 'DEBIAN'), { recursive: true, mode: 0o755 });
    fs.mkdirSync(path.join(root, 'usr', 'share', 'doc', 'brisolet'), { recursive: true, mode: 0o755 });
    fs.writeFileSync(path.join(root, 'usr', 'share', 'doc', 'brisolet', 'stand-in'), `update stand-in ${version}\n`);
    fs.writeFileSync(path.join(root, 'DEBIAN', 'control'), [
      'Package: brisolet',
      `Version: ${version}`,
      'Architecture: all',
      'Maintainer: Brisolet stand-in <standin@example.invalid>',
      'Description: update stand-in',
      '',
    ].join('\n'));
    const file = path.join(dir, 'update.deb');
    childProcess.execFileSync('dpkg-deb', ['--root-owner-group', ...(compression ? [`-Z${compression}`] : []), '--build', root, file],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function createUpdates() {
  let offer = null;

  function reset() {
    offer = null;
  }

  // POST /_control/update {version, key?: "linux-x86_64" | "linux-x86_64-deb" | null (top-level
  // url/signature), packageVersion? (the served package's control version, default `version`),
  // compression?, fileBase64? or size? (those bytes, or that many 0x5a bytes, instead of a
  // package), legacy?, signWith?: "test" | "other", tamper?: "file" | "comment", signature?: text
  // (used as is)}; {"offer": null} withdraws the offer.
  function control(body) {
    if (body.offer === null) {
      offer = null;
      return lib.jsonReply(200, { ok: true });
    }
    let bytes;
    if (typeof body.fileBase64 === 'string') bytes = Buffer.from(body.fileBase64, 'base64');
    else if (body.size !== undefined) bytes = Buffer.alloc(Number(body.size), 0x5a);
    else bytes = debPackage(String(body.packageVersion ?? body.version), body.compression);
    let signature = typeof body.signature === 'string' ? body.signature : sign(bytes, { legacy: !!body.legacy, key: body.signWith || 'test' });
    let served = bytes;
    if (body.tamper === 'file') {
      served = Buffer.from(bytes);
      served[served.length - 1] ^= 0x01;
    } else if (body.tamper === 'comment') {
      const text = Buffer.from(signature, 'base64').toString('utf8').replace('\ntrusted comment: ', '\ntrusted comment: X');
      signature = Buffer.from(text, 'utf8').toString('base64');
    }
    offer = { version: String(body.version), key: body.key === undefined ? 'linux-x86_64' : body.key, served, signature };
    return lib.jsonReply(200, { ok: true, size: bytes.length });
  }

  function handle(request) {
    if (request.method !== 'GET') return undefined;
    if (request.path === '/api/app/update-file') {
      if (!offer) return lib.jsonReply(404, { message: 'no update offered' });
      return lib.bytesReply(200, offer.served, 'application/octet-stream');
    }
    if (!request.path.startsWith('/api/app/update/')) return undefined;
    if (!offer) return { status: 204, headers: {} };
    const url = `${request.scheme}://${request.headers.host}/api/app/update-file`;
    const entry = { url, signature: offer.signature };
    const manifest = { version: offer.version, notes: 'stand-in update', pub_date: '2026-01-01T00:00:00Z' };
    if (offer.key === null) Object.assign(manifest, entry);
    else manifest.platforms = { [offer.key]: entry };
    return lib.jsonReply(200, manifest);
  }

  return { reset, control, handle };
}

module.exports = { createUpdates, sign, debPackage };
