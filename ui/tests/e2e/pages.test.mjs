// The working pages in Debian's chromium on the mock shell: packing, the installer form, the log
// dock, the package preview and the tutorial's table of contents.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { startHarness } from "./harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const session = JSON.stringify({
  accessToken: "access-1",
  refreshToken: "refresh-1",
  accessExpiresAt: Date.now() + 3_600_000,
  refreshExpiresAt: Date.now() + 86_400_000,
  user: { username: "tester", email: "tester@store.invalid" },
  loggedAt: Date.now(),
});

const certificate = {
  certificateId: "cert-7",
  certificateVersion: 2,
  appName: "Demo",
  appId: "com.example.demo",
  mainExe: "demo.exe",
  status: "active",
  canSign: true,
  unavailableReason: null,
};

function scenario(commands = {}, extra = {}) {
  return {
    commands: {
      check_for_updates: { value: "no_update" },
      oauth_deep_link_from_args: { value: null },
      brisolet_url_from_argv: { value: null },
      list_certificates: { value: [certificate] },
      fetch_webview2_versions: { value: [{ version: "131.0.2903.70" }] },
      ...commands,
    },
    ...extra,
  };
}

async function openShell(sc, hash = "") {
  const opened = await harness.open(sc, { storage: { "brisolet.auth.session.v1": session }, hash });
  await opened.page.locator(".nav-link.active").waitFor();
  return opened;
}

const mockCalls = (page, prefix) =>
  page.evaluate((p) => window.__brisoletMock.calls.filter((c) => c.cmd.startsWith(p)), prefix);
const callNames = (page) => page.evaluate(() => window.__brisoletMock.names());

