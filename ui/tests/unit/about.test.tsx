import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installMockBridge, type MockBridge } from "../../src/mock/mock-bridge";
import { AboutPage } from "../../src/pages/about/about-page";
import { majorOf, techStack } from "../../src/pages/about/tech-stack";

describe("tech stack", () => {
  it.each([
    ["^19.3.1", "19"],
    ["~4.3", "4"],
    ["8.4.4", "8"],
    [undefined, ""],
  ])("the major of %j is %j", (range, major) => {
    expect(majorOf(range)).toBe(major);
  });

  it("names six technologies in order, each with a major version", () => {
    expect(techStack.map((t) => t.replace(/ \d+$/, ""))).toEqual([
      "WebKitGTK",
      "React",
      "Vite",
      "C++23",
      "Tailwind CSS",
      "HeroUI",
    ]);
    expect(techStack.slice(1, 3).every((t) => / \d+$/.test(t))).toBe(true);
  });
});

describe("AboutPage", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    bridge.uninstall();
    vi.useRealTimers();
  });

  const button = () => screen.getByRole("button", { name: /检查更新|正在检查|已是最新版本/ });
  const settle = () => act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

  it("shows the version, then the real check's phases: 2 s up to date, a countdown from 28, enabled at 30 s", async () => {
    bridge = installMockBridge({ version: "2.4.0", commands: { check_for_updates: { deferred: true } } });
    render(<AboutPage />);
    await settle();
    expect(screen.getByText("v2.4.0")).toBeTruthy();
    fireEvent.click(button());
    expect(button().textContent).toBe("正在检查...");
    expect(button().hasAttribute("disabled")).toBe(true);
    fireEvent.click(button());
    await act(async () => vi.advanceTimersByTimeAsync(5000));
    expect(button().textContent).toBe("正在检查...");
    bridge.resolve("check_for_updates", "no_update");
    await settle();
    expect(bridge.names().filter((n) => n === "check_for_updates")).toHaveLength(1);
    expect(button().textContent).toBe("已是最新版本");
    await act(async () => vi.advanceTimersByTimeAsync(1999));
    expect(button().textContent).toBe("已是最新版本");
    await act(async () => vi.advanceTimersByTimeAsync(1));
    expect(button().textContent).toBe("检查更新 (28s)");
    await act(async () => vi.advanceTimersByTimeAsync(27_000));
    expect(button().textContent).toBe("检查更新 (1s)");
    expect(button().hasAttribute("disabled")).toBe(true);
    await act(async () => vi.advanceTimersByTimeAsync(1000));
    expect(button().textContent).toBe("检查更新");
    expect(button().hasAttribute("disabled")).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("goes straight to the countdown when the check fails, and starts afresh when shown again", async () => {
    bridge = installMockBridge({ commands: { check_for_updates: { error: "network down" }, "app|version": { error: "x" } } });
    const first = render(<AboutPage />);
    await settle();
    expect(screen.getByText("v—")).toBeTruthy();
    fireEvent.click(button());
    await settle();
    expect(button().textContent).toBe("检查更新 (30s)");
    first.unmount();
    expect(vi.getTimerCount()).toBe(0);
    render(<AboutPage />);
    await settle();
    expect(button().textContent).toBe("检查更新");
    expect(button().hasAttribute("disabled")).toBe(false);
  });
});
