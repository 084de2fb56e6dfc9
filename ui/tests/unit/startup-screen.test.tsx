import { act, cleanup, render, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Spinner } from "@heroui/react";
import { applyStartupScreenTheme, drawStartupScreen, FIRST_STATUS } from "../../src/app/startup-screen";
import { requestWindowThemeEarly, storedTheme, takeEarlyWindowTheme } from "../../src/app/window-theme-request";
import { THEME_PREFERENCE_KEY, useWindowTheme } from "../../src/app/use-window-theme";
import { installMockBridge } from "../../src/mock/mock-bridge";

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = "";
  document.documentElement.removeAttribute("data-theme");
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => {
  cleanup();
  takeEarlyWindowTheme();
  delete window.webkit;
});

const settle = () =>
  act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

// Ids and attribute order aside, the markup an element tree stands for.
function shape(node: Element): unknown {
  const attributes = Object.fromEntries(
    [...node.attributes].filter((a) => a.name !== "id" && a.name !== "fill").map((a) => [a.name, a.value]),
  );
  return { tag: node.tagName.toLowerCase(), attributes, children: [...node.children].map(shape) };
}

describe("the start page's start-up screen", () => {
  it("draws the kit's large spinner and the first status, as React's start-up screen does", () => {
    drawStartupScreen("light");
    const screen = document.body.querySelector("main")!;
    expect(document.body.children).toHaveLength(1);
    expect(screen.className).toBe("app-shell theme-light flex items-center justify-center");
    expect(screen.querySelector(".loading-status")!.textContent).toBe(FIRST_STATUS);
    const { container } = render(<Spinner size="lg" />);
    expect(shape(screen.querySelector('[data-slot="spinner"]')!)).toEqual(shape(container.firstElementChild!));
  });

  it("draws in the theme it is given, the page's root too, before any answer of the window", () => {
    drawStartupScreen("dark");
    expect(document.querySelector("main")!.classList.contains("theme-dark")).toBe(true);
    expect([document.documentElement.className, document.documentElement.getAttribute("data-theme")]).toEqual(["dark", "dark"]);
  });

  it("takes the window's theme while it shows, and leaves the page alone once it is gone", () => {
    drawStartupScreen("light");
    applyStartupScreenTheme("dark");
    expect(document.querySelector("main")!.classList.contains("theme-dark")).toBe(true);
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    document.body.innerHTML = "<main class=app-shell></main>";
    applyStartupScreenTheme("light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
  });
});

describe("the stored theme, known before the window answers", () => {
  const realMatchMedia = window.matchMedia;
  afterEach(() => {
    window.matchMedia = realMatchMedia;
  });

  it.each<[string | null, boolean, "light" | "dark"]>([
    ["dark", false, "dark"],
    ["light", true, "light"],
    ["system", true, "dark"],
    ["system", false, "light"],
    [null, true, "dark"],
    ["sepia", false, "light"],
  ])("a stored %j with the colour-scheme query dark %s is %s", (stored, queryDark, theme) => {
    if (stored !== null) localStorage.setItem(THEME_PREFERENCE_KEY, stored);
    window.matchMedia = vi.fn(() => ({ matches: queryDark })) as unknown as typeof window.matchMedia;
    expect(storedTheme()).toBe(theme);
  });

  it("is the hook's first theme while the window has not answered", () => {
    localStorage.setItem(THEME_PREFERENCE_KEY, "dark");
    const mock = installMockBridge({ systemTheme: "light" });
    mock.setAnswer("window|theme", { deferred: true });
    const { result } = renderHook(() => useWindowTheme());
    expect(result.current.theme).toBe("dark");
  });
});

describe("the start page's theme request", () => {
  it("is the hook's answer: one set-theme, the first draw in the window's theme", async () => {
    localStorage.setItem(THEME_PREFERENCE_KEY, "dark");
    const mock = installMockBridge({ systemTheme: "light" });
    await requestWindowThemeEarly();
    const { result } = renderHook(() => useWindowTheme());
    expect(result.current.theme).toBe("dark");
    await settle();
    expect(result.current.theme).toBe("dark");
    expect(mock.calls.filter((c) => c.cmd === "window|set-theme").map((c) => c.args)).toEqual([{ theme: "dark" }]);
  });

  it("loses no change that came between its answer and the hook's listener", async () => {
    const mock = installMockBridge({ systemTheme: "light" });
    await requestWindowThemeEarly();
    mock.setSystemTheme("dark");
    const { result } = renderHook(() => useWindowTheme());
    await settle();
    await settle();
    expect(result.current.theme).toBe("dark");
  });

  it("a refused request leaves the page's colour-scheme query in charge", async () => {
    const mock = installMockBridge({ systemTheme: "light" });
    mock.setAnswer("window|set-theme", { error: "refused" });
    const query = { matches: true, addEventListener: vi.fn(), removeEventListener: vi.fn() };
    window.matchMedia = vi.fn(() => query) as unknown as typeof window.matchMedia;
    await expect(requestWindowThemeEarly()).rejects.toBe("refused");
    const { result } = renderHook(() => useWindowTheme());
    await settle();
    expect(result.current.theme).toBe("dark");
    expect(mock.calls.filter((c) => c.cmd === "window|set-theme")).toHaveLength(1);
  });
});
