// The real window under Xvfb, driven by WebKitWebDriver (run.sh starts the session bus).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { randomBytes } from 'node:crypto';
import { chmodSync, closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  launch,
  programEnv,
  programVersion,
  recordEvents,
  sleep,
  startStore,
  startWindowRig,
  stopWindowRig,
  waitFor,
  xClose,
  xIcon,
  xMinSize,
  xScreenshot,
  xToolInBackground,
  xWindows,
} from './harness.mjs';

let xvfb;
let home;
let driver;

before(async () => {
  ({ xvfb, home, driver } = await startWindowRig());
});

after(() => stopWindowRig({ xvfb, home, driver }));

async function openWindow(extraEnv = {}) {
  return driver.openPage(home, { ...programEnv(home, xvfb.display), ...extraEnv });
}

function mainWindows() {
  return xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
}

// Closes "main" the way a window manager does and waits for the program's exit code.
async function closeWindow(session) {
  const [window] = mainWindows();
  assert.ok(window, 'no window titled "Brisolet"');
  xClose(xvfb.display, window.id);
  const code = await waitFor('the program to end', () => session.exitCode() !== undefined, 10000)
    .then(() => session.exitCode())
    .catch(() => undefined);
  await session.end();
  return code;
}

test('one window "Brisolet" of 986 x 692 serves the page from the app scheme', async () => {
  // Held as a window manager holds it, the window's map request finds the whole icon list there
  // already: a window manager reads it then, and a list given later races that read.
  const held = xToolInBackground(xvfb.display, 'map-held', 'Brisolet');
  await waitFor('the map holder', () => held.output().startsWith('ready\n'));
  const session = await openWindow({ BRISOLET_TEST_DIALOG_ANSWERS: JSON.stringify([['/tmp/a.zemo', '/tmp/b.zemo'], null]) });
  try {
    const atMap = await held.ended;
    assert.equal(atMap.code, 0);
    const [, icons, pixmap, shown] = /^ready\nicons=(.*) pixmap=(\S+) shown=(\d+)\n$/.exec(atMap.text) ?? [];
    assert.equal(icons, '256x256 128x128 64x64 48x48 32x32 24x24 16x16');
    // The X icon pixmap is the largest of them, its transparent corners masked out.
    assert.equal(pixmap, '256x256');
    assert.ok(Number(shown) > 60000 && Number(shown) <= 256 * 256 - 1600, `pixels shown: ${shown}`);
    const windows = await waitFor('the window', () => (mainWindows().length ? mainWindows() : false));
    assert.equal(windows.length, 1);
    assert.deepEqual([windows[0].width, windows[0].height], [986, 692]);
    // The smallest size at which the pages lay out, for the window manager to keep to.
    assert.equal(xMinSize(xvfb.display, windows[0].id), '740x400');
    assert.equal(xIcon(xvfb.display, windows[0].id), `${pixmap} shown=${shown}`);

    const page = await session.evaluate(`
      const missing = await fetch('/assets/no-such-file.js');
      const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
      return {
        origin: location.origin,
        secure: isSecureContext,
        digest: Array.from(new Uint8Array(digest).slice(0, 4)),
        missingType: missing.headers.get('content-type'),
        missingText: (await missing.text()).slice(0, 15).toLowerCase(),
      };`);
    assert.deepEqual(page, {
      origin: 'brisolet-app://app',
      secure: true,
      digest: [0xba, 0x78, 0x16, 0xbf],
      missingType: 'text/html; charset=utf-8',
      missingText: '<!doctype html>',
    });

    const version = await session.call('app|version');
    assert.deepEqual(version, { ok: true, value: programVersion });
    // A failing command rejects with its text; an unknown name, NUL included, is not found.
    const failed = await session.call('pack_web_to_zemo', { sourceDir: join(home.root, 'missing'), outputFile: join(home.root, 'x.zemo') });
    assert.equal(failed.ok, false);
    assert.equal(typeof failed.error, 'string');
    assert.deepEqual(await session.call('app|version\u0000'), { ok: false, error: 'Command app|version\u0000 not found' });

    // Shell operations: text files, the opener's scope, the window theme and its event, and the
    // dialogs, answered in test builds from BRISOLET_TEST_DIALOG_ANSWERS.
    const file = join(home.root, 'config', '配置.json');
    assert.deepEqual(await session.call('fs|write-text-file', { path: file, contents: '{"名称":"测试"}' }), { ok: true, value: null });
    assert.deepEqual(await session.call('fs|read-text-file', { path: file }), { ok: true, value: '{"名称":"测试"}' });
    assert.deepEqual(await session.call('fs|read-text-file', { path: `${file}\u0000.txt` }), {
      ok: false,
      error: 'invalid args `path`: the path holds a NUL byte',
    });
    assert.deepEqual(await session.call('opener|open-url', { url: 'file:///etc/hostname' }), {
      ok: false,
      error: 'Not allowed to open url file:///etc/hostname',
    });
    await session.run(recordEvents);
    const theme = (await session.call('window|theme')).value;
    const other = theme === 'dark' ? 'light' : 'dark';
    assert.deepEqual(await session.call('window|set-theme', { theme: other }), { ok: true, value: null });
    assert.deepEqual(await session.call('window|theme'), { ok: true, value: other });
    assert.deepEqual(await session.call('window|set-theme', { theme: null }), { ok: true, value: null });
    assert.deepEqual(await session.call('window|theme'), { ok: true, value: theme });
    const themeEvents = await session.run(
      "return window.__recorded.filter((m) => m.event === 'window-theme-changed').map((m) => m.payload);",
    );
    assert.deepEqual(themeEvents, [other, theme]);
    assert.deepEqual(await session.call('dialog|open', { multiple: true }), { ok: true, value: ['/tmp/a.zemo', '/tmp/b.zemo'] });
    assert.deepEqual(await session.call('dialog|save', {}), { ok: true, value: null });

    // Chinese text must be drawn with real glyphs: the screenshot is kept for a person to look at.
    await session.evaluate(`document.body.insertAdjacentHTML('beforeend', '<p id="glyphs" style="font-size:32px">打包与签名 · 安装程序构建</p>'); return true;`);
    await sleep(300);
    xScreenshot(xvfb.display, join(process.env.BRISOLET_BUILD_ROOT ?? home.root, 'window-screenshot.png'));
    assert.equal(await closeWindow(session), 0);
  } finally {
    await session.end();
  }
});

