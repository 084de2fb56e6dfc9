import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { createBuildCenter, type BuildCenterInputs, type CertificateEntry } from "../../src/build-center/build-center";
import { useBuildCenter } from "../../src/build-center/use-build-center";
import { RECENT_CONFIGS_KEY } from "../../src/build-center/build-config";
import { installMockBridge, type MockScenario } from "../../src/mock/mock-bridge";

const NOW = new Date("2026-03-01T08:15:30.250Z");

function setup(scenario: MockScenario = {}, inputs: Partial<BuildCenterInputs> = {}) {
  const mock = installMockBridge(scenario);
  const toasts: [string, string][] = [];
  const unauthorized: string[] = [];
  const given: BuildCenterInputs = { accessToken: "tok", onUnauthorized: (m) => unauthorized.push(m), ...inputs };
  const center = createBuildCenter({
    inputs: () => given,
    notify: (kind, title) => toasts.push([kind, title]),
    now: () => NOW,
    random: () => 0.5,
  });
  const s = () => center.getState();
  const a = center.actions;
  const logs = () => s().logs.map((l) => [l.level, l.message]);
  return { mock, toasts, unauthorized, given, center, s, a, logs };
}

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  delete window.webkit;
});

describe("log", () => {
  it("keeps one live line per progress group", () => {
    const { a, s } = setup();
    for (const m of ["5|a", "30|b", "100|c", "5|d"]) a.addLog("progress", m);
    expect(s().logs.map((l) => [l.id, l.message])).toEqual([
      ["progress-0", "100|c"],
      ["progress-1", "5|d"],
    ]);
  });

  it("moves the live line to the end and starts again at group 0 after clearing", () => {
    const { a, s } = setup();
    a.addLog("progress", "5|a");
    a.addLog("info", "one");
    a.addLog("info", "two");
    a.addLog("progress", "30|b");
    expect(s().logs.map((l) => l.message)).toEqual(["one", "two", "30|b"]);
    a.onClearLogs();
    a.addLog("progress", "1|c");
    expect(s().logs.map((l) => l.id)).toEqual(["progress-0"]);
    const info = s().logs[0];
    expect(info.time).toBe(NOW.toLocaleTimeString());
  });

  it.each([
    ["no bar", ["40|a", "no bar"], ["progress-0", "progress-1"]],
    ["a bar first", ["40|a", "|50"], ["progress-0", "progress-1"]],
    ["the same percentage", ["5|a", "5|b"], ["progress-0"]],
  ])("a progress line with %s", (_name, messages, ids) => {
    const { a, s } = setup();
    for (const m of messages) a.addLog("progress", m);
    expect(s().logs.map((l) => l.id)).toEqual(ids);
  });

  it("gives other lines their time and a random number as id, and hands each line on first", () => {
    const seen: string[] = [];
    const { a, s } = setup({}, { addLog: (level, message) => seen.push(`${level}:${message}`) });
    a.addLog("dim", "x");
    expect(s().logs[0].id).toBe(`${NOW.toLocaleTimeString()}-0.5`);
    expect(seen).toEqual(["dim:x"]);
  });

  it("logs installer events, info when they carry no level, until released", async () => {
    const { mock, center, logs } = setup();
    const release = center.start();
    await new Promise((resolve) => setTimeout(resolve, 0));
    mock.emit("nsis-log", { message: "准备打包 A v1" });
    mock.emit("nsis-log", { level: "progress", message: "5|x" });
    release();
    mock.emit("nsis-log", { level: "info", message: "late" });
    expect(logs()).toEqual([
      ["info", "准备打包 A v1"],
      ["progress", "5|x"],
    ]);
  });
});

