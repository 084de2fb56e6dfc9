import { beforeEach, describe, expect, it } from "vitest";
import {
  DEFAULT_UNPACK_TEXT,
  RECENT_CONFIGS_KEY,
  applyConfig,
  configDirOf,
  configNameOf,
  initialNsisOptions,
  joinPath,
  newConfigFile,
  pathSeparatorOf,
  readRecentConfigs,
  rememberRecentConfig,
  savedConfig,
  serializeConfig,
  splitUnpackPatterns,
  type ConfigState,
} from "../../src/build-center/build-config";

beforeEach(() => localStorage.clear());

const current = (): ConfigState => ({
  sourceDir: "old-src",
  outputFile: "old-out",
  includeHidden: true,
  followSymlinks: true,
  sortByPath: false,
  unpackPatternInput: "x",
  selectedCertId: "old-cert",
  nsisOptions: { ...initialNsisOptions(), appName: "Old", iconPath: "old.ico" },
});

describe("unpack patterns", () => {
  it.each([
    [DEFAULT_UNPACK_TEXT, ["**/*.node", "**/*.dll"]],
    ["a, b\r\n\r\n c", ["a", "b", "c"]],
    ["a,a,,  ,b", ["a", "a", "b"]],
    ["", []],
  ])("%j gives %j", (text, patterns) => {
    expect(splitUnpackPatterns(text)).toEqual(patterns);
  });
});

describe("paths", () => {
  it.each([
    ["D:\\proj\\", "D:\\proj\\brisolet.config.json"],
    ["D:\\proj", "D:\\proj\\brisolet.config.json"],
    ["D:/proj", "D:/proj/brisolet.config.json"],
    ["/home/u/p/", "/home/u/p/brisolet.config.json"],
    ["C:\\mixed/dir", "C:\\mixed/dir\\brisolet.config.json"],
  ])("joinPath(%j)", (folder, path) => {
    expect(joinPath(folder, "brisolet.config.json")).toBe(path);
  });

  it.each([
    ["", "", "brisolet.config.json", "/"],
    ["D:\\proj\\brisolet.config.json", "D:\\proj", "brisolet.config.json", "\\"],
    ["D:/proj/brisolet.config.json", "D:/proj", "brisolet.config.json", "/"],
    ["D:\\a/b\\c.json", "D:\\a/b", "c.json", "\\"],
    ["plain.json", "", "plain.json", "/"],
    ["/dir/", "/dir", "brisolet.config.json", "/"],
  ])("%j: folder %j, name %j, separator %j", (path, dir, name, separator) => {
    expect(configDirOf(path)).toBe(dir);
    expect(configNameOf(path)).toBe(name);
    expect(pathSeparatorOf(path)).toBe(separator);
  });
});

