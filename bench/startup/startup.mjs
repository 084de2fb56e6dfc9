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

// Exec to "mapped" and to the first answered page call, from the program's own start-up marks.
async function coldStart() {
  const started = process.hrtime.bigint();
  const child = spawn(process.env.BRISOLET_PROGRAM, [], { env: { ...env, BRISOLET_TRACE_STARTUP: '1' }, stdio: ['ignore', 'ignore', 'pipe'] });
  const marks = {};
  let text = '';
  child.stderr.on('data', (chunk) => {
    text += chunk;
    for (const [, what, ns] of text.matchAll(/^brisolet-trace (\S+) (\d+)$/gm)) marks[what] = Number(BigInt(ns) - started) / 1e6;
  });
  await waitFor('the first answer', () => marks['first-answer'] !== undefined, 30000);
  return { child, marks };
}

async function closeAll(child) {
  for (const w of xWindows(xvfb.display).filter((w) => w.title === 'Brisolet')) xClose(xvfb.display, w.id);
  await new Promise((resolve) => child.once('exit', resolve));
}

const mapped = [];
const answered = [];
for (let i = 0; i < runs; i++) {
  const { child, marks } = await coldStart();
  mapped.push(marks.mapped);
  answered.push(marks['first-answer']);
  await closeAll(child);
}
console.log(`exec to window mapped:        median ${ms(median(mapped))} (${runs} runs)`);
console.log(`exec to first answered call:  median ${ms(median(answered))}`);

// Second launches against a running instance.
{
  const { child } = await coldStart();
  const handovers = [];
  for (let i = 0; i < runs * 4; i++) handovers.push((await launch(['brisolet://bench'], env)).ms);
  const noDisplay = [];
  for (let i = 0; i < runs; i++) noDisplay.push((await launch(['brisolet://bench'], { ...env, DISPLAY: '' })).ms);
  console.log(`second-launch hand-over:      median ${ms(median(handovers))}, max ${ms(Math.max(...handovers))} (${handovers.length} launches)`);
  console.log(`  the same without a display: median ${ms(median(noDisplay))}`);
  await closeAll(child);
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
      await post({ cmd: args[0], args: {} });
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
    post({ cmd: 'pack_web_to_zemo', args: { sourceDir: args[0], outputFile: args[0] + '-' + i + '.zemo' } }))));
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