// WebKit reports 3D transforms only while it composites. In software GL that drawing keeps cores
// busy after every pointer move, so without a GPU the window paints the page itself, unless the
// user chose with a variable WebKit reads: that choice wins, both ways, GPU or not.
test('the page is composited only with a GPU render node, or as the user chose', async () => {
  const usable = (name) => {
    try {
      closeSync(openSync(join('/dev/dri', name), 'r+'));
      return true;
    } catch {
      return false;
    }
  };
  const gpu = existsSync('/dev/dri') && readdirSync('/dev/dri').some((name) => /^renderD\d+$/.test(name) && usable(name));
  const cases = [
    ['no variable set', { WEBKIT_DISABLE_COMPOSITING_MODE: null }, gpu],
    ['compositing allowed', { WEBKIT_DISABLE_COMPOSITING_MODE: '0' }, true],
    ['compositing forced', { WEBKIT_DISABLE_COMPOSITING_MODE: null, WEBKIT_FORCE_COMPOSITING_MODE: '1' }, true],
    ['compositing off', { WEBKIT_DISABLE_COMPOSITING_MODE: '1' }, false],
  ];
  for (const [name, env, composited] of cases) {
    const session = await openWindow(env);
    try {
      assert.equal(await session.run("return matchMedia('(-webkit-transform-3d)').matches;"), composited, name);
      assert.equal(await closeWindow(session), 0, name);
    } finally {
      await session.end();
    }
  }
});