describe("configuration file", () => {
  it("writes a new file with two-blank indentation and no final line feed", () => {
    const text = serializeConfig(newConfigFile("D:\\proj\\", new Date("2026-03-01T08:15:30.250Z")));
    expect(text).toBe(
      [
        "{",
        '  "sourceDir": "",',
        '  "outputFile": "D:\\\\proj\\\\app.zemo",',
        '  "options": {',
        '    "includeHidden": false,',
        '    "followSymlinks": false,',
        '    "sortByPath": true,',
        '    "unpackPatternInput": "**/*.node\\n**/*.dll"',
        "  },",
        '  "createdAt": "2026-03-01T08:15:30.250Z",',
        '  "updatedAt": "2026-03-01T08:15:30.250Z"',
        "}",
      ].join("\n"),
    );
  });

  it("saves the whole state in key order, without createdAt, non-ASCII as is", () => {
    const state = { ...current(), nsisOptions: { ...initialNsisOptions(), appName: "应用", extraKey: 1 } };
    const saved = savedConfig(state, new Date("2026-01-02T03:04:05.006Z"));
    expect(Object.keys(saved)).toEqual(["sourceDir", "outputFile", "options", "nsis", "signing", "updatedAt"]);
    expect(Object.keys(saved.options!)).toEqual(["includeHidden", "followSymlinks", "sortByPath", "unpackPatternInput"]);
    expect(Object.keys(saved.nsis!)).toEqual([...Object.keys(initialNsisOptions()), "extraKey"]);
    expect(saved.signing).toEqual({ certificateId: "old-cert" });
    const text = serializeConfig(saved);
    expect(text).toContain('"appName": "应用"');
    expect(text).toContain('"excludeFiles": [],');
    expect(text.endsWith("}")).toBe(true);
  });

  it.each([
    [
      "a file with only sourceDir",
      { sourceDir: "web" },
      { sourceDir: "web", outputFile: "", includeHidden: false, followSymlinks: false, sortByPath: true, unpackPatternInput: DEFAULT_UNPACK_TEXT, selectedCertId: "" },
    ],
    ["sortByPath null", { options: { sortByPath: null } }, { sortByPath: true }],
    ["sortByPath false", { options: { sortByPath: false } }, { sortByPath: false }],
    ["sortByPath 0", { options: { sortByPath: 0 } }, { sortByPath: true }],
    ["true-like flags", { options: { includeHidden: 1, followSymlinks: "yes" } }, { includeHidden: true, followSymlinks: true }],
    ["false-like flags", { options: { includeHidden: "", followSymlinks: 0 } }, { includeHidden: false, followSymlinks: false }],
    ["null paths and text", { sourceDir: null, outputFile: null, options: { unpackPatternInput: null } }, { sourceDir: "", outputFile: "", unpackPatternInput: DEFAULT_UNPACK_TEXT }],
    ["a certificate", { signing: { certificateId: "c9" } }, { selectedCertId: "c9" }],
  ])("%s", (_name, file, expected) => {
    const applied = applyConfig(file as never, current());
    expect(applied).toMatchObject(expected);
    expect(applied.nsisOptions).toEqual(current().nsisOptions);
  });

  it("overlays the installer options key by key, webview2 one level down", () => {
    const applied = applyConfig(
      { nsis: { appDir: "D:\\app", webview2: { minVersion: "120.0.0.0" }, custom: true } },
      current(),
    );
    expect(applied.nsisOptions).toEqual({
      ...current().nsisOptions,
      appDir: "D:\\app",
      webview2: { mode: "downloadBootstrapper", minVersion: "120.0.0.0" },
      custom: true,
    });
    expect(Object.keys(applied.nsisOptions).at(-1)).toBe("custom");
  });
});

describe("recent list", () => {
  it.each([
    ["missing", null, []],
    ["not JSON", "{", []],
    ["an object", '{"a":1}', []],
    ["an array, unchecked", '[1,{"path":"p"}]', [1, { path: "p" }]],
  ])("reads %s", (_name, stored, list) => {
    if (stored !== null) localStorage.setItem(RECENT_CONFIGS_KEY, stored);
    expect(readRecentConfigs()).toEqual(list);
  });

  it("puts a path first once, names empty ones, and keeps twelve", () => {
    let list = rememberRecentConfig([], "/a.json", "", 1);
    list = rememberRecentConfig(list, "/b.json", "B", 2);
    list = rememberRecentConfig(list, "/a.json", "A", 3);
    expect(list).toEqual([
      { path: "/a.json", name: "A", openedAt: 3 },
      { path: "/b.json", name: "B", openedAt: 2 },
    ]);
    list = rememberRecentConfig(list, "/A.json", undefined, 4);
    expect(list[0]).toEqual({ path: "/A.json", name: "未配置应用名称", openedAt: 4 });
    for (let i = 0; i < 11; i += 1) list = rememberRecentConfig(list, `/n${i}.json`, "n", 10 + i);
    expect(list).toHaveLength(12);
    expect(list.map((e) => e.path)).not.toContain("/b.json");
    expect(JSON.parse(localStorage.getItem(RECENT_CONFIGS_KEY)!)).toEqual(list);
  });
});