describe("configuration actions", () => {
  it("creates a configuration in the chosen folder", async () => {
    const { mock, a, s, toasts, logs } = setup({ dialogAnswers: ["D:\\proj\\"] });
    await a.createNewConfig();
    expect(mock.calls[0]).toEqual({
      cmd: "dialog|open",
      args: { title: "选择新配置所在的文件夹", directory: true, multiple: false },
    });
    const text = mock.files.get("D:\\proj\\brisolet.config.json")!;
    expect(JSON.parse(text)).toMatchObject({ outputFile: "D:\\proj\\app.zemo", createdAt: NOW.toISOString() });
    expect(s()).toMatchObject({ configPath: "D:\\proj\\brisolet.config.json", configName: "brisolet.config.json", outputFile: "D:\\proj\\app.zemo" });
    expect(s().recentConfigs).toEqual([{ path: "D:\\proj\\brisolet.config.json", name: "未配置应用名称", openedAt: NOW.getTime() }]);
    expect(logs()).toEqual([["success", "已新建配置: D:\\proj\\brisolet.config.json"]]);
    expect(toasts).toEqual([["success", "已创建新构建配置"]]);
  });

  it.each([
    ["a cancelled dialog", { dialogAnswers: [null] }, [], []],
    ["a failed write", { dialogAnswers: ["/p"], commands: { "fs|write-text-file": { error: "disk full" } } },
      [["danger", "新建配置失败"]], [["error", "新建配置失败: disk full"]]],
  ])("createNewConfig with %s changes nothing", async (_name, scenario, toastList, logList) => {
    const { a, s, toasts, logs } = setup(scenario as MockScenario);
    await a.createNewConfig();
    expect(s().configPath).toBe("");
    expect(toasts).toEqual(toastList);
    expect(logs()).toEqual(logList);
  });

  it("opens a file, remembers it, and scans its application folder on the next turn", async () => {
    vi.useFakeTimers();
    const file = { sourceDir: "web", nsis: { appDir: "D:\\app", appName: "应用" } };
    const { mock, a, s, toasts, logs } = setup({
      files: { "/p/brisolet.config.json": "\uFEFF" + JSON.stringify(file) },
      commands: { scan_app_dir: { value: { exeFiles: ["a.exe"] } } },
    });
    await a.openConfigFile("/p/brisolet.config.json");
    expect(s()).toMatchObject({ configPath: "/p/brisolet.config.json", configName: "brisolet.config.json", sourceDir: "web" });
    expect(s().recentConfigs[0]).toMatchObject({ path: "/p/brisolet.config.json", name: "应用" });
    expect(logs()).toEqual([["info", "已打开配置: /p/brisolet.config.json"]]);
    expect(toasts).toEqual([["success", "配置已加载"]]);
    expect(mock.names()).not.toContain("scan_app_dir");
    await vi.advanceTimersByTimeAsync(0);
    expect(mock.calls.find((c) => c.cmd === "scan_app_dir")!.args).toEqual({ appDir: "D:\\app" });
    expect(s()).toMatchObject({ scannedExeFiles: ["a.exe"], scannedAllFiles: [] });
  });

  it.each([
    ["a missing file", {}, /^配置打开失败: failed to read/],
    ["a file that is no JSON", { files: { "/p/c.json": "{" } }, /^配置打开失败: /],
  ])("reports %s and keeps the state", async (_name, scenario, line) => {
    const { a, s, toasts, logs } = setup(scenario);
    await a.openConfigFile("/p/c.json");
    expect(s().configPath).toBe("");
    expect(toasts).toEqual([["danger", "配置打开失败"]]);
    expect(logs()[0][1]).toMatch(line);
  });

  it("asks for a JSON file when no path is given", async () => {
    const { mock, a } = setup({ dialogAnswers: [null] });
    await a.openConfigFile();
    expect(mock.calls).toEqual([
      {
        cmd: "dialog|open",
        args: { title: "打开配置", directory: false, multiple: false, filters: [{ name: "Brisolet Config", extensions: ["json"] }] },
      },
    ]);
  });

  it("saves the current state, silently when asked, and reports a failed write even then", async () => {
    const { mock, a, s, toasts, logs } = setup({ dialogAnswers: ["/p"] });
    await a.saveCurrentConfig();
    expect(mock.names()).toEqual([]);
    await a.createNewConfig();
    a.setNsisOptions((previous) => ({ ...previous, appName: "App" }));
    toasts.length = 0;
    await a.saveCurrentConfig(false);
    const saved = JSON.parse(mock.files.get("/p/brisolet.config.json")!);
    expect(Object.keys(saved)).toEqual(["sourceDir", "outputFile", "options", "nsis", "signing", "updatedAt"]);
    expect(saved.nsis.appName).toBe("App");
    expect(toasts).toEqual([]);
    expect(logs().at(-1)).toEqual(["info", "配置已保存: /p/brisolet.config.json"]);
    expect(s().recentConfigs[0].name).toBe("App");
    mock.setAnswer("fs|write-text-file", { error: "read-only" });
    await a.saveCurrentConfig(false);
    expect(toasts).toEqual([["danger", "保存配置失败"]]);
    expect(logs().at(-1)).toEqual(["error", "保存配置失败: read-only"]);
    a.backToBuildEntry();
    expect(s()).toMatchObject({ configPath: "", configName: "", outputFile: "/p/app.zemo" });
    expect(logs().at(-1)).toEqual(["info", "已返回构建引导页"]);
    expect(JSON.parse(localStorage.getItem(RECENT_CONFIGS_KEY)!)).toHaveLength(1);
  });

  it("picks the source folder and the output file, each dialog starting at the field's path", async () => {
    const { mock, a, s, logs } = setup({ dialogAnswers: ["/src", null, "/out/x.zemo", null] });
    await a.pickSourceDir();
    await a.pickSourceDir();
    await a.pickOutputFile();
    await a.pickOutputFile();
    expect(mock.calls.map((c) => c.args)).toEqual([
      { title: "选择源目录", directory: true, multiple: false },
      { title: "选择源目录", directory: true, multiple: false, defaultPath: "/src" },
      { title: "选择输出文件", defaultPath: "app.zemo", filters: [{ name: "ZEMO Archive", extensions: ["zemo"] }] },
      { title: "选择输出文件", defaultPath: "/out/x.zemo", filters: [{ name: "ZEMO Archive", extensions: ["zemo"] }] },
    ]);
    expect(s()).toMatchObject({ sourceDir: "/src", outputFile: "/out/x.zemo" });
    expect(logs()).toEqual([
      ["info", "已选择源目录: /src"],
      ["info", "已选择输出文件: /out/x.zemo"],
    ]);
  });

  it.each([
    ["a POSIX path", "/p/q/brisolet.config.json", "/p/q/app.zemo"],
    ["a Windows path", "D:\\proj\\c.json", "D:\\proj\\app.zemo"],
  ])("proposes an empty output file in the folder of a configuration opened at %s", async (_name, config, proposed) => {
    const { mock, a } = setup({ files: { [config]: "{}" }, dialogAnswers: [null] });
    await a.openConfigFile(config);
    await a.pickOutputFile();
    expect(mock.calls.find((c) => c.cmd === "dialog|save")!.args).toMatchObject({ defaultPath: proposed });
  });
});