test('each file dialog is titled, starts at its path, and closes without a GTK complaint', async () => {
  const record = join(home.root, 'dialogs.jsonl');
  const dist = join(home.root, 'project', 'dist');
  const icon = join(home.root, 'project', 'app.ico');
  mkdirSync(dist, { recursive: true });
  writeFileSync(icon, '');
  const session = await openWindow({ BRISOLET_TEST_DIALOG_RECORD: record });
  try {
    const cases = [
      ['dialog|open', { title: '选择源目录', directory: true, multiple: false, defaultPath: dist },
        { title: '选择源目录', action: 'folder', folder: dist, name: dist }],
      // Without a folder of its own a folder dialog starts at home, not in GTK's "Recent".
      ['dialog|open', { directory: true, multiple: false },
        { title: '选择文件夹', action: 'folder', folder: home.env.HOME, name: home.env.HOME }],
      ['dialog|open', { title: '选择应用图标', multiple: false, defaultPath: icon },
        { title: '选择应用图标', action: 'open', folder: join(home.root, 'project'), name: icon }],
      // An open-file dialog without a path starts at home too; with a folder, in that folder.
      ['dialog|open', { title: '选择 zemo 文件', multiple: false },
        { title: '选择 zemo 文件', action: 'open', folder: home.env.HOME, name: null }],
      ['dialog|open', { title: '选择应用图标', multiple: false, defaultPath: dist },
        { title: '选择应用图标', action: 'open', folder: dist, name: null }],
      ['dialog|save', { title: '选择输出文件', defaultPath: join(dist, 'app.zemo') },
        { title: '选择输出文件', action: 'save', folder: dist, name: 'app.zemo' }],
      // A save dialog given a bare name, or one in a folder that is gone, proposes it at home
      // rather than in the folder the program was started from.
      ['dialog|save', { title: '选择输出文件', defaultPath: 'app.zemo' },
        { title: '选择输出文件', action: 'save', folder: home.env.HOME, name: 'app.zemo' }],
      ['dialog|save', { title: '选择输出文件', defaultPath: join(home.root, 'gone', 'x.zemo') },
        { title: '选择输出文件', action: 'save', folder: home.env.HOME, name: 'x.zemo' }],
    ];
    for (const [cmd, args, expected] of cases) {
      const answer = session.call(cmd, args);
      const [dialog] = await waitFor(`the dialog ${expected.title}`, () => {
        const found = xWindows(xvfb.display).filter((w) => w.title === expected.title);
        return found.length ? found : false;
      });
      xClose(xvfb.display, dialog.id);
      assert.deepEqual(await answer, { ok: true, value: null });
      const lines = readFileSync(record, 'utf8').trim().split('\n');
      assert.deepEqual(JSON.parse(lines.at(-1)), expected);
    }
    assert.equal(await closeWindow(session), 0);
    assert.doesNotMatch(session.stderr(), /Gtk-CRITICAL|Gtk-WARNING/);
  } finally {
    await session.end();
  }
});

test('a dark choice is the next start\'s from its first frame: no white before the page', async () => {
  const first = await openWindow();
  try {
    await first.run("localStorage.setItem('brisolet.windowThemePreference', 'dark'); return true;");
    assert.deepEqual(await first.call('window|set-theme', { theme: 'dark' }), { ok: true, value: null });
    assert.equal(await closeWindow(first), 0);
  } finally {
    await first.end();
  }
  assert.equal(readFileSync(join(home.env.XDG_DATA_HOME, 'com.orvek.brisolet', 'window-theme'), 'utf8'), 'dark');
  const watch = xToolInBackground(xvfb.display, 'watch', 'Brisolet', '4000');
  const second = await openWindow();
  try {
    const { code, text } = await watch.ended;
    assert.equal(code, 0);
    const colours = text.trim().split(' ');
    const light = colours.filter((c) => [0, 2, 4].every((at) => parseInt(c.slice(at, at + 2), 16) > 0xc0));
    assert.deepEqual(light, [], `colours seen from the map on: ${text}`);
    assert.equal(await second.run('return document.documentElement.dataset.theme;'), 'dark');
    // Back to the system's theme for the tests that follow.
    await second.run("localStorage.removeItem('brisolet.windowThemePreference'); return true;");
    assert.deepEqual(await second.call('window|set-theme', { theme: null }), { ok: true, value: null });
    assert.equal(readFileSync(join(home.env.XDG_DATA_HOME, 'com.orvek.brisolet', 'window-theme'), 'utf8'), 'system');
    assert.equal(await closeWindow(second), 0);
  } finally {
    watch.stop();
    await second.end();
  }
});

