// The working pages in the real window against the real commands and the store stand-in, in one
// window: pack a folder from a new configuration and preview the package it wrote; pack and sign
// it with the stand-in's certificate and preview the signed package; build an installer with the
// real makensis from the installer tab. Dialogs are answered by the test build's queue.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readFileSync, readSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import {
  programEnv,
  sleep,
  startStore,
  startWindowRig,
  stopWindowRig,
  waitFor,
  xClose,
  xInput,
  xMinSize,
  xScreenshot,
  xTool,
  xWindows,
} from './harness.mjs';

const buildRoot = process.env.BRISOLET_BUILD_ROOT;

let xvfb;
let home;
let driver;
let store;
let page;
let paths;

// The stand-in's built-in token pair is valid for every scope, so the page can list and sign
// without a login first.
const session = JSON.stringify({
  accessToken: 'standin-access-token',
  refreshToken: 'standin-refresh-token',
  accessExpiresAt: Date.now() + 3_600_000,
  refreshExpiresAt: Date.now() + 86_400_000,
  user: { username: 'tester', email: 'tester@store.invalid' },
  loggedAt: Date.now(),
});

// A small Windows program made with the mingw-w64 binutils, with a version resource for the
// installer's follow-the-main-program version mode.
function makeProgram(folder, name, version) {
  const work = join(home.root, 'pe');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, 'start.s'), '.globl _start\n_start:\n ret\n');
  writeFileSync(
    join(work, 'version.rc'),
    `1 VERSIONINFO\nFILEVERSION ${version.replaceAll('.', ',')}\nPRODUCTVERSION ${version.replaceAll('.', ',')}\n` +
      'BEGIN\n BLOCK "StringFileInfo"\n BEGIN\n  BLOCK "040904B0"\n  BEGIN\n   VALUE "FileVersion", "x"\n  END\n END\nEND\n',
  );
  const run = (tool, args) => execFileSync(`x86_64-w64-mingw32-${tool}`, args, { cwd: work, stdio: ['ignore', 'ignore', 'inherit'] });
  run('as', ['-o', 'start.o', 'start.s']);
  // The resource script uses no preprocessor features, and no C compiler is installed.
  run('windres', ['--preprocessor=cat', '-i', 'version.rc', '-o', 'version.o']);
  run('ld', ['-o', join(folder, name), '-e', '_start', 'start.o', 'version.o']);
}

before(async () => {
  ({ xvfb, home, driver } = await startWindowRig());
  store = await startStore(join(buildRoot, 'test-ca'));

  paths = {
    source: join(home.root, 'web'),
    project: join(home.root, 'project'),
    app: join(home.root, 'app'),
    installers: join(home.root, 'installers'),
  };
  paths.output = join(paths.project, 'app.zemo');
  paths.signed = join(paths.project, 'signed.zemo');
  mkdirSync(join(paths.source, 'assets'), { recursive: true });
  mkdirSync(paths.project, { recursive: true });
  mkdirSync(join(paths.app, 'res'), { recursive: true });
  mkdirSync(paths.installers, { recursive: true });
  writeFileSync(join(paths.source, 'index.html'), '<!doctype html><title>web</title>');
  writeFileSync(join(paths.source, 'assets', 'app.js'), 'console.log(1);');
  makeProgram(paths.app, 'Demo.exe', '1.2.3.4');
  writeFileSync(join(paths.app, 'res', 'data.txt'), 'data');

  // One answer per dialog, in the order the cases open them: the new configuration's folder, the
  // two packages to preview, the installer's application folder.
  page = await driver.openPage(home, {
    ...programEnv(home, xvfb.display),
    BRISOLET_API_URL: store.https,
    BRISOLET_UPDATE_ORIGIN: store.https,
    BRISOLET_TEST_DIALOG_ANSWERS: JSON.stringify([paths.project, paths.output, paths.signed, paths.app]),
  });
  await page.run(
    'localStorage.setItem("brisolet.auth.session.v1", arguments[0]); location.hash = "#/build"; location.reload(); return true;',
    [session],
  );
});

