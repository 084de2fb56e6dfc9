// A scenario-driven stand-in for the desktop shell's message handler, for tests and the
// development server. It answers at the same level as the real shell (window.webkit...), so the
// page's own bridge module runs unchanged on top of it.
import type { BridgeReply } from "../platform/bridge";

/** One answer of a command: a value, a failure text, or held until the test settles it. */
export type MockAnswer =
  | { value: unknown }
  | { error: unknown }
  | { deferred: true }
  | ((args: Record<string, unknown>) => unknown | Promise<unknown>);

export interface MockScenario {
  /** Per command name: one answer, or a list consumed in order whose last entry repeats. */
  commands?: Record<string, MockAnswer | MockAnswer[]>;
  files?: Record<string, string>;
  /** Answers of the open and save dialogs, in order; an empty queue answers null (cancelled). */
  dialogAnswers?: unknown[];
  /** The system colour scheme the window follows while its theme is unset. */
  systemTheme?: "light" | "dark";
  currentLinks?: unknown;
  version?: string;
}

export interface MockCall {
  cmd: string;
  args: Record<string, unknown>;
}

interface Pending {
  cmd: string;
  args: Record<string, unknown>;
  settle: (reply: BridgeReply) => void;
}

export interface MockBridge {
  readonly calls: MockCall[];
  readonly files: Map<string, string>;
  readonly openedUrls: string[];
  readonly dialogAnswers: unknown[];
  windowTheme: "light" | "dark" | null;
  systemTheme: "light" | "dark";
  /** Names of the calls, in order, leaving out event subscriptions. */
  names(): string[];
  setAnswer(cmd: string, answer: MockAnswer | MockAnswer[]): void;
  /** Calls held by a deferred answer that have not been settled yet. */
  pending(cmd?: string): MockCall[];
  resolve(cmd: string, value: unknown): void;
  reject(cmd: string, error: unknown): void;
  emit(event: string, payload: unknown): void;
  setSystemTheme(theme: "light" | "dark"): void;
  drop(paths: string[], position?: { x: number; y: number }): void;
  uninstall(): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const OPENABLE = /^(https?:|mailto:|tel:)/i;

export function installMockBridge(scenario: MockScenario = {}): MockBridge {
  const answers = new Map<string, MockAnswer[]>();
  const calls: MockCall[] = [];
  const held: Pending[] = [];
  const files = new Map(Object.entries(scenario.files ?? {}));
  const openedUrls: string[] = [];
  const dialogAnswers = [...(scenario.dialogAnswers ?? [])];

  const setAnswer = (cmd: string, answer: MockAnswer | MockAnswer[]) => {
    answers.set(cmd, Array.isArray(answer) ? [...answer] : [answer]);
  };
  for (const [cmd, answer] of Object.entries(scenario.commands ?? {})) setAnswer(cmd, answer);

  const nextAnswer = (cmd: string): MockAnswer | undefined => {
    const list = answers.get(cmd);
    if (!list || list.length === 0) return undefined;
    return list.length > 1 ? list.shift() : list[0];
  };

  const effectiveTheme = () => bridge.windowTheme ?? bridge.systemTheme;

  // What the shell itself answers when the scenario names no answer.
  const builtIn = (cmd: string, args: Record<string, unknown>): BridgeReply => {
    const ok = (value: unknown): BridgeReply => ({ ok: true, value });
    const fail = (error: string): BridgeReply => ({ ok: false, error });
    switch (cmd) {
      case "app|version":
        return ok(scenario.version ?? "0.1.0");
      case "deep-link|register":
      case "event|listen":
      case "event|unlisten":
        return ok(null);
      case "deep-link|is-registered":
        return ok(true);
      case "deep-link|get-current":
        return ok(scenario.currentLinks ?? null);
      case "dialog|open":
      case "dialog|save":
        return ok(dialogAnswers.length > 0 ? dialogAnswers.shift() : null);
      case "fs|read-text-file": {
        const path = String(args.path);
        return files.has(path) ? ok(files.get(path)) : fail(`failed to read file ${path}: No such file or directory`);
      }
      case "fs|write-text-file":
        files.set(String(args.path), String(args.contents));
        return ok(null);
      case "opener|open-url": {
        const url = String(args.url);
        if (!OPENABLE.test(url)) return fail(`Not allowed to open url ${url}`);
        openedUrls.push(url);
        return ok(null);
      }
      case "window|theme":
        return ok(effectiveTheme());
      case "window|set-theme": {
        const theme = args.theme === "light" || args.theme === "dark" ? args.theme : null;
        bridge.windowTheme = theme;
        return ok(null);
      }
      default:
        return fail(`Command ${cmd} not found`);
    }
  };

  const answer = async (cmd: string, args: Record<string, unknown>): Promise<BridgeReply> => {
    const chosen = nextAnswer(cmd);
    if (chosen === undefined) return builtIn(cmd, args);
    if (typeof chosen === "function") {
      try {
        return { ok: true, value: await chosen(args) };
      } catch (error) {
        return { ok: false, error };
      }
    }
    if ("deferred" in chosen) {
      return new Promise((settle) => held.push({ cmd, args, settle }));
    }
    if ("error" in chosen) return { ok: false, error: chosen.error };
    return { ok: true, value: chosen.value };
  };

  const settleFirst = (cmd: string, reply: BridgeReply) => {
    const index = held.findIndex((entry) => entry.cmd === cmd);
    if (index < 0) throw new Error(`no deferred call of ${cmd}`);
    const [entry] = held.splice(index, 1);
    entry.settle(reply);
  };

  const emit = (event: string, payload: unknown) => window.__brisoletEvent?.({ event, payload });

  const bridge: MockBridge = {
    calls,
    files,
    openedUrls,
    dialogAnswers,
    windowTheme: null,
    systemTheme: scenario.systemTheme ?? "light",
    names: () => calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith("event|")),
    setAnswer,
    pending: (cmd) => held.filter((entry) => cmd === undefined || entry.cmd === cmd).map(({ cmd, args }) => ({ cmd, args })),
    resolve: (cmd, value) => settleFirst(cmd, { ok: true, value }),
    reject: (cmd, error) => settleFirst(cmd, { ok: false, error }),
    emit,
    setSystemTheme(theme) {
      bridge.systemTheme = theme;
      if (bridge.windowTheme === null) emit("window-theme-changed", theme);
    },
    drop(paths, position = { x: 10, y: 10 }) {
      emit("drag-drop", { type: "enter", paths, position });
      emit("drag-drop", { type: "drop", paths, position });
    },
    uninstall() {
      delete window.webkit;
    },
  };

  window.webkit = {
    messageHandlers: {
      brisolet: {
        postMessage(message) {
          const parsed: unknown = typeof message?.args === "string" ? JSON.parse(message.args) : undefined;
          const args = isRecord(parsed) ? parsed : {};
          calls.push({ cmd: message.cmd, args });
          return answer(message.cmd, args);
        },
      },
    },
  };
  return bridge;
}
