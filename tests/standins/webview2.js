#!/usr/bin/env node
'use strict';
// Loopback stand-in for the browser vendor's WebView2 download service and its public release
// feed. Only Node's standard library. Start:
//   node tests/standins/webview2.js [--port P] [--https-port P] [--ca DIR] [--no-https] [--parent-pid PID]
// It prints one line {"http":P,"https":P,...} and serves:
//   GET /fwlink/p/?LinkId=2124703   the bootstrapper stand-in ("MicrosoftEdgeWebview2Setup.exe")
//   GET /fwlink/p/?LinkId=2124701   the x64 offline installer stand-in
//                                   ("MicrosoftEdgeWebView2RuntimeInstallerX64.exe")
//   GET /download/<file name>[?size=N]  the same files by name (the target of steered redirects)
//   GET /api/products?view=enterprise   the release feed
// The files are not programs: they begin with "MZ" like one and are filled with deterministic
// bytes, so a test can compare what it downloaded. README.md describes the steering.

const crypto = require('node:crypto');
const lib = require('./lib');

const FILES = {
  2124703: { name: 'MicrosoftEdgeWebview2Setup.exe', size: 150 * 1024 },
  2124701: { name: 'MicrosoftEdgeWebView2RuntimeInstallerX64.exe', size: 300 * 1024 },
};
const MAX_SIZE = 256 * 1024 * 1024;

// "MZ", then a 64 KiB pattern made from the file name, repeated, with the offset of every 4 KiB
// block written at its start: deterministic, different per file, any lost, doubled or reordered
// piece changes the bytes, and quick to make even for large sizes.
const cache = new Map();
function fileBytes(name, size) {
  const key = `${name}\n${size}`;
  if (cache.has(key)) return cache.get(key);
  const cipher = crypto.createCipheriv('aes-128-ctr', crypto.createHash('sha256').update(name).digest().subarray(0, 16), Buffer.alloc(16));
  const pattern = cipher.update(Buffer.alloc(64 * 1024));
  const out = Buffer.alloc(size, pattern);
  for (let at = 4096; at + 4 <= size; at += 4096) out.writeUInt32LE(at, at);
  out.write('MZ', 0, 'latin1');
  if (cache.size > 8) cache.clear();
  cache.set(key, out);
  return out;
}

function fileByName(name) {
  return Object.values(FILES).find((f) => f.name === name);
}

// The feed in the shape the program walks: products, their releases, and each release's
// platforms. It holds a duplicate version, a release whose version is only on its platforms,
// versions whose byte order differs from their numeric order, and members to pass over.
const DEFAULT_FEED = [
  {
    Product: 'Stable',
    Releases: [{ ReleaseId: 1001, Version: '200.0.0.1', Platforms: [{ Platform: 'Windows', Architecture: 'x64', Version: '200.0.0.1' }] }],
  },
  {
    Product: 'WebView2Runtime',
    Releases: [
      {
        ReleaseId: 2001,
        Version: '148.0.3967.48',
        Platforms: [
          { Platform: 'Windows', Architecture: 'x64', Version: '148.0.3967.48' },
          { Platform: 'Windows', Architecture: 'x86', Version: '148.0.3967.48' },
        ],
      },
      { ReleaseId: 2002, Version: '143.0.3650.139', Platforms: [{ Platform: 'Windows', Architecture: 'arm64', Version: '143.0.3650.58' }] },
      { ReleaseId: 2003, Platforms: [{ Platform: 'Windows', Architecture: 'x64', Version: '99.0.1150.55' }, 'not an object', { Version: 99 }] },
      { ReleaseId: 2004, Version: 120, Platforms: 'none' },
      'not a release',
    ],
  },
  { Product: 'webview2runtime', Releases: [{ Version: '1.0.0.0' }] },
];
// What the program answers for DEFAULT_FEED: the distinct versions in descending byte order.
const DEFAULT_FEED_ANSWER = ['99.0.1150.55', '148.0.3967.48', '143.0.3650.58', '143.0.3650.139'];

