// The figures of bench/typing.sh: typing and pointing in the real window under Xvfb with real X
// events (xdotool, through the XTEST extension, as a keyboard and a mouse make them), beside the
// floor (bench/startup/bare_view.cpp --input: a bare window with one web view holding one text
// box) in the same environment. Uses the window tests' harness (Xvfb, WebKitWebDriver, the store
// stand-in); WebDriver only opens the forms and reads the page's own timings between the measured
// spans, never during them.
//
// CPU is utime + stime of a process (/proc/{pid}/stat: all of its threads, those that ended
// included), in clock ticks of 10 ms. A typing span's figure is all its CPU (the 20 keys and the
// 1.5 s after them); a sweep's has its idle share (the same process, the same length of time, no
// input) taken off. The sweeps run with the field's focus taken away: a field focused by a click
// into a scrolling area costs some 40-60 ms of web CPU a second at rest with WebKit's overlay
// scroll bars (12 when focused by script, 0 without focus), an idle share larger than many sweeps.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Driver, makeHome, programEnv, sleep, startStore, startXvfb, waitFor, xTool, xWindows } from '../../tests/window/harness.mjs';

const setting = (name, fallback) => (process.env[name] === undefined || process.env[name] === '' ? fallback : Number(process.env[name]));
const rounds = setting('BRISOLET_BENCH_ROUNDS', 7);
const growthMinutes = setting('BRISOLET_BENCH_GROWTH_MINUTES', 1);
const compositing = process.env.BRISOLET_BENCH_COMPOSITING === '1';
// Which targets run: "bare", "bare-scroll", "installer", "pack" (default all four).
const only = (process.env.BRISOLET_BENCH_ONLY || 'bare,bare-scroll,installer,pack').split(',');
// A script run in the program's page before its measurements: a change tried without a build.
const pageScript = process.env.BRISOLET_BENCH_PAGE_SCRIPT || '';
const keyGap = 17;
// 20 keys, as fast hands type them; each round types them into an emptied field.
const text = 'com.example.demo.app';
// What a span waits after its input for the page to settle before its CPU is read.
const settleMs = 1500;
const sweepSpanMs = 4500;
const clockTick = 10;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (value) => `${value.toFixed(1)} ms`;

const xvfb = await startXvfb();
const home = makeHome();
const env = programEnv(home, xvfb.display);
if (compositing) delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
const store = await startStore(join(process.env.BRISOLET_BUILD_ROOT, 'test-ca'));

function xdotool(...args) {
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: xvfb.display } });
}

// The processes under `pid` (itself included), by their names in /proc.
function processTree(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const found = [];
  const walk = (p) => {
    let name = '';
    try {
      name = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch {
      return;
    }
    found.push({ pid: p, name });
    for (const child of children.get(p) ?? []) walk(child);
  };
  walk(pid);
  return found;
}

function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime: fields 14 and 15 of the line, 12 and 13 after the name.
  return (Number(fields[11]) + Number(fields[12])) * clockTick;
}

// The UI process (the named program) and its web process, once both are there.
async function findProcesses(root, uiName) {
  return waitFor(`the processes of ${uiName}`, () => {
    const tree = processTree(root);
    const ui = tree.find((p) => p.name === uiName);
    if (!ui) return false;
    const web = processTree(ui.pid).find((p) => p.name.startsWith('WebKitWebProces'));
    return web ? { ui: ui.pid, web: web.pid } : false;
  }, 20000);
}

const sample = (procs) => ({ web: cpuMs(procs.web), ui: cpuMs(procs.ui), at: performance.now() });
const spent = (procs, start) => {
  const end = sample(procs);
  return { web: end.web - start.web, ui: end.ui - start.ui, span: end.at - start.at };
};

// The CPU per millisecond of each process at rest, over `spanMs` spans.
async function idleRate(procs, spanMs, times = 3) {
  const web = [];
  const ui = [];
  for (let i = 0; i < times; i++) {
    const start = sample(procs);
    await sleep(spanMs);
    const used = spent(procs, start);
    web.push(used.web / used.span);
    ui.push(used.ui / used.span);
  }
  return { web: median(web), ui: median(ui) };
}
const lessIdle = (used, idle) => ({ web: Math.max(0, used.web - idle.web * used.span), ui: Math.max(0, used.ui - idle.ui * used.span) });

