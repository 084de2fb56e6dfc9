// The build centre's state holder: its state, the log, and the actions the build pages call.
// It draws nothing; useBuildCenter binds it to React.
import { invoke, listen, openDialog, readTextFile, saveDialog, writeTextFile } from "../platform";
import { showToast, type ToastKind } from "../components/toast-region";
import { formatBytes } from "../lib/format-bytes";
import {
  CONFIG_FILE_NAME,
  DEFAULT_OUTPUT_NAME,
  DEFAULT_UNPACK_TEXT,
  applyConfig,
  configDirOf,
  configNameOf,
  initialNsisOptions,
  joinPath,
  newConfigFile,
  parseConfigText,
  readRecentConfigs,
  rememberRecentConfig,
  savedConfig,
  scanDirOf,
  serializeConfig,
  splitUnpackPatterns,
  type NsisOptionsState,
  type RecentConfig,
} from "./build-config";
import { appendLog, initialCounters, type LogEntry, type LogLevel } from "./log-model";

export interface CertificateEntry {
  certificateId: string;
  certificateVersion?: number;
  issuanceType?: string;
  appId?: string;
  appName?: string;
  mainExe?: string | null;
  publicKey?: string;
  publicKeyFingerprint?: string;
  algorithm?: string;
  status?: string;
  issuedAt?: string;
  expiresAt?: string;
  canSign: boolean;
  unavailableReason?: string | null;
}

export interface BuildCenterState {
  sourceDir: string;
  outputFile: string;
  includeHidden: boolean;
  followSymlinks: boolean;
  sortByPath: boolean;
  unpackPatternInput: string;
  nsisOptions: NsisOptionsState;
  configPath: string;
  configName: string;
  recentConfigs: RecentConfig[];
  packing: boolean;
  signing: boolean;
  nsisBuilding: boolean;
  certificates: CertificateEntry[];
  selectedCertId: string;
  certLoading: boolean;
  scannedExeFiles: string[];
  scannedAllFiles: string[];
  webview2Versions: string[];
  webview2VersionsLoading: boolean;
  logs: LogEntry[];
  logExpanded: boolean;
  /** The access token the root hands in: the session's, "" without one. */
  accessToken: string;
}

export interface BuildCenterInputs {
  accessToken: string;
  addLog?: (level: LogLevel, message: string) => void;
  onUnauthorized?: (message: string) => void;
  /**
   * The store refused the access token a call carried: refresh the session and answer the
   * token to try once more with, or null when the session has ended (the handler has told the
   * user). Without it such a refusal is an ordinary failure.
   */
  onTokenRejected?: (message: string, accessToken: string) => Promise<string | null>;
}

export interface BuildCenterActions {
  setSourceDir(value: string): void;
  setOutputFile(value: string): void;
  setUnpackPatternInput(value: string): void;
  setIncludeHidden(value: boolean): void;
  setFollowSymlinks(value: boolean): void;
  setSortByPath(value: boolean): void;
  setNsisOptions(value: NsisOptionsState | ((previous: NsisOptionsState) => NsisOptionsState)): void;
  setSelectedCertId(value: string): void;
  addLog(level: LogLevel, message: string): void;
  onToggleLogExpanded(): void;
  onClearLogs(): void;
  createNewConfig(): Promise<void>;
  openConfigFile(path?: string): Promise<void>;
  saveCurrentConfig(showToast?: boolean): Promise<void>;
  backToBuildEntry(): void;
  pickSourceDir(): Promise<void>;
  pickOutputFile(): Promise<void>;
  packToZemo(): Promise<void>;
  packAndSign(): Promise<void>;
  loadCertificates(showToasts?: boolean): Promise<void>;
  scanAppDir(folder?: string): Promise<void>;
  loadWebview2Versions(): Promise<void>;
  buildNsisInstaller(): Promise<void>;
}

/** The controller's state and actions in one record. */
export type BuildCenter = BuildCenterState & BuildCenterActions;

export interface BuildCenterDeps {
  inputs: () => BuildCenterInputs;
  notify?: (kind: ToastKind, title: string) => void;
  now?: () => Date;
  random?: () => number;
}