test('a second launch hands its link over and exits 0, with or without a display', async () => {
  const session = await openWindow();
  try {
    await session.run(recordEvents);
    const env = programEnv(home, xvfb.display);
    for (const [link, display] of [
      ['brisolet://login?code=first&state=s1', xvfb.display],
      ['brisolet://login?code=second&state=s2', undefined],
    ]) {
      const second = await launch([link], { ...env, ...(display ? {} : { DISPLAY: '' }) }, 5000);
      assert.equal(second.code, 0, second.stderr);
      // The hand-over waits for nothing but the running instance's answer (bench/startup.sh
      // measures it: well under 100 ms on an idle machine); the bound only catches a wait.
      assert.ok(second.ms < 3000, `the hand-over took ${second.ms} ms`);
      const links = await waitFor(`the page to receive ${link}`, async () => {
        const recorded = await session.run(
          "return window.__recorded.filter((m) => m.event === 'deep-link://new-url').map((m) => m.payload);",
        );
        return recorded.some((payload) => payload.includes(link)) ? recorded : false;
      });
      assert.ok(links.every((payload) => Array.isArray(payload) && payload.length === 1));
    }
    assert.equal(mainWindows().length, 1);
    assert.deepEqual(await session.call('deep-link|get-current'), { ok: true, value: ['brisolet://login?code=second&state=s2'] });
    assert.equal(await closeWindow(session), 0);
  } finally {
    await session.end();
  }
});

test('without a display and without a running instance: one line and exit code 101', async () => {
  const alone = await launch([], { ...programEnv(home, undefined) }, 10000);
  assert.equal(alone.code, 101);
  assert.equal(alone.stderr.split('\n').filter(Boolean).length, 1, alone.stderr);
});

test('links: a _blank http link reaches the system browser, a file: link does not', async () => {
  const session = await openWindow();
  try {
    await session.evaluate(`
      for (const [id, href] of [['web', 'http://127.0.0.1:9/from-link?q=1'], ['file', 'file:///etc/hostname']]) {
        const a = document.createElement('a');
        a.id = id; a.href = href; a.target = '_blank'; a.textContent = id;
        document.body.append(a);
      }
      document.getElementById('file').click();
      document.getElementById('web').click();
      return true;`);
    const log = await waitFor('the stand-in browser', () =>
      existsSync(home.browserLog) ? readFileSync(home.browserLog, 'utf8') : false,
    );
    await sleep(300);
    assert.deepEqual(readFileSync(home.browserLog, 'utf8').split('\n').filter(Boolean), ['http://127.0.0.1:9/from-link?q=1']);
    assert.ok(log.length > 0);
    assert.equal(await session.run('return location.href;'), 'brisolet-app://app/index.html');
    assert.equal(mainWindows().length, 1);
    assert.equal(await closeWindow(session), 0);
  } finally {
    await session.end();
  }
});

// Each row's script takes the main frame elsewhere, as an injected script could; the view stays on
// (or comes back to) the app page with the route it showed, and the bridge answers there.
test('navigations: the main frame stays on the app page, a frame in it may show the page\'s documents', async () => {
  const session = await openWindow();
  const page = 'brisolet-app://app/index.html';
  const blob = "URL.createObjectURL(new Blob(['<p>made</p>'], { type: 'text/html' }))";
  try {
    const rows = [
      ['about:blank', "location.href = 'about:blank'", page],
      ['about:srcdoc', "location.href = 'about:srcdoc'", page],
      ['about:blank opened into the same frame', "window.open('about:blank', '_self')", page],
      ['a blob: of the page', `location.href = ${blob}`, page],
      ['data:', "location.href = 'data:text/html,<p>x</p>'", page],
      ['file:', "location.href = 'file:///etc/hostname'", page],
      ['a route of the app page', "location.hash = '#/build'", `${page}#/build`],
      // No entry of the app page to go back to: the route it showed is loaded again.
      ['about:blank in place of the entry', "location.hash = '#/inspect'; setTimeout(() => location.replace('about:blank'), 50)", `${page}#/inspect`],
    ];
    for (const [label, script, expected] of rows) {
      await session.run(`setTimeout(() => { ${script} }, 10); return true;`);
      await sleep(600);
      await waitFor(`the app page after ${label}`, async () =>
        (await session.run('return document.readyState === "complete" && location.href;')) === expected);
      assert.deepEqual(await session.call('app|version'), { ok: true, value: programVersion }, label);
    }
    // A frame inside the page may still show a document the page made.
    await session.run("const f = document.createElement('iframe'); f.id = 'made'; f.srcdoc = '<p>made</p>'; document.body.append(f); return true;");
    await waitFor('the frame', async () =>
      (await session.run("return document.getElementById('made').contentDocument?.body?.innerHTML ?? '';")) === '<p>made</p>');
    assert.equal(await session.run('return location.href;'), `${page}#/inspect`);
    assert.equal(mainWindows().length, 1);
    assert.equal(await closeWindow(session), 0);
  } finally {
    await session.end();
  }
});

