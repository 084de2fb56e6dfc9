import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { startHarness } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const started = {
  commands: {
    check_for_updates: { value: "no_update" },
    oauth_deep_link_from_args: { value: null },
    brisolet_url_from_argv: { value: null },
  },
};

const storedSession = (user = { username: "tester", email: "tester@store.invalid" }) =>
  JSON.stringify({
    accessToken: "access-1",
    refreshToken: "refresh-1",
    accessExpiresAt: Date.now() + 3_600_000,
    refreshExpiresAt: Date.now() + 86_400_000,
    user,
    loggedAt: Date.now(),
  });

test("a stored session opens the working shell at #/build, and Back does not return to #/", async () => {
  const { page, context, errors } = await harness.open(started, {
    storage: { "brisolet.auth.session.v1": storedSession() },
  });
  await page.locator(".nav-link.active", { hasText: "构建中心" }).waitFor();
  assert.equal(new URL(page.url()).hash, "#/build");
  await page.getByRole("link", { name: "关于" }).click();
  assert.equal(new URL(page.url()).hash, "#/about");
  await page.goBack();
  assert.equal(new URL(page.url()).hash, "#/build");
  await page.goBack();
  assert.notEqual(new URL(page.url()).hash, "#/");
  assert.deepEqual(errors, []);
  await context.close();
});

test("an unknown route shows the sidebar with an empty content area and nothing active", async () => {
  const { page, context } = await harness.open(started, {
    storage: { "brisolet.auth.session.v1": storedSession() },
    hash: "#/nowhere",
  });
  await page.locator(".sidebar").waitFor();
  assert.equal(await page.locator(".nav-link.active").count(), 0);
  assert.equal(await page.locator("section.content").innerHTML(), "");
  await context.close();
});

