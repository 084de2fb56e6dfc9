import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CliBuildPage } from "../../src/pages/cli-build/cli-build-page";
import { activeHeading, tutorialToc } from "../../src/pages/cli-build/toc";

describe("activeHeading", () => {
  it.each([
    ["the heading nearest the top", [["a", -50, -20], ["b", 120, 150]], "a"],
    ["a heading whose bottom is over 100 px above the top is out", [["a", -150, -110], ["b", 180, 210]], "b"],
    ["a heading more than 200 px down is out", [["a", 201, 230]], null],
    ["the first in document order on a tie", [["a", -30, 0], ["b", 30, 60]], "a"],
    ["none at all", [], null],
  ])("%s", (_, boxes, expected) => {
    expect(activeHeading((boxes as [string, number, number][]).map(([id, top, bottom]) => ({ id, top, bottom })))).toBe(expected);
  });
});

describe("CliBuildPage", () => {
  let scroller: HTMLElement;
  let tops: Record<string, number>;

  beforeEach(() => {
    vi.useFakeTimers();
    scroller = document.createElement("section");
    scroller.className = "content";
    document.body.append(scroller);
    tops = {};
    Element.prototype.scrollIntoView = vi.fn();
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockImplementation(function (this: Element) {
      const top = tops[(this as HTMLElement).id] ?? 5000;
      return { top, bottom: top + 28, left: 0, right: 0, width: 0, height: 28, x: 0, y: top, toJSON: () => ({}) } as DOMRect;
    });
  });
  afterEach(() => {
    cleanup();
    scroller.remove();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  const active = () => document.querySelector(".cli-build-toc-item.active")?.textContent;

  it("renders the title and one raw-HTML second-level heading per entry, in order, with its id", () => {
    render(<CliBuildPage />, { container: scroller });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("命令构建教程");
    const headings = [...document.querySelectorAll("h2")].map((h) => [h.id, h.textContent]);
    expect(headings).toEqual(tutorialToc.map((e) => [e.id, e.label]));
    expect(document.querySelectorAll("hr")).toHaveLength(6);
    expect(document.querySelectorAll("pre code.language-bash").length).toBeGreaterThanOrEqual(5);
    for (const link of document.querySelectorAll("a")) {
      expect([link.getAttribute("target"), link.getAttribute("rel")]).toEqual(["_blank", "noopener noreferrer"]);
    }
    expect([...document.querySelectorAll("a")].map((a) => a.textContent)).toEqual([
      "Electron ASAR 官方文档",
      "Electron 官方教程：使用 ASAR 归档",
    ]);
  });

  it("starts on the first entry, follows the reading position after 100 ms, and holds a click for 1 s", () => {
    render(<CliBuildPage />, { container: scroller });
    expect(active()).toBe("📋 概述");
    tops = { "gai-shu": -400, "qian-zhi-yao-qiu": -40, "an-zhuang-electron-asar": 300 };
    act(() => vi.advanceTimersByTime(100));
    expect(active()).toBe("🔧 前置要求");

    fireEvent.click(screen.getByRole("button", { name: "📚 相关资源" }));
    expect(active()).toBe("📚 相关资源");
    expect(Element.prototype.scrollIntoView).toHaveBeenCalledWith({ behavior: "smooth", block: "start" });
    tops = { "gou-jian-bu-zhou": 10 };
    fireEvent.scroll(scroller);
    expect(active()).toBe("📚 相关资源");
    act(() => vi.advanceTimersByTime(1000));
    fireEvent.scroll(scroller);
    expect(active()).toBe("📝 构建步骤");
  });
});