test('web storage survives a restart; closing while a pack runs exits 0', async () => {
  const token = randomBytes(8).toString('hex');
  const first = await openWindow();
  try {
    await first.run('localStorage.setItem("brisolet.windowTest", arguments[0]); return true;', [token]);
    assert.equal(await closeWindow(first), 0);
  } finally {
    await first.end();
  }

  // A folder big enough that packing it is still running when the window closes.
  const source = join(home.root, 'site');
  mkdirSync(join(source, 'assets'), { recursive: true });
  writeFileSync(join(source, 'index.html'), '<!doctype html><title>x</title>');
  for (let i = 0; i < 24; i++) writeFileSync(join(source, 'assets', `blob-${i}.bin`), randomBytes(2 << 20));

  const second = await openWindow();
  try {
    assert.equal(await second.run('return localStorage.getItem("brisolet.windowTest");'), token);
    await second.run(
      'window.webkit.messageHandlers.brisolet.postMessage({cmd: "pack_web_to_zemo", args: JSON.stringify(arguments[0])}); return true;',
      [{ sourceDir: source, outputFile: join(home.root, 'site.zemo') }],
    );
    await sleep(150);
    assert.equal(await closeWindow(second), 0);
    assert.doesNotMatch(second.stderr(), /terminate called/);
  } finally {
    await second.end();
  }
});

// The web view's data folder keeps the page's web storage, the store's tokens among it: it and
// the cache folder are the user's alone, made so on a fresh start (the XDG folders above them
// too, as they did not exist) and taken back to 0700 where an earlier version left them open.
test("the web view's data and cache folders are private to the user", async () => {
  const mode = (path) => statSync(path).mode & 0o777;
  for (const earlier of [false, true]) {
    const root = join(home.root, earlier ? 'private-earlier' : 'private-fresh');
    const xdg = { XDG_DATA_HOME: join(root, 'data'), XDG_CACHE_HOME: join(root, 'cache') };
    const folders = Object.values(xdg).map((base) => join(base, 'com.orvek.brisolet'));
    if (earlier) {
      for (const folder of folders) {
        mkdirSync(join(folder, 'localstorage'), { recursive: true });
        writeFileSync(join(folder, 'localstorage', 'brisolet-app_app_0.localstorage'), '');
        for (const path of [join(folder, '..'), folder, join(folder, 'localstorage')]) chmodSync(path, 0o755);
        chmodSync(join(folder, 'localstorage', 'brisolet-app_app_0.localstorage'), 0o644);
      }
    }
    const session = await openWindow(xdg);
    try {
      await session.run('localStorage.setItem("brisolet.windowTest.private", "x"); return true;');
      const label = earlier ? 'left open by an earlier version' : 'fresh';
      for (const folder of folders) assert.equal(mode(folder).toString(8), '700', `${label}: ${folder}`);
      for (const base of Object.values(xdg)) assert.equal(mode(base).toString(8), earlier ? '755' : '700', `${label}: ${base}`);
      assert.equal(await closeWindow(session), 0);
    } finally {
      await session.end();
    }
  }
});

// The update's own temporary folder, which must be empty again once the update is over.
function updateHome() {
  const tmp = join(home.root, 'update-tmp');
  mkdirSync(tmp, { recursive: true, mode: 0o700 });
  return { tmp, log: join(home.root, 'installer.log'), hold: join(home.root, 'installer.hold') };
}

