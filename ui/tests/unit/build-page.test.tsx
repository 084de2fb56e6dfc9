import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { initialBuildCenterState, mainProgramPath, type BuildCenter, type CertificateEntry } from "../../src/build-center/build-center";
import { BuildPage } from "../../src/pages/build/build-page";
import {
  certificateChoiceText,
  certificateChoiceTextValue,
  certificateSelectDisabled,
  certificateStatusText,
  isSigningMode,
  packButtonText,
  syncButtonDisabled,
} from "../../src/pages/build/pack-form";
import { clearFilledMarks, installerMarksOf, withAppDir, withMainExe } from "../../src/pages/build/installer-form";
import { initialNsisOptions } from "../../src/build-center/build-config";
import { installMockBridge } from "../../src/mock/mock-bridge";

const toasts: [string, string][] = [];
vi.mock("../../src/components/toast-region", () => ({
  showToast: (kind: string, title: string) => toasts.push([kind, title]),
}));

const cert = (over: Partial<CertificateEntry> = {}): CertificateEntry => ({
  certificateId: "c1",
  certificateVersion: 2,
  appName: "Demo",
  appId: "com.example.demo",
  mainExe: "demo.exe",
  status: "active",
  canSign: true,
  unavailableReason: null,
  ...over,
});

describe("packing tab rules", () => {
  const idle = { packing: false, signing: false, nsisBuilding: false };
  it.each<[string, CertificateEntry[], string, Partial<typeof idle>, string]>([
    ["no certificates", [], "", {}, "混淆打包"],
    ["a signable certificate chosen", [cert()], "c1", {}, "签名打包"],
    ["a certificate that cannot sign", [cert({ canSign: false })], "c1", {}, "混淆打包"],
    ["a chosen id no longer listed", [cert()], "gone", {}, "混淆打包"],
    ["no certificate chosen", [cert()], "", {}, "混淆打包"],
    ["packing", [cert()], "c1", { packing: true }, "打包中..."],
    ["signing", [cert()], "c1", { signing: true }, "签名中..."],
    ["an installer build, signing mode", [cert()], "c1", { nsisBuilding: true }, "签名打包"],
    ["an installer build, plain mode", [], "", { nsisBuilding: true }, "混淆打包"],
  ])("%s: the button reads %s", (_, certificates, selected, busy, text) => {
    expect(packButtonText({ ...idle, ...busy }, isSigningMode(certificates, selected))).toBe(text);
  });

  it.each([
    ["", false, 1, true],
    ["tok", true, 1, true],
    ["tok", false, 0, true],
    ["tok", false, 1, false],
  ])("token %j, loading %s, %d certificates: select disabled %s", (token, loading, count, disabled) => {
    expect(certificateSelectDisabled(token, loading, Array(count).fill(cert()))).toBe(disabled);
  });

  it.each([
    ["", false, true],
    ["tok", true, true],
    ["tok", false, false],
  ])("token %j, signing %s: sync disabled %s", (token, signing, disabled) => {
    expect(syncButtonDisabled(token, signing)).toBe(disabled);
  });

  it("describes a certificate choice and its status", () => {
    expect(certificateChoiceText(cert())).toBe("Demo · v2 · demo.exe");
    expect(certificateChoiceText(cert({ mainExe: null }))).toBe("Demo · v2 · 未绑定");
    expect(certificateChoiceTextValue(cert())).toBe("Demo v2");
    expect(certificateStatusText(cert())).toBe("可签名");
    expect(certificateStatusText(cert({ canSign: false, unavailableReason: "EXPIRED" }))).toBe("EXPIRED");
    expect(certificateStatusText(cert({ canSign: false, unavailableReason: null, status: "revoked" }))).toBe("revoked");
  });
});

describe("installer marks", () => {
  const filled = {
    ...initialNsisOptions(),
    appDir: "/a",
    mainExe: "app.exe",
    appName: "A",
    appVersion: "1.0.0",
    appId: "com.a",
    outputDir: "/out",
  };
  it.each([
    ["everything filled", {}, []],
    ["an empty version in custom mode", { appVersion: "" }, ["appVersion"]],
    ["an empty version in follow mode", { appVersion: "", versionMode: "follow" }, []],
    ["nothing filled", { appDir: "", mainExe: "", appName: "", appVersion: "", appId: "", outputDir: "" }, ["appDir", "mainExe", "appName", "appVersion", "appId", "outputDir"]],
  ])("%s marks %j", (_, over, keys) => {
    const marks = installerMarksOf({ ...filled, ...over });
    expect(Object.entries(marks).filter(([, v]) => v).map(([k]) => k)).toEqual(keys);
  });

  it("clears a mark once its field has a value, and the version mark in follow mode", () => {
    const marks = installerMarksOf(initialNsisOptions());
    const next = clearFilledMarks(marks, { ...initialNsisOptions(), appName: "x", versionMode: "follow" });
    expect(next).toMatchObject({ appName: false, appVersion: false, appDir: true });
    expect(clearFilledMarks(next, { ...initialNsisOptions(), appName: "" }).appName).toBe(false);
  });

  it("a new folder empties the main program and exclusions; a chosen main program leaves the exclusions", () => {
    const options = { ...filled, excludeFiles: ["a.dll", "app.exe", "b.txt"] };
    expect(withAppDir(options, "/b")).toMatchObject({ appDir: "/b", mainExe: "", excludeFiles: [] });
    expect(withMainExe(options, "app.exe").excludeFiles).toEqual(["a.dll", "b.txt"]);
  });
});

