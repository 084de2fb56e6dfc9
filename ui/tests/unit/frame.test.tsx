import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryRouter } from "react-router";
import { toast } from "@heroui/react";
import { ContextMenuGuard, isEditableTarget } from "../../src/app/context-menu-guard";
import { THEME_PREFERENCE_KEY, useWindowTheme } from "../../src/app/use-window-theme";
import { useSessionCheck } from "../../src/app/use-session-check";
import { Sidebar } from "../../src/components/sidebar/sidebar";
import { App } from "../../src/app/app";
import { installMockBridge } from "../../src/mock/mock-bridge";

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("data-theme");
});
afterEach(() => {
  cleanup();
  toast.clear();
  vi.useRealTimers();
  delete window.webkit;
});

function stubColourScheme(initiallyDark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initiallyDark,
    addEventListener: (_: string, fn: () => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: () => void) => listeners.delete(fn),
  };
  window.matchMedia = vi.fn(() => query) as unknown as typeof window.matchMedia;
  return {
    set(dark: boolean) {
      query.matches = dark;
      for (const fn of listeners) fn();
    },
    listeners,
  };
}

const settle = () => act(async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
});

describe("useWindowTheme", () => {
  it.each([
    ["absent", null, "system", null, "light"],
    ["light on a dark system", "light", "light", "light", "light"],
    ["dark on a light system", "dark", "dark", "dark", "dark"],
    ["system on a dark system", "system", "system", null, "dark"],
    ["an unknown text", "sepia", "sepia", null, "dark"],
  ])("a stored preference %s", async (_name, stored, preference, windowTheme, theme) => {
    if (stored !== null) localStorage.setItem(THEME_PREFERENCE_KEY, stored);
    const mock = installMockBridge({ systemTheme: stored === "dark" ? "light" : "dark" });
    if (stored === null) mock.systemTheme = "light";
    const { result } = renderHook(() => useWindowTheme());
    await settle();
    expect(result.current.themePreference).toBe(preference);
    expect(mock.calls.find((c) => c.cmd === "window|set-theme")!.args).toEqual({ theme: windowTheme });
    expect(result.current.theme).toBe(theme);
    expect(document.documentElement.classList.contains(theme)).toBe(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe(theme);
  });

  it("follows the window's theme-changed event and stops on unmount", async () => {
    const mock = installMockBridge();
    const { result, unmount } = renderHook(() => useWindowTheme());
    await settle();
    act(() => mock.setSystemTheme("dark"));
    expect(result.current.theme).toBe("dark");
    expect(document.documentElement.className).toBe("dark");
    unmount();
    expect(mock.calls.some((c) => c.cmd === "event|unlisten")).toBe(true);
  });

  it("falls back to the colour-scheme query when the window facility fails", async () => {
    installMockBridge({ commands: { "window|theme": { error: "no window" } } });
    const scheme = stubColourScheme(true);
    const { result, unmount } = renderHook(() => useWindowTheme());
    await settle();
    expect(result.current.theme).toBe("dark");
    act(() => scheme.set(false));
    expect(result.current.theme).toBe("light");
    unmount();
    expect(scheme.listeners.size).toBe(0);
  });

  it("stores a new preference only when the window takes it", async () => {
    const mock = installMockBridge();
    const { result } = renderHook(() => useWindowTheme());
    await settle();
    await act(() => result.current.setWindowTheme("dark"));
    expect(result.current).toMatchObject({ theme: "dark", themePreference: "dark" });
    expect(localStorage.getItem(THEME_PREFERENCE_KEY)).toBe("dark");
    mock.setAnswer("window|set-theme", { error: "refused" });
    await act(() => result.current.setWindowTheme("light"));
    expect(result.current).toMatchObject({ theme: "dark", themePreference: "dark" });
    expect(localStorage.getItem(THEME_PREFERENCE_KEY)).toBe("dark");
  });
});

describe("context-menu guard", () => {
  it.each([
    ["an enabled text field", "<input id=t>", true],
    ["a disabled field", "<input id=t disabled>", false],
    ["a read-only field", "<input id=t readonly>", false],
    ["a text area", "<textarea id=t></textarea>", true],
    ["a read-only text area", "<textarea id=t readonly></textarea>", false],
    ["editable content", "<div id=t contenteditable=true>x</div>", true],
    ["a button", "<button id=t>b</button>", false],
    ["plain text", "<span id=t>text</span>", false],
    ["a span inside a label of a field", "<label><span id=t>l</span><input></label>", false],
  ])("%s keeps the menu: %s", (_name, html, allowed) => {
    render(
      <ContextMenuGuard>
        <div dangerouslySetInnerHTML={{ __html: html }} />
      </ContextMenuGuard>,
    );
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.getElementById("t")!.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(!allowed);
  });

  it("has no target test to pass without a target, and leaves with its guard", () => {
    expect(isEditableTarget(null)).toBe(false);
    const { unmount } = render(<ContextMenuGuard>x</ContextMenuGuard>);
    unmount();
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
  });
});

describe("periodic session check", () => {
  it("runs every five minutes and on becoming visible, afresh for every new record", () => {
    vi.useFakeTimers();
    const check = vi.fn(async () => undefined);
    const { rerender, unmount } = renderHook(({ active, key }) => useSessionCheck(active, key, check), {
      initialProps: { active: true, key: {} as object },
    });
    vi.advanceTimersByTime(300_000);
    expect(check).toHaveBeenCalledTimes(1);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(check).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(200_000);
    rerender({ active: true, key: {} });
    vi.advanceTimersByTime(200_000);
    expect(check).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(100_000);
    expect(check).toHaveBeenCalledTimes(3);
    rerender({ active: false, key: {} });
    vi.advanceTimersByTime(600_000);
    document.dispatchEvent(new Event("visibilitychange"));
    expect(check).toHaveBeenCalledTimes(3);
    unmount();
  });
});

describe("Sidebar", () => {
  it.each([
    ["a user with a name", { username: "amy", email: "a@store.invalid" }, "A", "amy", "dark"],
    ["a user with only an e-mail", { email: "zed@store.invalid" }, "Z", "zed@store.invalid", "light"],
    ["a user record with neither", {}, "?", "未登录", "sepia"],
  ])("%s", (_name, user, letter, title, preference) => {
    installMockBridge();
    const { container } = render(
      <MemoryRouter initialEntries={["/build/x"]}>
        <Sidebar themePreference={preference} onSetTheme={() => undefined} currentUser={user} onLogout={() => undefined} />
      </MemoryRouter>,
    );
    expect(container.querySelector(".sidebar-account-avatar")!.textContent).toBe(letter);
    expect(container.querySelector(".sidebar-account-title")!.textContent).toBe(title);
    const active = [...container.querySelectorAll(".theme-segmented-btn.active")].map((b) => b.getAttribute("aria-label"));
    expect(active).toEqual(preference === "dark" ? ["深色模式"] : preference === "light" ? ["浅色模式"] : []);
    expect([...container.querySelectorAll(".nav-link.active")].map((a) => a.textContent)).toEqual(["构建中心"]);
  });

  it("opens the store pages in the system browser", async () => {
    const mock = installMockBridge();
    render(
      <MemoryRouter>
        <Sidebar themePreference="system" onSetTheme={() => undefined} currentUser={null} onLogout={() => undefined} />
      </MemoryRouter>,
    );
    await act(async () => screen.getByText("我的服务").click());
    await act(async () => screen.getByText("证书管理").click());
    expect(mock.openedUrls).toEqual(["https://127.0.0.1:9/my-services", "https://127.0.0.1:9/certificates"]);
  });
});

describe("App after a failed update check", () => {
  const session = JSON.stringify({
    accessToken: "a",
    refreshToken: "r",
    accessExpiresAt: 1,
    refreshExpiresAt: 2,
    user: { username: "amy" },
    loggedAt: 0,
  });

  it.each([
    ["with a stored session: the working shell, session as stored", session, "构建中心"],
    ["without one: the login gate", null, "使用 Tessaline 账号登录"],
  ])("%s", async (_name, stored, visible) => {
    if (stored) localStorage.setItem("brisolet.auth.session.v1", stored);
    const mock = installMockBridge({ commands: { check_for_updates: { error: "offline" } } });
    render(<App />);
    await screen.findByText(visible);
    await screen.findByText("无法连接到更新服务器，请检查网络后重试");
    expect(localStorage.getItem("brisolet.auth.session.v1")).toBe(stored);
    expect(mock.names()).not.toContain("deep-link|get-current");
    expect(mock.names()).not.toContain("oauth_refresh_token");
  });
});