// A target to type into and point over: `window` is its X window id, `field` the text box's centre
// in it, `readShown()` the page's timings since the last call, [length, wall-clock ms] per change,
// `blur()` takes the focus from the field.
async function measure(label, target, procs) {
  const { window, field, sweep } = target;
  xTool(xvfb.display, 'focus', window);
  xdotool('mousemove', '--window', window, String(field.x), String(field.y), 'click', '1');
  await sleep(1000);
  const idle = await idleRate(procs, keyGap * text.length + settleMs);
  const perKey = { web: [], ui: [] };
  const lags = [];
  for (let round = 0; round < rounds; round++) {
    xdotool('key', '--delay', String(keyGap), 'ctrl+a', 'BackSpace');
    await sleep(1000);
    await target.readShown();
    const start = sample(procs);
    xdotool('type', '--delay', String(keyGap), text);
    // xdotool presses a key, waits half its delay, lets it go and waits the other half: the last
    // key was pressed a whole delay before it ended.
    const lastKey = Date.now() - keyGap;
    await sleep(settleMs);
    // Not less the idle share: at rest a focused field's caret blinks, and that blink, a good
    // part of the idle figure, stops while keys come.
    const used = spent(procs, start);
    perKey.web.push(used.web / text.length);
    perKey.ui.push(used.ui / text.length);
    const shown = (await target.readShown()).filter(([length]) => length === text.length);
    lags.push(shown.length ? shown[0][1] - lastKey : NaN);
  }
  // The pointer from one corner of the form to the other and back, 60 moves 15 ms apart, then
  // the span's rest; it starts and ends at rest in the same place. No field has the focus.
  await target.blur();
  await sleep(1000);
  const sweepIdle = await idleRate(procs, sweepSpanMs, 2);
  const sweeps = { web: [], ui: [] };
  const path = [];
  for (let i = 0; i <= 60; i++) {
    const along = i <= 30 ? i / 30 : (60 - i) / 30;
    path.push('mousemove', '--window', window,
      String(Math.round(sweep.x0 + (sweep.x1 - sweep.x0) * along)), String(Math.round(sweep.y0 + (sweep.y1 - sweep.y0) * along)),
      'sleep', '0.015');
  }
  for (let round = 0; round < Math.max(3, Math.ceil(rounds / 2)); round++) {
    xdotool('mousemove', '--window', window, String(sweep.x0), String(sweep.y0));
    await sleep(2000);
    const start = sample(procs);
    xdotool(...path);
    await sleep(Math.max(0, sweepSpanMs - (performance.now() - start.at)));
    const used = lessIdle(spent(procs, start), sweepIdle);
    sweeps.web.push(used.web);
    sweeps.ui.push(used.ui);
  }
  xdotool('mousemove', '--window', window, String(field.x), String(field.y));
  return {
    label,
    web: median(perKey.web),
    ui: median(perKey.ui),
    lag: median(lags.filter((v) => !Number.isNaN(v))),
    missed: lags.filter((v) => Number.isNaN(v)).length,
    sweepWeb: median(sweeps.web),
    sweepUi: median(sweeps.ui),
    idleWeb: idle.web * 1000,
    idleUi: idle.ui * 1000,
  };
}