export function initialBuildCenterState(): BuildCenterState {
  return {
    sourceDir: "",
    outputFile: "",
    includeHidden: false,
    followSymlinks: false,
    sortByPath: true,
    unpackPatternInput: DEFAULT_UNPACK_TEXT,
    nsisOptions: initialNsisOptions(),
    configPath: "",
    configName: "",
    recentConfigs: readRecentConfigs(),
    packing: false,
    signing: false,
    nsisBuilding: false,
    certificates: [],
    selectedCertId: "",
    certLoading: false,
    scannedExeFiles: [],
    scannedAllFiles: [],
    webview2Versions: [],
    webview2VersionsLoading: false,
    logs: [],
    logExpanded: false,
    accessToken: "",
  };
}

/** A failure in the form the log and toasts show: the text of whatever the call rejected with. */
export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * The main program's path for reading its version. A Windows folder (one holding a backslash)
 * is joined as it stands; on Linux the scan's relative path may still use backslash separators,
 * which the file system would take as part of a name, so it is joined with "/" and each
 * backslash becomes "/".
 */
export function mainProgramPath(appDir: string, mainExe: string): string {
  if (appDir.includes("\\")) return `${appDir}\\${mainExe}`;
  return `${appDir}/${mainExe.replace(/\\/g, "/")}`;
}

const isPathAnswer = (answer: unknown): answer is string => typeof answer === "string";

/**
 * Whether a store call's failure says that the store refused its access token (HTTP 401). The
 * store client ends the text with the store's error code in brackets; callers only put prefixes
 * before it. The status itself does not reach the page: a command fails with text alone.
 */
export function isRejectedTokenText(text: string): boolean {
  return text.endsWith(" (UNAUTHORIZED)");
}

/** A call given up because the login ended; the session handler has already told the user. */
class LoginEnded extends Error {}

/** What the pages read of the controller: its state, each change of it, and its actions. */
export interface BuildCenterSource {
  /**
   * The current state. A change replaces the record and the values it changes, never a value
   * in place, so a value keeps its identity until it changes.
   */
  getState(): BuildCenterState;
  /** Called after each change of the state; a set that changes no value calls nothing. */
  subscribe(listener: () => void): () => void;
  /** Created once with the controller. */
  actions: BuildCenterActions;
}

export interface BuildCenterStore extends BuildCenterSource {
  /** Starts the "nsis-log" subscription; the returned function releases it. */
  start(): () => void;
  /** Takes a new access token; an empty one also empties the certificates and their choice. */
  setAccessToken(accessToken: string): void;
}