const packResult = { message: "Packed 3 files into ZEMO: /o.zemo", outputFile: "/o.zemo", packedCount: 3, unpackedCount: 1, totalBytes: 1536, durationMs: 12 };

describe("packToZemo", () => {
  it.each([
    ["no configuration open", false, "/s", "/o", "请先在构建中心选择 新建 或 打开 配置"],
    ["an empty output file", true, "/s", "", "请填写源目录和输出 zemo 文件路径"],
  ])("warns about %s and invokes nothing", async (_name, open, src, out, warning) => {
    const { mock, a, toasts } = setup({ dialogAnswers: ["/p"] });
    if (open) await a.createNewConfig();
    a.setSourceDir(src);
    a.setOutputFile(out);
    toasts.length = 0;
    await a.packToZemo();
    expect(toasts).toEqual([["warning", warning]]);
    expect(mock.names()).not.toContain("pack_web_to_zemo");
  });

  it("packs, logs the result, saves silently and says so", async () => {
    const { mock, a, s, toasts, logs } = setup({ dialogAnswers: ["/p"], commands: { pack_web_to_zemo: { deferred: true } } }, { accessToken: "" });
    await a.createNewConfig();
    a.setSourceDir("/s");
    a.setUnpackPatternInput("a,b");
    toasts.length = 0;
    const run = a.packToZemo();
    await Promise.resolve();
    expect(s().packing).toBe(true);
    expect(mock.pending("pack_web_to_zemo")[0].args).toEqual({
      sourceDir: "/s",
      outputFile: "/p/app.zemo",
      accessToken: "",
      options: { includeHidden: false, followSymlinks: false, sortByPath: true, unpackPatterns: ["a", "b"] },
    });
    mock.resolve("pack_web_to_zemo", packResult);
    await run;
    expect(s().packing).toBe(false);
    expect(logs().slice(1)).toEqual([
      ["info", "开始打包..."],
      ["success", "Packed 3 files into ZEMO: /o.zemo"],
      ["dim", "文件数 3，Unpack 1，大小 1.5 KB，耗时 12ms"],
      ["info", "配置已保存: /p/brisolet.config.json"],
    ]);
    expect(toasts).toEqual([["success", "打包成功"]]);
  });

  it("logs and shows a failure, even one that names the login scope", async () => {
    const { a, s, toasts, logs, unauthorized } = setup({ dialogAnswers: ["/p"], commands: { pack_web_to_zemo: { error: "x (OAUTH_SCOPE_REQUIRED)" } } });
    await a.createNewConfig();
    a.setSourceDir("/s");
    toasts.length = 0;
    await a.packToZemo();
    expect(logs().at(-1)).toEqual(["error", "打包失败: x (OAUTH_SCOPE_REQUIRED)"]);
    expect(toasts).toEqual([["danger", "打包失败，请检查路径和权限"]]);
    expect(unauthorized).toEqual([]);
    expect(s().packing).toBe(false);
  });
});