after(async () => {
  await page?.end();
  store?.stop();
  stopWindowRig({ xvfb, home, driver });
});

// Page helpers, run inside the window.
const clickButton = `
  const scope = arguments[1] ? document.querySelector(arguments[1]) : document;
  const button = scope && [...scope.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
  if (!button) return false;
  button.click();
  return true;`;
const typeInto = `
  const input = document.querySelector(arguments[0]);
  if (!input) return false;
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;
const logText = `return [...document.querySelectorAll('.log-line')].map((l) => l.textContent).join('\\n');`;
const summaryText = "const card = document.querySelector('.inspect-summary-card'); return card ? card.textContent : '';";

// The page's state is in the DOM before it is on the screen: two animation frames later it has
// been painted.
async function shot(name) {
  await page.evaluate('await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));');
  xScreenshot(xvfb.display, join(buildRoot ?? home.root, `window-${name}.png`));
}

// A real pointer click through WebDriver on the element the script returns (null: not yet there),
// first scrolled to the middle of the view: the log dock covers the bottom of the content.
async function clickFound(what, script, args = []) {
  const element = await waitFor(what, () => page.run(`const found = (() => { ${script} })(); found?.scrollIntoView({ block: 'center' }); return found;`, args), 10000);
  const id = Object.values(element)[0];
  await driver.request('POST', `/session/${page.id}/element/${id}/click`, {});
}

// Picks an entry of a select box by pointer, as a person would: the box, then the entry.
async function choose(label, entry) {
  await clickFound(`the select ${label}`, `
    const trigger = document.querySelector(\`[data-slot="select-trigger"][aria-label="\${arguments[0]}"]\`);
    return trigger && !trigger.disabled ? trigger : null;`, [label]);
  await clickFound(`the entry ${entry}`, `
    return [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent.trim() === arguments[0]) ?? null;`, [entry]);
  await waitFor(`${entry} chosen`, () =>
    page.run(`return document.querySelector(\`[data-slot="select-trigger"][aria-label="\${arguments[0]}"]\`).textContent.trim() === arguments[1];`, [label, entry]));
}

// The log once a line matches `done`, or a failure line appears.
const logUntil = (what, done, failed) =>
  waitFor(what, async () => {
    const text = await page.run(logText);
    return done.test(text) || failed.test(text) ? text : false;
  }, 30000);

async function openBuildCentre() {
  await page.run('location.hash = "#/build"; return true;');
  await waitFor('the configuration page', () => page.run("return !!document.querySelector('.config-bar');"));
}

async function previewByDialog() {
  await page.run('location.hash = "#/inspect"; return true;');
  await waitFor('the preview page', () => page.run("return !!document.querySelector('.inspect-dropzone-card');"));
  const before = await page.run(summaryText);
  assert.ok(await page.run(clickButton, ['选择 zemo 文件']));
  await waitFor('a new summary', async () => {
    const text = await page.run(summaryText);
    return text !== '' && text !== before;
  }, 20000);
}

function invoke(command, args) {
  return JSON.parse(execFileSync(process.env.BRISOLET_INVOKE, [command, JSON.stringify(args)]).toString());
}

function startsWith(file, magic) {
  const fd = openSync(file, 'r');
  try {
    const head = Buffer.alloc(magic.length);
    readSync(fd, head, 0, magic.length, 0);
    return head.equals(Buffer.from(magic));
  } finally {
    closeSync(fd);
  }
}

