// The page's bridge in the real window: every page operation passes the permission table, the
// text files never freeze the loop, and large or unreadable messages are refused with a text.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { programEnv, programVersion, startWindowRig, stopWindowRig, waitFor, xWindows } from './harness.mjs';

let xvfb;
let home;
let driver;
let session;

before(async () => {
  ({ xvfb, home, driver } = await startWindowRig());
  session = await driver.openPage(home, programEnv(home, xvfb.display));
});

after(async () => {
  await session?.end();
  stopWindowRig({ xvfb, home, driver });
});

const version = { ok: true, value: programVersion };

// Posts from inside the page, for arguments WebDriver cannot carry (lone surrogates, large
// texts). `make` is a function body that returns the message, its arguments as a value; they go
// as their JSON text, as the page's bridge sends them, or as they are with `raw`.
function post(make, args = [], { raw = false } = {}) {
  return session.evaluate(`
    const message = (() => { ${make} })();
    if (!${raw}) message.args = JSON.stringify(message.args);
    return await window.webkit.messageHandlers.brisolet.postMessage(message);`, args);
}

test('the page operations pass the permission table; only no operation at all is not found', async () => {
  const config = join(home.root, 'picked', 'brisolet.config.json');
  mkdirSync(join(home.root, 'picked'), { recursive: true });
  const rows = [
    // Text files anywhere on the disk.
    ['fs|write-text-file', { path: config, contents: '{"a":1}' }, { ok: true, value: null }],
    ['fs|read-text-file', { path: config }, { ok: true, value: '{"a":1}' }],
    // Granted, but no scope lets them reach any path.
    ['fs|read-file', { path: config }, { ok: false, error: `forbidden path: ${config}` }],
    ['fs|exists', { path: '/' }, { ok: false, error: 'forbidden path: /' }],
    ['fs|remove', { path: config }, { ok: false, error: `forbidden path: ${config}` }],
    ['opener|reveal-item-in-dir', { path: config }, { ok: false, error: `forbidden path: ${config}` }],
    ['opener|open-url', { url: 'file:///etc/hostname' }, { ok: false, error: 'Not allowed to open url file:///etc/hostname' }],
    // Outside the table: refused by name, nothing of it runs.
    ['window|set-title', { title: 'retitled' }, { ok: false, error: 'window|set-title not allowed on window main' }],
    ['window|close', {}, { ok: false, error: 'window|close not allowed on window main' }],
    ['window|set-size', { width: 10, height: 10 }, { ok: false, error: 'window|set-size not allowed on window main' }],
    ['updater|check', {}, { ok: false, error: 'updater|check not allowed on window main' }],
    // Granted, without a scope, and not carried out by this shell.
    ['path|join', { paths: ['a', 'b'] }, { ok: false, error: 'path|join is not supported by this shell' }],
    // The program's own commands are the dispatcher's alone.
    ['pack_web_to_zemo', {}, {
      ok: false,
      error: 'invalid args `sourceDir` for command `pack_web_to_zemo`: command pack_web_to_zemo missing required key sourceDir',
    }],
    ['no_such_command', {}, { ok: false, error: 'Command no_such_command not found' }],
    ['window|no-such-operation', {}, { ok: false, error: 'Command window|no-such-operation not found' }],
    ['app|version', {}, version],
  ];
  for (const [cmd, args, expected] of rows) {
    assert.deepEqual(await session.call(cmd, args), expected, cmd);
  }
  assert.equal(readFileSync(config, 'utf8'), '{"a":1}');
  assert.equal(xWindows(xvfb.display).filter((w) => w.title === 'Brisolet').length, 1);
  // An https address goes to the system browser.
  assert.deepEqual(await session.call('opener|open-url', { url: 'https://store.example/my' }), { ok: true, value: null });
  await waitFor('the browser', () => existsSync(home.browserLog) && readFileSync(home.browserLog, 'utf8').includes('https://store.example/my'));
});