const cert = (id: string, canSign: boolean, unavailableReason: string | null = null): CertificateEntry => ({ certificateId: id, canSign, unavailableReason });

describe("packAndSign", () => {
  it.each([
    ["no login", "", "c1", "/s", [cert("c1", true)], "请先登录"],
    ["no certificate chosen", "tok", "", "/s", [cert("c1", true)], "请先选择一个远程证书"],
    ["an empty source folder", "tok", "c1", "", [cert("c1", true)], "请填写源目录和输出路径"],
    ["a certificate no longer listed", "tok", "c1", "/s", [cert("c2", true)], "所选证书已不存在，请重新同步"],
    ["a certificate that cannot sign", "tok", "c1", "/s", [cert("c1", false)], "所选证书不可签名: UNKNOWN"],
    ["a certificate that cannot sign, with a reason", "tok", "c1", "/s", [cert("c1", false, "EXPIRED")], "所选证书不可签名: EXPIRED"],
  ])("warns about %s", async (_name, token, certId, src, list, warning) => {
    const { mock, a, toasts } = setup({ commands: { list_certificates: { value: list } } }, { accessToken: token });
    if (token) await a.loadCertificates(false);
    a.setSelectedCertId(certId);
    a.setSourceDir(src);
    a.setOutputFile("/o");
    await a.packAndSign();
    expect(toasts).toEqual([["warning", warning]]);
    expect(mock.names()).not.toContain("pack_and_sign_zemo");
  });

  const ready = async (answer: MockScenario["commands"] extends infer C ? C extends Record<string, infer A> ? A : never : never) => {
    const h = setup({ commands: { list_certificates: { value: [cert("c1", true)] }, pack_and_sign_zemo: answer } });
    await h.a.loadCertificates(false);
    h.a.setSourceDir("/s");
    h.a.setOutputFile("/o");
    return h;
  };

  it("signs and logs the record", async () => {
    const { mock, a, s, toasts, logs } = await ready({ value: { ...packResult, signedAt: "2026-03-01", signatureRecordId: "r9" } });
    await a.packAndSign();
    expect(mock.calls.find((c) => c.cmd === "pack_and_sign_zemo")!.args).toEqual({
      sourceDir: "/s",
      outputFile: "/o",
      accessToken: "tok",
      certificateId: "c1",
      options: { includeHidden: false, followSymlinks: false, sortByPath: true, unpackPatterns: ["**/*.node", "**/*.dll"] },
    });
    expect(logs().slice(1)).toEqual([
      ["info", "开始打包并签名..."],
      ["success", "打包并签名完成: /o.zemo"],
      ["dim", "文件数 3，Unpack 1，大小 1.5 KB，耗时 12ms"],
      ["info", "签名记录 ID: r9"],
      ["info", "签名时间: 2026-03-01"],
    ]);
    expect(toasts).toEqual([["success", "打包并签名成功！"]]);
    expect(s().signing).toBe(false);
  });

  it.each([
    ["a rejected login goes to onUnauthorized only", "签名请求失败: no (OAUTH_SCOPE_REQUIRED)", [], [], ["签名请求失败: no (OAUTH_SCOPE_REQUIRED)"]],
    ["another failure is logged and shown", "签名请求失败: 500", [["error", "打包签名失败: 签名请求失败: 500"]], [["danger", "打包签名失败: 签名请求失败: 500"]], []],
  ])("%s", async (_name, text, logList, toastList, unauthorizedList) => {
    const { a, s, toasts, logs, unauthorized } = await ready({ error: text });
    await a.packAndSign();
    expect(logs().slice(2)).toEqual(logList);
    expect(toasts).toEqual(toastList);
    expect(unauthorized).toEqual(unauthorizedList);
    expect(s().signing).toBe(false);
  });
});

