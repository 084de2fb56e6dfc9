import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LogDock, type LogDockLine } from "../../src/components/log-dock/log-dock";
import { LogProgressBar } from "../../src/components/log-dock/log-progress-bar";
import {
  animationDuration,
  creepCeiling,
  filledCells,
  logLevelClass,
  nextCreepDelay,
  parseProgressMessage,
  progressCells,
} from "../../src/components/log-dock/progress";

describe("parseProgressMessage", () => {
  it.each([
    ["45abc|x", 45, "x"],
    ["|50", 0, "|50"],
    ["150|done", 100, "done"],
    ["-5|x", 0, "x"],
    [" 7|a|b", 7, "a|b"],
    ["abc|x", 0, "x"],
    ["no bar", 0, "no bar"],
    ["", 0, ""],
  ])("%j reads %d %% with text %j", (message, targetPct, msg) => {
    expect(parseProgressMessage(message)).toEqual({ targetPct, msg });
  });
});

describe("bar cells", () => {
  it.each([
    [0, 0],
    [2, 0],
    [3, 1],
    [50, 10],
    [98, 20],
    [100, 20],
    [-4, 0],
    [130, 20],
  ])("%d %% fills %d of 20 cells", (value, filled) => {
    expect(filledCells(value)).toBe(filled);
    expect(progressCells(value)).toBe("█".repeat(filled) + "░".repeat(20 - filled));
  });
});

describe("timings", () => {
  it.each([
    [30, 40, 400],
    [0, 100, 1200],
    [0, 1, 40],
    [0, 30, 1200],
  ])("from %d to %d animates for %d ms", (from, to, ms) => {
    expect(animationDuration(from, to)).toBe(ms);
  });

  it.each([
    [40, 49],
    [95, 99],
    [99, 99],
    [0, 9],
  ])("creep from %d stops at %d", (target, ceiling) => {
    expect(creepCeiling(target)).toBe(ceiling);
  });

  it("creep pauses grow from 1-3 s near the target to 7-12 s at the ceiling", () => {
    expect(nextCreepDelay(41, 40, 0)).toBeCloseTo(1000 + 6000 / 9);
    expect(nextCreepDelay(49, 40, 0)).toBe(7000);
    expect(nextCreepDelay(49, 40, 0.999999)).toBeCloseTo(12000, 0);
  });
});

describe("logLevelClass", () => {
  it.each([
    ["success", "log-success"],
    ["error", "log-error"],
    ["info", "log-info"],
    ["progress", "log-progress"],
    ["warn", "log-dim"],
    ["dim", "log-dim"],
    ["whatever", "log-dim"],
  ])("%s draws as %s", (level, cls) => {
    expect(logLevelClass(level)).toBe(cls);
  });
});