test('the text files answer at once with a refusal instead of freezing the window', async () => {
  const folder = join(home.root, 'files');
  mkdirSync(folder, { recursive: true });
  const fifo = join(folder, 'pipe');
  execFileSync('mkfifo', [fifo]);
  writeFileSync(join(folder, 'latin1.txt'), Buffer.from([0x63, 0x61, 0x66, 0xe9]));
  writeFileSync(join(folder, 'real.json'), '{}');
  symlinkSync('real.json', join(folder, 'link.json'));
  const big = join(folder, 'big.txt');
  writeFileSync(big, Buffer.alloc(16 * 1024 * 1024 + 1, 0x61));
  const at = (path) => `at path: ${path} with error: `;
  const rows = [
    ['fs|read-text-file', { path: fifo }, `failed to open file ${at(fifo)}Not a regular file`],
    ['fs|read-text-file', { path: '/dev/zero' }, `failed to open file ${at('/dev/zero')}Not a regular file`],
    ['fs|read-text-file', { path: folder }, `failed to open file ${at(folder)}Is a directory`],
    ['fs|read-text-file', { path: big }, `failed to read file ${at(big)}the file is larger than 16 MiB`],
    ['fs|read-text-file', { path: join(folder, 'latin1.txt') }, `failed to read file ${at(join(folder, 'latin1.txt'))}the content is not UTF-8 text`],
    ['fs|write-text-file', { path: fifo, contents: 'x' }, `failed to write file ${at(fifo)}Not a regular file`],
    ['fs|write-text-file', { path: folder, contents: 'x' }, `failed to write file ${at(folder)}Is a directory`],
  ];
  for (const [cmd, args, error] of rows) {
    assert.deepEqual(await session.call(cmd, args), { ok: false, error }, `${cmd} ${args.path}`);
    assert.deepEqual(await session.call('app|version'), version);
  }
  assert.ok(lstatSync(fifo).isFIFO());
  // A configuration file kept as a link stays a link; the file it leads to takes the text.
  assert.deepEqual(await session.call('fs|write-text-file', { path: join(folder, 'link.json'), contents: '{"b":2}' }), { ok: true, value: null });
  assert.ok(lstatSync(join(folder, 'link.json')).isSymbolicLink());
  assert.equal(readFileSync(join(folder, 'real.json'), 'utf8'), '{"b":2}');
  // While a long read is under way the loop goes on answering.
  writeFileSync(big, Buffer.alloc(16 * 1024 * 1024, 0x62));
  const both = await session.evaluate(`
    const call = (cmd, args) => window.webkit.messageHandlers.brisolet.postMessage({ cmd, args: JSON.stringify(args) });
    const read = call('fs|read-text-file', { path: args[0] }).then((r) => r.ok && r.value.length);
    const answered = await call('app|version', {});
    return [answered, await read];`, [big]);
  assert.deepEqual(both, [version, 16 * 1024 * 1024]);
});

test('messages: a long argument is read off the loop, one over the limit is refused by name', async () => {
  // The arguments are read from their JSON text on a runtime worker: the loop answers meanwhile.
  const both = await session.evaluate(`
    const call = (cmd, args) => window.webkit.messageHandlers.brisolet.postMessage({ cmd, args: JSON.stringify(args) });
    const long = call('pack_web_to_zemo', { sourceDir: '目'.repeat(4 * 1024 * 1024) });
    return [await call('app|version', {}), await long];`);
  assert.deepEqual(both, [version, {
    ok: false,
    error: 'invalid args `outputFile` for command `pack_web_to_zemo`: command pack_web_to_zemo missing required key outputFile',
  }]);
  assert.deepEqual(await post(`return { cmd: 'fs|write-text-file', args: { path: '/tmp/x', contents: 'a'.repeat(64 * 1024 * 1024) } };`), {
    ok: false,
    error: 'invalid args for command `fs|write-text-file`: the message is 67108895 characters, more than the limit of 64 MiB',
  });
  // A long text below the limit reaches the file whole.
  const long = join(home.root, 'long.txt');
  assert.deepEqual(await post(`return { cmd: 'fs|write-text-file', args: { path: args[0], contents: '配'.repeat(2 * 1024 * 1024) } };`, [long]), {
    ok: true,
    value: null,
  });
  assert.equal(readFileSync(long, 'utf8'), '配'.repeat(2 * 1024 * 1024));
  assert.deepEqual(await session.call('app|version'), version);
});