// The floor: the bare view with its box (`--input`), or with the box in a scrolling area where
// the program's content area is (`--scroll-input`), whose overlay scroll bar appears at each
// pointer move over it.
async function measureBareView(mode, label, field) {
  const child = spawn(process.env.BRISOLET_BARE_VIEW, [mode], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let pending = [];
  let buffer = '';
  let loaded = false;
  child.stderr.on('data', (chunk) => {
    buffer += chunk;
    const lines = buffer.split('\n');
    buffer = lines.pop();
    for (const line of lines) {
      if (line.startsWith('bare-view-trace message ')) loaded = true;
      const [, length, at] = /^bare-view-input (\d+) ([\d.]+)$/.exec(line) ?? [];
      if (length !== undefined) pending.push([Number(length), Number(at)]);
    }
  });
  try {
    const [w] = await waitFor('the bare view', () => xWindows(xvfb.display).filter((x) => x.title === 'Bare view'), 20000)
      .then(() => waitFor('the bare view', () => {
        const found = xWindows(xvfb.display).filter((x) => x.title === 'Bare view');
        return found.length ? found : false;
      }));
    const procs = await findProcesses(child.pid, 'bare_view');
    await waitFor('the bare view\'s page', () => loaded, 20000);
    await sleep(1500);
    const target = {
      window: w.id,
      field,
      sweep: { x0: 232, y0: 110, x1: 960, y1: 640 },
      readShown: async () => {
        const taken = pending;
        pending = [];
        return taken;
      },
      blur: async () => xdotool('key', 'Escape'),
    };
    return await measure(label, target, procs);
  } finally {
    for (const x of xWindows(xvfb.display).filter((x) => x.title === 'Bare view')) xTool(xvfb.display, 'close', x.id);
    await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
  }
}

// The program's session: a stored login (the stand-in takes its token pair), a new configuration.
async function openProgram() {
  const driver = await Driver.start({ ...env, BRISOLET_WINDOW_RUN: home.run });
  const project = join(home.root, 'project');
  mkdirSync(project, { recursive: true });
  const session = await driver.openPage(home, {
    ...env,
    BRISOLET_API_URL: store.https,
    BRISOLET_UPDATE_ORIGIN: store.https,
    BRISOLET_TEST_DIALOG_ANSWERS: JSON.stringify([project]),
  });
  const login = JSON.stringify({
    accessToken: 'standin-access-token',
    refreshToken: 'standin-refresh-token',
    accessExpiresAt: Date.now() + 3_600_000,
    refreshExpiresAt: Date.now() + 86_400_000,
    user: { username: 'tester', email: 'tester@store.invalid' },
    loggedAt: Date.now(),
  });
  await session.run('localStorage.setItem("brisolet.auth.session.v1", arguments[0]); location.hash = "#/build"; location.reload(); return true;', [login]);
  await waitFor('the build centre', () => session.run("return !!document.querySelector('.config-entry');"), 20000);
  await session.run("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '新建配置').click(); return true;");
  await waitFor('the configuration page', () => session.run("return !!document.querySelector('.config-bar');"), 10000);
  const [w] = xWindows(xvfb.display).filter((x) => x.title === 'Brisolet');
  const procs = await findProcesses(driver.child.pid, 'brisolet');
  return { driver, session, window: w.id, procs };
}

// One form of the program: its tab chosen, the text box with `label` as its target.
async function measureForm(program, tab, label, name) {
  const { session } = program;
  await session.run("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === arguments[0]).click(); return true;", [tab]);
  const rect = await waitFor(`the field ${label}`, () => session.run(`
    const input = document.querySelector(\`input[aria-label="\${arguments[0]}"]\`);
    if (!input) return false;
    input.scrollIntoView({ block: 'center' });
    const r = input.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, [label]));
  await session.run(`
    const input = document.querySelector(\`input[aria-label="\${arguments[0]}"]\`);
    window.__benchShown = [];
    input.addEventListener('input', () => {
      const length = input.value.length;
      requestAnimationFrame(() => window.__benchShown.push([length, performance.timeOrigin + performance.now()]));
    });
    return true;`, [label]);
  await sleep(1000);
  const target = {
    window: program.window,
    field: rect,
    // Over the form: from below the tabs at the sidebar's edge to the content's far corner.
    sweep: { x0: 232, y0: 110, x1: 960, y1: 640 },
    readShown: () => session.run('const taken = window.__benchShown; window.__benchShown = []; return taken;'),
    blur: () => session.run('document.activeElement?.blur(); return true;'),
  };
  return measure(name, target, program.procs);
}

// Typing into the installer form's App ID for `minutes`: the cost per key of the first rounds
// and of the last ones.
async function growth(program, minutes) {
  const { procs, session } = program;
  const field = await session.run(`
    const input = document.querySelector('input[aria-label="应用唯一标识符"]');
    input.scrollIntoView({ block: 'center' });
    const r = input.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  xdotool('mousemove', '--window', program.window, String(field.x), String(field.y), 'click', '1');
  await sleep(500);
  const perKey = [];
  const end = performance.now() + minutes * 60_000;
  while (performance.now() < end) {
    xdotool('key', '--delay', String(keyGap), 'ctrl+a', 'BackSpace');
    await sleep(300);
    const start = sample(procs);
    xdotool('type', '--delay', String(keyGap), text);
    await sleep(600);
    const used = spent(procs, start);
    perKey.push(used.web / text.length);
  }
  const take = Math.min(5, Math.floor(perKey.length / 2));
  return { early: median(perKey.slice(0, take)), late: median(perKey.slice(-take)), rounds: perKey.length };
}

const results = [];
// The box sits at the body's 8 px margin, 320 px wide; in the scrolling area, inside its 16 px by
// 24 px padding.
if (only.includes('bare')) results.push(await measureBareView('--input', 'bare view, one <input>', { x: 100, y: 18 }));
const scrollFloor = only.includes('bare-scroll')
  ? await measureBareView('--scroll-input', 'bare view, <input> in scroll area', { x: 400, y: 28 })
  : null;
if (scrollFloor) results.push(scrollFloor);
const program = await openProgram();
try {
  if (pageScript) await program.session.run(pageScript);
  if (only.includes('installer')) results.push(await measureForm(program, '安装包', '应用唯一标识符', 'installer form (安装包), App ID'));
  if (only.includes('pack')) results.push(await measureForm(program, '资源打包', '源目录', 'pack form (资源打包), 源目录'));
  const floor = only.includes('bare') ? results[0] : { web: NaN, sweepWeb: NaN };
  console.log(`typing ${text.length} keys ${keyGap} ms apart, ${rounds} rounds, medians; compositing ${compositing ? 'on' : 'off'}`);
  console.log(`${''.padEnd(34)}${'web/key'.padStart(10)}${'ui/key'.padStart(10)}${'lag'.padStart(10)}${'sweep web'.padStart(12)}${'sweep ui'.padStart(11)}  idle web+ui`);
  for (const r of results) {
    console.log(`${r.label.padEnd(34)}${ms(r.web).padStart(10)}${ms(r.ui).padStart(10)}${ms(r.lag).padStart(10)}${ms(r.sweepWeb).padStart(12)}${ms(r.sweepUi).padStart(11)}  ${r.idleWeb.toFixed(0)}+${r.idleUi.toFixed(0)} ms/s${r.missed ? `  (${r.missed} rounds not shown whole)` : ''}`);
  }
  for (const r of results.filter((r) => !r.label.startsWith('bare view'))) {
    const besideScroll = scrollFloor ? `, ${(r.sweepWeb / Math.max(scrollFloor.sweepWeb, clockTick)).toFixed(1)}x the floor with a scroll area` : '';
    console.log(`  ${r.label}: ${(r.web / floor.web).toFixed(1)}x the floor per key (web), sweep ${(r.sweepWeb / Math.max(floor.sweepWeb, clockTick)).toFixed(1)}x (web)${besideScroll}`);
  }
  if (growthMinutes > 0) {
    await program.session.run("[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === '安装包').click(); return true;");
    await waitFor('the installer tab', () => program.session.run("return !!document.querySelector('input[aria-label=\"应用唯一标识符\"]');"));
    const g = await growth(program, growthMinutes);
    console.log(`growth, installer form, ${growthMinutes} min of typing (${g.rounds} rounds): web per key ${ms(g.early)} in the first rounds, ${ms(g.late)} in the last (${(g.late / g.early).toFixed(2)}x)`);
  }
} finally {
  for (const x of xWindows(xvfb.display).filter((x) => x.title === 'Brisolet')) xTool(xvfb.display, 'close', x.id);
  await sleep(500);
  await program.session.end();
  program.driver.stop();
  store.stop();
  xvfb.stop();
  home.cleanup();
}
process.exit(0);