function sizeOf(text, fallback) {
  if (text === undefined) return fallback;
  const n = Number(text);
  return Number.isInteger(n) && n >= 2 && n <= MAX_SIZE ? n : null;
}

function createWebView2() {
  // The listeners' ports, filled in by lib.run once they listen.
  const ports = {};
  function serveFile(file, size, request, sc) {
    if (size === null) return lib.jsonReply(400, lib.errorBody({ code: 'BAD_SIZE', message: `size must be 2 to ${MAX_SIZE}` }));
    if (sc.redirect === true) {
      // Like the vendor's links: a redirect to the file's own address, absolute, on this stand-in;
      // `redirectScheme` "http" or "https" picks the listener (default: the request's own).
      const scheme = sc.redirectScheme || request.scheme;
      const port = ports[scheme === 'https' ? 'https' : 'http'];
      const location = `${scheme}://127.0.0.1:${port}/download/${file.name}${sc.size !== undefined ? `?size=${size}` : ''}`;
      return lib.bytesReply(sc.status || 302, '', 'text/html', { Location: location });
    }
    return lib.bytesReply(200, fileBytes(file.name, size), 'application/octet-stream');
  }

  function handle(request, sc) {
    if (request.method !== 'GET') {
      return lib.jsonReply(405, lib.errorBody({ code: 'METHOD_NOT_ALLOWED', message: request.method }));
    }
    if (request.path === '/fwlink/p/' || request.path === '/fwlink/p') {
      const file = FILES[request.query.LinkId];
      if (!file) return lib.bytesReply(404, lib.htmlPage('404 Not Found'), 'text/html; charset=utf-8');
      return serveFile(file, sizeOf(sc.size, file.size), request, sc);
    }
    if (request.path.startsWith('/download/')) {
      const file = fileByName(decodeURIComponent(request.path.slice('/download/'.length)));
      if (!file) return lib.bytesReply(404, lib.htmlPage('404 Not Found'), 'text/html; charset=utf-8');
      return serveFile(file, sizeOf(sc.size !== undefined ? sc.size : request.query.size, file.size), request, { ...sc, redirect: undefined });
    }
    if (request.path === '/api/products') {
      return lib.jsonReply(200, sc.feed !== undefined ? sc.feed : DEFAULT_FEED);
    }
    return lib.bytesReply(404, lib.htmlPage('404 Not Found'), 'text/html; charset=utf-8');
  }

  function control(request) {
    if (request.method === 'GET' && request.path === '/_control/file') {
      // The bytes a download should have produced: {name, size, sha256}.
      const file = fileByName(request.query.name) || FILES[request.query.linkId];
      if (!file) return lib.jsonReply(404, lib.errorBody({ code: 'NO_SUCH_FILE', message: String(request.query.name) }));
      const size = sizeOf(request.query.size, file.size);
      if (size === null) return lib.jsonReply(400, lib.errorBody({ code: 'BAD_SIZE', message: `size must be 2 to ${MAX_SIZE}` }));
      const sha256 = crypto.createHash('sha256').update(fileBytes(file.name, size)).digest('hex');
      return lib.jsonReply(200, { name: file.name, size, sha256 });
    }
    if (request.method === 'GET' && request.path === '/_control/feed') {
      return lib.jsonReply(200, { feed: DEFAULT_FEED, answer: DEFAULT_FEED_ANSWER });
    }
    return undefined;
  }

  return { name: 'webview2', handle, control, ports };
}

if (require.main === module) {
  const options = lib.parseArgs(process.argv.slice(2));
  lib.run(createWebView2(), options).catch((err) => lib.fail(`webview2 stand-in: ${err.stack || err}`));
}

module.exports = { createWebView2, fileBytes, FILES, DEFAULT_FEED, DEFAULT_FEED_ANSWER };
