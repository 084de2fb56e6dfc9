// The build-configuration file ("brisolet.config.json") and the recent list in local storage.

export const CONFIG_FILE_NAME = "brisolet.config.json";
export const DEFAULT_OUTPUT_NAME = "app.zemo";
export const DEFAULT_UNPACK_TEXT = "**/*.node\n**/*.dll";
export const RECENT_CONFIGS_KEY = "brisolet.recentConfigs";
export const RECENT_LIMIT = 12;
export const UNNAMED_APP = "未配置应用名称";

export interface FileAssociation {
  ext: string;
  description: string;
}

export interface NsisOptionsState {
  appDir: string;
  mainExe: string;
  appName: string;
  appVersion: string;
  versionMode: "custom" | "follow" | string;
  appId: string;
  iconPath: string;
  outputDir: string;
  installDir: string;
  installScope: string;
  languages: string[];
  createDesktopShortcut: boolean;
  excludeFiles: string[];
  compressionLevel: number;
  webview2: { mode: string; minVersion: string; [key: string]: unknown };
  fileAssociations: FileAssociation[];
  [key: string]: unknown;
}

/** A fresh copy of the installer options a build centre starts with, in their key order. */
export function initialNsisOptions(): NsisOptionsState {
  return {
    appDir: "",
    mainExe: "",
    appName: "",
    appVersion: "",
    versionMode: "custom",
    appId: "",
    iconPath: "",
    outputDir: "",
    installDir: "",
    installScope: "both",
    languages: ["SimpChinese", "English"],
    createDesktopShortcut: true,
    excludeFiles: [],
    compressionLevel: 3,
    webview2: { mode: "downloadBootstrapper", minVersion: "" },
    fileAssociations: [],
  };
}

export interface PackOptionsState {
  includeHidden: boolean;
  followSymlinks: boolean;
  sortByPath: boolean;
  unpackPatternInput: string;
}

/** What a configuration file holds; every key may be missing in a file that is read. */
export interface BuildConfig {
  sourceDir?: unknown;
  outputFile?: unknown;
  options?: Partial<Record<keyof PackOptionsState, unknown>> | null;
  nsis?: Record<string, unknown> | null;
  signing?: { certificateId?: unknown } | null;
  createdAt?: string;
  updatedAt?: string;
}

export interface RecentConfig {
  path: string;
  name: string;
  openedAt: number;
}

/** The state a configuration file feeds, and what it is written from. */
export interface ConfigState extends PackOptionsState {
  sourceDir: string;
  outputFile: string;
  nsisOptions: NsisOptionsState;
  selectedCertId: string;
}

/** Unpack patterns: split at line breaks and commas, trimmed, empty pieces dropped. */
export function splitUnpackPatterns(text: string): string[] {
  return text
    .split(/\r?\n|,/)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== "");
}

export function pathSeparatorOf(path: string): "\\" | "/" {
  return path.includes("\\") ? "\\" : "/";
}

export function joinPath(folder: string, name: string): string {
  if (folder.endsWith("\\") || folder.endsWith("/")) return folder + name;
  return folder + pathSeparatorOf(folder) + name;
}

/** The file name shown for an open configuration. */
export function configNameOf(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf("\\"), path.lastIndexOf("/")) + 1);
  return name || CONFIG_FILE_NAME;
}

/** The folder the installer build keeps its cache under: the configuration file's folder. */
export function configDirOf(configPath: string): string {
  if (!configPath) return "";
  const backslash = configPath.lastIndexOf("\\");
  if (backslash >= 0) return configPath.slice(0, backslash);
  const slash = configPath.lastIndexOf("/");
  return slash >= 0 ? configPath.slice(0, slash) : "";
}

/** JSON with two-blank indentation, non-ASCII as is, no final line feed. */
export function serializeConfig(config: object): string {
  return JSON.stringify(config, null, 2);
}

export function parseConfigText(text: string): BuildConfig {
  return JSON.parse(text.replace(/^\uFEFF/, "")) as BuildConfig;
}

export function newConfigFile(folder: string, now: Date): BuildConfig {
  const stamp = now.toISOString();
  return {
    sourceDir: "",
    outputFile: joinPath(folder, DEFAULT_OUTPUT_NAME),
    options: { includeHidden: false, followSymlinks: false, sortByPath: true, unpackPatternInput: DEFAULT_UNPACK_TEXT },
    createdAt: stamp,
    updatedAt: stamp,
  };
}

/** The saved shape: written whole on every save, with no createdAt. */
export function savedConfig(state: ConfigState, now: Date): BuildConfig {
  return {
    sourceDir: state.sourceDir,
    outputFile: state.outputFile,
    options: {
      includeHidden: state.includeHidden,
      followSymlinks: state.followSymlinks,
      sortByPath: state.sortByPath,
      unpackPatternInput: state.unpackPatternInput,
    },
    nsis: state.nsisOptions,
    signing: { certificateId: state.selectedCertId },
    updatedAt: now.toISOString(),
  };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * The state a parsed file gives on top of the current one. Values are taken as they stand;
 * installer keys the file lacks keep their current values.
 */
export function applyConfig(config: BuildConfig, current: ConfigState): ConfigState {
  const file = isRecord(config) ? config : {};
  const options = isRecord(file.options) ? file.options : {};
  const signing = isRecord(file.signing) ? file.signing : {};
  let nsisOptions = current.nsisOptions;
  if (isRecord(file.nsis)) {
    const webview2 = isRecord(file.nsis.webview2)
      ? { ...current.nsisOptions.webview2, ...file.nsis.webview2 }
      : current.nsisOptions.webview2;
    nsisOptions = { ...current.nsisOptions, ...file.nsis, webview2 } as NsisOptionsState;
  }
  return {
    sourceDir: (file.sourceDir ?? "") as string,
    outputFile: (file.outputFile ?? "") as string,
    includeHidden: Boolean(options.includeHidden),
    followSymlinks: Boolean(options.followSymlinks),
    sortByPath: options.sortByPath !== false,
    unpackPatternInput: (options.unpackPatternInput ?? DEFAULT_UNPACK_TEXT) as string,
    selectedCertId: (signing.certificateId ?? "") as string,
    nsisOptions,
  };
}

/** The folder whose scan an opened file asks for, or "" for none. */
export function scanDirOf(config: BuildConfig): string {
  const nsis = isRecord(config) && isRecord(config.nsis) ? config.nsis : null;
  const dir = nsis?.appDir;
  return typeof dir === "string" ? dir : dir ? String(dir) : "";
}

export function readRecentConfigs(): RecentConfig[] {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(RECENT_CONFIGS_KEY) ?? "null");
    return Array.isArray(value) ? (value as RecentConfig[]) : [];
  } catch {
    return [];
  }
}

/** Puts path first in the list, drops older entries of the same path, keeps twelve, stores it. */
export function rememberRecentConfig(list: RecentConfig[], path: string, name: unknown, now: number): RecentConfig[] {
  const entry: RecentConfig = { path, name: typeof name === "string" && name ? name : name ? String(name) : UNNAMED_APP, openedAt: now };
  const next = [entry, ...list.filter((item) => item?.path !== path)].slice(0, RECENT_LIMIT);
  try {
    localStorage.setItem(RECENT_CONFIGS_KEY, JSON.stringify(next));
  } catch {
    // A full or refused storage keeps the list in memory only.
  }
  return next;
}