test('packs a folder from a new configuration and previews the package it wrote', async () => {
  const { source, project, output } = paths;
  await waitFor('the build centre', () => page.run("return !!document.querySelector('.config-entry');"), 20000);
  await shot('entry');

  assert.ok(await page.run(clickButton, ['新建配置']));
  await waitFor('the configuration page', () => page.run("return !!document.querySelector('.config-bar');"));
  assert.ok(existsSync(join(project, 'brisolet.config.json')));
  assert.ok(await page.run(typeInto, ['input[aria-label="源目录"]', source]));
  await sleep(100);
  assert.ok(await page.run(clickButton, ['混淆打包']));
  const log = await logUntil('the packing lines', /Packed 2 files into ZEMO/, /打包失败/);
  assert.match(log, new RegExp(`Packed 2 files into ZEMO: ${output.replaceAll('/', '\\/')}`));
  assert.match(log, /文件数 2，Unpack 0/);
  assert.ok(existsSync(output));
  // The collapsed dock follows the lines as they come, one by one, and ends at the newest.
  await waitFor('the log dock at its newest line', () =>
    page.run("const el = document.querySelector('.log-textarea'); return el.scrollHeight - el.scrollTop - el.clientHeight < 2;"), 5000);
  await shot('packed');

  await previewByDialog();
  const names = await waitFor('the package tree', async () => {
    const found = await page.run("return [...document.querySelectorAll('.zemo-tree-name')].map((n) => n.textContent);");
    return found.length > 1 ? found : false;
  }, 20000);
  assert.deepEqual(names, ['app.zemo', 'assets', 'index.html']);
  assert.match(await page.run(summaryText), /ZEMO 混淆包/);
  await shot('preview');
});

test('packs and signs with the store certificate and previews the signed package', async () => {
  const { signed } = paths;
  await openBuildCentre();
  await waitFor('the certificate list', async () => /远程证书同步完成，共 10 个/.test(await page.run(logText)));
  await choose('远程签名证书', 'Demo App · v3 · DemoApp.exe');
  const details = await page.run(
    "return ['应用名称', 'App ID', '主程序', '证书状态'].map((l) => document.querySelector(`input[aria-label=\"${l}\"]`)?.value);",
  );
  assert.deepEqual(details, ['Demo App', 'com.example.demo', 'DemoApp.exe', '可签名']);
  assert.ok(await page.run(typeInto, ['input[aria-label="输出路径"]', signed]));
  await sleep(100);
  assert.ok(await page.run(clickButton, ['签名打包']));
  const log = await logUntil('the signing lines', /签名时间: /, /打包签名失败/);
  assert.match(log, new RegExp(`打包并签名完成: ${signed.replaceAll('/', '\\/')}`));
  assert.match(log, /文件数 2，Unpack 0/);
  assert.match(log, /签名记录 ID: \S+/);
  await shot('signed');

  // The file on disk verifies offline, and the store signed exactly once, with that certificate.
  const verified = invoke('verify_zemo', { path: signed });
  assert.equal(verified.valid, true, JSON.stringify(verified));
  assert.equal(verified.appName, 'Demo App');
  assert.equal(verified.appSignature, 'com.example.demo');
  const requests = await store.control('GET', '/_control/log?path=/api/signature/sign');
  assert.equal(requests.length, 1);
  assert.equal(JSON.parse(requests[0].body).certificateId, 'cert-demo');

  await previewByDialog();
  const summary = await waitFor('the signed summary', async () => {
    const text = await page.run(summaryText);
    return text.includes('已签名') ? text : false;
  }, 20000);
  for (const part of ['ZEMO 格式 v2', '签名协议v3', '证书版本v3', '应用名称Demo App', '应用签名com.example.demo', signed]) {
    assert.ok(summary.includes(part), `${part} in ${summary}`);
  }
  await shot('preview-signed');
});