describe("loadCertificates", () => {
  it.each([
    ["keeps a selection still listed", "c2", [cert("c1", true), cert("c2", false)], "c2"],
    ["else the first that can sign", "gone", [cert("c1", false), cert("c2", true)], "c2"],
    ["else the first", "", [cert("c1", false), cert("c2", false)], "c1"],
    ["an empty list clears it", "c1", [], ""],
  ])("%s", async (_name, selected, list, chosen) => {
    const { a, s, toasts, logs } = setup({ commands: { list_certificates: { value: list } } });
    a.setSelectedCertId(selected);
    await a.loadCertificates();
    expect(s().selectedCertId).toBe(chosen);
    expect(s().certificates).toEqual(list);
    expect(toasts).toEqual([["success", `已同步 ${list.length} 个远程证书`]]);
    expect(logs()).toEqual([["info", `远程证书同步完成，共 ${list.length} 个`]]);
  });

  it.each([
    ["a plain failure", "获取证书列表失败: 500", true, [["danger", "同步远程证书失败: 获取证书列表失败: 500"]], []],
    ["a plain failure, silently", "获取证书列表失败: 500", false, [], []],
    ["a missing login", "未提供登录凭据，请重新登录", true, [], ["未提供登录凭据，请重新登录"]],
    ["a missing scope", "获取证书列表失败: x (OAUTH_SCOPE_REQUIRED)", true, [], ["获取证书列表失败: x (OAUTH_SCOPE_REQUIRED)"]],
  ])("logs %s", async (_name, text, showToasts, toastList, unauthorizedList) => {
    const { a, s, toasts, logs, unauthorized } = setup({ commands: { list_certificates: { error: text } } });
    await a.loadCertificates(showToasts);
    expect(logs()).toEqual([["error", `同步远程证书失败: ${text}`]]);
    expect(toasts).toEqual(toastList);
    expect(unauthorized).toEqual(unauthorizedList);
    expect(s().certLoading).toBe(false);
  });

  it("does nothing without a token or while a fetch runs", async () => {
    const { mock, a, given } = setup({ commands: { list_certificates: { deferred: true } } });
    const first = a.loadCertificates();
    await a.loadCertificates();
    expect(mock.names()).toEqual(["list_certificates"]);
    mock.resolve("list_certificates", []);
    await first;
    given.accessToken = "";
    await a.loadCertificates();
    expect(mock.names()).toEqual(["list_certificates"]);
  });
});

