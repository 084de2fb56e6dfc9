// One `vite preview` of the end-to-end build and one headless Debian chromium for the whole run.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { chromium } from "playwright-core";

const root = new URL("../..", import.meta.url).pathname;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForServer(url, child) {
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`vite preview exited with ${child.exitCode}`);
    try {
      const response = await fetch(url);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`vite preview did not answer at ${url}`);
}

export async function startHarness() {
  const port = await freePort();
  const preview = spawn(
    process.execPath,
    [`${root}node_modules/vite/bin/vite.js`, "preview", "--mode", "e2e", "--outDir", "dist-e2e",
      "--host", "127.0.0.1", "--port", String(port), "--strictPort"],
    { cwd: root, stdio: ["ignore", "ignore", "inherit"] },
  );
  const baseUrl = `http://127.0.0.1:${port}/`;
  try {
    await waitForServer(baseUrl, preview);
  } catch (error) {
    preview.kill();
    throw error;
  }
  // playwright gives every launch a fresh temporary profile of its own.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  return {
    baseUrl,
    browser,
    /**
     * A page in a fresh context whose mock shell starts from the given scenario; `init`, a
     * function, runs in the page before its scripts.
     */
    async open(scenario, { storage = {}, hash = "", init } = {}) {
      const context = await browser.newContext({ viewport: { width: 986, height: 692 } });
      if (init) await context.addInitScript(init);
      await context.addInitScript(
        ([scenario, storage]) => {
          if (location.protocol !== "http:") return;
          window.__brisoletMockScenario = scenario;
          if (!sessionStorage.getItem("__seeded")) {
            sessionStorage.setItem("__seeded", "1");
            for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
          }
        },
        [scenario, storage],
      );
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (error) => errors.push(error));
      await page.goto(baseUrl + hash);
      return { page, context, errors };
    },
    async close() {
      await browser.close();
      preview.kill();
    },
  };
}
