// The figures of bench/messages.sh. Uses the window tests' harness (Xvfb, WebKitWebDriver).
//
// How long one large page call holds the window's loop: while the page posts it, second launches
// run back to back, and each one's hand-over waits for the loop. The hold of a call is the longest
// hand-over during it less the median hand-over of an idle window. A call of the same size that
// the shell refuses at once costs the loop no more than WebKit's copy of it, the floor the others
// are set against.
import { Driver, launch, makeHome, programEnv, sleep, startXvfb, waitFor, xClose, xWindows } from '../../tests/window/harness.mjs';

const runs = Number(process.env.BRISOLET_BENCH_RUNS || 3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => `${value.toFixed(0)} ms`.padStart(8);

const xvfb = await startXvfb();
const home = makeHome();
const env = programEnv(home, xvfb.display);
const driver = await Driver.start({ ...env, BRISOLET_WINDOW_RUN: home.run });
const session = await driver.openPage(home, env);
await sleep(1000);

const MiB = 1024 * 1024;
// Each case is a function body run in the page that returns the message, made before the clock
// starts; `args` is posted as it stands (the bridge's form: the arguments' JSON text).
const cases = [
  ['name of 100 MiB, refused', `return { cmd: 'a'.repeat(${100 * MiB}), args: '{}' };`],
  ['arguments of 100 MiB, refused', `return { cmd: 'pack_web_to_zemo', args: 'x'.repeat(${100 * MiB}) };`],
  // The floor of the two below: as large, and refused before its arguments are looked at.
  ['arguments of 60 MB to no command', `return { cmd: 'no_such_command', args: 'x'.repeat(60e6) };`],
  ['arguments of 60 MB, read', `return { cmd: 'pack_web_to_zemo', args: JSON.stringify({ sourceDir: 'd'.repeat(60e6) }) };`],
  ['arguments of 60 MB of 配, read', `return { cmd: 'pack_web_to_zemo', args: JSON.stringify({ sourceDir: '配'.repeat(20e6) }) };`],
  // Left in the page by its script: WebKit would copy it element by element on the loop.
  ['a typed array of 16 MiB as arguments', `return { cmd: 'brisolet_url_from_argv', args: new Uint8Array(${16 * MiB}) };`],
];

async function handOvers(until) {
  const times = [];
  while (!until()) times.push((await launch(['brisolet://bench'], env)).ms);
  return times;
}

let idle = [];
for (let i = 0; i < 3; i++) {
  let done = false;
  const stop = sleep(1500).then(() => (done = true));
  idle = idle.concat(await handOvers(() => done));
  await stop;
}
const floor = median(idle);
console.log(`hand-over of an idle window: median ${ms(floor)}, max ${ms(Math.max(...idle))} (${idle.length} launches)`);
console.log(`loop hold per call (longest hand-over during it less the idle median), ${runs} runs each:`);

for (const [label, make] of cases) {
  const holds = [];
  let answer = '';
  let took = 0;
  for (let i = 0; i < runs; i++) {
    await session.run(`window.__benchMessage = (() => { ${make} })(); return true;`);
    let done = false;
    const posted = session
      .evaluate(`
        const t = performance.now();
        const reply = await window.webkit.messageHandlers.brisolet.postMessage(window.__benchMessage);
        const took = performance.now() - t;
        delete window.__benchMessage;
        return { took, reply: reply.ok ? 'ok' : String(reply.error).slice(0, 90) };`)
      .finally(() => (done = true));
    const times = await handOvers(() => done);
    const result = await posted;
    holds.push(Math.max(0, Math.max(...times, floor) - floor));
    answer = result.reply;
    took = result.took;
    await sleep(500);
  }
  console.log(`  ${label.padEnd(38)} median ${ms(median(holds))}, max ${ms(Math.max(...holds))}; answered in ${ms(took)}: ${answer}`);
}

const [w] = xWindows(xvfb.display).filter((x) => x.title === 'Brisolet');
if (w) xClose(xvfb.display, w.id);
await waitFor('the program to end', () => session.exitCode() !== undefined, 10000).catch(() => undefined);
await session.end();
driver.stop();
xvfb.stop();
home.cleanup();
process.exit(0);
