import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { formatBytes } from "../../src/lib/format-bytes";
import type { PreviewResult, TreeNode } from "../../src/pages/inspect/preview-types";
import { previewSummary, signedAtText } from "../../src/pages/inspect/summaries";
import { ZemoTree } from "../../src/pages/inspect/zemo-tree";
import { droppedPath, InspectPage } from "../../src/pages/inspect/inspect-page";
import { installMockBridge } from "../../src/mock/mock-bridge";

afterEach(cleanup);

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_575, "1024.0 KB"],
    [1_048_576, "1.0 MB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [3 * 1024 ** 4, "3072.0 GB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

const unsigned = (over: Partial<PreviewResult> = {}): PreviewResult => ({
  isSigned: false,
  isObfuscated: true,
  filePath: "/tmp/app.zemo",
  appName: "",
  appSignature: "",
  signedAt: "",
  signerId: "",
  fileCount: 3,
  totalBytes: 2048,
  signatureInfoJson: "",
  root: { name: "app.zemo", kind: "directory", size: 2048 },
  ...over,
});

const signed = (over: Partial<PreviewResult> = {}): PreviewResult => ({
  ...unsigned(),
  isSigned: true,
  appName: "Demo",
  appSignature: "com.example.demo",
  signedAt: "2026-03-01T08:15:30Z",
  signerId: "0123456789abcdefXYZ",
  signerEmail: "dev@example.com",
  fileCount: 1,
  totalBytes: 5000,
  signatureInfoJson: '{\n  "signatureVersion": 3,\n  "certificateVersion": 7\n}',
  root: undefined,
  ...over,
});

const pairs = (r: PreviewResult) => previewSummary(r).items.map((i) => [i.label, i.value]);

describe("previewSummary", () => {
  it("names the format of an unsigned package and a plain archive", () => {
    expect(previewSummary(unsigned())).toMatchObject({ badge: "未签名", format: "ZEMO 混淆包" });
    expect(previewSummary(unsigned({ isObfuscated: false })).format).toBe("ASAR 普通包");
    expect(pairs(unsigned())).toEqual([
      ["文件", "3"],
      ["合计体积", "2.0 KB"],
      ["路径", "/tmp/app.zemo"],
    ]);
  });

  it("lists a signed package's signature in order, with the package file's size", () => {
    const summary = previewSummary(signed());
    expect(summary).toMatchObject({ badge: "已签名", format: "ZEMO 格式 v2" });
    expect(pairs(signed())).toEqual([
      ["签名协议", "v3"],
      ["证书版本", "v7"],
      ["应用名称", "Demo"],
      ["应用签名", "com.example.demo"],
      ["签名时间", new Date("2026-03-01T08:15:30Z").toLocaleString("zh-CN")],
      ["签名者 ID", "0123456789abcdef..."],
      ["签名者邮箱", "dev@example.com"],
      ["文件大小", "4.9 KB"],
      ["路径", "/tmp/app.zemo"],
    ]);
    expect(summary.items[5].title).toBe("0123456789abcdefXYZ");
  });

  it.each([
    ["a manifest that does not parse", { signatureInfoJson: "{oops" }],
    ["a manifest without the fields", { signatureInfoJson: "{}" }],
    ["an empty manifest", { signatureInfoJson: "" }],
  ])("falls back to v2 and v- for %s", (_, over) => {
    expect(pairs(signed(over)).slice(0, 2)).toEqual([
      ["签名协议", "v2"],
      ["证书版本", "v-"],
    ]);
  });

  it("appends ... to a short signer id, shows - for no time, and leaves out an empty email", () => {
    const rows = pairs(signed({ signerId: "abcde", signedAt: "", signerEmail: "" }));
    expect(rows).toContainEqual(["签名者 ID", "abcde..."]);
    expect(rows).toContainEqual(["签名时间", "-"]);
    expect(rows.map((r) => r[0])).not.toContain("签名者邮箱");
    expect(signedAtText("not a date")).toBe("not a date");
  });
});

const tree: TreeNode = {
  name: "app.zemo",
  kind: "directory",
  size: 3000,
  children: [
    {
      name: "assets",
      kind: "directory",
      size: 2000,
      children: [
        { name: "img", kind: "directory", size: 1500, children: [{ name: "logo.png", kind: "file", size: 1500 }] },
        { name: "a.css", kind: "file", size: 500 },
      ],
    },
    { name: "current", kind: "symlink", size: 0, linkTarget: "assets/a.css" },
    { name: "dangling", kind: "symlink", size: 0, linkTarget: "" },
    { name: "empty", kind: "directory", size: 0 },
    { name: "z.js", kind: "file", size: 1000 },
  ],
};

describe("ZemoTree", () => {
  const rows = () =>
    [...document.querySelectorAll(".zemo-tree-row")].map((row) =>
      [
        row.querySelector(".zemo-tree-caret")?.textContent ?? " ",
        row.querySelector(".zemo-tree-kind")!.textContent,
        row.querySelector(".zemo-tree-name")!.textContent,
        row.querySelector(".zemo-tree-link")?.textContent,
        row.querySelector(".zemo-tree-meta")!.textContent,
      ]
        .filter((part) => part !== undefined)
        .join(" "),
    );

  it("opens only the root, in the order received, with link rows and kind badges", () => {
    render(<ZemoTree root={tree} />);
    expect(rows()).toEqual([
      "▼ D app.zemo 2.9 KB",
      "▶ D assets 2.0 KB",
      "  L current → assets/a.css 0 B",
      "  L dangling 0 B",
      "  D empty 0 B",
      "  F z.js 1000 B",
    ]);
    expect(document.querySelector(".zemo-tree-name--root")?.textContent).toBe("app.zemo");
  });

  it("keeps a descendant open across closing and reopening its ancestor", () => {
    render(<ZemoTree root={tree} />);
    fireEvent.click(screen.getByRole("button", { name: "展开" }));
    fireEvent.click(screen.getByRole("button", { name: "展开" })); // img, the only closed one left
    expect(rows()).toContain("  F logo.png 1.5 KB");
    const assetsCaret = () => document.querySelectorAll(".zemo-tree-caret")[1] as HTMLElement;
    fireEvent.click(assetsCaret());
    expect(rows()).toHaveLength(6);
    expect(assetsCaret().getAttribute("aria-label")).toBe("展开");
    fireEvent.click(assetsCaret());
    expect(rows().slice(1, 5)).toEqual(["▼ D assets 2.0 KB", "▼ D img 1.5 KB", "  F logo.png 1.5 KB", "  F a.css 500 B"]);
  });

  it("draws a root without children as a lone directory row", () => {
    render(<ZemoTree root={{ name: "x", kind: "directory", size: 0, children: [] }} />);
    expect(rows()).toEqual(["  D x 0 B"]);
  });
});

describe("droppedPath", () => {
  it.each([
    ["a file's own path first", { filePath: "/a/b.zemo", fileName: "b.zemo", uriList: "file:///x.zemo" }, "/a/b.zemo"],
    ["else the file's name", { fileName: "APP.ZEMO", plain: "/p.zemo" }, "APP.ZEMO"],
    ["a percent-encoded URI, decoded", { uriList: "# comment\r\nfile:///home/u/my%20apps/a%E5%8C%85.zemo\r\nfile:///b.zemo" }, "/home/u/my apps/a包.zemo"],
    ["a URI that is not valid percent-encoding, as it came", { uriList: "file:///x/100%.zemo" }, "/x/100%.zemo"],
    ["plain text, not decoded, trimmed", { plain: "  file:///x/a%20b.zemo \n" }, "/x/a%20b.zemo"],
    ["nothing", {}, ""],
  ])("takes %s", (_, data, path) => {
    expect(droppedPath(data)).toBe(path);
  });
});

describe("InspectPage", () => {
  // The window starts a dialog given no path in the home folder.
  it.each([
    ["the open configuration's folder", "/proj", { defaultPath: "/proj" }],
    ["no path without an open configuration", "", {}],
  ])("starts the package dialog at %s", async (_, startFolder, start) => {
    const mock = installMockBridge({ dialogAnswers: [null] });
    try {
      render(<InspectPage startFolder={startFolder} />);
      fireEvent.click(screen.getByRole("button", { name: "选择 zemo 文件" }));
      await waitFor(() => expect(mock.names()).toContain("dialog|open"));
      expect(mock.calls.find((c) => c.cmd === "dialog|open")!.args).toEqual({
        title: "选择 zemo 文件",
        multiple: false,
        directory: false,
        filters: [{ name: "ZEMO", extensions: ["zemo"] }],
        ...start,
      });
    } finally {
      mock.uninstall();
    }
  });
});