export function createBuildCenter(deps: BuildCenterDeps): BuildCenterStore {
  const notify = deps.notify ?? showToast;
  const now = deps.now ?? (() => new Date());
  const random = deps.random ?? Math.random;
  let state: BuildCenterState = { ...initialBuildCenterState(), accessToken: deps.inputs().accessToken ?? "" };
  const counters = initialCounters();
  const listeners = new Set<() => void>();

  const get = () => state;
  // Each keystroke of a form is one set; the pages subscribe per value, so a set that changes
  // nothing must not wake them.
  const set = (patch: Partial<BuildCenterState>) => {
    const keys = Object.keys(patch) as (keyof BuildCenterState)[];
    if (keys.every((key) => Object.is(state[key], patch[key]))) return;
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  const token = () => deps.inputs().accessToken ?? "";
  // A token that a refresh gave and no call has yet got through with. The store refusing it
  // too ends the session instead of refreshing again, so a store that refuses every new token
  // cannot keep the page refreshing (each new token reloads the certificate list).
  let renewedToken: string | null = null;

  // Runs a store call with the access token. When the store refuses the token, the session is
  // refreshed once and the call runs again with the new token; a second refusal ends the session.
  const withAccessToken = async <T>(accessToken: string, call: (token: string) => Promise<T>): Promise<T> => {
    let current = accessToken;
    for (let attempt = 0; ; attempt += 1) {
      try {
        const result = await call(current);
        if (renewedToken === current) renewedToken = null;
        return result;
      } catch (reason) {
        const text = failureText(reason);
        const { onTokenRejected, onUnauthorized } = deps.inputs();
        if (!onTokenRejected || !isRejectedTokenText(text)) throw reason;
        if (attempt > 0 || current === renewedToken) {
          renewedToken = null;
          onUnauthorized?.(text);
          throw new LoginEnded(text);
        }
        const fresh = await onTokenRejected(text, current);
        if (fresh === null) throw new LoginEnded(text);
        renewedToken = fresh;
        current = fresh;
      }
    }
  };

  const packOptions = () => ({
    includeHidden: state.includeHidden,
    followSymlinks: state.followSymlinks,
    sortByPath: state.sortByPath,
    unpackPatterns: splitUnpackPatterns(state.unpackPatternInput),
  });

  const remember = (path: string, name: unknown) => {
    set({ recentConfigs: rememberRecentConfig(state.recentConfigs, path, name, now().getTime()) });
  };

  const actions: BuildCenterActions = {
    setSourceDir: (sourceDir) => set({ sourceDir }),
    setOutputFile: (outputFile) => set({ outputFile }),
    setUnpackPatternInput: (unpackPatternInput) => set({ unpackPatternInput }),
    setIncludeHidden: (includeHidden) => set({ includeHidden }),
    setFollowSymlinks: (followSymlinks) => set({ followSymlinks }),
    setSortByPath: (sortByPath) => set({ sortByPath }),
    setNsisOptions: (value) => set({ nsisOptions: typeof value === "function" ? value(state.nsisOptions) : value }),
    setSelectedCertId: (selectedCertId) => set({ selectedCertId }),

    addLog(level, message) {
      deps.inputs().addLog?.(level, message);
      const time = now().toLocaleTimeString();
      set({ logs: appendLog(state.logs, counters, level, message, time, random()) });
    },
    onToggleLogExpanded: () => set({ logExpanded: !state.logExpanded }),
    onClearLogs() {
      Object.assign(counters, initialCounters());
      set({ logs: [] });
    },

    async createNewConfig() {
      try {
        const folder = await openDialog({ title: "选择新配置所在的文件夹", directory: true, multiple: false });
        if (!isPathAnswer(folder)) return;
        const path = joinPath(folder, CONFIG_FILE_NAME);
        const config = newConfigFile(folder, now());
        await writeTextFile(path, serializeConfig(config));
        set({ ...applyConfig(config, state), configPath: path, configName: CONFIG_FILE_NAME });
        remember(path, "");
        actions.addLog("success", `已新建配置: ${path}`);
        notify("success", "已创建新构建配置");
      } catch (reason) {
        notify("danger", "新建配置失败");
        actions.addLog("error", `新建配置失败: ${failureText(reason)}`);
      }
    },

    async openConfigFile(given) {
      try {
        let path: unknown = given;
        if (!path) {
          path = await openDialog({ title: "打开配置", directory: false, multiple: false, filters: [{ name: "Brisolet Config", extensions: ["json"] }] });
          if (!isPathAnswer(path)) return;
        }
        const file = path as string;
        const config = parseConfigText(await readTextFile(file));
        set({ ...applyConfig(config, state), configPath: file, configName: configNameOf(file) });
        const scanDir = scanDirOf(config);
        if (scanDir) setTimeout(() => void actions.scanAppDir(scanDir), 0);
        remember(file, (config?.nsis as { appName?: unknown } | null | undefined)?.appName);
        actions.addLog("info", `已打开配置: ${file}`);
        notify("success", "配置已加载");
      } catch (reason) {
        notify("danger", "配置打开失败");
        actions.addLog("error", `配置打开失败: ${failureText(reason)}`);
      }
    },

    async saveCurrentConfig(showToastAfter = true) {
      const path = state.configPath;
      if (!path) return;
      try {
        await writeTextFile(path, serializeConfig(savedConfig(state, now())));
        if (showToastAfter) notify("success", "配置已保存");
        actions.addLog("info", `配置已保存: ${path}`);
        remember(path, state.nsisOptions.appName);
      } catch (reason) {
        notify("danger", "保存配置失败");
        actions.addLog("error", `保存配置失败: ${failureText(reason)}`);
      }
    },

    backToBuildEntry() {
      set({ configPath: "", configName: "" });
      actions.addLog("info", "已返回构建引导页");
    },

    async pickSourceDir() {
      const folder = await openDialog({
        title: "选择源目录",
        directory: true,
        multiple: false,
        ...(state.sourceDir ? { defaultPath: state.sourceDir } : {}),
      });
      if (!isPathAnswer(folder)) return;
      set({ sourceDir: folder });
      actions.addLog("info", `已选择源目录: ${folder}`);
    },

    async pickOutputFile() {
      // An empty field proposes its default name in the configuration's folder, as the open
      // dialogs start there; a bare name leaves the folder to the window, which picks home.
      const configDir = configDirOf(state.configPath);
      const file = await saveDialog({
        title: "选择输出文件",
        defaultPath: state.outputFile || (configDir ? joinPath(configDir, DEFAULT_OUTPUT_NAME) : DEFAULT_OUTPUT_NAME),
        filters: [{ name: "ZEMO Archive", extensions: ["zemo"] }],
      });
      if (!isPathAnswer(file)) return;
      set({ outputFile: file });
      actions.addLog("info", `已选择输出文件: ${file}`);
    },

    async packToZemo() {
      if (!state.configPath) return notify("warning", "请先在构建中心选择 新建 或 打开 配置");
      if (!state.sourceDir || !state.outputFile) return notify("warning", "请填写源目录和输出 zemo 文件路径");
      set({ packing: true });
      try {
        actions.addLog("info", "开始打包...");
        const result = await invoke<PackResult>("pack_web_to_zemo", {
          sourceDir: state.sourceDir,
          outputFile: state.outputFile,
          accessToken: token(),
          options: packOptions(),
        });
        actions.addLog("success", result.message);
        actions.addLog("dim", statsLine(result));
        await actions.saveCurrentConfig(false);
        notify("success", "打包成功");
      } catch (reason) {
        actions.addLog("error", `打包失败: ${failureText(reason)}`);
        notify("danger", "打包失败，请检查路径和权限");
      } finally {
        set({ packing: false });
      }
    },

    async packAndSign() {
      const accessToken = token();
      if (!accessToken) return notify("warning", "请先登录");
      if (!state.selectedCertId) return notify("warning", "请先选择一个远程证书");
      if (!state.sourceDir || !state.outputFile) return notify("warning", "请填写源目录和输出路径");
      const certificate = state.certificates.find((entry) => entry.certificateId === state.selectedCertId);
      if (!certificate) return notify("warning", "所选证书已不存在，请重新同步");
      if (!certificate.canSign) {
        return notify("warning", `所选证书不可签名: ${certificate.unavailableReason || "UNKNOWN"}`);
      }
      set({ signing: true });
      try {
        actions.addLog("info", "开始打包并签名...");
        // A second try after a refresh sends what the first one sent, whatever was typed since.
        const { sourceDir, outputFile } = state;
        const options = packOptions();
        const result = await withAccessToken(accessToken, (current) =>
          invoke<PackAndSignResult>("pack_and_sign_zemo", {
            sourceDir,
            outputFile,
            accessToken: current,
            certificateId: certificate.certificateId,
            options,
          }),
        );
        actions.addLog("success", `打包并签名完成: ${result.outputFile}`);
        actions.addLog("dim", statsLine(result));
        actions.addLog("info", `签名记录 ID: ${result.signatureRecordId}`);
        actions.addLog("info", `签名时间: ${result.signedAt}`);
        await actions.saveCurrentConfig(false);
        notify("success", "打包并签名成功！");
      } catch (reason) {
        const text = failureText(reason);
        if (reason instanceof LoginEnded) {
          // told by the session handler
        } else if (text.includes("OAUTH_SCOPE_REQUIRED")) {
          deps.inputs().onUnauthorized?.(text);
        } else {
          actions.addLog("error", `打包签名失败: ${text}`);
          notify("danger", `打包签名失败: ${text}`);
        }
      } finally {
        set({ signing: false });
      }
    },

    async loadCertificates(showToasts = true) {
      const accessToken = token();
      if (!accessToken || state.certLoading) return;
      set({ certLoading: true });
      try {
        const list = await withAccessToken(accessToken, (current) =>
          invoke<CertificateEntry[]>("list_certificates", { accessToken: current }),
        );
        const certificates = Array.isArray(list) ? list : [];
        const chosen =
          certificates.find((entry) => entry.certificateId === state.selectedCertId) ??
          certificates.find((entry) => entry.canSign === true) ??
          certificates[0];
        set({ certificates, selectedCertId: chosen?.certificateId ?? "" });
        if (showToasts) notify("success", `已同步 ${certificates.length} 个远程证书`);
        actions.addLog("info", `远程证书同步完成，共 ${certificates.length} 个`);
      } catch (reason) {
        const text = failureText(reason);
        actions.addLog("error", `同步远程证书失败: ${text}`);
        if (reason instanceof LoginEnded) {
          // told by the session handler
        } else if (text.includes("OAUTH_SCOPE_REQUIRED") || text.includes("未提供登录凭据")) {
          deps.inputs().onUnauthorized?.(text);
        } else if (showToasts) {
          notify("danger", `同步远程证书失败: ${text}`);
        }
      } finally {
        set({ certLoading: false });
      }
    },

    async scanAppDir(folder) {
      const appDir = folder ?? state.nsisOptions.appDir;
      if (!appDir) return set({ scannedExeFiles: [], scannedAllFiles: [] });
      try {
        const result = await invoke<{ exeFiles?: string[]; allFiles?: string[] }>("scan_app_dir", { appDir });
        set({ scannedExeFiles: result?.exeFiles ?? [], scannedAllFiles: result?.allFiles ?? [] });
      } catch {
        set({ scannedExeFiles: [], scannedAllFiles: [] });
      }
    },

    async loadWebview2Versions() {
      if (state.webview2Versions.length > 0 || state.webview2VersionsLoading) return;
      set({ webview2VersionsLoading: true });
      try {
        const list = await invoke<{ version: string }[]>("fetch_webview2_versions");
        set({ webview2Versions: Array.isArray(list) ? list.map((entry) => entry.version) : [] });
      } catch {
        set({ webview2Versions: [] });
      } finally {
        set({ webview2VersionsLoading: false });
      }
    },

    async buildNsisInstaller() {
      const options = state.nsisOptions;
      if (!state.sourceDir || !state.outputFile) return notify("warning", "请先填写源目录和输出路径");
      if (!options.appDir) return notify("warning", "请指定应用目录");
      if (!options.mainExe) return notify("warning", "请指定主程序文件名");
      if (!options.appName) return notify("warning", "请指定应用名称");
      let version: string;
      if (options.versionMode === "follow") {
        const exePath = mainProgramPath(options.appDir, options.mainExe);
        actions.addLog("info", `正在读取主程序版本: ${exePath}`);
        try {
          version = await invoke<string>("read_exe_version", { exePath });
        } catch (reason) {
          const text = failureText(reason);
          actions.addLog("error", `读取主程序版本号失败: ${text}`);
          return notify("warning", `读取主程序版本号失败: ${text}`);
        }
        actions.addLog("info", `读取到版本号: ${version}`);
        set({ nsisOptions: { ...state.nsisOptions, appVersion: version } });
      } else {
        if (!options.appVersion) return notify("warning", "请指定应用版本号");
        version = options.appVersion;
      }
      if (!state.nsisOptions.appId) return notify("warning", "请指定应用标识符");
      if (!state.nsisOptions.outputDir) return notify("warning", "请指定输出目录");
      set({ nsisBuilding: true });
      try {
        const accessToken = token();
        await invoke("build_nsis_installer", {
          sourceDir: state.sourceDir,
          outputFile: state.outputFile,
          accessToken: accessToken || null,
          packOptions: packOptions(),
          nsisOptions: { ...state.nsisOptions, appVersion: version },
          configDir: configDirOf(state.configPath),
        });
        notify("success", "安装包生成成功");
      } catch (reason) {
        const text = failureText(reason);
        actions.addLog("error", `NSIS 打包失败: ${text}`);
        notify("danger", `NSIS 打包失败: ${text}`);
      } finally {
        set({ nsisBuilding: false });
      }
    },
  };

  return {
    getState: get,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    actions,
    setAccessToken(accessToken) {
      const clear = accessToken === "" && (state.certificates.length > 0 || state.selectedCertId !== "");
      set(clear ? { accessToken, certificates: [], selectedCertId: "" } : { accessToken });
    },
    start() {
      let stop: (() => void) | null = null;
      let released = false;
      listen<{ level?: string; message?: string } | null>("nsis-log", (payload) => {
        actions.addLog(payload?.level || "info", payload?.message as string);
      }).then(
        (unlisten) => {
          if (released) unlisten();
          else stop = unlisten;
        },
        () => undefined,
      );
      return () => {
        released = true;
        stop?.();
      };
    },
  };
}

interface PackStats {
  packedCount: number;
  unpackedCount: number;
  totalBytes: number;
  durationMs: number;
}

interface PackResult extends PackStats {
  message: string;
  outputFile: string;
}

interface PackAndSignResult extends PackStats {
  outputFile: string;
  signedAt: string;
  signatureRecordId: string;
}

function statsLine(result: PackStats): string {
  return `文件数 ${result.packedCount}，Unpack ${result.unpackedCount}，大小 ${formatBytes(result.totalBytes)}，耗时 ${result.durationMs}ms`;
}
