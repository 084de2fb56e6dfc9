import type { NsisOptionsState } from "../../build-center/build-config";

export const MARKED_KEYS = ["appDir", "mainExe", "appName", "appVersion", "appId", "outputDir"] as const;
export type MarkedKey = (typeof MARKED_KEYS)[number];
export type InstallerMarks = Partial<Record<MarkedKey, boolean>>;

// The version is read from the main program at build time in follow mode, so it is never
// missing there.
export function installerMarksOf(options: NsisOptionsState): InstallerMarks {
  return {
    appDir: !options.appDir,
    mainExe: !options.mainExe,
    appName: !options.appName,
    appVersion: options.versionMode !== "follow" && !options.appVersion,
    appId: !options.appId,
    outputDir: !options.outputDir,
  };
}

function isFilled(value: unknown): boolean {
  return typeof value === "string" ? value !== "" : value !== undefined && value !== null;
}

// Marks clear as soon as their field holds a value, however it got there (typed, a dialog, a
// select, an opened configuration); switching to follow mode clears the version mark.
export function clearFilledMarks(marks: InstallerMarks, options: NsisOptionsState): InstallerMarks {
  let next = marks;
  for (const key of MARKED_KEYS) {
    const filled = isFilled(options[key]) || (key === "appVersion" && options.versionMode === "follow");
    if (next[key] && filled) next = { ...next, [key]: false };
  }
  return next;
}

// A newly chosen application folder starts over: its main program and exclusions come from the
// scan that follows.
export function withAppDir(options: NsisOptionsState, appDir: string): NsisOptionsState {
  return { ...options, appDir, mainExe: "", excludeFiles: [] };
}

// The main program is never excluded: an installer built without its own program would not
// start, and the exclusion list hides the main program, so nothing on the form would show why.
export function withMainExe(options: NsisOptionsState, mainExe: string): NsisOptionsState {
  return { ...options, mainExe, excludeFiles: (options.excludeFiles ?? []).filter((f) => f !== mainExe) };
}

export function exclusionChoices(scannedAllFiles: readonly string[], mainExe: string): string[] {
  return scannedAllFiles.filter((f) => f !== mainExe);
}

export function withWebview2(options: NsisOptionsState, key: "mode" | "minVersion", value: string): NsisOptionsState {
  return { ...options, webview2: { ...options.webview2, [key]: value } };
}

export function matchingVersions(versions: readonly string[], text: string): string[] {
  const needle = text.toLowerCase();
  return versions.filter((v) => v.toLowerCase().includes(needle));
}

export function installButtonText(nsisBuilding: boolean): string {
  return nsisBuilding ? "生成中..." : "打包并生成安装包";
}

export const COMPRESSION_HINTS = [
  ["zlib", "：压缩快，体积较大"],
  ["bzip2", "：压缩和速度均衡"],
  ["lzma", "：压缩率高，速度较慢（默认）"],
  ["lzma /SOLID", "：更高压缩率，更慢"],
  ["lzma /SOLID 大字典", "：最高压缩率，最慢"],
] as const;

export const INSTALL_SCOPE_HINTS = [
  ["安装时选择", "：安装时让用户选择为当前用户或所有用户安装，无需管理员权限"],
  ["仅当前用户", "：安装到用户目录，无需管理员权限"],
  ["所有用户", "：安装到 Program Files，需要管理员权限"],
] as const;

export const INSTALL_SCOPES = [
  { key: "both", label: "安装时选择（推荐）", textValue: "安装时选择" },
  { key: "perUser", label: "仅当前用户", textValue: "仅当前用户" },
  { key: "perMachine", label: "所有用户", textValue: "所有用户" },
] as const;

export const WEBVIEW2_MODES = [
  { key: "downloadBootstrapper", label: "在线安装（推荐）— 安装时下载", textValue: "在线安装" },
  { key: "offlineInstaller", label: "离线安装 — 内嵌完整安装包（约 127MB）", textValue: "离线安装" },
  { key: "skip", label: "跳过 — 不处理 WebView2", textValue: "跳过" },
] as const;
