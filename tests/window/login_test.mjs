// A whole login in the real window, against the store stand-in and the real commands: the page
// opens the authorize address, the test follows it at the stand-in, and the stand-in browser hands
// the redirect's link to the desktop through the real xdg-open, outside any desktop it knows (as
// under a bare window manager), which starts the program's second launch from the handler entry
// the program registered. The session then survives a restart, and logout ends it. A login link
// handed over while the window is ending reaches the launch that becomes the running instance.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { get } from 'node:https';
import { join } from 'node:path';

import {
  Driver,
  programEnv,
  sleep,
  sourceRoot,
  startStore,
  startWindowRig,
  stopWindowRig,
  waitFor,
  xClose,
  xScreenshot,
  xWindows,
} from './harness.mjs';

const buildRoot = process.env.BRISOLET_BUILD_ROOT;
const caDir = join(buildRoot, 'test-ca');
const USER = { id: 'user-7', username: '窗口测试', email: 'window@store.invalid' };

let xvfb;
let home;
let driver;
let store;

// One GET at the stand-in with the test CA; the authorize page answers with a redirect.
function location(url) {
  return new Promise((resolve, reject) => {
    get(url, { ca: readFileSync(join(caDir, 'ca.pem')) }, (reply) => {
      reply.resume();
      resolve(reply.headers.location);
    }).on('error', reject);
  });
}

before(async () => {
  ({ xvfb, home, driver } = await startWindowRig());
  // The store stand-in also answers the update endpoint (no update by default), so the page's
  // start-up goes on to read and listen for callback links.
  store = await startStore(caDir);
  await store.control('POST', '/_control/config', { user: USER });
});

after(() => {
  store?.stop();
  stopWindowRig({ xvfb, home, driver });
});

const storeEnv = () => ({
  BRISOLET_API_URL: store.https,
  BRISOLET_OAUTH_URL: `${store.https}/oauth/authorize`,
  BRISOLET_UPDATE_ORIGIN: store.https,
});

async function openWindow() {
  return driver.openPage(home, { ...programEnv(home, xvfb.display), ...storeEnv() });
}

// A real pointer click through WebDriver, on the first element the selector finds.
async function click(session, selector) {
  const element = await waitFor(`${selector}`, async () => {
    try {
      return await driver.request('POST', `/session/${session.id}/element`, { using: 'css selector', value: selector });
    } catch {
      return false;
    }
  });
  const id = Object.values(element)[0];
  await driver.request('POST', `/session/${session.id}/element/${id}/click`, {});
}

const text = (session, selector) =>
  session.run('const e = document.querySelector(arguments[0]); return e ? e.textContent : null;', [selector]);

async function closeWindow(session) {
  const [window] = xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
  xClose(xvfb.display, window.id);
  await waitFor('the program to end', () => session.exitCode() !== undefined, 10000);
  await session.end();
  return session.exitCode();
}

// The stand-in browser given a link of another scheme than its own, as a browser is by a redirect:
// it hands the link over through xdg-open. No desktop's name reaches xdg-open, so it reads the
// handler's desktop entry itself. Resolves to {code, stderr}.
function handOverFromBrowser(link, env) {
  const bare = { ...env };
  delete bare.XDG_CURRENT_DESKTOP;
  delete bare.DESKTOP_SESSION;
  return new Promise((resolve) => {
    const child = spawn(join(sourceRoot, 'tests/window/standin-browser.sh'), [link], {
      env: bare,
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), 15000);
    child.once('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, stderr });
    });
  });
}

function browserLog() {
  return existsSync(home.browserLog) ? readFileSync(home.browserLog, 'utf8') : '';
}