test('builds an installer with makensis from the installer tab', async () => {
  const { app, installers, signed } = paths;
  await openBuildCentre();
  assert.ok(await page.run("const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === '安装包'); tab?.click(); return !!tab;"));
  await waitFor('the installer tab', () => page.run("return !!document.querySelector('input[aria-label=\"应用目录\"]');"));
  assert.ok(await page.run(clickButton, ['浏览', '[role=tabpanel]']));
  await waitFor('the chosen application folder', () =>
    page.run('return document.querySelector(\'input[aria-label="应用目录"]\').value === arguments[0];', [app]));
  await choose('主程序', 'Demo.exe');
  assert.ok(await page.run(typeInto, ['input[aria-label="应用名称"]', '演示 App']));
  assert.ok(await page.run(typeInto, ['input[aria-label="应用唯一标识符"]', 'com.example.demo']));
  assert.ok(await page.run(typeInto, ['input[aria-label="输出目录"]', installers]));
  assert.ok(await page.run(clickButton, ['跟随主程序版本']));
  // No runtime to fetch: the installer leaves WebView2 alone.
  await choose('WebView2 运行时', '跳过 — 不处理 WebView2');
  await shot('installer');
  await sleep(100);
  assert.ok(await page.run(clickButton, ['打包并生成安装包']));

  const log = await logUntil('the installer lines', /编译完成，安装包大小/, /NSIS 打包失败|读取主程序版本号失败/);
  assert.match(log, new RegExp(`读取到版本号: 1\\.2\\.3\\.4`));
  assert.match(log, /准备打包 演示 App v1\.2\.3\.4/);
  assert.doesNotMatch(log, /NSIS 打包失败/);
  const installer = join(installers, '演示 App-1.2.3.4-setup.exe');
  assert.ok(existsSync(installer), log);
  assert.ok(startsWith(installer, 'MZ'));
  const listing = execFileSync('7zz', ['l', '-ba', '-slt', installer]).toString();
  assert.match(listing, /^Path = Demo\.exe$/m);
  assert.match(listing, /^Path = res\/data\.txt$/m);
  // The installer's build packs the web folder again first, to the configuration's output.
  assert.ok(existsSync(signed));
  await waitFor('the button back', () => page.run("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === '打包并生成安装包' && !b.disabled);"));
  await shot('installer-built');
});

// Fast hands: 20 keys 17 ms apart into App ID, and a click into 应用名称 right after the last one,
// all as real X input. Every key lands in App ID, and the click in 应用名称.
test('keys typed right before a click all land in the field they were typed in', async () => {
  await openBuildCentre();
  await page.run("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === '安装包').click(); return true;");
  const place = (label) => page.run(`
    const r = document.querySelector(\`input[aria-label="\${arguments[0]}"]\`).getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [label]);
  await waitFor('the installer tab', () => page.run(`
    const input = document.querySelector('input[aria-label="应用唯一标识符"]');
    input?.scrollIntoView({ block: 'center' });
    return !!input;`));
  // The installer's toast would take the clicks.
  await waitFor('the toasts to go', () => page.run('return !document.querySelector(\'[data-slot="toast"]\');'), 15000);
  const [window] = xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
  const appId = await place('应用唯一标识符');
  const appName = await place('应用名称');
  const name = await page.run('return document.querySelector(\'input[aria-label="应用名称"]\').value;');
  const typed = 'com.example.demo.app';
  xTool(xvfb.display, 'focus', window.id);
  xInput(xvfb.display, 'mousemove', '--window', window.id, String(appId.x), String(appId.y), 'click', '1', 'sleep', '0.3', 'key', 'ctrl+a');
  await sleep(300);
  // xdotool types the rest of its command line, so the click is a command of its own, at once.
  xInput(xvfb.display, 'type', '--delay', '17', typed);
  xInput(xvfb.display, 'mousemove', '--window', window.id, String(appName.x), String(appName.y), 'click', '1');
  const values = () => page.run(`return [document.querySelector('input[aria-label="应用唯一标识符"]').value,
    document.querySelector('input[aria-label="应用名称"]').value, document.activeElement?.getAttribute('aria-label')];`);
  // A slow page takes its time with the keys; the click comes once they are in.
  await waitFor('the click in 应用名称', async () => (await values())[2] === '应用名称', 10000).catch(() => undefined);
  await sleep(300);
  assert.deepEqual(await values(), [typed, name, '应用名称']);
});

// At the window's minimum size (its WM_NORMAL_HINTS, which a window manager keeps to) the pages
// still lay out: the configuration head in one row, nothing wider than the content area, the
// sidebar's parts apart.
test('the pages lay out at the window\'s minimum size', async () => {
  const [window] = xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
  const [width, height] = xMinSize(xvfb.display, window.id).split('x');
  xInput(xvfb.display, 'windowsize', window.id, width, height);
  try {
    await waitFor('the smaller window', () => page.run('return innerWidth === Number(arguments[0]) && innerHeight === Number(arguments[1]);', [width, height]));
    const faults = `
      const faults = [];
      const content = document.querySelector('.content');
      if (content.scrollWidth > content.clientWidth) faults.push('the content is wider than its area');
      const sidebar = document.querySelector('.sidebar');
      if (sidebar.scrollHeight > sidebar.clientHeight) faults.push('the sidebar overflows');
      const head = document.querySelector('.config-bar-head');
      if (head) {
        const parts = [...head.querySelectorAll('button, .config-file-name')].map((e) => e.getBoundingClientRect());
        parts.forEach((a, i) => parts.slice(i + 1).forEach((b) => {
          if (!(a.top < b.bottom && b.top < a.bottom)) faults.push('the configuration head breaks into rows');
          else if (a.left < b.right && b.left < a.right) faults.push('the configuration head overlaps');
        }));
      }
      return faults;`;
    for (const route of ['inspect', 'cli-build', 'about', 'build']) {
      await page.run('location.hash = arguments[0]; return true;', [`#/${route}`]);
      await waitFor(`the ${route} page`, () => page.run("return !!document.querySelector('.content > *');"), 20000);
      await sleep(300);
      assert.deepEqual(await page.run(faults), [], route);
    }
    for (const tab of ['资源打包', '安装包']) {
      await page.run("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === arguments[0]).click(); return true;", [tab]);
      await sleep(300);
      assert.deepEqual(await page.run(faults), [], tab);
    }
  } finally {
    xInput(xvfb.display, 'windowsize', window.id, '986', '692');
  }
});

