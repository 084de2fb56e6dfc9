// The interface's start-up sequence, run once behind the start-up screen.
import { deepLink, invoke } from "../platform";
import type { ToastKind } from "../components/toast-region";
import { hasSecureCrypto } from "../auth/pkce";
import { INSECURE_CONTEXT_TEXT } from "../auth/auth";

export const UPDATE_FAILED_TEXT = "无法连接到更新服务器，请检查网络后重试";

export interface StartupDeps {
  setStatus(text: string): void;
  finish(): void;
  notify(kind: ToastKind, title: string): void;
  handleAuthCallback(text: string): Promise<void>;
  restoreSession(): Promise<void>;
  /** Receives the function that stops listening for new links, once listening has started. */
  onListening(stop: () => void): void;
}

/** A link list element as text: texts as they are, null or missing as "", others in text form. */
const linkText = (value: unknown) => (typeof value === "string" ? value : value == null ? "" : String(value));

const nonEmptyText = (value: unknown): value is string => typeof value === "string" && value !== "";

export async function runStartup(deps: StartupDeps): Promise<void> {
  if (!hasSecureCrypto()) deps.notify("danger", INSECURE_CONTEXT_TEXT);

  deps.setStatus("正在注册 deep link 协议...");
  await deepLink.register("brisolet").catch(() => undefined);
  await deepLink.isRegistered("brisolet").catch(() => undefined);

  deps.setStatus("正在检查应用更新...");
  try {
    await invoke("check_for_updates");
  } catch {
    deps.finish();
    deps.notify("danger", UPDATE_FAILED_TEXT);
    return;
  }

  let linksRead = true;
  deps.setStatus("正在读取授权回调...");
  try {
    const current = await deepLink.getCurrent();
    for (const value of Array.isArray(current) ? current : []) {
      const text = linkText(value);
      if (text) await deps.handleAuthCallback(text);
    }
  } catch {
    linksRead = false;
  }

  if (linksRead) {
    deps.setStatus("正在解析启动参数...");
    try {
      let link: unknown = await invoke("oauth_deep_link_from_args");
      if (!nonEmptyText(link)) link = await invoke("brisolet_url_from_argv");
      if (nonEmptyText(link)) await deps.handleAuthCallback(link);
    } catch {
      // The launch arguments are a second source of the same links; losing them is harmless.
    }
  }

  deps.setStatus("正在恢复登录状态...");
  await deps.restoreSession();
  deps.setStatus("初始化完成");
  deps.finish();

  if (!linksRead) return;
  try {
    const stop = await deepLink.onOpenUrl((urls) => {
      for (const url of Array.isArray(urls) ? urls : []) void deps.handleAuthCallback(linkText(url));
    });
    deps.onListening(stop);
  } catch {
    // Without the event, later links are missed; the start-up ones were read above.
  }
}
