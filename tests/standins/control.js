#!/usr/bin/env node
'use strict';
// Calls a stand-in's control API from a shell script:
//   node control.js PORT METHOD PATH [JSON]
// Prints the reply body on stdout; exits 1 when the call fails or answers outside 2xx.
const http = require('node:http');

const [port, method, target, body = ''] = process.argv.slice(2);
if (!port || !method || !target) {
  process.stderr.write('usage: control.js PORT METHOD PATH [JSON]\n');
  process.exit(2);
}
const req = http.request({ host: '127.0.0.1', port: Number(port), method, path: target,
  headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } }, (res) => {
  const chunks = [];
  res.on('data', (c) => chunks.push(c));
  res.on('end', () => {
    process.stdout.write(`${Buffer.concat(chunks).toString('utf8')}\n`);
    process.exit(res.statusCode >= 200 && res.statusCode < 300 ? 0 : 1);
  });
});
req.setTimeout(10000, () => req.destroy(new Error('timed out')));
req.on('error', (err) => {
  process.stderr.write(`${method} ${target}: ${err.message}\n`);
  process.exit(1);
});
req.end(body);