// Each row posts one message, made in the page, and the loop answers a trivial call after it.
test('messages: a call is measured before anything of it is converted, and refused short', async () => {
  const a32 = 'a'.repeat(32);
  const rows = [
    // A name longer than any comes back cut, its length in the page's characters; a surrogate
    // pair at the cut is kept whole or dropped whole.
    [`return { cmd: 'a'.repeat(100 * 1024 * 1024), args: '{}' };`, `Command ${a32}… (104857600 characters) not found`],
    [`return { cmd: 'a'.repeat(31) + '\u{1F600}' + 'a'.repeat(100), args: '{}' };`, `Command ${'a'.repeat(31)}… (133 characters) not found`],
    [`return { cmd: 'a'.repeat(64), args: '{}' };`, `Command ${'a'.repeat(64)} not found`],
    // Arguments over the limit by their length alone are refused before they are converted.
    [`return { cmd: 'fs|write-text-file', args: 'x'.repeat(100 * 1024 * 1024) };`,
      'invalid args for command `fs|write-text-file`: the message is 104857600 characters, more than the limit of 64 MiB'],
    // Within it by their characters, over it by their bytes: refused once converted.
    [`return { cmd: 'pack_web_to_zemo', args: JSON.stringify({ sourceDir: '配'.repeat(23 * 1024 * 1024) }) };`,
      'invalid args for command `pack_web_to_zemo`: the message is 72351760 bytes, more than the limit of 64 MiB'],
    // Arguments that are not their JSON text would have to be converted here whatever their size.
    [`return { cmd: 'app|version', args: { big: 'x'.repeat(1024) } };`,
      'invalid args for command `app|version`: the arguments must come as their JSON text'],
    [`return { cmd: 'brisolet_url_from_argv', args: new Uint8Array(16) };`,
      'invalid args for command `brisolet_url_from_argv`: the arguments must come as their JSON text'],
    [`return { cmd: 'brisolet_url_from_argv', args: 7 };`,
      'invalid args for command `brisolet_url_from_argv`: the arguments must come as their JSON text'],
    // The page script leaves them in the page, with whatever else a message holds: WebKit would
    // copy a typed array into the window's process element by element, for minutes at this size.
    [`return { cmd: 'brisolet_url_from_argv', args: new Uint8Array(16 * 1024 * 1024), more: new Uint8Array(16 * 1024 * 1024) };`,
      'invalid args for command `brisolet_url_from_argv`: the arguments must come as their JSON text'],
    [`return new Uint8Array(16 * 1024 * 1024);`, 'Command  not found'],
    [`return { cmd: 7, args: '{}' };`, 'Command  not found'],
  ];
  for (const [make, error] of rows) {
    assert.deepEqual(await post(make, [], { raw: true }), { ok: false, error }, make);
    assert.deepEqual(await session.call('app|version'), version, make);
  }
  // A text made by hand may hold a lone surrogate itself, in its first piece or a later one.
  const file = join(home.root, 'pieces.txt');
  for (const pad of [0, 3 * 1024 * 1024]) {
    const make = `return { cmd: 'fs|write-text-file', args: '{"path":"' + args[0] + '","contents":"' + 'b'.repeat(${pad}) + '\\udc00"}'.replace('\\udc00', String.fromCharCode(0xdc00)) };`;
    assert.deepEqual(await post(make, [file], { raw: true }), {
      ok: false,
      error: 'invalid args for command `fs|write-text-file`: the text holds a lone surrogate, which has no UTF-8 form',
    }, `lone surrogate after ${pad}`);
  }
  assert.equal(existsSync(file), false);
  // Pieces never part the halves of a pair: "a" puts every pair across a piece's end.
  const pairs = 'a' + '\u{1F600}'.repeat(1536 * 1024);
  assert.deepEqual(await post(`return { cmd: 'fs|write-text-file', args: { path: args[0], contents: 'a' + '\u{1F600}'.repeat(1536 * 1024) } };`, [file]), {
    ok: true,
    value: null,
  });
  assert.equal(readFileSync(file, 'utf8'), pairs);
  assert.deepEqual(await post(`return { cmd: 'app|version', args: '{}', more: new Uint8Array(16 * 1024 * 1024) };`, [], { raw: true }), version);
  // No arguments, or null, are {}.
  assert.deepEqual(await post(`return { cmd: 'app|version' };`, [], { raw: true }), version);
  assert.deepEqual(await post(`return { cmd: 'brisolet_url_from_argv', args: null };`, [], { raw: true }), { ok: true, value: null });
});

