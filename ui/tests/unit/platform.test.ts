import { afterEach, describe, expect, it } from "vitest";
import { BRIDGE_MISSING, invoke, listen, readTextFile, writeTextFile, openUrl } from "../../src/platform";
import { installMockBridge } from "../../src/mock/mock-bridge";

afterEach(() => {
  delete window.webkit;
});

describe("invoke", () => {
  it.each([
    ["a value", { value: { n: 1 } }, { resolves: { n: 1 } }],
    ["null", { value: null }, { resolves: null }],
    ["a failure text", { error: "打包任务执行失败: x" }, { rejects: "打包任务执行失败: x" }],
    ["a failure that is no text", { error: { code: 3 } }, { rejects: "[object Object]" }],
  ])("passes on %s", async (_name, answer, outcome) => {
    installMockBridge({ commands: { c: answer } });
    const call = invoke("c", { a: 1 });
    if ("resolves" in outcome) await expect(call).resolves.toEqual(outcome.resolves);
    else await expect(call).rejects.toBe(outcome.rejects);
  });

  it("rejects with a text when the shell is absent or the handler throws", async () => {
    await expect(invoke("c")).rejects.toBe(BRIDGE_MISSING);
    window.webkit = { messageHandlers: { brisolet: { postMessage: () => Promise.reject(new Error("gone")) } } };
    await expect(invoke("c")).rejects.toBe("gone");
  });

  it("sends the name and arguments as given", async () => {
    const mock = installMockBridge({ commands: { pack_web_to_zemo: { value: 1 } } });
    await invoke("pack_web_to_zemo", { request: { a: "b" } });
    expect(mock.calls).toEqual([{ cmd: "pack_web_to_zemo", args: { request: { a: "b" } } }]);
  });

  it("posts the arguments as their JSON text, made in the page", async () => {
    const posted: unknown[] = [];
    window.webkit = {
      messageHandlers: { brisolet: { postMessage: (m) => (posted.push(m), Promise.resolve({ ok: true, value: 1 })) } },
    };
    await invoke("c", { path: "/a", list: [1, "\ud800"] });
    await invoke("c");
    expect(posted).toEqual([
      { cmd: "c", args: '{"path":"/a","list":[1,"\\ud800"]}' },
      { cmd: "c", args: "{}" },
    ]);
  });
});

describe("events", () => {
  it("fans out by name in order and stops after unlisten", async () => {
    const mock = installMockBridge();
    const seen: unknown[] = [];
    const stopA = await listen("nsis-log", (p) => seen.push(["a", p]));
    const stopB = await listen("nsis-log", (p) => seen.push(["b", p]));
    await listen("other", (p) => seen.push(["other", p]));
    mock.emit("nsis-log", 1);
    stopA();
    mock.emit("nsis-log", 2);
    stopB();
    mock.emit("nsis-log", 3);
    expect(seen).toEqual([["a", 1], ["b", 1], ["b", 2]]);
    expect(mock.names()).toEqual([]);
    expect(mock.calls.filter((c) => c.cmd === "event|unlisten")).toEqual([{ cmd: "event|unlisten", args: { event: "nsis-log" } }]);
  });

  it("rejects when the shell refuses the subscription", async () => {
    installMockBridge({ commands: { "event|listen": { error: "not allowed" } } });
    await expect(listen("x", () => undefined)).rejects.toBe("not allowed");
  });
});

describe("shell operations of the mock", () => {
  it("keeps files, refuses unknown paths and non-web addresses", async () => {
    const mock = installMockBridge({ files: { "/a.json": "{}" } });
    await expect(readTextFile("/a.json")).resolves.toBe("{}");
    await writeTextFile("/b.json", "x");
    expect(mock.files.get("/b.json")).toBe("x");
    await expect(readTextFile("/none")).rejects.toMatch(/No such file/);
    await openUrl("https://store.invalid/x");
    await expect(openUrl("file:///etc/passwd")).rejects.toMatch(/Not allowed/);
    expect(mock.openedUrls).toEqual(["https://store.invalid/x"]);
  });
});