describe("a refused access token", () => {
  const refused = "获取证书列表失败: 获取证书列表失败: invalid or expired access token (UNAUTHORIZED)";
  const signRefused = "获取远程证书失败: 获取证书列表失败: invalid or expired access token (UNAUTHORIZED)";
  type Answer = { value: unknown } | { error: unknown };

  // The session handler's side: each renewal answers the next token of the list, null meaning
  // that the session ended (the real handler has then told the user itself).
  const withRenewal = (renewals: (string | null)[]) => {
    const asked: [string, string][] = [];
    const queue = [...renewals];
    const onTokenRejected = async (message: string, token: string) => {
      asked.push([message, token]);
      return queue.shift() ?? null;
    };
    return { asked, onTokenRejected };
  };
  const tokensOf = (h: ReturnType<typeof setup>, cmd: string) =>
    h.mock.calls.filter((c) => c.cmd === cmd).map((c) => c.args.accessToken);

  it.each<[string, Answer[], (string | null)[], string[], string[], string[][], [string, string][]]>([
    ["refreshed: tried again with the new token and kept", [{ error: refused }, { value: [cert("c1", true)] }], ["tok2"], ["tok", "tok2"], [], [["info", "远程证书同步完成，共 1 个"]], [["success", "已同步 1 个远程证书"]]],
    ["the refresh fails: the handler ended the session", [{ error: refused }], [null], ["tok"], [], [["error", `同步远程证书失败: ${refused}`]], []],
    ["the new token refused too: the session ends", [{ error: refused }, { error: refused }], ["tok2"], ["tok", "tok2"], [refused], [["error", `同步远程证书失败: ${refused}`]], []],
    ["another failure: no refresh, signed in", [{ error: "获取证书列表失败: 获取证书列表失败: HTTP 500" }], ["tok2"], ["tok"], [], [["error", "同步远程证书失败: 获取证书列表失败: 获取证书列表失败: HTTP 500"]], [["danger", "同步远程证书失败: 获取证书列表失败: 获取证书列表失败: HTTP 500"]]],
    ["the word without the bracketed code: no refresh", [{ error: "获取证书列表失败: UNAUTHORIZED (INVALID_REQUEST)" }], ["tok2"], ["tok"], [], [["error", "同步远程证书失败: 获取证书列表失败: UNAUTHORIZED (INVALID_REQUEST)"]], [["danger", "同步远程证书失败: 获取证书列表失败: UNAUTHORIZED (INVALID_REQUEST)"]]],
  ])("certificate list, %s", async (_name, answers, renewals, tokens, unauthorizedList, logList, toastList) => {
    const renewal = withRenewal(renewals);
    const h = setup({ commands: { list_certificates: answers } }, { onTokenRejected: renewal.onTokenRejected });
    await h.a.loadCertificates();
    expect(tokensOf(h, "list_certificates")).toEqual(tokens);
    expect(renewal.asked).toEqual(tokens.length > 1 || renewals[0] === null ? [[refused, "tok"]] : []);
    expect(h.unauthorized).toEqual(unauthorizedList);
    expect(h.logs()).toEqual(logList);
    expect(h.toasts).toEqual(toastList);
    expect(h.s().certLoading).toBe(false);
  });

  it.each<[string, Answer[], (string | null)[], string[], string[], string[][]]>([
    ["refreshed: signed with the new token", [{ error: signRefused }, { value: { ...packResult, signedAt: "t", signatureRecordId: "r1" } }], ["tok2"], ["tok", "tok2"], [], [["success", "打包并签名成功！"]]],
    ["the refresh fails: nothing but the handler's word", [{ error: signRefused }], [null], ["tok"], [], []],
    ["the new token refused too: the session ends", [{ error: signRefused }, { error: signRefused }], ["tok2"], ["tok", "tok2"], [signRefused], []],
    ["another failure: shown, signed in", [{ error: "签名请求失败: 签名失败: HTTP 502" }], ["tok2"], ["tok"], [], [["danger", "打包签名失败: 签名请求失败: 签名失败: HTTP 502"]]],
  ])("pack and sign, %s", async (_name, answers, renewals, tokens, unauthorizedList, toastList) => {
    const renewal = withRenewal(renewals);
    const h = setup(
      { commands: { list_certificates: { value: [cert("c1", true)] }, pack_and_sign_zemo: answers } },
      { onTokenRejected: renewal.onTokenRejected },
    );
    await h.a.loadCertificates(false);
    h.a.setSourceDir("/s");
    h.a.setOutputFile("/o");
    await h.a.packAndSign();
    expect(tokensOf(h, "pack_and_sign_zemo")).toEqual(tokens);
    expect(renewal.asked).toEqual(tokens.length > 1 || renewals[0] === null ? [[signRefused, "tok"]] : []);
    expect(h.unauthorized).toEqual(unauthorizedList);
    expect(h.toasts).toEqual(toastList);
    expect(h.logs().some(([level]) => level === "error")).toBe(toastList.some(([kind]) => kind === "danger"));
    expect(h.s().signing).toBe(false);
  });

  it("a renewed token that the store refuses before any call got through ends the session at once", async () => {
    const renewal = withRenewal(["tok2", "tok3"]);
    const h = setup(
      {
        commands: {
          list_certificates: [{ value: [cert("c1", true)] }, { error: refused }],
          pack_and_sign_zemo: [{ error: signRefused }, { error: "签名请求失败: 500" }],
        },
      },
      { onTokenRejected: renewal.onTokenRejected },
    );
    await h.a.loadCertificates(false);
    h.a.setSourceDir("/s");
    h.a.setOutputFile("/o");
    await h.a.packAndSign();
    // The new token's own certificate reload, as the page starts it after every new token.
    h.given.accessToken = "tok2";
    await h.a.loadCertificates(false);
    expect(renewal.asked).toEqual([[signRefused, "tok"]]);
    expect(h.unauthorized).toEqual([refused]);
  });
});