test('a whole login through the system browser, kept across a restart, ended by logout', async () => {
  const first = await openWindow();
  try {
    await waitFor('the login gate', async () => (await text(first, '.auth-gate-title')) !== null);
    xScreenshot(xvfb.display, join(buildRoot, 'window-gate-light.png'));
    await click(first, '.auth-gate-actions button');
    const authorize = await waitFor('the authorize address in the browser', () => browserLog().split('\n').find((l) => l.startsWith(store.https)), 10000);
    const redirect = await location(authorize);
    assert.match(redirect, /^brisolet:\/\/login\?code=[^&]+&state=[\w-]{32}$/);

    const handedOver = await handOverFromBrowser(redirect, programEnv(home, xvfb.display, storeEnv()));
    assert.equal(handedOver.code, 0, handedOver.stderr);
    await waitFor('the working shell', async () => (await text(first, '.sidebar-account-title')) === USER.username, 15000);
    const stored = JSON.parse(await first.run('return localStorage.getItem("brisolet.auth.session.v1");'));
    assert.deepEqual(stored.user, USER);
    assert.equal(await first.run('return localStorage.getItem("brisolet.oauth.pending.v1");'), null);
    // Screenshots of both themes, kept for a person to look at (CJK glyphs, clipping, colours).
    xScreenshot(xvfb.display, join(buildRoot, 'window-shell-light.png'));
    await click(first, ".theme-segmented-btn[aria-label='深色模式']");
    await waitFor('the dark theme', async () => (await first.run('return document.documentElement.dataset.theme;')) === 'dark');
    await sleep(300);
    xScreenshot(xvfb.display, join(buildRoot, 'window-shell-dark.png'));
    assert.equal(await closeWindow(first), 0);
  } finally {
    await first.end();
  }

  const again = await openWindow();
  try {
    await waitFor('the restored session', async () => (await text(again, '.sidebar-account-title')) === USER.username, 15000);
    // The logout button shows while the pointer rests on the account card.
    await click(again, '.sidebar-account-card');
    await sleep(300);
    await click(again, '.sidebar-logout-btn');
    await waitFor('the login gate', async () => (await text(again, '.auth-gate-title')) !== null);
    assert.equal(await again.run('return document.documentElement.dataset.theme;'), 'dark');
    await sleep(300);
    xScreenshot(xvfb.display, join(buildRoot, 'window-gate-dark.png'));
    assert.equal(await again.run('return localStorage.getItem("brisolet.auth.session.v1");'), null);
    assert.equal(await closeWindow(again), 0);
  } finally {
    await again.end();
  }
});

// Whether `name` has an owner on the session bus (run.sh's own bus).
function busNameHasOwner(name) {
  const reply = execFileSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name]).toString().trim();
  return reply === '(true,)';
}

// The user closes the window and the browser hands the login's link over at that very moment.
// The ending instance's teardown lasts until the test lets it end (a test hook), so that the
// link's launch surely starts while it still runs: the ending instance has given its bus name up
// already, and the launch becomes the instance and its page completes the login. The launch is a
// WebDriver session of its own (a second driver, a run folder of its own), its link given after
// the automation flag.
test('a login link launched while the running instance ends: the launch becomes the instance and logs in', async () => {
  const hold = join(home.root, 'ending.hold');
  const first = await driver.openPage(home, { ...programEnv(home, xvfb.display), ...storeEnv(), BRISOLET_TEST_ENDING_HOLD: hold });
  const secondHome = { ...home, run: join(home.root, 'run-second') };
  mkdirSync(secondHome.run, { recursive: true, mode: 0o700 });
  let secondDriver;
  let second;
  try {
    await waitFor('the login gate', async () => (await text(first, '.auth-gate-title')) !== null, 15000);
    const seen = browserLog().split('\n').length;
    await click(first, '.auth-gate-actions button');
    const authorize = await waitFor('the authorize address in the browser', () =>
      browserLog().split('\n').slice(seen - 1).find((l) => l.startsWith(store.https)), 10000);
    const redirect = await location(authorize);

    const [window] = xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
    xClose(xvfb.display, window.id);
    await waitFor('the ending instance to give its bus name up', () => !busNameHasOwner('com.orvek.brisolet'));
    assert.equal(first.exitCode(), undefined, 'the first instance ended before the launch');
    secondDriver = await Driver.start({ ...programEnv(home, xvfb.display), BRISOLET_WINDOW_RUN: secondHome.run });
    second = await secondDriver.openPage(secondHome, { ...programEnv(home, xvfb.display), ...storeEnv() }, [redirect]);
    await waitFor('the working shell', async () => (await text(second, '.sidebar-account-title')) === USER.username, 15000);
    assert.equal(first.exitCode(), undefined, 'the first instance ended before the launch logged in');
    writeFileSync(hold, '');
    assert.equal(await waitFor('the first instance to end', () => first.exitCode() !== undefined, 10000).then(() => first.exitCode()), 0);
    assert.equal(await closeWindow(second), 0);
  } finally {
    writeFileSync(hold, '');
    await first.end();
    await second?.end();
    secondDriver?.stop();
  }
});
