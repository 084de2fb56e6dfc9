// The window tests' tools: an X server (Xvfb), WebKitWebDriver sessions that start the program
// through app-wrapper.sh, direct launches, and the X client helper that lists and closes windows.
// Everything talks to 127.0.0.1 only.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const sourceRoot = process.env.BRISOLET_SOURCE_ROOT;
export const program = process.env.BRISOLET_PROGRAM;
export const xWindow = process.env.BRISOLET_X_WINDOW;
// The project's version, which the program answers app|version with.
export const programVersion = process.env.BRISOLET_VERSION;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, check, timeoutMs = 10000, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// One Xvfb for the whole run; its display number comes back on a file descriptor of our own.
// -noreset: by default the server resets when its last client leaves, and refuses connections
// meanwhile; a program started right after the previous one closed then cannot open the display
// and ends at once (1 launch in 60 in a tight loop here).
export async function startXvfb() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  return { display, stop: () => child.kill('SIGTERM') };
}

// A home of its own for the program: XDG folders, a stand-in system browser (a desktop entry
// that logs its argument) made the default handler of http and https.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'brisolet-window-'));
  const home = {
    root,
    run: join(root, 'run'),
    browserLog: join(root, 'browser.log'),
    env: {
      HOME: join(root, 'home'),
      XDG_DATA_HOME: join(root, 'data'),
      XDG_CONFIG_HOME: join(root, 'config'),
      XDG_CACHE_HOME: join(root, 'cache'),
      XDG_RUNTIME_DIR: join(root, 'runtime'),
    },
  };
  for (const folder of [home.run, ...Object.values(home.env), join(home.env.XDG_DATA_HOME, 'applications')]) {
    mkdirSync(folder, { recursive: true, mode: 0o700 });
  }
  writeFileSync(
    join(home.env.XDG_DATA_HOME, 'applications', 'standin-browser.desktop'),
    '[Desktop Entry]\nType=Application\nName=Stand-in browser\nTerminal=false\n' +
      `Exec=${join(sourceRoot, 'tests/window/standin-browser.sh')} %u\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;\n',
  );
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=standin-browser.desktop\n' +
      'x-scheme-handler/https=standin-browser.desktop\n',
  );
  home.cleanup = () => rmSync(root, { recursive: true, force: true });
  return home;
}

export function programEnv(home, display, extra = {}) {
  const env = {
    ...process.env,
    ...home.env,
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    BRISOLET_WINDOW_BROWSER_LOG: home.browserLog,
    ...extra,
  };
  if (display) env.DISPLAY = display;
  else delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Starts the program directly and waits for its end: {code, signal, stderr, ms}.
export function launch(args, env, timeoutMs = 15000) {
  return new Promise((resolve) => {
    const started = process.hrtime.bigint();
    const child = spawn(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr, ms: Number(process.hrtime.bigint() - started) / 1e6 });
    });
  });
}

// The store stand-in (it also answers the update endpoint), with the test CA that test builds
// trust: {https, control(method, path, body), stop}.
export async function startStore(caDir) {
  const child = spawn(
    process.execPath,
    [join(sourceRoot, 'tests/standins/store.js'), '--port', '0', '--https-port', '0', '--ca', caDir, '--parent-pid', String(process.pid)],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  const ports = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(JSON.parse(text.split('\n')[0]));
    });
    child.once('exit', (code) => reject(new Error(`the store stand-in ended (${code})`)));
  });
  const control = async (method, path, body) => {
    const reply = await fetch(`http://127.0.0.1:${ports.http}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    return reply.json();
  };
  return { https: `https://127.0.0.1:${ports.https}`, control, stop: () => child.kill('SIGTERM') };
}

// Runs the X tool (x_window.cpp) against `display`; answers what it printed, trimmed.
export function xTool(display, ...args) {
  return execFileSync(xWindow, args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
}

// Runs the X tool in the background (its map-held and watch commands): `output()` is what it has
// printed so far, `ended` its exit code and whole output.
export function xToolInBackground(display, ...args) {
  const child = spawn(xWindow, args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'inherit'] });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  const ended = new Promise((resolve) => child.once('close', (code) => resolve({ code, text })));
  return { output: () => text, ended, stop: () => child.kill('SIGTERM') };
}

export function xWindows(display) {
  return xTool(display, 'list')
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const [id, size, ...title] = line.split(' ');
      const [width, height] = size.split('x').map(Number);
      return { id, width, height, title: title.join(' ') };
    });
}

export function xClose(display, id) {
  xTool(display, 'close', id);
}