describe("mainProgramPath", () => {
  it.each([
    ["D:\\app", "app.exe", "D:\\app\\app.exe"],
    ["D:/app", "app.exe", "D:/app/app.exe"],
    ["/home/u/app", "bin\\tool\\app.exe", "/home/u/app/bin/tool/app.exe"],
  ])("%s with %s reads %s", (appDir, mainExe, path) => {
    expect(mainProgramPath(appDir, mainExe)).toBe(path);
  });
});

function fakeCenter(over: Partial<BuildCenter> = {}): BuildCenter {
  const actions = {
    setSourceDir: vi.fn(),
    setOutputFile: vi.fn(),
    setUnpackPatternInput: vi.fn(),
    setIncludeHidden: vi.fn(),
    setFollowSymlinks: vi.fn(),
    setSortByPath: vi.fn(),
    setNsisOptions: vi.fn(),
    setSelectedCertId: vi.fn(),
    addLog: vi.fn(),
    onToggleLogExpanded: vi.fn(),
    onClearLogs: vi.fn(),
    createNewConfig: vi.fn(async () => undefined),
    openConfigFile: vi.fn(async () => undefined),
    saveCurrentConfig: vi.fn(async () => undefined),
    backToBuildEntry: vi.fn(),
    pickSourceDir: vi.fn(async () => undefined),
    pickOutputFile: vi.fn(async () => undefined),
    packToZemo: vi.fn(async () => undefined),
    packAndSign: vi.fn(async () => undefined),
    loadCertificates: vi.fn(async () => undefined),
    scanAppDir: vi.fn(async () => undefined),
    loadWebview2Versions: vi.fn(async () => undefined),
    buildNsisInstaller: vi.fn(async () => undefined),
  };
  return { ...initialBuildCenterState(), ...actions, accessToken: "tok", configPath: "/p/brisolet.config.json", configName: "brisolet.config.json", ...over };
}

// The page over a fake controller whose state is the given record; `rerender` replaces the
// record and tells the page, as the controller does after a change.
function renderPage(bc: BuildCenter) {
  let state = bc;
  const listeners = new Set<() => void>();
  const center = {
    getState: () => state,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    actions: bc,
  };
  const view = render(<BuildPage center={center} />);
  return {
    ...view,
    rerender(next: BuildCenter) {
      act(() => {
        state = next;
        for (const listener of [...listeners]) listener();
      });
    },
  };
}