test("login round trip: PKCE values, three deliveries, one exchange, welcome and sidebar name", async () => {
  const link = "brisolet://login?code=the-code&state=";
  const { page, context, errors } = await harness.open({
    commands: {
      ...started.commands,
      oauth_build_authorize_url: { value: "https://store.invalid/oauth/authorize?client_id=x" },
      oauth_exchange_code: { value: { access_token: "acc", refresh_token: "ref", expires_in: 3600 } },
      oauth_fetch_me: { value: { username: "陈小明", email: "chen@store.invalid" } },
    },
  });
  await page.getByRole("button", { name: "使用 Tessaline 账号登录" }).click();
  await page.getByText("已打开浏览器，请在授权完成后返回客户端").waitFor();

  const { calls, opened, pending, pendingSession } = await page.evaluate(() => ({
    calls: window.__brisoletMock.calls,
    opened: window.__brisoletMock.openedUrls,
    pending: localStorage.getItem("brisolet.oauth.pending.v1"),
    pendingSession: sessionStorage.getItem("brisolet.oauth.pending"),
  }));
  assert.equal(pendingSession, pending);
  const { state, codeVerifier } = JSON.parse(pending);
  assert.match(state, /^[A-Za-z0-9_-]{32}$/);
  assert.match(codeVerifier, /^[A-Za-z0-9_-]{64}$/);
  const authorize = calls.find((call) => call.cmd === "oauth_build_authorize_url");
  const challenge = createHash("sha256").update(codeVerifier).digest("base64url");
  assert.deepEqual(authorize.args, { state, codeChallenge: challenge });
  assert.deepEqual(opened, ["https://store.invalid/oauth/authorize?client_id=x"]);

  await page.evaluate((url) => {
    for (let i = 0; i < 3; i += 1) window.__brisoletMock.emit("deep-link://new-url", [url]);
  }, link + state);
  await page.getByText("登录成功，欢迎 陈小明").waitFor();
  await page.locator(".sidebar-account-title", { hasText: "陈小明" }).waitFor();
  const exchanges = await page.evaluate(() =>
    window.__brisoletMock.calls.filter((call) => call.cmd === "oauth_exchange_code").map((call) => call.args),
  );
  assert.deepEqual(exchanges, [{ code: "the-code", codeVerifier }]);
  assert.equal(await page.getByText("登录成功，欢迎 陈小明").count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

// The store refusing the stored access token (HTTP 401) on the certificate list the shell loads
// at once: one refresh, then either the shell with the new token or the gate with the message.
for (const [name, refresh, shown] of [
  ["a refresh that goes through keeps the shell and lists with the new token", { value: { access_token: "access-2", refresh_token: "refresh-2" } }, ".sidebar"],
  ["a refresh that fails leads back to the login gate with the message", { error: "刷新登录失败 (HTTP 400): the refresh token is unknown or already used" }, ".auth-gate-card"],
]) {
  test(`a refused access token: ${name}`, async () => {
    const refused = "获取证书列表失败: 获取证书列表失败: invalid or expired access token (UNAUTHORIZED)";
    const { page, context, errors } = await harness.open(
      {
        commands: {
          ...started.commands,
          list_certificates: [{ error: refused }, { value: [] }],
          oauth_refresh_token: refresh,
          oauth_fetch_me: { value: { username: "tester" } },
          fetch_webview2_versions: { value: [] },
        },
      },
      { storage: { "brisolet.auth.session.v1": storedSession() }, hash: "#/about" },
    );
    await page.locator(shown).waitFor();
    const calls = (cmd) => page.evaluate((c) => window.__brisoletMock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);
    assert.deepEqual(await calls("oauth_refresh_token"), [{ refreshToken: "refresh-1" }]);
    if (shown === ".sidebar") {
      await page.waitForFunction(() => window.__brisoletMock.calls.some((x) => x.cmd === "list_certificates" && x.args.accessToken === "access-2"));
      // The refused call is tried once more with the new token; the new token's own reload may
      // follow it.
      const [first, ...later] = await calls("list_certificates");
      assert.deepEqual(first, { accessToken: "access-1" });
      assert.ok(later.length >= 1 && later.every((args) => args.accessToken === "access-2"));
      const stored = JSON.parse(await page.evaluate(() => localStorage.getItem("brisolet.auth.session.v1")));
      assert.equal(stored.accessToken, "access-2");
      assert.equal(new URL(page.url()).hash, "#/about");
      assert.equal(await page.getByText("登录已失效，请重新登录后再打包").count(), 0);
    } else {
      await page.getByText("登录已失效，请重新登录后再打包").waitFor();
      assert.equal(await page.evaluate(() => localStorage.getItem("brisolet.auth.session.v1")), null);
      assert.equal(new URL(page.url()).hash, "#/");
      assert.deepEqual(await calls("list_certificates"), [{ accessToken: "access-1" }]);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test("theme buttons switch the theme, the choice survives a reload, and system follows the system", async () => {
  const { page, context } = await harness.open(
    { ...started, systemTheme: "light" },
    { storage: { "brisolet.auth.session.v1": storedSession() } },
  );
  const sidebarColour = () => page.locator(".sidebar").evaluate((el) => getComputedStyle(el).backgroundColor);
  await page.locator(".sidebar").waitFor();
  assert.equal(await sidebarColour(), "rgb(245, 245, 247)");
  await page.locator(".theme-segmented-btn[aria-label='深色模式']").click();
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  assert.equal(await page.evaluate(() => localStorage.getItem("brisolet.windowThemePreference")), "dark");
  assert.equal(await sidebarColour(), "rgb(28, 28, 30)");
  await page.reload();
  await page.locator(".theme-segmented-btn.active[aria-label='深色模式']").waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  assert.equal(await page.locator("main.app-shell").getAttribute("class"), "app-shell theme-dark");
  await page.locator(".theme-segmented-btn[aria-label='跟随系统']").click();
  await page.waitForFunction(() => document.documentElement.classList.contains("light"));
  await page.evaluate(() => window.__brisoletMock.setSystemTheme("dark"));
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  await context.close();
});

test("the context menu opens only on editable fields", async () => {
  const { page, context } = await harness.open(started);
  await page.getByRole("button", { name: "使用 Tessaline 账号登录" }).waitFor();
  await page.evaluate(() => {
    window.__menus = [];
    document.body.insertAdjacentHTML("beforeend", '<input id="field"><input id="locked" readonly>');
    window.addEventListener("contextmenu", (event) => window.__menus.push([event.target.tagName === "INPUT" ? event.target.id : event.target.tagName, event.defaultPrevented]));
  });
  await page.locator("#field").click({ button: "right" });
  await page.locator("#locked").click({ button: "right" });
  await page.getByRole("button", { name: "使用 Tessaline 账号登录" }).click({ button: "right" });
  await page.locator(".auth-gate-title").click({ button: "right" });
  assert.deepEqual(await page.evaluate(() => window.__menus), [
    ["field", false],
    ["locked", true],
    ["BUTTON", true],
    ["H1", true],
  ]);
  // The kit's buttons and cards take the accent colour and the 12 px base radius (measured
  // with the pointer away: hover mixes the colour).
  await page.mouse.move(1, 1);
  await page.waitForFunction(
    () => getComputedStyle(document.querySelector(".auth-gate-actions .button")).backgroundColor === "oklch(0.54 0.22 258)",
    null,
    { timeout: 3000 },
  ).catch(() => undefined);
  const looks = await page.evaluate(() => {
    const button = getComputedStyle(document.querySelector(".auth-gate-actions .button"));
    const card = getComputedStyle(document.querySelector(".auth-gate-card"));
    return [button.backgroundColor, button.borderTopLeftRadius, card.borderTopLeftRadius];
  });
  assert.deepEqual(looks, ["oklch(0.54 0.22 258)", "12px", "12px"]);
  await context.close();
});