test('every page in both themes on request, a store page in the browser, then the window closes cleanly', async () => {
  // With BRISOLET_WINDOW_SHOTS set, every page is also shot in both themes, for a person to
  // look at; nothing is asserted about them.
  if (process.env.BRISOLET_WINDOW_SHOTS) {
    for (const theme of ['light', 'dark']) {
      await page.run('localStorage.setItem("brisolet.windowThemePreference", arguments[0]); location.reload(); return true;', [theme]);
      for (const route of ['build', 'cli-build', 'inspect', 'about']) {
        await page.run('location.hash = arguments[0]; return true;', [`#/${route}`]);
        await waitFor(`the ${route} page`, () => page.run("return !!document.querySelector('.content > *');"), 20000);
        await sleep(600);
        await shot(`${route}-${theme}`);
        if (route !== 'build') continue;
        // The configuration page with each of its tabs, opened from the recent list.
        assert.ok(await page.run(clickButton, ['打开', '.recent-item']));
        await waitFor('the configuration page', () => page.run("return !!document.querySelector('.config-bar');"));
        await sleep(600);
        await shot(`build-pack-${theme}`);
        await page.run("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === '安装包').click(); return true;");
        await sleep(600);
        await shot(`build-installer-${theme}`);
        await page.run("document.querySelector('.content').scrollTop = 1e6; return true;");
        await sleep(300);
        await shot(`build-installer-end-${theme}`);
      }
    }
  }

  // The store's pages open in the system browser at the store origin this build was made with.
  assert.ok(await page.run(clickButton, ['我的服务', '.sidebar']));
  const opened = await waitFor('the store page in the browser', () =>
    existsSync(home.browserLog) ? readFileSync(home.browserLog, 'utf8').split('\n').filter(Boolean) : false);
  assert.deepEqual(opened, [`${process.env.BRISOLET_STORE_ORIGIN}/my-services`]);

  const [window] = xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
  xClose(xvfb.display, window.id);
  await waitFor('the program to end', () => page.exitCode() !== undefined, 10000);
  assert.equal(page.exitCode(), 0, page.stderr());
});