test('messages: a lone surrogate names its argument, a theme that is no object is refused', async () => {
  const lone = 'the text holds a lone surrogate, which has no UTF-8 form';
  const file = join(home.root, 'surrogate.json');
  writeFileSync(file, 'kept');
  assert.deepEqual(await post(`return { cmd: 'fs|write-text-file', args: { path: args[0], contents: 'x' + String.fromCharCode(0xdc00) } };`, [file]), {
    ok: false,
    error: `invalid args \`contents\` for command \`fs|write-text-file\`: ${lone}`,
  });
  assert.equal(readFileSync(file, 'utf8'), 'kept');
  // A name with a lone surrogate is no name of an operation or command, even when the rest is one.
  assert.deepEqual(await post(`return { cmd: 'app|version' + String.fromCharCode(0xdc00), args: {} };`), {
    ok: false,
    error: 'Command app|version\\udc00 not found',
  });
  assert.deepEqual(await post(`return { cmd: 'pack_web_to_zemo', args: { sourceDir: String.fromCharCode(0xd800), outputFile: '/tmp/x' } };`), {
    ok: false,
    error: `invalid args \`sourceDir\` for command \`pack_web_to_zemo\`: ${lone}`,
  });

  const theme = (await session.call('window|theme')).value;
  const refusal = 'invalid args `theme`: expected an object whose `theme` is "light", "dark" or null';
  for (const args of [`'dark'`, `['dark']`, `7`, `{}`, `{ theme: 'blue' }`]) {
    assert.deepEqual(await post(`return { cmd: 'window|set-theme', args: ${args} };`), { ok: false, error: refusal }, args);
    assert.deepEqual(await session.call('window|theme'), { ok: true, value: theme }, args);
  }
  // The whole text is read: a NUL and what follows it are no JSON, not the end of the text.
  const other = theme === 'dark' ? 'light' : 'dark';
  assert.deepEqual(await post(`return { cmd: 'window|set-theme', args: '{"theme":"${other}"}\\u0000 junk' };`, [], { raw: true }), {
    ok: false,
    error: 'invalid args for command `window|set-theme`: the value is not valid JSON',
  });
  assert.deepEqual(await session.call('window|theme'), { ok: true, value: theme });
  // A choice the next start could not find is refused, and the window keeps its theme.
  const remembered = join(home.env.XDG_DATA_HOME, 'com.orvek.brisolet', 'window-theme');
  rmSync(remembered, { force: true });
  mkdirSync(join(remembered, 'in-the-way'), { recursive: true });
  try {
    const answer = await session.call('window|set-theme', { theme: other });
    assert.equal(answer.ok, false);
    assert.match(answer.error, new RegExp(`^cannot remember the window theme in ${remembered}: .`));
    assert.deepEqual(await session.call('window|theme'), { ok: true, value: theme });
  } finally {
    rmSync(remembered, { recursive: true, force: true });
  }
  assert.deepEqual(await session.call('window|set-theme', { theme: other }), { ok: true, value: null });
  assert.equal(readFileSync(remembered, 'utf8'), other);
  assert.deepEqual(await session.call('window|set-theme', { theme: null }), { ok: true, value: null });
  assert.deepEqual(await session.call('window|theme'), { ok: true, value: theme });
});
