// The login session and the pending login as web storage keeps them, and the store calls around
// them.
import { invoke } from "../platform";

export const SESSION_KEY = "brisolet.auth.session.v1";
export const PENDING_LOCAL_KEY = "brisolet.oauth.pending.v1";
export const PENDING_SESSION_KEY = "brisolet.oauth.pending";

export const PENDING_LIFETIME_MS = 900_000;
export const STORE_CALL_TIMEOUT_MS = 12_000;
export const REFRESH_MARGIN_MS = 60_000;
export const SESSION_CHECK_INTERVAL_MS = 300_000;

const DEFAULT_ACCESS_SECONDS = 3600;
const DEFAULT_REFRESH_SECONDS = 2_592_000;

export interface AuthUser {
  username?: string;
  email?: string;
  [key: string]: unknown;
}

export interface AuthSession {
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: number;
  refreshExpiresAt: number;
  user: AuthUser;
  loggedAt: number;
  [key: string]: unknown;
}

export interface PendingLogin {
  state: string;
  codeVerifier: string;
  createdAt: number;
}

export interface TokenReply {
  access_token: string;
  refresh_token: string;
  expires_in?: number;
  refresh_expires_in?: number;
  [key: string]: unknown;
}

/** The stored session, or null when the key is missing or its text does not parse. */
export function readStoredSession(): AuthSession | null {
  const text = localStorage.getItem(SESSION_KEY);
  if (text === null) return null;
  try {
    return JSON.parse(text) as AuthSession;
  } catch {
    return null;
  }
}

export function writePendingLogin(pending: PendingLogin): void {
  const text = JSON.stringify(pending);
  localStorage.setItem(PENDING_LOCAL_KEY, text);
  sessionStorage.setItem(PENDING_SESSION_KEY, text);
}

/** The pending login's text: the local copy, else the window's session copy. */
export function readPendingText(): string | null {
  return localStorage.getItem(PENDING_LOCAL_KEY) ?? sessionStorage.getItem(PENDING_SESSION_KEY);
}

export function clearPendingLogin(): void {
  localStorage.removeItem(PENDING_LOCAL_KEY);
  sessionStorage.removeItem(PENDING_SESSION_KEY);
}

/** Settles with the call, or fails with "{label} timeout" after ms; a late answer is dropped. */
export function withTimeout<T>(call: Promise<T>, ms: number, label: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${label} timeout`)), ms);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason) => {
        clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

function hasTokens(reply: unknown): reply is TokenReply {
  const r = reply as TokenReply | null;
  return typeof r?.access_token === "string" && r.access_token !== "" &&
    typeof r.refresh_token === "string" && r.refresh_token !== "";
}

export async function exchangeCode(code: string, codeVerifier: string): Promise<TokenReply> {
  const reply = await invoke<unknown>("oauth_exchange_code", { code, codeVerifier });
  if (!hasTokens(reply)) throw new Error("换取 token 失败");
  return reply;
}

export async function refreshTokens(refreshToken: string): Promise<TokenReply> {
  const reply = await withTimeout(invoke<unknown>("oauth_refresh_token", { refreshToken }), STORE_CALL_TIMEOUT_MS, "刷新令牌");
  if (!hasTokens(reply)) throw new Error("刷新登录失败");
  return reply;
}

export async function fetchCurrentUser(accessToken: string): Promise<AuthUser> {
  const user = await withTimeout(invoke<unknown>("oauth_fetch_me", { accessToken }), STORE_CALL_TIMEOUT_MS, "获取用户信息");
  if (!user) throw new Error("获取用户信息失败");
  return user as AuthUser;
}

/** The four token keys of a session, counted from t (ms). */
export function tokenFields(reply: TokenReply, t: number) {
  return {
    accessToken: reply.access_token,
    refreshToken: reply.refresh_token,
    accessExpiresAt: t + (Number(reply.expires_in) || DEFAULT_ACCESS_SECONDS) * 1000,
    refreshExpiresAt: t + (Number(reply.refresh_expires_in) || DEFAULT_REFRESH_SECONDS) * 1000,
  };
}
