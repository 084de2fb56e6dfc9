// The working pages in the real window against the real commands: pack a folder from a new
// configuration, then preview the package it wrote. Dialogs are answered by the test build's queue.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Driver, makeHome, programEnv, sleep, startXvfb, waitFor, xClose, xScreenshot, xWindows } from './harness.mjs';

let xvfb;
let home;
let driver;

before(async () => {
  xvfb = await startXvfb();
  home = makeHome();
  driver = await Driver.start({ ...programEnv(home, xvfb.display), BRISOLET_WINDOW_RUN: home.run });
});

after(() => {
  driver?.stop();
  xvfb?.stop();
  home?.cleanup();
});

const session = JSON.stringify({
  accessToken: 'access-window',
  refreshToken: 'refresh-window',
  accessExpiresAt: Date.now() + 3_600_000,
  refreshExpiresAt: Date.now() + 86_400_000,
  user: { username: 'tester', email: 'tester@store.invalid' },
  loggedAt: Date.now(),
});

// Page helpers, run inside the window.
const clickButton = `
  const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0] && !b.disabled);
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

function shot(name) {
  const folder = process.env.BRISOLET_BUILD_ROOT ?? home.root;
  xScreenshot(xvfb.display, join(folder, `window-${name}.png`));
}

test('packs a folder from a new configuration and previews the package it wrote', async () => {
  const source = join(home.root, 'web');
  const project = join(home.root, 'project');
  mkdirSync(join(source, 'assets'), { recursive: true });
  mkdirSync(project, { recursive: true });
  writeFileSync(join(source, 'index.html'), '<!doctype html><title>web</title>');
  writeFileSync(join(source, 'assets', 'app.js'), 'console.log(1);');
  const output = join(project, 'app.zemo');

  const page = await driver.session(home, {
    ...programEnv(home, xvfb.display),
    BRISOLET_TEST_DIALOG_ANSWERS: JSON.stringify([project, output]),
  });
  try {
    await waitFor('the page', async () => (await page.run('return document.readyState;')) === 'complete');
    await page.run(
      'localStorage.setItem("brisolet.auth.session.v1", arguments[0]); location.hash = "#/build"; location.reload(); return true;',
      [session],
    );
    await waitFor('the build centre', () => page.run("return !!document.querySelector('.config-entry');"), 20000);
    shot('entry');

    assert.ok(await page.run(clickButton, ['新建配置']));
    await waitFor('the configuration page', () => page.run("return !!document.querySelector('.config-bar');"));
    assert.ok(existsSync(join(project, 'brisolet.config.json')));
    assert.ok(await page.run(typeInto, ['input[aria-label="源目录"]', source]));
    await sleep(100);
    assert.ok(await page.run(clickButton, ['混淆打包']));
    const log = await waitFor('the packing lines', async () => {
      const text = await page.run(logText);
      return /打包失败|Packed 2 files into ZEMO/.test(text) ? text : false;
    }, 20000);
    assert.match(log, new RegExp(`Packed 2 files into ZEMO: ${output.replaceAll('/', '\\/')}`));
    assert.match(log, /文件数 2，Unpack 0/);
    assert.ok(existsSync(output));
    shot('packed');

    await page.run('location.hash = "#/inspect"; return true;');
    await waitFor('the preview page', () => page.run("return !!document.querySelector('.inspect-dropzone-card');"));
    assert.ok(await page.run(clickButton, ['选择 zemo 文件']));
    const names = await waitFor('the package tree', async () => {
      const found = await page.run("return [...document.querySelectorAll('.zemo-tree-name')].map((n) => n.textContent);");
      return found.length > 1 ? found : false;
    }, 20000);
    assert.deepEqual(names, ['app.zemo', 'assets', 'index.html']);
    assert.match(await page.run("return document.querySelector('.inspect-summary-card').textContent;"), /ZEMO 混淆包/);
    shot('preview');

    // With BRISOLET_WINDOW_SHOTS set, every page is also shot in both themes, for a person to
    // look at; nothing is asserted about them.
    if (process.env.BRISOLET_WINDOW_SHOTS) {
      for (const theme of ['light', 'dark']) {
        await page.run('localStorage.setItem("brisolet.windowThemePreference", arguments[0]); location.reload(); return true;', [theme]);
        for (const route of ['build', 'cli-build', 'inspect', 'about']) {
          await page.run('location.hash = arguments[0]; return true;', [`#/${route}`]);
          await waitFor(`the ${route} page`, () => page.run("return !!document.querySelector('.content > *');"), 20000);
          await sleep(600);
          shot(`${route}-${theme}`);
        }
      }
    }

    const [window] = xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
    xClose(xvfb.display, window.id);
    await waitFor('the program to end', () => page.exitCode() !== undefined, 10000);
    assert.equal(page.exitCode(), 0, page.stderr());
  } finally {
    await page.end();
  }
});
