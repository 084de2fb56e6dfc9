import { afterEach, describe, expect, it } from "vitest";
import { runStartup, UPDATE_FAILED_TEXT } from "../../src/app/startup";
import { installMockBridge, type MockScenario } from "../../src/mock/mock-bridge";

function run(scenario: MockScenario, handle: (text: string) => Promise<void> = async () => undefined) {
  const mock = installMockBridge(scenario);
  const log: string[] = [];
  const handled: string[] = [];
  const toasts: [string, string][] = [];
  let stop: (() => void) | null = null;
  const done = runStartup({
    setStatus: (text) => log.push(`status ${text}`),
    finish: () => log.push("finish"),
    notify: (kind, title) => toasts.push([kind, title]),
    handleAuthCallback: (text) => {
      handled.push(text);
      log.push(`handle ${text}`);
      return handle(text);
    },
    restoreSession: async () => {
      log.push("restore");
    },
    onListening: (s) => {
      stop = s;
      log.push("listening");
    },
  });
  return { mock, log, handled, toasts, done, stop: () => stop };
}

const ok = { value: "no_update" };
const LINK = "brisolet://login?code=c&state=s";

afterEach(() => {
  delete window.webkit;
});

describe("start-up sequence", () => {
  it("runs every step in order and listens at the end", async () => {
    const r = run({
      currentLinks: [LINK, null, 42, ""],
      commands: { check_for_updates: ok, oauth_deep_link_from_args: { value: null }, brisolet_url_from_argv: { value: "brisolet://x" } },
    });
    await r.done;
    expect(r.log).toEqual([
      "status 正在注册 deep link 协议...",
      "status 正在检查应用更新...",
      "status 正在读取授权回调...",
      `handle ${LINK}`,
      "handle 42",
      "status 正在解析启动参数...",
      "handle brisolet://x",
      "status 正在恢复登录状态...",
      "restore",
      "status 初始化完成",
      "finish",
      "listening",
    ]);
    expect(r.mock.names()).toEqual([
      "deep-link|register",
      "deep-link|is-registered",
      "check_for_updates",
      "deep-link|get-current",
      "oauth_deep_link_from_args",
      "brisolet_url_from_argv",
    ]);
    expect(r.mock.calls[0].args).toEqual({ scheme: "brisolet" });
    expect(r.toasts).toEqual([]);
  });

  it.each([
    ["an update check that fails", { check_for_updates: { error: "network" } }, undefined,
      ["deep-link|register", "deep-link|is-registered", "check_for_updates"], ["finish"], false],
    ["a failing current-link query", { check_for_updates: ok, "deep-link|get-current": { error: "x" } }, undefined,
      ["deep-link|register", "deep-link|is-registered", "check_for_updates", "deep-link|get-current"], ["restore", "finish"], false],
    ["a failing scheme registration and a launch-argument failure",
      { check_for_updates: ok, "deep-link|register": { error: "x" }, oauth_deep_link_from_args: { error: "y" } }, "not a list",
      ["deep-link|register", "deep-link|is-registered", "check_for_updates", "deep-link|get-current", "oauth_deep_link_from_args"],
      ["restore", "finish", "listening"], true],
  ])("copes with %s", async (_name, commands, currentLinks, names, ends, listens) => {
    const r = run({ commands, currentLinks });
    await r.done;
    expect(r.mock.names()).toEqual(names);
    expect(r.log.filter((entry) => !entry.startsWith("status"))).toEqual(ends);
    expect(r.stop() !== null).toBe(listens);
    expect(r.toasts).toEqual(commands.check_for_updates === ok ? [] : [["danger", UPDATE_FAILED_TEXT]]);
  });

  it("asks the launch arguments second only when the first answer is no text", async () => {
    const r = run({ commands: { check_for_updates: ok, oauth_deep_link_from_args: { value: LINK } } });
    await r.done;
    expect(r.mock.names()).not.toContain("brisolet_url_from_argv");
    expect(r.handled).toEqual([LINK]);
  });

  it("hands every link of a later event on at once, without waiting", async () => {
    let release: () => void = () => undefined;
    const hold = new Promise<void>((resolve) => (release = resolve));
    const r = run({ commands: { check_for_updates: ok } }, () => hold);
    await r.done;
    r.mock.emit("deep-link://new-url", ["brisolet://a", "brisolet://b"]);
    expect(r.handled).toEqual(["brisolet://a", "brisolet://b"]);
    r.stop()!();
    r.mock.emit("deep-link://new-url", ["brisolet://c"]);
    expect(r.handled).toHaveLength(2);
    release();
  });
});