describe("installer actions", () => {
  it.each([
    ["no folder", undefined, {}, [], []],
    ["a failing scan", "/app", { scan_app_dir: { error: "目录不存在: /app" } }, [], []],
    ["a scan", "/app", { scan_app_dir: { value: { exeFiles: ["a.exe"], allFiles: ["a.exe", "lib"] } } }, ["a.exe"], ["a.exe", "lib"]],
  ])("scanAppDir with %s", async (_name, folder, commands, exe, all) => {
    const { a, s } = setup({ commands });
    await a.scanAppDir(folder);
    expect(s()).toMatchObject({ scannedExeFiles: exe, scannedAllFiles: all });
  });

  it("fetches the runtime versions once", async () => {
    const { mock, a, s } = setup({ commands: { fetch_webview2_versions: { deferred: true } } });
    const first = a.loadWebview2Versions();
    await a.loadWebview2Versions();
    mock.resolve("fetch_webview2_versions", [{ version: "2.0.0.0" }, { version: "1.0.0.0" }]);
    await first;
    await a.loadWebview2Versions();
    expect(mock.names()).toEqual(["fetch_webview2_versions"]);
    expect(s()).toMatchObject({ webview2Versions: ["2.0.0.0", "1.0.0.0"], webview2VersionsLoading: false });
  });

  const filled = { appDir: "D:\\app", mainExe: "app.exe", appName: "App", appVersion: "1.0.0", appId: "com.app", outputDir: "D:\\out" };

  it.each([
    ["no source folder", { sourceDir: "" }, {}, "请先填写源目录和输出路径"],
    ["no application folder", {}, { appDir: "" }, "请指定应用目录"],
    ["no main program", {}, { mainExe: "" }, "请指定主程序文件名"],
    ["no name", {}, { appName: "" }, "请指定应用名称"],
    ["no version", {}, { appVersion: "" }, "请指定应用版本号"],
    ["no identifier", {}, { appId: "" }, "请指定应用标识符"],
    ["no output folder", {}, { outputDir: "" }, "请指定输出目录"],
  ])("buildNsisInstaller warns about %s", async (_name, paths, options, warning) => {
    const { mock, a, toasts } = setup();
    a.setSourceDir((paths as { sourceDir?: string }).sourceDir ?? "/s");
    a.setOutputFile("/o");
    a.setNsisOptions((previous) => ({ ...previous, ...filled, ...options }));
    await a.buildNsisInstaller();
    expect(toasts).toEqual([["warning", warning]]);
    expect(mock.names()).toEqual([]);
  });

  it.each([
    ["D:\\app", "D:\\app\\app.exe"],
    ["D:/app", "D:/app/app.exe"],
  ])("reads the version of %s from its main program", async (appDir, exePath) => {
    const { mock, a, s, toasts, logs } = setup({ commands: { read_exe_version: { value: "2.3.4" }, build_nsis_installer: { value: {} } } }, { accessToken: "" });
    a.setSourceDir("/s");
    a.setOutputFile("/o");
    a.setNsisOptions((previous) => ({ ...previous, ...filled, appDir, appVersion: "", versionMode: "follow" }));
    await a.buildNsisInstaller();
    expect(mock.calls[0]).toEqual({ cmd: "read_exe_version", args: { exePath } });
    expect(logs()).toEqual([
      ["info", `正在读取主程序版本: ${exePath}`],
      ["info", "读取到版本号: 2.3.4"],
    ]);
    expect(s().nsisOptions.appVersion).toBe("2.3.4");
    const build = mock.calls[1];
    expect(build.cmd).toBe("build_nsis_installer");
    expect(build.args).toMatchObject({ sourceDir: "/s", outputFile: "/o", accessToken: null, configDir: "" });
    expect(build.args.nsisOptions).toMatchObject({ appVersion: "2.3.4", versionMode: "follow", appDir });
    expect(toasts).toEqual([["success", "安装包生成成功"]]);
    expect(s().nsisBuilding).toBe(false);
  });

  it("stops before packing when the version cannot be read", async () => {
    const { mock, a, toasts, logs } = setup({ commands: { read_exe_version: { error: "not a PE file" } } });
    a.setSourceDir("/s");
    a.setOutputFile("/o");
    a.setNsisOptions((previous) => ({ ...previous, ...filled, versionMode: "follow" }));
    await a.buildNsisInstaller();
    expect(mock.names()).toEqual(["read_exe_version"]);
    expect(logs().at(-1)).toEqual(["error", "读取主程序版本号失败: not a PE file"]);
    expect(toasts).toEqual([["warning", "读取主程序版本号失败: not a PE file"]]);
  });

  it("passes the token, the configuration folder and the options, and reports a failure", async () => {
    const { mock, a, s, toasts, logs } = setup({ dialogAnswers: ["D:\\proj"], commands: { build_nsis_installer: { error: "请至少选择一种安装语言" } } });
    await a.createNewConfig();
    a.setSourceDir("/s");
    a.setNsisOptions((previous) => ({ ...previous, ...filled }));
    toasts.length = 0;
    await a.buildNsisInstaller();
    const build = mock.calls.find((c) => c.cmd === "build_nsis_installer")!;
    expect(build.args).toMatchObject({ accessToken: "tok", configDir: "D:\\proj", outputFile: "D:\\proj\\app.zemo" });
    expect(Object.keys(build.args)).toEqual(["sourceDir", "outputFile", "accessToken", "packOptions", "nsisOptions", "configDir"]);
    expect(logs().at(-1)).toEqual(["error", "NSIS 打包失败: 请至少选择一种安装语言"]);
    expect(toasts).toEqual([["danger", "NSIS 打包失败: 请至少选择一种安装语言"]]);
    expect(s().nsisBuilding).toBe(false);
  });
});

