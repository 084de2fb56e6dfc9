import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { base64UrlEncode, codeChallengeS256, randomToken } from "../../src/auth/pkce";
import { parseAuthCallback } from "../../src/auth/callback";
import { INSECURE_CONTEXT_TEXT, createAuth, storeSession, type AuthDeps } from "../../src/auth/auth";
import {
  PENDING_LOCAL_KEY,
  PENDING_SESSION_KEY,
  SESSION_KEY,
  type AuthSession,
} from "../../src/auth/session";
import { installMockBridge, type MockBridge, type MockScenario } from "../../src/mock/mock-bridge";

describe("PKCE", () => {
  it("matches the RFC 7636 appendix B vector", async () => {
    const verifierBytes = new Uint8Array([
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240,
      91, 88, 5, 88, 83, 132, 141, 121,
    ]);
    const verifier = base64UrlEncode(verifierBytes);
    expect(verifier).toBe("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    await expect(codeChallengeS256(verifier)).resolves.toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  });

  it.each([
    [48, 64],
    [24, 32],
  ])("randomToken(%d) gives %d URL-safe characters", (bytes, length) => {
    const token = randomToken(bytes);
    expect(token).toHaveLength(length);
    expect(token).toMatch(/^[A-Za-z0-9_-]+$/);
  });
});

describe("parseAuthCallback", () => {
  it.each([
    ["query", "brisolet://login?code=abc&state=xyz", "abc", "xyz"],
    ["blanks around", "  brisolet://login?code=abc&state=xyz \n", "abc", "xyz"],
    ["empty text", "   ", "", ""],
    ["scheme in capitals", "BRISOLET://login?code=a&state=b", "a", "b"],
    ["fragment with a path and ?", "brisolet://login#/done?code=c1&state=s1?x", "c1", "s1?x"],
    ["fragment without ?", "brisolet://login#code=c2&state=s2", "c2", "s2"],
    ["code in query, state in fragment", "brisolet://login?code=q1#state=f1", "q1", "f1"],
    ["names in capitals", "brisolet://login?CODE=up&State=st", "up", "st"],
    ["%2B and +", "brisolet://login?code=a%2Bb&state=c+d", "a+b", "c d"],
    ["search keeps + as +", "brisolet://login?code=a+b#STATE=x", "a+b", "x"],
    ["empty value skipped by the search", "brisolet://x?code=&a=1&code=z#state=s", "z", "s"],
    ["other scheme", "https://store.invalid/cb?code=a&state=b", "", ""],
    ["not a URL, searched", "garbage ?code=g1&state=g2", "g1", "g2"],
    ["only a code", "brisolet://login?code=a", "a", ""],
  ])("%s", (_name, text, code, state) => {
    expect(parseAuthCallback(text)).toEqual({ code, state });
  });

  it("fails on a malformed escape found by the search", () => {
    expect(() => parseAuthCallback("brisolet://login?CODE=%zz&state=1")).toThrow(URIError);
  });
});

const NOW = 1_700_000_000_000;

function harness(scenario: MockScenario = {}) {
  const mock = installMockBridge(scenario);
  const toasts: [string, string][] = [];
  const statuses: string[] = [];
  const logs: [string, string][] = [];
  const handled = new Set<string>();
  let session: AuthSession | null = null;
  const deps: AuthDeps = {
    setSession(next) {
      storeSession(next);
      session = next;
    },
    setStatus: (text) => statuses.push(text),
    handledCallbacks: handled,
    notify: (kind, title) => toasts.push([kind, title]),
    addLog: (level, message) => logs.push([level, message]),
    now: () => Date.now(),
  };
  return { mock, toasts, statuses, logs, handled, auth: createAuth(deps), session: () => session };
}

const pending = (createdAt = NOW, state = "st") =>
  JSON.stringify({ state, codeVerifier: "verifier-1", createdAt });

const tokenReply = { access_token: "acc", refresh_token: "ref", expires_in: 600, refresh_expires_in: 0 };
const user = { username: "", email: "who@store.invalid", id: 7 };

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.webkit;
});

describe("startLogin", () => {
  it("writes the pending login in both storages, opens the authorize address and says so", async () => {
    const h = harness({ commands: { oauth_build_authorize_url: { value: "https://store.invalid/authorize?x=1" } } });
    await h.auth.startLogin();
    const stored = JSON.parse(localStorage.getItem(PENDING_LOCAL_KEY)!);
    expect(Object.keys(stored)).toEqual(["state", "codeVerifier", "createdAt"]);
    expect(sessionStorage.getItem(PENDING_SESSION_KEY)).toBe(localStorage.getItem(PENDING_LOCAL_KEY));
    expect(stored.createdAt).toBe(NOW);
    const call = h.mock.calls.find((c) => c.cmd === "oauth_build_authorize_url")!;
    expect(call.args).toEqual({ state: stored.state, codeChallenge: await codeChallengeS256(stored.codeVerifier) });
    expect(h.mock.openedUrls).toEqual(["https://store.invalid/authorize?x=1"]);
    expect(h.toasts).toEqual([["info", "已打开浏览器，请在授权完成后返回客户端"]]);
  });

  it.each([
    ["a command's text", { error: "store down" }, "打开授权页面失败"],
    ["an address the opener refuses", { value: "file:///etc/passwd" }, "打开授权页面失败"],
  ])("shows the fixed text for %s and keeps the pending login", async (_name, answer, toast) => {
    const h = harness({ commands: { oauth_build_authorize_url: answer } });
    await h.auth.startLogin();
    expect(h.toasts).toEqual([["danger", toast]]);
    expect(localStorage.getItem(PENDING_LOCAL_KEY)).not.toBeNull();
  });

  it("says plainly that the page lacks a secure context, before writing anything", async () => {
    const h = harness({ commands: { oauth_build_authorize_url: { value: "https://store.invalid/a" } } });
    Object.defineProperty(window, "isSecureContext", { value: false, configurable: true, writable: true });
    try {
      await h.auth.startLogin();
    } finally {
      Object.defineProperty(window, "isSecureContext", { value: true, configurable: true, writable: true });
    }
    expect(h.toasts).toEqual([["danger", INSECURE_CONTEXT_TEXT]]);
    expect(localStorage.getItem(PENDING_LOCAL_KEY)).toBeNull();
    expect(h.mock.names()).toEqual([]);
  });
});

describe("handleAuthCallback", () => {
  const link = "brisolet://login?code=c1&state=st";
  const okScenario = (): MockScenario => ({
    commands: { oauth_exchange_code: { value: tokenReply }, oauth_fetch_me: { value: user } },
  });

  it("takes three concurrent deliveries of one link once, and stores the session in key order", async () => {
    const h = harness(okScenario());
    localStorage.setItem(PENDING_LOCAL_KEY, pending());
    await Promise.all([h.auth.handleAuthCallback(link), h.auth.handleAuthCallback(link), h.auth.handleAuthCallback(link)]);
    expect(h.mock.names().filter((n) => n === "oauth_exchange_code")).toHaveLength(1);
    expect(h.mock.calls.find((c) => c.cmd === "oauth_exchange_code")!.args).toEqual({ code: "c1", codeVerifier: "verifier-1" });
    expect(h.toasts).toEqual([["success", "登录成功，欢迎 who@store.invalid"]]);
    const stored = JSON.parse(localStorage.getItem(SESSION_KEY)!);
    expect(Object.keys(stored)).toEqual(["accessToken", "refreshToken", "accessExpiresAt", "refreshExpiresAt", "user", "loggedAt"]);
    expect(stored).toEqual({
      accessToken: "acc",
      refreshToken: "ref",
      accessExpiresAt: NOW + 600_000,
      refreshExpiresAt: NOW + 2_592_000_000,
      user,
      loggedAt: NOW,
    });
    expect(localStorage.getItem(PENDING_LOCAL_KEY)).toBeNull();
    expect(sessionStorage.getItem(PENDING_SESSION_KEY)).toBeNull();
  });

  it("forgets a failed link so that it can be tried again", async () => {
    const h = harness({
      commands: {
        oauth_exchange_code: [{ error: "换取 token 任务执行失败: x" }, { value: tokenReply }],
        oauth_fetch_me: { value: { username: "amy" } },
      },
    });
    sessionStorage.setItem(PENDING_SESSION_KEY, pending());
    await h.auth.handleAuthCallback(link);
    expect(h.toasts).toEqual([["danger", "处理回调失败"]]);
    expect(h.handled.size).toBe(0);
    await h.auth.handleAuthCallback(link);
    expect(h.toasts[1]).toEqual(["success", "登录成功，欢迎 amy"]);
    expect(h.session()?.accessToken).toBe("acc");
  });

  it.each([
    ["exactly 900 000 ms", 900_000, ["success", "登录成功，欢迎 who@store.invalid"], false],
    ["900 001 ms", 900_001, ["danger", "登录会话已过期，请在客户端重新发起登录"], true],
  ])("a pending login %s old", async (_name, age, toast, gone) => {
    const h = harness(okScenario());
    localStorage.setItem(PENDING_LOCAL_KEY, pending(NOW - age));
    sessionStorage.setItem(PENDING_SESSION_KEY, pending(NOW - age));
    await h.auth.handleAuthCallback(link);
    expect(h.toasts).toEqual([toast]);
    expect(localStorage.getItem(PENDING_LOCAL_KEY) === null && sessionStorage.getItem(PENDING_SESSION_KEY) === null).toBe(true);
    expect(h.handled.size).toBe(gone ? 0 : 1);
  });

  it.each([
    ["no code or state", "brisolet://login?code=c1", null, ["danger", "回调参数缺失"], 0],
    ["not a URL", "no link", null, ["danger", "Invalid URL"], 0],
    ["another scheme", "https://store.invalid/?code=c1&state=st", pending(), null, 0],
    ["no pending login", link, null, null, 1],
    ["a state that differs", link, pending(NOW, "other"), ["danger", "state 校验失败，请重试"], 0],
    ["a pending text that does not parse", link, "{", ["danger", "__syntax__"], 0],
  ])("%s", async (_name, text, stored, toast, handledAfter) => {
    const h = harness(okScenario());
    if (stored) localStorage.setItem(PENDING_LOCAL_KEY, stored);
    await h.auth.handleAuthCallback(text);
    if (toast?.[1] === "__syntax__") expect(h.toasts[0][0]).toBe("danger");
    else if (toast?.[1] === "Invalid URL") expect(h.toasts).toHaveLength(1);
    else expect(h.toasts).toEqual(toast ? [toast] : []);
    expect(h.handled.size).toBe(handledAfter);
    expect(h.mock.names()).not.toContain("oauth_exchange_code");
  });

  it.each([
    ["an exchange reply without tokens", { value: { access_token: "a" } }, { value: user }, "换取 token 失败"],
    ["a user fetch that answers nothing", { value: tokenReply }, { value: null }, "获取用户信息失败"],
    ["a user fetch refused by the store", { value: tokenReply }, { error: "获取用户信息失败: 401" }, "处理回调失败"],
  ])("%s keeps the pending login", async (_name, exchange, fetchMe, toast) => {
    const h = harness({ commands: { oauth_exchange_code: exchange, oauth_fetch_me: fetchMe } });
    localStorage.setItem(PENDING_LOCAL_KEY, pending());
    await h.auth.handleAuthCallback(link);
    expect(h.toasts).toEqual([["danger", toast]]);
    expect(localStorage.getItem(PENDING_LOCAL_KEY)).not.toBeNull();
    expect(h.session()).toBeNull();
  });

  it("gives up on a user fetch after 12 s", async () => {
    const h = harness({ commands: { oauth_exchange_code: { value: tokenReply }, oauth_fetch_me: { deferred: true } } });
    localStorage.setItem(PENDING_LOCAL_KEY, pending());
    const handling = h.auth.handleAuthCallback(link);
    await vi.advanceTimersByTimeAsync(11_999);
    expect(h.toasts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await handling;
    expect(h.toasts).toEqual([["danger", "获取用户信息 timeout"]]);
    h.mock.resolve("oauth_fetch_me", user);
    await vi.advanceTimersByTimeAsync(0);
    expect(h.session()).toBeNull();
  });
});

describe("restoreSession", () => {
  const stored = (accessAhead: number, refreshAhead = 86_400_000) => ({
    accessToken: "old-a",
    refreshToken: "old-r",
    accessExpiresAt: NOW + accessAhead,
    refreshExpiresAt: NOW + refreshAhead,
    user: { username: "old" },
    loggedAt: 5,
    extra: "kept",
  });

  it.each([
    ["no record", null, [], ["正在检查本地会话...", "未发现可用会话，准备进入登录页..."], "same"],
    ["a record 61 s ahead", stored(61_000), [], ["正在检查本地会话..."], "same"],
    ["an expired refresh token", stored(-1, 0), [], ["正在检查本地会话...", "刷新凭据已过期，正在清理会话..."], "none"],
  ])("%s", async (_name, record, calls, statuses, after) => {
    const h = harness();
    if (record) localStorage.setItem(SESSION_KEY, JSON.stringify(record));
    const before = localStorage.getItem(SESSION_KEY);
    await h.auth.restoreSession();
    expect(h.mock.names()).toEqual(calls);
    expect(h.statuses).toEqual(statuses);
    expect(localStorage.getItem(SESSION_KEY)).toBe(after === "none" ? null : before);
  });

  it("changes nothing for a text that does not parse", async () => {
    const h = harness();
    localStorage.setItem(SESSION_KEY, "{oops");
    await h.auth.restoreSession();
    expect(localStorage.getItem(SESSION_KEY)).toBe("{oops");
    expect(h.statuses).toEqual(["正在检查本地会话..."]);
  });

  it("refreshes 59 s ahead, counts the new expiry from the answer and keeps the other keys", async () => {
    const h = harness({
      commands: {
        oauth_refresh_token: { deferred: true },
        oauth_fetch_me: { value: { username: "new" } },
      },
    });
    localStorage.setItem(SESSION_KEY, JSON.stringify(stored(59_000)));
    const run = h.auth.restoreSession();
    await vi.advanceTimersByTimeAsync(5_000);
    h.mock.resolve("oauth_refresh_token", { access_token: "new-a", refresh_token: "new-r" });
    await run;
    expect(h.mock.calls.find((c) => c.cmd === "oauth_refresh_token")!.args).toEqual({ refreshToken: "old-r" });
    expect(h.mock.calls.find((c) => c.cmd === "oauth_fetch_me")!.args).toEqual({ accessToken: "new-a" });
    const after = JSON.parse(localStorage.getItem(SESSION_KEY)!);
    expect(after).toEqual({
      accessToken: "new-a",
      refreshToken: "new-r",
      accessExpiresAt: NOW + 5_000 + 3_600_000,
      refreshExpiresAt: NOW + 5_000 + 2_592_000_000,
      user: { username: "new" },
      loggedAt: 5,
      extra: "kept",
    });
    expect(Object.keys(after)).toEqual(Object.keys(stored(0)));
    expect(h.statuses).toEqual(["正在检查本地会话...", "登录即将过期，正在刷新令牌...", "刷新成功，正在拉取用户信息..."]);
  });

  it.each([
    ["the refresh is refused", { error: "刷新 token 任务执行失败: x" }, { value: user }],
    ["the refresh lacks tokens", { value: { access_token: "a", refresh_token: "" } }, { value: user }],
    ["the user fetch fails", { value: tokenReply }, { error: "nope" }],
  ])("drops the session when %s", async (_name, refresh, fetchMe) => {
    const h = harness({ commands: { oauth_refresh_token: refresh, oauth_fetch_me: fetchMe } });
    localStorage.setItem(SESSION_KEY, JSON.stringify(stored(0)));
    await h.auth.restoreSession();
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
    expect(h.statuses.at(-1)).toBe("刷新失败，正在清理会话...");
    expect(h.toasts).toEqual([]);
  });

  it("drops the session when the refresh takes longer than 12 s", async () => {
    const h = harness({ commands: { oauth_refresh_token: { deferred: true } } });
    localStorage.setItem(SESSION_KEY, JSON.stringify(stored(0)));
    const run = h.auth.restoreSession();
    await vi.advanceTimersByTimeAsync(12_000);
    await run;
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
  });

  it("runs one refresh at a time: overlapping calls share it", async () => {
    const h = harness({ commands: { oauth_refresh_token: { deferred: true }, oauth_fetch_me: { value: user } } });
    localStorage.setItem(SESSION_KEY, JSON.stringify(stored(0)));
    const first = h.auth.restoreSession();
    const second = h.auth.restoreSession();
    expect(second).toBe(first);
    h.mock.resolve("oauth_refresh_token", tokenReply);
    await Promise.all([first, second]);
    expect(h.mock.names().filter((n) => n === "oauth_refresh_token")).toHaveLength(1);
    await h.auth.restoreSession();
    expect(h.mock.names().filter((n) => n === "oauth_refresh_token")).toHaveLength(1);
  });
});

describe("logout and onUnauthorized", () => {
  it("logout drops only the session", () => {
    const h = harness();
    localStorage.setItem(SESSION_KEY, "{}");
    localStorage.setItem(PENDING_LOCAL_KEY, pending());
    h.handled.add("a::b");
    window.location.hash = "#/about";
    h.auth.logout();
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
    expect(localStorage.getItem(PENDING_LOCAL_KEY)).not.toBeNull();
    expect(h.handled.size).toBe(1);
    expect(window.location.hash).toBe("#/about");
  });

  it("onUnauthorized drops the session, resets the route, logs and warns", () => {
    const h = harness();
    localStorage.setItem(SESSION_KEY, "{}");
    window.location.hash = "#/inspect";
    h.auth.onUnauthorized("获取证书列表失败: x (OAUTH_SCOPE_REQUIRED)");
    expect(localStorage.getItem(SESSION_KEY)).toBeNull();
    expect(window.location.hash).toBe("#/");
    expect(h.logs).toEqual([["warn", "打包前后端授权校验未通过: 获取证书列表失败: x (OAUTH_SCOPE_REQUIRED)"]]);
    expect(h.toasts).toEqual([["warning", "登录已失效，请重新登录后再打包"]]);
  });
});

describe("renewRejectedToken", () => {
  const refused = "获取证书列表失败: 获取证书列表失败: invalid or expired access token (UNAUTHORIZED)";
  const record = (accessToken = "old-a") => ({
    accessToken,
    refreshToken: "old-r",
    accessExpiresAt: NOW + 3_600_000,
    refreshExpiresAt: NOW + 86_400_000,
    user: { username: "old" },
    loggedAt: 5,
  });
  const gate = { toasts: [["warning", "登录已失效，请重新登录后再打包"]], logs: [["warn", `打包前后端授权校验未通过: ${refused}`]], hash: "#/" };
  const signedIn = { toasts: [], logs: [], hash: "#/build" };

  it.each([
    ["the refresh goes through: new tokens, signed in", record(), { value: tokenReply }, { value: { username: "new" } }, "acc", "acc", signedIn, 1],
    ["the store refuses the refresh: the gate, with the message", record(), { error: "刷新登录失败 (HTTP 400): the refresh token is unknown or already used" }, { value: user }, null, null, gate, 1],
    ["the user fetch after it fails: the gate", record(), { value: tokenReply }, { error: "获取用户信息失败" }, null, null, gate, 1],
    ["already replaced: that token, no refresh", record("newer-a"), { value: tokenReply }, { value: user }, "newer-a", "newer-a", signedIn, 0],
    ["no session left: nothing more", null, { value: tokenReply }, { value: user }, null, null, signedIn, 0],
  ])("%s", async (_name, stored, refresh, fetchMe, answer, storedToken, after, refreshes) => {
    const h = harness({ commands: { oauth_refresh_token: refresh, oauth_fetch_me: fetchMe } });
    if (stored) localStorage.setItem(SESSION_KEY, JSON.stringify(stored));
    window.location.hash = "#/build";
    await expect(h.auth.renewRejectedToken(refused, "old-a")).resolves.toBe(answer);
    expect(h.mock.calls.filter((c) => c.cmd === "oauth_refresh_token").map((c) => c.args)).toEqual(
      Array(refreshes).fill({ refreshToken: "old-r" }),
    );
    expect(JSON.parse(localStorage.getItem(SESSION_KEY) ?? "null")?.accessToken ?? null).toBe(storedToken);
    expect(h.toasts).toEqual(after.toasts);
    expect(h.logs).toEqual(after.logs);
    expect(window.location.hash).toBe(after.hash);
  });

  it("keeps the session's other keys and counts the new expiry from the answer", async () => {
    const h = harness({ commands: { oauth_refresh_token: { value: tokenReply }, oauth_fetch_me: { value: { username: "new" } } } });
    localStorage.setItem(SESSION_KEY, JSON.stringify({ ...record(), extra: "kept" }));
    await h.auth.renewRejectedToken(refused, "old-a");
    expect(h.session()).toEqual({
      accessToken: "acc",
      refreshToken: "ref",
      accessExpiresAt: NOW + 600_000,
      refreshExpiresAt: NOW + 2_592_000_000,
      user: { username: "new" },
      loggedAt: 5,
      extra: "kept",
    });
  });

  it("spends the refresh token once: refusals together share one refresh, and one during a check waits for it", async () => {
    const h = harness({ commands: { oauth_refresh_token: { deferred: true }, oauth_fetch_me: { value: user } } });
    localStorage.setItem(SESSION_KEY, JSON.stringify({ ...record(), accessExpiresAt: NOW }));
    const both = Promise.all([h.auth.renewRejectedToken(refused, "old-a"), h.auth.renewRejectedToken(refused, "old-a")]);
    const check = h.auth.restoreSession();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.mock.pending("oauth_refresh_token")).toHaveLength(1);
    h.mock.resolve("oauth_refresh_token", tokenReply);
    await expect(both).resolves.toEqual(["acc", "acc"]);
    await check;

    localStorage.setItem(SESSION_KEY, JSON.stringify({ ...record("acc"), accessExpiresAt: NOW }));
    const due = h.auth.restoreSession();
    const during = h.auth.renewRejectedToken(refused, "acc");
    await vi.advanceTimersByTimeAsync(0);
    h.mock.resolve("oauth_refresh_token", { access_token: "acc-2", refresh_token: "ref-2" });
    await due;
    await expect(during).resolves.toBe("acc-2");
    expect(h.mock.names().filter((n) => n === "oauth_refresh_token")).toHaveLength(2);
    expect(h.toasts).toEqual([]);
  });
});

export type { MockBridge };