// Whether the button named `name` is the topmost element at a point inside each of its four edges:
// `across` px in from its left and right ends, `down` px in from its top and bottom, clear of its
// rounded corners, which hit testing leaves out.
const topmostAtEdges = (page, name, across, down) =>
  page.getByRole("button", { name, exact: true }).evaluate(
    (button, [across, down]) => {
      const r = button.getBoundingClientRect();
      const [x, y] = [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
      const points = [[x, r.top + down], [x, r.bottom - down], [r.left + across, y], [r.right - across, y]];
      return points.every(([px, py]) => button.contains(document.elementFromPoint(px, py)));
    },
    [across, down],
  );

test("packs, then packs and signs, from a new configuration with the exact arguments", async () => {
  const { page, context, errors } = await openShell(
    scenario(
      {
        pack_web_to_zemo: {
          value: { message: "Packed 3 files into ZEMO: /work/proj/app.zemo", packedCount: 3, unpackedCount: 0, totalBytes: 2048, durationMs: 12 },
        },
        pack_and_sign_zemo: {
          value: {
            outputFile: "/work/proj/app.zemo",
            packedCount: 3,
            unpackedCount: 0,
            totalBytes: 4096,
            durationMs: 30,
            signatureRecordId: "sig-1",
            signedAt: "2026-03-01T08:15:30Z",
          },
        },
      },
      { dialogAnswers: ["/work/proj"] },
    ),
  );
  await page.getByRole("button", { name: "新建配置" }).click();
  await page.locator(".config-bar").waitFor();
  await page.getByLabel("源目录", { exact: true }).fill("/work/web");
  const options = { includeHidden: false, followSymlinks: false, sortByPath: true, unpackPatterns: ["**/*.node", "**/*.dll"] };

  const before = (await callNames(page)).length;
  await page.getByRole("button", { name: "混淆打包", exact: true }).click();
  await page.locator(".log-line", { hasText: "Packed 3 files into ZEMO" }).waitFor();
  await page.locator(".log-line", { hasText: "配置已保存" }).nth(1).waitFor();
  assert.deepEqual((await callNames(page)).slice(before), ["fs|write-text-file", "pack_web_to_zemo", "fs|write-text-file"]);
  assert.deepEqual((await mockCalls(page, "pack_"))[0].args, {
    sourceDir: "/work/web",
    outputFile: "/work/proj/app.zemo",
    accessToken: "access-1",
    options,
  });

  await page.locator(".build-select button").first().click();
  await page.getByRole("option", { name: "Demo v2" }).click();
  assert.equal((await page.locator(".build-select .select__trigger").textContent()).trim(), "Demo · v2 · demo.exe");
  await page.getByRole("button", { name: "签名打包", exact: true }).click();
  await page.locator(".log-line", { hasText: "签名记录 ID: sig-1" }).waitFor();
  assert.deepEqual((await mockCalls(page, "pack_"))[1], {
    cmd: "pack_and_sign_zemo",
    args: { sourceDir: "/work/web", outputFile: "/work/proj/app.zemo", accessToken: "access-1", certificateId: "cert-7", options },
  });
  const saved = JSON.parse(await page.evaluate(() => window.__brisoletMock.files.get("/work/proj/brisolet.config.json")));
  assert.equal(saved.signing.certificateId, "cert-7");
  assert.deepEqual(errors, []);
  await context.close();
});

test("at the window's default size each tab's button shows whole above the collapsed log dock, unscrolled", async () => {
  const { page, context, errors } = await openShell(scenario({}, { dialogAnswers: ["/work/proj"] }));
  assert.deepEqual(page.viewportSize(), { width: 986, height: 692 });
  await page.getByRole("button", { name: "新建配置" }).click();
  await page.locator(".config-bar").waitFor();
  // Whole, not scrolled to, above the dock, and the topmost element at its four edges.
  const uncovered = async (name) => ({
    ...(await page.getByRole("button", { name, exact: true }).evaluate((button) => {
      const box = button.getBoundingClientRect();
      const dock = document.querySelector(".log-dock").getBoundingClientRect();
      return { scrolled: document.querySelector(".content").scrollTop, inside: box.top >= 0 && box.bottom <= dock.top };
    })),
    onTop: await topmostAtEdges(page, name, 12, 1),
  });
  const whole = { scrolled: 0, inside: true, onTop: true };
  assert.deepEqual(await uncovered("混淆打包"), whole);
  await page.locator(".build-select button").first().click();
  await page.getByRole("option", { name: "Demo v2" }).click();
  await page.locator(".field-label", { hasText: "证书状态" }).waitFor();
  assert.deepEqual(await uncovered("签名打包"), whole);
  await page.getByRole("tab", { name: "安装包" }).click();
  assert.deepEqual(await uncovered("打包并生成安装包"), whole);
  assert.deepEqual(errors, []);
  await context.close();
});

// Tab from a field before it onto each select of the forms: the one that has the focus shows the
// kit's ring, a box shadow with a spread, which it lacks without the focus.
test("a select that Tab reaches shows a focus ring", async () => {
  const { page, context, errors } = await openShell(scenario({}, { dialogAnswers: ["/work/proj"] }));
  await page.getByRole("button", { name: "新建配置" }).click();
  await page.locator(".config-bar").waitFor();
  const cases = [
    ["资源打包", "输出路径", "远程签名证书"],
    ["安装包", "应用名称", "安装方式"],
    ["安装包", "输出目录", "WebView2 运行时"],
  ];
  // A shadow part with a spread and a colour that is not transparent; the kit fades it in.
  const ringOf = async (trigger) => {
    await page.waitForTimeout(300);
    return trigger.evaluate((el) =>
      getComputedStyle(el)
        .boxShadow.split(/,(?![^(]*\))/)
        .some((part) => {
          const [, colour, spread] = part.trim().match(/^(.*\)) .* ([\d.]+)px$/) ?? [];
          return Number(spread) > 0 && !/(, |\/ )0\)$/.test(colour);
        }),
    );
  };
  for (const [tab, before, label] of cases) {
    await page.getByRole("tab", { name: tab }).click();
    const trigger = page.locator(`[data-slot="select-trigger"][aria-label="${label}"]`);
    assert.equal(await ringOf(trigger), false, `${label} before the focus`);
    await page.getByLabel(before, { exact: true }).first().focus();
    let reached = false;
    for (let presses = 0; presses < 20 && !reached; presses++) {
      await page.keyboard.press("Tab");
      reached = await trigger.evaluate((el) => el === document.activeElement);
    }
    assert.ok(reached, `Tab reaches ${label}`);
    assert.equal(await ringOf(trigger), true, `${label} with the focus`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// A toast stays in the top right corner, yet both buttons of the configuration bar stay in
// sight and take a click meanwhile.
test("the toast of a saved configuration covers neither button of the configuration bar", async () => {
  const { page, context, errors } = await openShell(scenario({}, { dialogAnswers: ["/work/proj"] }));
  await page.getByRole("button", { name: "新建配置" }).click();
  await page.locator(".config-bar").waitFor();
  await page.getByRole("button", { name: "保存配置", exact: true }).click();
  const toast = page.locator(".toast", { hasText: "配置已保存" });
  await toast.waitFor();
  await page.waitForTimeout(400);
  const box = await toast.boundingBox();
  const { width } = page.viewportSize();
  assert.ok(box.x + box.width > width - 40 && box.y < 150, `toast at ${JSON.stringify(box)}`);
  for (const name of ["打开其他配置", "保存配置"]) {
    const onTop = await topmostAtEdges(page, name, 4, 2);
    assert.ok(onTop, `${name} uncovered`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

// The installer form scrolled so that its fields pass under the collapsed dock: the strips
// around the dock (below it, above it beside the action row, its sides) are the page's white
// alone, pixel by pixel.
test("nothing of the form shows in the gaps around the collapsed log dock", async () => {
  const { page, context, errors } = await openShell(scenario({}, { dialogAnswers: ["/work/proj"] }));
  await page.getByRole("button", { name: "新建配置" }).click();
  await page.locator(".config-bar").waitFor();
  await page.getByRole("tab", { name: "安装包" }).click();
  await page.locator(".content").evaluate((el) => (el.scrollTop = 200));
  const dock = await page.locator(".log-dock").boundingBox();
  const row = await page.locator(".build-tab-actions").boundingBox();
  const { width, height } = page.viewportSize();
  const under = await page.evaluate(
    ([x, y]) => document.elementsFromPoint(x, y).some((el) => el.closest(".build-tab-content")),
    [dock.x + dock.width / 2, height - 3],
  );
  assert.ok(under, "a field lies under the dock's bottom gap");
  const strips = [
    ["below", { x: dock.x, y: dock.y + dock.height, width: dock.width, height: height - dock.y - dock.height }],
    ["above", { x: dock.x, y: row.y + row.height, width: dock.width, height: dock.y - row.y - row.height }],
    ["left", { x: 220, y: dock.y, width: dock.x - 220, height: dock.height }],
    ["right", { x: dock.x + dock.width, y: dock.y, width: width - dock.x - dock.width, height: dock.height }],
  ];
  for (const [name, clip] of strips) {
    if (clip.width <= 0 || clip.height <= 0) continue;
    const png = (await page.screenshot({ clip })).toString("base64");
    const foreign = await page.evaluate(async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      [canvas.width, canvas.height] = [image.width, image.height];
      const draw = canvas.getContext("2d");
      draw.drawImage(image, 0, 0);
      const pixels = draw.getImageData(0, 0, image.width, image.height).data;
      let count = 0;
      for (let i = 0; i < pixels.length; i += 4) if (pixels[i] < 250 || pixels[i + 1] < 250 || pixels[i + 2] < 250) count++;
      return count;
    }, png);
    assert.equal(foreign, 0, `pixels not the page's white ${name} the dock`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test("fills the installer form from a configuration file and builds with its exact arguments", async () => {
  const nsis = {
    appDir: "/work/app",
    mainExe: "app.exe",
    appName: "演示应用",
    appVersion: "1.2.3",
    versionMode: "custom",
    appId: "com.example.demo",
    iconPath: "",
    outputDir: "/work/dist",
    installDir: "",
    installScope: "perUser",
    languages: ["English"],
    createDesktopShortcut: false,
    excludeFiles: ["a.dll"],
    compressionLevel: 5,
    webview2: { mode: "skip", minVersion: "120.0" },
    fileAssociations: [{ ext: ".vesk", description: "Vesk 模块文件" }],
  };
  const file = {
    sourceDir: "/work/web",
    outputFile: "/work/out/app.zemo",
    options: { includeHidden: true, followSymlinks: false, sortByPath: false, unpackPatternInput: "**/*.node" },
    nsis,
    signing: { certificateId: "" },
  };
  const { page, context, errors } = await openShell(
    scenario(
      {
        scan_app_dir: { value: { exeFiles: ["app.exe", "tools\\helper.exe"], allFiles: ["a.dll", "app.exe", "tools", "tools\\helper.exe"] } },
        build_nsis_installer: { deferred: true },
      },
      { files: { "/work/cfg/brisolet.config.json": JSON.stringify(file) }, dialogAnswers: ["/work/cfg/brisolet.config.json"] },
    ),
  );
  await page.getByRole("button", { name: "打开配置" }).click();
  await page.getByRole("tab", { name: "安装包" }).click();
  await page.locator(".compression-slider .slider-output", { hasText: "5" }).waitFor();
  await page.locator(".language-tag", { hasText: "a.dll" }).waitFor();
  assert.deepEqual(await page.locator(".language-tag").allTextContents(), ["a.dll×", "英语×"]);
  assert.equal(await page.locator(".fa-item").textContent(), ".veskVesk 模块文件×");
  assert.equal(await page.getByText("最低版本（可选）").count(), 0);
  assert.equal(await page.getByLabel("应用名称", { exact: true }).inputValue(), "演示应用");

  await page.getByRole("button", { name: "打包并生成安装包" }).click();
  await page.getByRole("button", { name: "生成中..." }).waitFor();
  assert.equal(await page.getByRole("button", { name: "混淆打包", exact: true }).count(), 0);
  const build = (await mockCalls(page, "build_nsis_installer"))[0];
  assert.deepEqual(build.args, {
    sourceDir: "/work/web",
    outputFile: "/work/out/app.zemo",
    accessToken: "access-1",
    packOptions: { includeHidden: true, followSymlinks: false, sortByPath: false, unpackPatterns: ["**/*.node"] },
    nsisOptions: nsis,
    configDir: "/work/cfg",
  });
  await page.evaluate(() => {
    const m = window.__brisoletMock;
    m.emit("nsis-log", { level: "info", message: "开始构建安装包" });
    m.emit("nsis-log", { level: "progress", message: "100|完成" });
    m.resolve("build_nsis_installer", {});
  });
  await page.getByRole("button", { name: "打包并生成安装包" }).waitFor();
  await page.locator(".log-progress-bar--done").waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

test("the log dock follows new lines unless scrolled away, and Ctrl+A selects only the log", async () => {
  const { page, context, errors } = await openShell(scenario());
  const emit = (from, count) =>
    page.evaluate(
      ([from, count]) => {
        for (let i = from; i < from + count; i++) window.__brisoletMock.emit("nsis-log", { level: "info", message: `line ${i}` });
      },
      [from, count],
    );
  const area = page.locator(".log-textarea");
  const gap = () => area.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  const atEnd = () =>
    page.waitForFunction(() => {
      const el = document.querySelector(".log-textarea");
      return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
    });
  // Collapsed, with lines that come one by one while the smooth scroll to the one before is still
  // on its way: the dock ends at the newest all the same.
  for (let i = 100; i < 108; i++) {
    await emit(i, 1);
    await page.waitForTimeout(30);
  }
  await page.waitForTimeout(1000);
  assert.ok((await gap()) < 2, `${await gap()} px below the view`);
  await page.getByRole("button", { name: "展开" }).click();
  await emit(0, 60);
  await page.waitForFunction(() => {
    const el = document.querySelector(".log-textarea");
    return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
  });
  await area.evaluate((el) => el.scrollTo({ top: 0, behavior: "instant" }));
  await page.waitForTimeout(100);
  await emit(60, 5);
  await page.waitForTimeout(400);
  assert.equal(await area.evaluate((el) => el.scrollTop), 0);
  await area.evaluate((el) => el.scrollTo({ top: el.scrollHeight - el.clientHeight - 10, behavior: "instant" }));
  await page.waitForTimeout(100);
  await emit(65, 5);
  await page.waitForFunction(() => {
    const el = document.querySelector(".log-textarea");
    return el.scrollHeight - el.scrollTop - el.clientHeight < 2;
  });
  assert.ok((await gap()) < 2);

  await area.focus();
  await page.keyboard.press("Control+A");
  const selected = await page.evaluate(() => window.getSelection().toString());
  assert.match(selected, /line 0\b/);
  assert.match(selected, /line 69/);
  assert.doesNotMatch(selected, /终端日志|构建中心|新建配置/);
  assert.deepEqual(errors, []);
  await context.close();
});

test("previews by dialog, DOM drop and native drop, and shows manifest HTML as text", async () => {
  const manifest = '{\n  "signatureVersion": 3,\n  "note": "<img src=x onerror=\\"window.__pwned=1\\"><b>bold</b>"\n}';
  const signed = {
    filePath: "/pkgs/signed.zemo",
    isSigned: true,
    isObfuscated: true,
    appName: "<i>Demo</i>",
    appSignature: "com.example.demo",
    signedAt: "2026-03-01T08:15:30Z",
    signerId: "0123456789abcdefXYZ",
    fileCount: 1,
    symlinkCount: 0,
    totalBytes: 5000,
    signatureInfoJson: manifest,
  };
  const unsigned = (filePath) => ({
    filePath,
    isSigned: false,
    isObfuscated: false,
    appName: "",
    appSignature: "",
    signedAt: "",
    signerId: "",
    fileCount: 1,
    symlinkCount: 0,
    totalBytes: 10,
    signatureInfoJson: "",
    root: { name: "app.zemo", kind: "directory", size: 10, children: [{ name: "<script>x</script>.js", kind: "file", size: 10 }] },
  });
  const { page, context, errors } = await openShell(
    scenario(
      { preview_zemo: [{ value: signed }, { value: unsigned("/pkgs/my apps/app.zemo") }, { value: unsigned("/pkgs/native.zemo") }] },
      { dialogAnswers: ["/pkgs/signed.zemo"] },
    ),
    "#/inspect",
  );
  await page.getByRole("button", { name: "选择 zemo 文件" }).click();
  await page.locator(".inspect-manifest").waitFor();
  assert.equal(await page.locator(".inspect-manifest").textContent(), manifest);
  assert.equal(await page.locator(".inspect-page img, .inspect-page b, .inspect-page i").count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.match(await page.locator(".inspect-summary-grid").textContent(), /v3.*<i>Demo<\/i>/);

  await page.locator(".inspect-dropzone-card").evaluate((zone) => {
    const data = new DataTransfer();
    data.setData("text/uri-list", "file:///pkgs/my%20apps/app.zemo");
    zone.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
    zone.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await page.locator(".zemo-tree-name", { hasText: "<script>x</script>.js" }).waitFor();

  await page.evaluate(() => window.__brisoletMock.drop(["/pkgs/readme.txt"]));
  await page.getByText("请拖入 .zemo 文件").first().waitFor();
  await page.evaluate(() => window.__brisoletMock.drop(["/pkgs/native.zemo", "/pkgs/other.zemo"]));
  await page.locator(".inspect-summary-path", { hasText: "/pkgs/native.zemo" }).waitFor();
  const paths = (await mockCalls(page, "preview_zemo")).map((c) => c.args.path);
  assert.deepEqual(paths, ["/pkgs/signed.zemo", "/pkgs/my apps/app.zemo", "/pkgs/native.zemo"]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the tutorial's table of contents follows scrolling and holds a clicked entry", async () => {
  const { page, context, errors } = await openShell(scenario(), "#/cli-build");
  const active = () => page.locator(".cli-build-toc-item.active").textContent();
  await page.locator("#gai-shu").waitFor();
  assert.equal(await active(), "📋 概述");
  await page.locator("#gou-jian-bu-zhou").evaluate((h) => h.scrollIntoView({ block: "start", behavior: "instant" }));
  await page.waitForFunction(() => document.querySelector(".cli-build-toc-item.active")?.textContent === "📝 构建步骤");

  await page.getByRole("button", { name: "📚 相关资源" }).click();
  // The smooth scroll passes the other headings; the clicked entry stays marked meanwhile.
  for (let i = 0; i < 3; i++) {
    assert.equal(await active(), "📚 相关资源");
    await page.waitForTimeout(100);
  }
  await page.waitForTimeout(1000);
  await page.locator(".content").evaluate((el) => el.scrollTo({ top: 0, behavior: "instant" }));
  await page.waitForFunction(() => document.querySelector(".cli-build-toc-item.active")?.textContent === "📋 概述");
  assert.deepEqual(errors, []);
  await context.close();
});