describe("useBuildCenter", () => {
  it("answers one store with its 46 keys, follows the token and fetches runtime versions unless skipped", async () => {
    const mock = installMockBridge({
      commands: { list_certificates: { value: [cert("c1", true)] }, fetch_webview2_versions: { value: [] } },
    });
    const { result, rerender, unmount } = renderHook(({ token }) => useBuildCenter({ accessToken: token }), {
      initialProps: { token: "" },
    });
    const store = result.current;
    const s = () => store.getState();
    expect(Object.keys({ ...s(), ...store.actions })).toHaveLength(46);
    await act(async () => undefined);
    expect(mock.names()).toEqual(["fetch_webview2_versions"]);
    rerender({ token: "tok" });
    await act(async () => undefined);
    expect(result.current).toBe(store);
    expect(s().selectedCertId).toBe("c1");
    expect(s().accessToken).toBe("tok");
    rerender({ token: "" });
    expect(s().certificates).toEqual([]);
    expect(s().selectedCertId).toBe("");
    act(() => store.actions.setNsisOptions((o) => ({ ...o, webview2: { mode: "skip", minVersion: "" } })));
    act(() => store.actions.setNsisOptions((o) => ({ ...o, webview2: { mode: "embedBootstrapper", minVersion: "" } })));
    await act(async () => undefined);
    expect(mock.names().filter((n) => n === "fetch_webview2_versions")).toHaveLength(2);
    unmount();
  });
});