test('an offered update whose installer fails: "restarting", and the page goes on to the working shell', async () => {
  const store = await startStore(join(process.env.BRISOLET_BUILD_ROOT, 'test-ca'));
  const update = updateHome();
  try {
    // Offered before the window opens, so the page's own start-up check meets it.
    await store.control('POST', '/_control/update', { version: '2.4.1', key: 'linux-x86_64' });
    const session = await openWindow({
      BRISOLET_UPDATE_ORIGIN: store.https,
      BRISOLET_UPDATE_INSTALLER_LOG: update.log,
      BRISOLET_UPDATE_INSTALLER_END: '1',
      TMPDIR: update.tmp,
    });
    try {
      await waitFor('the login gate past the start-up screen', async () =>
        (await session.run("return document.querySelector('.auth-gate-title') !== null;")), 20000);
      assert.ok(existsSync(update.log), 'the installer did not run');
      assert.equal(session.exitCode(), undefined);
      assert.equal(mainWindows().length, 1);
      // The failure is named, and the same offer is not installed again in this start: it says so
      // and runs no installer (the next start tries again).
      assert.match(session.stderr(), /the update to 2\.4\.1 is not installed: the update installer ended with exit code 1/);
      rmSync(update.log);
      assert.deepEqual(await session.call('check_for_updates'), { ok: true, value: 'restarting' });
      assert.equal(existsSync(update.log), false);
      assert.match(session.stderr(), /the update to 2\.4\.1 was tried in this start and did not complete; it is tried again at the next start/);
      assert.deepEqual(readdirSync(update.tmp), []);
      assert.equal(await closeWindow(session), 0);
    } finally {
      await session.end();
    }
  } finally {
    store.stop();
  }
});

test('an offered update: a tampered one answers "restarting", an installed one restarts the program as the single instance', async () => {
  const store = await startStore(join(process.env.BRISOLET_BUILD_ROOT, 'test-ca'));
  const update = updateHome();
  rmSync(update.log, { force: true });
  const session = await openWindow({
    BRISOLET_UPDATE_ORIGIN: store.https,
    BRISOLET_UPDATE_INSTALLER_LOG: update.log,
    BRISOLET_UPDATE_INSTALLER_HOLD: update.hold,
    TMPDIR: update.tmp,
  });
  let restarted = false;
  try {
    // Another version than the one the test above tried.
    await store.control('POST', '/_control/update', { version: '2.4.2', key: 'linux-x86_64', tamper: 'file' });
    assert.deepEqual(await session.call('check_for_updates'), { ok: true, value: 'restarting' });
    assert.equal(existsSync(update.log), false);

    await store.control('POST', '/_control/update', { version: '2.4.2', key: 'linux-x86_64' });
    // The program ends once the new one has started, so the call goes out after this script has
    // answered WebDriver.
    await session.run(
      'setTimeout(() => window.webkit.messageHandlers.brisolet.postMessage({cmd: "check_for_updates", args: "{}"}), 300); return true;',
    );
    const args = await waitFor('the installer', () => (existsSync(update.log) ? readFileSync(update.log, 'utf8') : false), 20000);
    assert.match(args.trim().split('\n').at(-1), /\.deb$/);
    // The installer waits while the offer goes, so the restarted program's own check finds none.
    await store.control('POST', '/_control/update', { offer: null });
    writeFileSync(update.hold, '');
    const code = await waitFor('the program to end', () => session.exitCode() !== undefined, 20000).then(() => session.exitCode());
    assert.equal(code, 0, session.stderr());
    restarted = true;

    // The new process has its own window (the old one's went with it; X may give the new one the
    // same id): it became the single instance instead of handing its launch to the old one. A
    // launch now hands over to it, ends with 0 and adds no window.
    const [fresh] = await waitFor('the restarted window', () => {
      const windows = mainWindows();
      return windows.length === 1 ? windows : false;
    }, 20000);
    const second = await launch(['brisolet://login?code=after-restart&state=s'], programEnv(home, xvfb.display), 10000);
    assert.equal(second.code, 0, second.stderr);
    await sleep(500);
    assert.deepEqual(mainWindows().map((w) => w.id), [fresh.id]);
    assert.deepEqual(readdirSync(update.tmp), []);
    xClose(xvfb.display, fresh.id);
    await waitFor('the restarted program to end', () => mainWindows().length === 0, 10000);
    restarted = false;
  } finally {
    for (const w of restarted ? mainWindows() : []) xClose(xvfb.display, w.id);
    await session.end();
    store.stop();
  }
});