// A window's icon as a window manager without _NET_WM_ICON reads it: "512x512 shown=…", or "none".
export function xIcon(display, id) {
  return xTool(display, 'icon', id);
}

// The minimum size a window manager reads in the window's WM_NORMAL_HINTS: "{width}x{height}" or "none".
export function xMinSize(display, id) {
  return xTool(display, 'min-size', id);
}

// Real input through the X server's XTEST extension, as a keyboard and a mouse make it (xdotool,
// which scripts/bootstrap test installs): `args` is one xdotool command line, which may chain
// commands (timed by xdotool alone), except after `type`, which types the rest of the line.
export function xInput(display, ...args) {
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } });
}

export function xScreenshot(display, path) {
  xTool(display, 'shot', path);
}

// What every window suite starts in its before() and ends in its after(): the X server, a home for
// the program and the WebDriver service that starts it. A start that fails half-way ends what it
// had started.
export async function startWindowRig() {
  const xvfb = await startXvfb();
  const home = makeHome();
  try {
    const driver = await Driver.start({ ...programEnv(home, xvfb.display), BRISOLET_WINDOW_RUN: home.run });
    return { xvfb, home, driver };
  } catch (error) {
    xvfb.stop();
    home.cleanup();
    throw error;
  }
}

export function stopWindowRig({ xvfb, home, driver }) {
  driver?.stop();
  xvfb?.stop();
  home?.cleanup();
}

export class Driver {
  static async start(env) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'inherit'] });
    const driver = new Driver(child, `http://127.0.0.1:${port}`);
    await waitFor('WebKitWebDriver', async () => {
      try {
        return (await fetch(`${driver.base}/status`)).ok;
      } catch {
        return false;
      }
    });
    return driver;
  }

  constructor(child, base) {
    this.child = child;
    this.base = base;
  }

  async request(method, path, body) {
    const reply = await fetch(`${this.base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await reply.json();
    if (!reply.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // A session whose browser is the program, started by app-wrapper.sh with `env` (written to
  // the run folder, which the wrapper reads; a variable given as null is unset, though the
  // driver has it) and `args` after the automation flag.
  async session(home, env, args = []) {
    writeFileSync(
      join(home.run, 'env'),
      Object.entries(env)
        .map(([k, v]) => (v === null ? `unset ${k}` : `${k}='${String(v).replaceAll("'", "'\\''")}'`))
        .join('\n') + '\n',
    );
    rmSync(join(home.run, 'exit'), { force: true });
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: join(sourceRoot, 'tests/window/app-wrapper.sh'), args: ['--automation', ...args] },
        },
      },
    });
    return new Session(this, value.sessionId, home);
  }

  // A session once its page has loaded.
  async openPage(home, env, args = []) {
    const session = await this.session(home, env, args);
    await waitFor('the page', async () => (await session.run('return document.readyState;')) === 'complete');
    return session;
  }

  stop() {
    this.child.kill('SIGTERM');
  }
}

export class Session {
  constructor(driver, id, home) {
    this.driver = driver;
    this.id = id;
    this.home = home;
  }

  run(script, args = []) {
    return this.driver.request('POST', `/session/${this.id}/execute/sync`, { script, args });
  }

  // Runs `body` (an async function's body) in the page and returns what it returns.
  evaluate(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
        .then((value) => done({ value }), (error) => done({ error: String(error) }));`;
    return this.driver.request('POST', `/session/${this.id}/execute/async`, { script, args }).then((reply) => {
      if (reply && 'error' in reply) throw new Error(`page: ${reply.error}`);
      return reply ? reply.value : undefined;
    });
  }

  // One raw bridge call, its arguments as their JSON text as the page sends them; its reply is
  // {ok, value} or {ok, error}.
  call(cmd, args = {}) {
    return this.evaluate('return await window.webkit.messageHandlers.brisolet.postMessage(args[0]);', [
      { cmd, args: JSON.stringify(args) },
    ]);
  }

  exitCode() {
    const file = join(this.home.run, 'exit');
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : undefined;
  }

  stderr() {
    const file = join(this.home.run, 'stderr');
    return existsSync(file) ? readFileSync(file, 'utf8') : '';
  }

  async end() {
    try {
      await this.driver.request('DELETE', `/session/${this.id}`);
    } catch {
      // the program has ended already
    }
  }
}

// Records every event the shell sends to the page, whatever receiver the page installs later.
export const recordEvents = `
  window.__recorded = [];
  let inner = window.__brisoletEvent;
  Object.defineProperty(window, '__brisoletEvent', {
    configurable: true,
    get() { return (message) => { window.__recorded.push(message); if (inner) inner(message); }; },
    set(value) { inner = value; },
  });
  return true;`;
