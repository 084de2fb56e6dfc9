// The real window against what could end or strand it: hostile link texts at the first and at a
// second launch, the end of WebKit's page process, and the focus a second launch asks for.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import {
  launch,
  program,
  programEnv,
  programVersion,
  recordEvents,
  startWindowRig,
  stopWindowRig,
  waitFor,
  xClose,
  xTool,
  xWindows,
} from './harness.mjs';

let xvfb;
let home;
let driver;

before(async () => {
  ({ xvfb, home, driver } = await startWindowRig());
});

after(() => stopWindowRig({ xvfb, home, driver }));

async function openWindow() {
  return driver.openPage(home, programEnv(home, xvfb.display));
}

function mainWindow() {
  const windows = xWindows(xvfb.display).filter((w) => w.title === 'Brisolet');
  return windows.length === 1 ? windows[0] : false;
}

function xHints(id) {
  const line = xTool(xvfb.display, 'hints', id);
  const fields = Object.fromEntries(line.split(' ').map((field) => field.split(/=(.*)/s).slice(0, 2)));
  return { urgent: fields.urgent === '1', userTime: fields['user-time'], startupId: fields['startup-id'] };
}

function xFocus(id) {
  xTool(xvfb.display, 'focus', id);
}

// The program started directly and left running: {exit: Promise<{code, signal}>, stderr()}.
function start(args, env) {
  const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exit = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return { exit, stderr: () => stderr, kill: () => child.kill('SIGKILL') };
}

// Closes "main" as a window manager does and waits for the program's exit code.
async function closeSession(session) {
  xClose(xvfb.display, mainWindow().id);
  await waitFor('the program to end', () => session.exitCode() !== undefined, 10000);
  await session.end();
  return session.exitCode();
}

// After a failed test: the program must not outlive its test, or the next session's launch
// would hand over to it.
async function endProgram(session) {
  if (session.exitCode() === undefined && mainWindow()) await closeSession(session).catch(() => undefined);
  await session.end();
}

// The pid of the page process that serves this home's window: WebKit starts it with the
// program's environment, and the data folder names this run alone.
function pageProcess() {
  const mark = `XDG_DATA_HOME=${home.env.XDG_DATA_HOME}`;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== 'WebKitWebProces') continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(mark)) return Number(entry);
    } catch {
      // the process ended meanwhile, or is not ours to read
    }
  }
  return undefined;
}

// GLib parses these but cannot write them back as one URL; before they were checked, each of
// them aborted the program that read it.
const hostileLinks = ['brisolet://login;x', 'brisolet:/..//x', 'brisolet://;', 'brisolet://user@host:1;p/x'];

test('a first launch with a hostile link opens the window and answers a second launch', async () => {
  for (const link of hostileLinks.slice(0, 2)) {
    const env = programEnv(home, xvfb.display);
    const first = start([link], env);
    try {
      const window = await waitFor(`the window of a launch with ${link}`, mainWindow, 20000);
      const second = await launch([], env, 5000);
      assert.equal(second.code, 0, second.stderr);
      xClose(xvfb.display, window.id);
      const end = await first.exit;
      assert.deepEqual(end, { code: 0, signal: null }, first.stderr());
    } finally {
      first.kill();
    }
  }
});

test('a second launch with a hostile link leaves the running program answering', async () => {
  const session = await openWindow();
  try {
    await session.run(recordEvents);
    const current = await session.call('deep-link|get-current');
    const env = programEnv(home, xvfb.display);
    for (const link of hostileLinks) {
      const second = await launch([link], env, 5000);
      assert.equal(second.code, 0, `${link}: ${second.stderr}`);
      assert.deepEqual(await session.call('app|version'), { ok: true, value: programVersion }, link);
    }
    // The link test passes the texts that begin "brisolet://" and the page gets them as given;
    // the deep-link facility took none of them.
    const sent = hostileLinks.filter((link) => link.startsWith('brisolet://'));
    await waitFor('the page to receive the links', async () => {
      const payloads = await session.run(
        "return window.__recorded.filter((m) => m.event === 'deep-link://new-url').map((m) => m.payload[0]);",
      );
      return sent.every((link) => payloads.includes(link));
    });
    assert.deepEqual(await session.call('deep-link|get-current'), current);
    assert.equal(await closeSession(session), 0);
  } finally {
    await endProgram(session);
  }
});

test("a second launch hands over its launcher's time; the urgency hint goes when the window gets the focus", async () => {
  const session = await openWindow();
  try {
    await session.run(recordEvents);
    const window = await waitFor('the window', mainWindow);
    const env = programEnv(home, xvfb.display);
    // Another window had the focus last. The launcher's time (1 ms after the X server started)
    // is older than that change, so the X server refuses the raise's focus request, as a window
    // manager preventing focus stealing would, and the window asks for attention instead.
    xFocus('none');
    const startupId = 'brisolet-window-test_TIME1';
    const second = await launch([], { ...env, DESKTOP_STARTUP_ID: startupId }, 5000);
    assert.equal(second.code, 0, second.stderr);
    const asked = await waitFor('the urgency hint', () => {
      const hints = xHints(window.id);
      return hints.urgent ? hints : false;
    });
    assert.deepEqual(asked, { urgent: true, userTime: '1', startupId });

    // A click gives the focus: the hint goes.
    xFocus(window.id);
    await waitFor('the urgency hint to go', () => !xHints(window.id).urgent);

    // With the focus, a second launch raises the window without asking for attention. Its link
    // reaches the page in the same turn of the loop as the raise.
    const link = 'brisolet://login?code=focused&state=f';
    assert.equal((await launch([link], env, 5000)).code, 0);
    await waitFor('the link', async () =>
      session.run("return window.__recorded.some((m) => m.event === 'deep-link://new-url' && m.payload[0] === arguments[0]);", [link]),
    );
    assert.equal(xHints(window.id).urgent, false);
    assert.equal(await closeSession(session), 0);
  } finally {
    await endProgram(session);
  }
});

// WebDriver loses its session with the page process, so the page shows that it is back by what
// its start-up does: it registers the URL scheme, which writes the desktop entry again.
test('the page process ending reloads the app page once and says so on standard error', async () => {
  const entry = join(home.env.XDG_DATA_HOME, 'applications', 'com.orvek.brisolet.url-brisolet.desktop');
  const session = await openWindow();
  try {
    await waitFor('the start-up to register the scheme', () => existsSync(entry));
    rmSync(entry);
    const first = pageProcess();
    assert.ok(first, 'no page process found');
    process.kill(first, 'SIGKILL');
    await waitFor('the reloaded page to register the scheme', () => existsSync(entry), 30000);
    assert.match(session.stderr(), /^the page process crashed: reloading the app page$/m);

    // Ended a second time, it is not reloaded again.
    const second = await waitFor('the new page process', () => {
      const pid = pageProcess();
      return pid !== undefined && pid !== first ? pid : false;
    });
    process.kill(second, 'SIGKILL');
    await waitFor('the second line', () =>
      /^the page process crashed again: the window stays without its page$/m.test(session.stderr()),
    );
    assert.equal(session.stderr().match(/reloading the app page/g).length, 1);
    assert.ok(mainWindow(), 'the window is still there');
    assert.equal(await closeSession(session), 0);
  } finally {
    await endProgram(session);
  }
});
