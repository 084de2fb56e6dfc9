// What one keystroke draws in the working shell: the field it went into and nothing else, on
// both build forms. Counted through React's developer-tools hook (tests/render-counter.mjs),
// per component render, not timed.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { toast } from "@heroui/react";
import { afterEach, beforeEach, expect, it } from "vitest";
import { App } from "../../src/app/app";
import { installMockBridge } from "../../src/mock/mock-bridge";

// jsdom lays nothing out: the log dock scrolls to its end.
beforeEach(() => {
  Element.prototype.scrollTo = () => undefined;
});
afterEach(() => {
  cleanup();
  toast.clear();
  delete window.webkit;
  localStorage.clear();
});

const session = JSON.stringify({
  accessToken: "a",
  refreshToken: "r",
  accessExpiresAt: Date.now() + 3_600_000,
  refreshExpiresAt: Date.now() + 86_400_000,
  user: { username: "amy" },
  loggedAt: Date.now(),
});
const certificate = { certificateId: "c1", certificateVersion: 2, appName: "Demo", appId: "com.demo", mainExe: "demo.exe", canSign: true };

// Each keystroke as the browser delivers it to a controlled field: the text grows by one
// character, and the field must show it once the event is handled, not an older value.
function typeInto(input: HTMLInputElement | HTMLTextAreaElement, text: string) {
  for (let i = 1; i <= text.length; i++) {
    fireEvent.change(input, { target: { value: text.slice(0, i) } });
    expect(input.value).toBe(text.slice(0, i));
  }
}

// The working shell logged in, on a new configuration made in the folder of the dialog's first
// answer; the dialog gives the later answers to the page's next picks.
async function openNewConfiguration(dialogAnswers: string[]) {
  localStorage.setItem("brisolet.auth.session.v1", session);
  installMockBridge({
    commands: {
      check_for_updates: { value: "no_update" },
      oauth_deep_link_from_args: { value: null },
      brisolet_url_from_argv: { value: null },
      list_certificates: { value: [certificate] },
      fetch_webview2_versions: { value: [{ version: "131.0.2903.70" }] },
    },
    dialogAnswers,
  });
  render(<App />);
  // The start-up sequence runs first; on a busy machine it takes longer than a query's second.
  fireEvent.click(await screen.findByRole("button", { name: "新建配置" }, { timeout: 10_000 }));
  await screen.findByRole("button", { name: "保存配置" });
}

it.each([
  ["the packing form's source folder", "资源打包", "安装包", "源目录"],
  ["the installer form's App ID", "安装包", "资源打包", "应用唯一标识符"],
  ["the installer form's application name", "安装包", "资源打包", "应用名称"],
  ["the packing form's unpack rules", "资源打包", "安装包", "Unpack 规则"],
])("a keystroke into %s draws nothing, and the typed text is kept", async (_, tab, otherTab, label) => {
  await openNewConfiguration(["/work/proj"]);
  fireEvent.click(screen.getByRole("tab", { name: tab }));
  const input = (await screen.findByLabelText(label, { selector: "input, textarea" })) as HTMLInputElement;
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

  const text = "com.example.demo";
  globalThis.__renderCounter.reset();
  typeInto(input, text);
  const { renders, names } = globalThis.__renderCounter.read();
  expect(input.value).toBe(text);
  // The box keeps the typed text itself and the state takes it: no component draws, the shell's
  // least of all.
  expect(names).toEqual({});
  expect(renders).toBe(0);

  // The text is in the state: a new box, drawn after the other tab, starts with it.
  fireEvent.click(screen.getByRole("tab", { name: otherTab }));
  await screen.findByRole("tab", { name: otherTab, selected: true });
  fireEvent.click(screen.getByRole("tab", { name: tab }));
  const again = (await screen.findByLabelText(label, { selector: "input, textarea" })) as HTMLInputElement;
  expect(again).not.toBe(input);
  expect(again.value).toBe(text);
});

// The text boxes keep what is typed themselves; a value set from elsewhere while the box is on
// show (here a folder picked in the dialog, over what was typed) is written into it.
it("a value set from elsewhere reaches the text box on show", async () => {
  await openNewConfiguration(["/work/proj", "/work/web"]);
  const input = (await screen.findByLabelText("源目录", { selector: "input" })) as HTMLInputElement;
  typeInto(input, "/typed");
  const browse = input.closest(".field-row")?.querySelector("button");
  expect(browse?.textContent).toBe("浏览");
  fireEvent.click(browse!);
  await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
  expect(input.value).toBe("/work/web");
  typeInto(input, "/work/web2");
  expect(input.value).toBe("/work/web2");
});
