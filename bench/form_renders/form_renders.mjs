// Renders and script time per keystroke on the two build forms, in headless chromium on the
// mock-shell build (ui/dist-e2e). Counts come from a stand-in developer-tools hook
// (ui/tests/render-counter.mjs); script time is chromium's ScriptDuration metric. Each round
// types KEYS keys into one field, waits for the page to fall idle and reads both.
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
  const scriptSeconds = async () => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ScriptDuration").value;
  for (let round = 0; round < ROUNDS; round++) {
    await field.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    await idle(page);
    await page.evaluate(() => window.__renderCounter.reset());
    const before = await scriptSeconds();
    await page.keyboard.type(TEXT);
    await idle(page);
    const after = await scriptSeconds();
    const { renders, names } = await page.evaluate(() => window.__renderCounter.read());
    if ((await field.inputValue()) !== TEXT) throw new Error(`the field holds ${await field.inputValue()}`);
    rounds.push({ renders: renders / KEYS, scriptMs: ((after - before) * 1000) / KEYS, names });
  }
  return rounds;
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
  const pack = await measure(page, cdp, page.getByLabel("源目录", { exact: true }));
  await page.getByRole("tab", { name: "安装包" }).click();
  const installer = await measure(page, cdp, page.getByLabel("应用唯一标识符", { exact: true }));
  if (errors.length > 0) throw errors[0];
  for (const [form, rounds] of [["installer form (应用唯一标识符)", installer], ["pack form (源目录)", pack]]) {
    console.log(
      `${form}: ${median(rounds.map((r) => r.renders)).toFixed(1)} component renders per key, ` +
        `${median(rounds.map((r) => r.scriptMs)).toFixed(2)} ms of script per key (median of ${ROUNDS} rounds of ${KEYS} keys)`,
    );
    if (process.env.BRISOLET_BENCH_ALL) {
      const names = Object.entries(rounds.at(-1).names).sort((a, b) => b[1] - a[1]);
      console.log(`  last round, renders by component: ${names.map(([n, c]) => `${n} ${c}`).join(", ")}`);
    }
  }
  await context.close();
} finally {
  await harness.close();
}
