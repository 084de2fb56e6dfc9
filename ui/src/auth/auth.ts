// Login and session: the PKCE login in the system browser, the callback link, the stored
// session and its refresh.
import { invoke, openUrl } from "../platform";
import type { ToastKind } from "../components/toast-region";
import { parseAuthCallback } from "./callback";
import { codeChallengeS256, hasSecureCrypto, randomToken } from "./pkce";
import {
  PENDING_LIFETIME_MS,
  REFRESH_MARGIN_MS,
  SESSION_KEY,
  clearPendingLogin,
  exchangeCode,
  fetchCurrentUser,
  readPendingText,
  readStoredSession,
  refreshTokens,
  tokenFields,
  writePendingLogin,
  type AuthSession,
  type PendingLogin,
} from "./session";

export const INSECURE_CONTEXT_TEXT = "页面未运行在安全环境中（缺少 crypto.subtle），无法进行登录";

export interface AuthDeps {
  /** The root's session setter (state and storage). */
  setSession(session: AuthSession | null): void;
  setStatus(text: string): void;
  handledCallbacks: Set<string>;
  notify(kind: ToastKind, title: string): void;
  /** The build-centre controller's log. */
  addLog(level: string, message: string): void;
  now?: () => number;
}

export interface Auth {
  startLogin(): Promise<void>;
  handleAuthCallback(text: string): Promise<void>;
  completeLogin(code: string, state: string): Promise<void>;
  restoreSession(): Promise<void>;
  logout(): void;
  onUnauthorized(message: string): void;
  /**
   * The store refused `accessToken` (HTTP 401): refreshes the session and answers the access
   * token to try again with, or null once the session has ended. A failed refresh ends it
   * through `onUnauthorized`, with the refused call's text.
   */
  renewRejectedToken(message: string, accessToken: string): Promise<string | null>;
}

/** The message a failure shows: an Error's own, else the fixed text for plain-text failures. */
const shown = (reason: unknown, fixed: string) => (reason instanceof Error ? reason.message : fixed);

/** Sets or removes the stored session record. */
export function storeSession(session: AuthSession | null): void {
  if (session) localStorage.setItem(SESSION_KEY, JSON.stringify(session));
  else localStorage.removeItem(SESSION_KEY);
}

