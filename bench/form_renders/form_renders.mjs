// Renders and script time per keystroke on the two build forms, in headless chromium on the
// mock-shell build (ui/dist-e2e). Counts come from a stand-in developer-tools hook
// (ui/tests/render-counter.mjs); the times are chromium's metrics ScriptDuration,
// RecalcStyleDuration, LayoutDuration and TaskDuration (all of the renderer's main-thread work).
// Each round types KEYS keys into one field, waits for the page to fall idle and reads them. A
// pointer sweep over each form (the typing benchmark's path, with the field in the middle of the
// view) gives the component renders that hovering draws.
import { startHarness } from "../../ui/tests/e2e/harness.mjs";
import { installRenderCounter } from "../../ui/tests/render-counter.mjs";

const ROUNDS = Number(process.env.BRISOLET_BENCH_RUNS ?? 7);
const KEYS = 20;
const TEXT = "com.example.demo.app".slice(0, KEYS);

const session = JSON.stringify({
  accessToken: "access-1",
  refreshToken: "refresh-1",
  accessExpiresAt: Date.now() + 3_600_000,
  refreshExpiresAt: Date.now() + 86_400_000,
  user: { username: "bench", email: "bench@store.invalid" },
  loggedAt: Date.now(),
});
const certificate = {
  certificateId: "cert-7",
  certificateVersion: 2,
  appName: "Demo",
  appId: "com.example.demo",
  mainExe: "demo.exe",
  status: "active",
  canSign: true,
  unavailableReason: null,
};
const scenario = {
  commands: {
    check_for_updates: { value: "no_update" },
    oauth_deep_link_from_args: { value: null },
    brisolet_url_from_argv: { value: null },
    list_certificates: { value: [certificate] },
    fetch_webview2_versions: { value: ["131.0.2903.70", "130.0.2849.80", "129.0.2792.89"].map((version) => ({ version })) },
  },
  dialogAnswers: ["/work/proj"],
};

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const idle = (page) =>
  page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 100)))));

async function measure(page, cdp, field) {
  const rounds = [];
  const METRICS = ["ScriptDuration", "RecalcStyleDuration", "LayoutDuration", "TaskDuration"];
  const seconds = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return METRICS.map((name) => metrics.find((m) => m.name === name).value);
  };
  for (let round = 0; round < ROUNDS; round++) {
    await field.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    await idle(page);
    await page.evaluate(() => window.__renderCounter.reset());
    const before = await seconds();
    await page.keyboard.type(TEXT);
    await idle(page);
    const after = await seconds();
    const { renders, names } = await page.evaluate(() => window.__renderCounter.read());
    if ((await field.inputValue()) !== TEXT) throw new Error(`the field holds ${await field.inputValue()}`);
    const [scriptMs, styleMs, layoutMs, taskMs] = after.map((value, i) => ((value - before[i]) * 1000) / KEYS);
    rounds.push({ renders: renders / KEYS, scriptMs, styleMs, layoutMs, taskMs, names });
  }
  return rounds;
}

// The renders of a pointer sweep from below the tabs at the sidebar's edge to the content's far
// corner and back, 60 moves, by component.
async function sweepRenders(page, label) {
  await page.evaluate((l) => document.querySelector(`input[aria-label="${l}"]`).scrollIntoView({ block: "center" }), label);
  await page.mouse.move(232, 110);
  await idle(page);
  await page.evaluate(() => window.__renderCounter.reset());
  for (let i = 0; i <= 60; i++) {
    const along = i <= 30 ? i / 30 : (60 - i) / 30;
    await page.mouse.move(Math.round(232 + 728 * along), Math.round(110 + 530 * along));
  }
  await idle(page);
  return page.evaluate(() => window.__renderCounter.read());
}

const harness = await startHarness();
try {
  const { page, context, errors } = await harness.open(scenario, {
    storage: { "brisolet.auth.session.v1": session },
    init: installRenderCounter,
  });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable");
  await page.getByRole("button", { name: "新建配置" }).click();
  await page.locator(".config-bar").waitFor();
  // The toast of the new configuration goes first, so that its leaving is not counted.
  await page.locator(".toast").first().waitFor({ state: "detached", timeout: 15_000 }).catch(() => undefined);
  const pack = await measure(page, cdp, page.getByLabel("源目录", { exact: true }));
  const packSweep = await sweepRenders(page, "源目录");
  await page.getByRole("tab", { name: "安装包" }).click();
  const installer = await measure(page, cdp, page.getByLabel("应用唯一标识符", { exact: true }));
  const installerSweep = await sweepRenders(page, "应用唯一标识符");
  if (errors.length > 0) throw errors[0];
  for (const [form, rounds, sweep] of [["installer form (应用唯一标识符)", installer, installerSweep], ["pack form (源目录)", pack, packSweep]]) {
    const ms = (key) => median(rounds.map((r) => r[key])).toFixed(2);
    console.log(
      `${form}: ${median(rounds.map((r) => r.renders)).toFixed(1)} component renders per key; per key ` +
        `${ms("scriptMs")} ms of script, ${ms("styleMs")} ms of style, ${ms("layoutMs")} ms of layout, ` +
        `${ms("taskMs")} ms of main-thread work in all (medians of ${ROUNDS} rounds of ${KEYS} keys)`,
    );
    const hovered = Object.entries(sweep.names).sort((a, b) => b[1] - a[1]);
    console.log(`  a pointer sweep over it: ${sweep.renders} component renders (${hovered.map(([n, c]) => `${n} ${c}`).join(", ") || "none"})`);
    if (process.env.BRISOLET_BENCH_ALL) {
      const names = Object.entries(rounds.at(-1).names).sort((a, b) => b[1] - a[1]);
      console.log(`  last round, renders by component: ${names.map(([n, c]) => `${n} ${c}`).join(", ")}`);
    }
  }
  await context.close();
} finally {
  await harness.close();
}