describe("BuildPage", () => {
  beforeEach(() => {
    toasts.length = 0;
    // jsdom lays nothing out: the kit's tabs watch their size and the log dock scrolls.
    Element.prototype.scrollTo = () => undefined;
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
  });
  afterEach(cleanup);

  it("shows the entry page without an open configuration, with the recent list", () => {
    const bc = fakeCenter({ configPath: "", recentConfigs: [] });
    const { rerender } = renderPage(bc);
    expect(screen.getByText("暂无最近记录")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "打开配置" }));
    expect(bc.openConfigFile).toHaveBeenCalledWith();
    const withRecent = { ...bc, recentConfigs: [{ path: "/x/brisolet.config.json", name: "X", openedAt: 1 }] };
    rerender(withRecent);
    fireEvent.click(screen.getByRole("button", { name: "打开" }));
    expect(bc.openConfigFile).toHaveBeenCalledWith("/x/brisolet.config.json");
  });

  it("marks both empty paths with one toast and runs nothing; marks clear as the fields fill", async () => {
    const bc = fakeCenter();
    const { rerender, container } = renderPage(bc);
    fireEvent.click(screen.getByRole("button", { name: "混淆打包" }));
    expect(toasts).toEqual([["warning", "请填写源目录和输出 zemo 文件路径"]]);
    expect(screen.getByText("请填写源目录路径")).toBeTruthy();
    expect(screen.getByText("请填写输出文件路径")).toBeTruthy();
    expect(container.querySelectorAll(".field-row--error")).toHaveLength(2);
    expect(bc.saveCurrentConfig).not.toHaveBeenCalled();
    rerender({ ...bc, sourceDir: "/web" });
    expect(screen.queryByText("请填写源目录路径")).toBeNull();
    rerender({ ...bc, sourceDir: "" });
    expect(screen.queryByText("请填写源目录路径")).toBeNull();
    expect(screen.getByText("请填写输出文件路径")).toBeTruthy();
  });

  it.each([
    ["packs without signing", [] as CertificateEntry[], "", "混淆打包", "packToZemo"],
    ["packs and signs with a signable certificate", [cert()], "c1", "签名打包", "packAndSign"],
    ["packs without signing when the certificate cannot sign", [cert({ canSign: false })], "c1", "混淆打包", "packToZemo"],
  ] as const)("%s, after a silent save", async (_, certificates, selectedCertId, label, action) => {
    const bc = fakeCenter({ sourceDir: "/web", outputFile: "/o/app.zemo", certificates: [...certificates], selectedCertId });
    renderPage(bc);
    fireEvent.click(screen.getByRole("button", { name: label }));
    await waitFor(() => expect(bc[action]).toHaveBeenCalledTimes(1));
    expect(bc.saveCurrentConfig).toHaveBeenCalledWith(false);
    expect(toasts).toEqual([]);
  });

  it("shows a chosen certificate's details, and disables the pack button during an installer build", () => {
    const bc = fakeCenter({ certificates: [cert({ canSign: false, unavailableReason: "NO_KEY", mainExe: null })], selectedCertId: "c1", nsisBuilding: true });
    renderPage(bc);
    const value = (label: string) => (screen.getByLabelText(label, { selector: "input" }) as HTMLInputElement).value;
    expect([value("应用名称"), value("App ID"), value("主程序"), value("证书状态")]).toEqual(["Demo", "com.example.demo", "未绑定", "NO_KEY"]);
    expect(screen.getByRole("button", { name: "混淆打包" }).hasAttribute("disabled")).toBe(true);
  });

  // An empty icon field starts its dialog in the configuration's folder; an empty folder field
  // names no start, and the window starts it in the home folder.
  it.each([
    ["the field's path", "/apps/demo/app.ico", "/apps/demo/app.ico"],
    ["the configuration's folder for an empty icon field", "", "/p"],
  ])("names each installer dialog and starts it at %s", async (_, iconPath, iconStart) => {
    const mock = installMockBridge();
    try {
      const nsis = { ...initialNsisOptions(), appDir: "/apps/demo", iconPath, outputDir: "" };
      renderPage(fakeCenter({ nsisOptions: nsis }));
      fireEvent.click(screen.getByRole("tab", { name: "安装包" }));
      for (const button of await screen.findAllByRole("button", { name: "浏览" })) fireEvent.click(button);
      await waitFor(() => expect(mock.names().filter((n) => n === "dialog|open")).toHaveLength(3));
      expect(mock.calls.filter((c) => c.cmd === "dialog|open").map((c) => c.args)).toEqual([
        { multiple: false, title: "选择应用目录", directory: true, defaultPath: "/apps/demo" },
        {
          multiple: false,
          title: "选择应用图标",
          directory: false,
          filters: [{ name: "图标文件", extensions: ["ico"] }],
          defaultPath: iconStart,
        },
        { multiple: false, title: "选择输出目录", directory: true },
      ]);
    } finally {
      mock.uninstall();
    }
  });

  it.each([
    ["the packing paths first", {}, {}, "请填写源目录和输出路径"],
    ["then the installer fields", { sourceDir: "/w", outputFile: "/o.zemo" }, {}, "请填写安装包配置中的必填字段"],
    [
      "an empty version in follow mode goes ahead",
      { sourceDir: "/w", outputFile: "/o.zemo" },
      { appDir: "/a", mainExe: "a.exe", appName: "A", appId: "com.a", outputDir: "/out", versionMode: "follow" },
      null,
    ],
  ])("the installer button checks %s", async (_, state, nsis, toast) => {
    const bc = fakeCenter({ ...state, nsisOptions: { ...initialNsisOptions(), ...nsis } });
    renderPage(bc);
    fireEvent.click(screen.getByRole("tab", { name: "安装包" }));
    fireEvent.click(await screen.findByRole("button", { name: "打包并生成安装包" }));
    if (toast) {
      expect(toasts).toEqual([["warning", toast]]);
      expect(bc.buildNsisInstaller).not.toHaveBeenCalled();
    } else {
      await waitFor(() => expect(bc.buildNsisInstaller).toHaveBeenCalledTimes(1));
      expect(bc.saveCurrentConfig).toHaveBeenCalledWith(false);
      expect(toasts).toEqual([]);
    }
  });
});
