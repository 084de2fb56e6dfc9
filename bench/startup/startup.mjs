// The figures of bench/startup.sh. Uses the window tests' harness (Xvfb, WebKitWebDriver).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { Driver, launch, makeHome, programEnv, sleep, startXvfb, waitFor, xClose, xWindows } from '../../tests/window/harness.mjs';

const runs = Number(process.env.BRISOLET_BENCH_RUNS || 5);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;

const xvfb = await startXvfb();
const home = makeHome();
const env = programEnv(home, xvfb.display);

// One cold start of `program` to its window mapped and its first page message, from the
// program's own start-up marks ("{prefix}-trace {what} {ns}" on standard error, steady clock,
// the clock of process.hrtime). The program's mark is its first answered page call; the bare
// view's, its page's only message.
async function coldStart(program, prefix, message) {
  const started = process.hrtime.bigint();
  const child = spawn(program, [], { env: { ...env, BRISOLET_TRACE_STARTUP: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
  const marks = {};
  let text = '';
  let ended = null;
  child.once('exit', (code, signal) => (ended = signal ?? code));
  const pattern = new RegExp(`^${prefix}-trace (\\S+) (\\d+)$`, 'gm');
  child.stderr.on('data', (chunk) => {
    text += chunk;
    for (const [, what, ns] of text.matchAll(pattern)) marks[what] = Number(BigInt(ns) - started) / 1e6;
  });
  try {
    await waitFor(`the ${message} of ${program}`, () => {
      if (ended !== null) throw new Error(`${program} ended (${ended}) before its ${message}:\n${text}`);
      return marks[message] !== undefined;
    }, 30000);
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  }
  return { child, mapped: marks.mapped, message: marks[message] };
}

async function closeAll(child, title) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  for (const w of xWindows(xvfb.display).filter((w) => w.title === title)) xClose(xvfb.display, w.id);
  await exited;
}

const floor = { mapped: [], message: [] };
const own = { mapped: [], message: [] };
// Interleaved, so that the machine's load touches both alike. The first pair is not counted: the
// first web view of the session bus starts the accessibility bus, which would be the floor's cost.
for (let i = -1; i < runs; i++) {
  const bare = await coldStart(process.env.BRISOLET_BARE_VIEW, 'bare-view', 'message');
  await closeAll(bare.child, 'Bare view');
  const app = await coldStart(process.env.BRISOLET_PROGRAM, 'brisolet', 'first-answer');
  await closeAll(app.child, 'Brisolet');
  if (i < 0) continue;
  floor.mapped.push(bare.mapped);
  floor.message.push(bare.message);
  own.mapped.push(app.mapped);
  own.message.push(app.message);
}
const row = (label, a, b) =>
  console.log(`${label.padEnd(30)}${ms(median(a)).padStart(10)}${ms(median(b)).padStart(12)}${(median(b) / median(a)).toFixed(2).padStart(8)}x`);
console.log(`cold start, medians of ${runs} runs each, interleaved:  bare view   brisolet   ratio`);
row('exec to window mapped', floor.mapped, own.mapped);
row('exec to first message/answer', floor.message, own.message);
if (process.env.BRISOLET_BENCH_ALL) {
  console.log(`  bare view mapped  ${floor.mapped.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  brisolet mapped   ${own.mapped.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  bare view message ${floor.message.map((v) => v.toFixed(0)).join(' ')}`);
  console.log(`  brisolet answer   ${own.message.map((v) => v.toFixed(0)).join(' ')}`);
}

// Second launches against a running instance.
{
  const { child } = await coldStart(process.env.BRISOLET_PROGRAM, 'brisolet', 'first-answer');
  const handovers = [];
  for (let i = 0; i < runs * 4; i++) handovers.push((await launch(['brisolet://bench'], env)).ms);
  const noDisplay = [];
  for (let i = 0; i < runs; i++) noDisplay.push((await launch(['brisolet://bench'], { ...env, DISPLAY: '' })).ms);
  console.log(`second-launch hand-over:      median ${ms(median(handovers))}, max ${ms(Math.max(...handovers))} (${handovers.length} launches)`);
  console.log(`  the same without a display: median ${ms(median(noDisplay))}`);
  await closeAll(child, 'Brisolet');
}

// Round trips and frame gaps, in the page, through a WebDriver session.
const driver = await Driver.start({ ...env, BRISOLET_WINDOW_RUN: home.run });
const session = await driver.session(home, env);
await waitFor('the page', async () => (await session.run('return document.readyState;')) === 'complete');
await sleep(1000);
for (const cmd of ['app|version', 'brisolet_url_from_argv']) {
  const result = await session.evaluate(`
    const post = (m) => window.webkit.messageHandlers.brisolet.postMessage(m);
    const times = [];
    for (let i = 0; i < 2000; i++) {
      const t = performance.now();
      await post({ cmd: args[0], args: '{}' });
      times.push(performance.now() - t);
    }
    times.sort((a, b) => a - b);
    return { p50: times[1000], p99: times[1980], max: times[1999] };`, [cmd]);
  console.log(`round trip ${cmd.padEnd(24)} p50 ${ms(result.p50)}, p99 ${ms(result.p99)}, max ${ms(result.max)} (2000 calls)`);
}

const site = join(home.root, 'site');
mkdirSync(join(site, 'assets'), { recursive: true });
writeFileSync(join(site, 'index.html'), '<!doctype html><title>bench</title>');
for (let i = 0; i < 64; i++) writeFileSync(join(site, 'assets', `part-${i}.bin`), randomBytes(256 << 10));
const frames = await session.evaluate(`
  const post = (m) => window.webkit.messageHandlers.brisolet.postMessage(m);
  const gaps = async (work) => {
    let last = performance.now(), worst = 0, running = true, count = 0;
    const tick = (now) => { worst = Math.max(worst, now - last); last = now; count++; if (running) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const t = performance.now();
    const replies = await work();
    const took = performance.now() - t;
    running = false;
    return { worst, count, took, failed: replies.filter((r) => !r.ok).map((r) => r.error) };
  };
  const idle = await gaps(async () => { await new Promise((r) => setTimeout(r, 1000)); return []; });
  const packs = await gaps(() => Promise.all(Array.from({ length: 8 }, (_, i) =>
    post({ cmd: 'pack_web_to_zemo', args: JSON.stringify({ sourceDir: args[0], outputFile: args[0] + '-' + i + '.zemo' }) }))));
  return { idle, packs };`, [site]);
console.log(`largest frame gap, idle 1 s:  ${ms(frames.idle.worst)} (${frames.idle.count} frames)`);
console.log(`largest frame gap, 8 packs:   ${ms(frames.packs.worst)} (${frames.packs.count} frames in ${ms(frames.packs.took)}, 8 x 16 MiB)`);
if (frames.packs.failed.length) console.log(`  failed packs: ${frames.packs.failed.join('; ')}`);
const [w] = xWindows(xvfb.display).filter((x) => x.title === 'Brisolet');
if (w) xClose(xvfb.display, w.id);
await sleep(500);
await session.end();
driver.stop();
xvfb.stop();
home.cleanup();
process.exit(0);