export function createAuth(deps: AuthDeps): Auth {
  const now = deps.now ?? Date.now;
  let restoring: Promise<void> | null = null;
  let renewing: { token: string; result: Promise<string | null> } | null = null;

  // The refresh road: new tokens, then the user record they give; every other key of the
  // record stays as it was read. The expiry counts from the time both answers are in.
  const refreshedRecord = async (record: AuthSession, onTokens: () => void = () => undefined): Promise<AuthSession> => {
    const reply = await refreshTokens(record.refreshToken);
    onTokens();
    const user = await fetchCurrentUser(reply.access_token);
    return { ...record, ...tokenFields(reply, now()), user };
  };

  const completeLogin = async (code: string, state: string) => {
    const text = readPendingText();
    if (text === null) throw new Error("登录会话已丢失，请重新登录");
    const pending = JSON.parse(text) as PendingLogin;
    if (pending.createdAt && now() - pending.createdAt > PENDING_LIFETIME_MS) {
      clearPendingLogin();
      throw new Error("登录会话已过期，请在客户端重新发起登录");
    }
    if (state !== pending.state) throw new Error("state 校验失败，请重试");
    const reply = await exchangeCode(code, pending.codeVerifier);
    const user = await fetchCurrentUser(reply.access_token);
    const t = now();
    deps.setSession({ ...tokenFields(reply, t), user, loggedAt: t });
    clearPendingLogin();
    deps.notify("success", `登录成功，欢迎 ${user.username || user.email || ""}`);
  };

  const refreshIfDue = async () => {
    deps.setStatus("正在检查本地会话...");
    let record: AuthSession | null;
    try {
      record = JSON.parse(localStorage.getItem(SESSION_KEY) ?? "null") as AuthSession | null;
    } catch {
      return;
    }
    if (!record) {
      deps.setStatus("未发现可用会话，准备进入登录页...");
      return;
    }
    if (record.refreshExpiresAt <= now()) {
      deps.setStatus("刷新凭据已过期，正在清理会话...");
      deps.setSession(null);
      return;
    }
    if (record.accessExpiresAt - REFRESH_MARGIN_MS > now()) return;
    try {
      deps.setStatus("登录即将过期，正在刷新令牌...");
      deps.setSession(await refreshedRecord(record, () => deps.setStatus("刷新成功，正在拉取用户信息...")));
    } catch {
      deps.setStatus("刷新失败，正在清理会话...");
      deps.setSession(null);
    }
  };

  const onUnauthorized = (message: string) => {
    deps.setSession(null);
    if (window.location.hash) window.location.hash = "#/";
    deps.addLog("warn", `打包前后端授权校验未通过: ${message}`);
    deps.notify("warning", "登录已失效，请重新登录后再打包");
  };

  return {
    async startLogin() {
      try {
        if (!hasSecureCrypto()) throw new Error(INSECURE_CONTEXT_TEXT);
        const verifier = randomToken(48);
        const codeChallenge = await codeChallengeS256(verifier);
        const state = randomToken(24);
        writePendingLogin({ state, codeVerifier: verifier, createdAt: now() });
        const address = await invoke<string>("oauth_build_authorize_url", { state, codeChallenge });
        await openUrl(address);
        deps.notify("info", "已打开浏览器，请在授权完成后返回客户端");
      } catch (reason) {
        deps.notify("danger", shown(reason, "打开授权页面失败"));
      }
    },

    async handleAuthCallback(input) {
      let key: string | null = null;
      try {
        const text = input.trim();
        if (new URL(text).protocol !== "brisolet:") return;
        const { code, state } = parseAuthCallback(text);
        if (!code || !state) {
          deps.notify("danger", "回调参数缺失");
          return;
        }
        // Taken before the first wait, so deliveries of one link that run together count once.
        const candidate = `${code}::${state}`;
        if (deps.handledCallbacks.has(candidate)) return;
        deps.handledCallbacks.add(candidate);
        key = candidate;
        if (readPendingText() === null) return;
        await completeLogin(code, state);
      } catch (reason) {
        if (key !== null) deps.handledCallbacks.delete(key);
        deps.notify("danger", shown(reason, "处理回调失败"));
      }
    },

    completeLogin,

    // Single flight: a timer tick and a visibility change running together would spend the same
    // refresh token twice, and a store that rotates refresh tokens refuses the second use. For
    // the same reason a check waits for a renewal under way, and a renewal for a check.
    restoreSession() {
      restoring ??= (async () => {
        if (renewing) await renewing.result;
        await refreshIfDue();
      })().finally(() => {
        restoring = null;
      });
      return restoring;
    },

    logout: () => deps.setSession(null),

    onUnauthorized,

    renewRejectedToken(message, accessToken) {
      // Calls refused together with one token share one refresh.
      if (renewing?.token === accessToken) return renewing.result;
      const result = (async () => {
        if (restoring) await restoring;
        const record = readStoredSession();
        // Ended meanwhile (logout, a failed check): the gate is already shown.
        if (!record) return null;
        // Replaced meanwhile by a check or another renewal: that token is the one to try.
        if (record.accessToken !== accessToken) return record.accessToken;
        try {
          const next = await refreshedRecord(record);
          deps.setSession(next);
          return next.accessToken;
        } catch {
          onUnauthorized(message);
          return null;
        }
      })();
      renewing = { token: accessToken, result };
      void result.finally(() => {
        if (renewing?.result === result) renewing = null;
      });
      return result;
    },
  };
}