describe("LogProgressBar", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    vi.spyOn(Math, "random").mockReturnValue(0);
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const barText = () => screen.getByText(/^\[/).parentElement!.textContent;
  const percentOf = () => Number(/\] (\d+)%/.exec(barText() ?? "")![1]);

  it("shows a new line's percentage at once, then animates an update with ease-out", () => {
    const { rerender } = render(<LogProgressBar message="30|构建中" />);
    expect(barText()).toBe(`[${"█".repeat(6)}${"░".repeat(14)}] 30% 构建中`);
    rerender(<LogProgressBar message="40|压缩中" />);
    act(() => vi.advanceTimersByTime(200));
    const midway = percentOf();
    expect(midway).toBeGreaterThan(35); // ease-out runs ahead of a straight line
    expect(midway).toBeLessThan(40);
    act(() => vi.advanceTimersByTime(220));
    expect(percentOf()).toBe(40);
  });

  it("reaches 100 within 1.2 s in the done colour and never creeps from there", () => {
    const { rerender, container } = render(<LogProgressBar message="0|开始" />);
    rerender(<LogProgressBar message="150|done" />);
    act(() => vi.advanceTimersByTime(600));
    expect(container.querySelector(".log-progress-bar--done")).toBeNull();
    act(() => vi.advanceTimersByTime(650));
    expect(percentOf()).toBe(100);
    expect(container.querySelector(".log-progress-bar--done")).not.toBeNull();
    act(() => vi.advanceTimersByTime(120_000));
    expect(percentOf()).toBe(100);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("creeps from 40 to 49 and stops, and keeps the text of a same-percentage update", () => {
    const { rerender } = render(<LogProgressBar message="40|a" />);
    act(() => vi.advanceTimersByTime(999));
    expect(percentOf()).toBe(40);
    act(() => vi.advanceTimersByTime(1));
    expect(percentOf()).toBe(41);
    rerender(<LogProgressBar message="40|b" />);
    expect(barText()).toMatch(/41% b$/);
    act(() => vi.advanceTimersByTime(600_000));
    expect(percentOf()).toBe(49);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("restarts from 0 when a creep has passed the next target", () => {
    const { rerender } = render(<LogProgressBar message="80|a" />);
    act(() => vi.advanceTimersByTime(600_000));
    expect(percentOf()).toBe(89);
    rerender(<LogProgressBar message="85|b" />);
    expect(percentOf()).toBe(0);
    act(() => vi.advanceTimersByTime(1250));
    expect(percentOf()).toBe(85);
  });

  it("leaves no frame request or timer behind when it goes away", () => {
    const { rerender, unmount } = render(<LogProgressBar message="10|a" />);
    rerender(<LogProgressBar message="60|b" />);
    act(() => vi.advanceTimersByTime(50));
    expect(vi.getTimerCount()).toBeGreaterThan(0);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("LogDock", () => {
  afterEach(cleanup);
  // jsdom lays nothing out and has no scrolling; the real scrolling is covered end to end.
  beforeEach(() => {
    Element.prototype.scrollTo = () => undefined;
  });

  const props = (logs: LogDockLine[], over: Partial<Parameters<typeof LogDock>[0]> = {}) => ({
    logs,
    expanded: false,
    onToggleExpanded: vi.fn(),
    onClearLogs: vi.fn(),
    isBuilding: false,
    ...over,
  });

  it("shows one dim line for an empty log and lines coloured by level behind their time", () => {
    const { container, rerender } = render(<LogDock {...props([])} />);
    const lines = () => [...container.querySelectorAll(".log-line")].map((l) => [l.className, l.textContent]);
    expect(lines()).toEqual([["log-line log-dim", "$ 暂无日志"]]);
    rerender(
      <LogDock
        {...props([
          { id: "a", time: "10:00:01", level: "info", message: "开始打包..." },
          { id: "b", time: "10:00:02", level: "warn", message: "<b>x</b>" },
          { id: "progress-0", time: "10:00:03", level: "progress", message: "50|压缩" },
        ])}
      />,
    );
    expect(lines()).toEqual([
      ["log-line log-info", "[10:00:01] 开始打包..."],
      ["log-line log-dim", "[10:00:02] <b>x</b>"],
      ["log-line log-progress", `[10:00:03] [${"█".repeat(10)}${"░".repeat(10)}] 50% 压缩`],
    ]);
  });

  it.each([
    [false, false, "展开"],
    [true, false, "收起"],
    [false, true, "展开"],
  ])("expanded %s, building %s: toggle reads %s and clearing is disabled while building", (expanded, isBuilding, label) => {
    const p = props([], { expanded, isBuilding });
    render(<LogDock {...p} />);
    const clear = screen.getByRole("button", { name: "清空" });
    expect(clear.hasAttribute("disabled")).toBe(isBuilding);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(p.onToggleExpanded).toHaveBeenCalledTimes(1);
    fireEvent.click(clear);
    expect(p.onClearLogs).toHaveBeenCalledTimes(isBuilding ? 0 : 1);
  });

  it("keeps a progress bar's state across an update that moves the line to the end", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame", "performance"] });
    vi.spyOn(Math, "random").mockReturnValue(0);
    try {
      const info = { id: "i1", time: "t", level: "info", message: "x" };
      const { container, rerender } = render(
        <LogDock {...props([{ id: "progress-0", time: "t", level: "progress", message: "40|a" }, info])} />,
      );
      act(() => vi.advanceTimersByTime(1000));
      rerender(<LogDock {...props([info, { id: "progress-0", time: "t", level: "progress", message: "40|b" }])} />);
      expect(container.querySelectorAll(".log-line")[1].textContent).toMatch(/\] 41% b$/);
    } finally {
      cleanup();
      vi.useRealTimers();
      vi.restoreAllMocks();
    }
  });
});
