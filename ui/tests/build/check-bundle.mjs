// Checks the production build in dist/: exactly the files the program embeds (the entry script and
// sheet, the working shell's chunk, the tutorial chunk), a start page that names the entry, and no
// trace of the mock shell. The end-to-end build in dist-e2e, when present, must carry the mock
// marker, so an absent marker means something.
import { readFileSync, readdirSync, statSync, existsSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";

const root = new URL("../..", import.meta.url).pathname;
const MOCK_MARKER = "__brisoletMockScenario";

function listFiles(dir, prefix = "") {
  return readdirSync(join(dir, prefix)).flatMap((name) => {
    const path = prefix ? `${prefix}/${name}` : name;
    return statSync(join(dir, path)).isDirectory() ? listFiles(dir, path) : [path];
  });
}

function bundleText(dir) {
  return listFiles(dir)
    .filter((path) => /\.(js|css|html)$/.test(path))
    .map((path) => readFileSync(join(dir, path), "utf8"))
    .join("\n");
}

const dist = join(root, "dist");
const files = listFiles(dist).sort();
const script = files.find((path) => /^assets\/index-[\w-]+\.js$/.test(path));
const sheet = files.find((path) => /^assets\/index-[\w-]+\.css$/.test(path));
assert.ok(script, `no script bundle in ${files}`);
assert.ok(sheet, `no style sheet in ${files}`);
// The start page's script only draws the start-up screen and loads the working shell, a chunk
// of its own (script and sheet); the tutorial page comes later still, from the shell's chunk.
const shell = files.filter((path) => /^assets\/main-[\w-]+\.(js|css)$/.test(path));
const lazy = files.filter((path) => /^assets\/cli-build-page-[\w-]+\.(js|css)$/.test(path));
assert.equal(shell.length, 2, `the working shell's chunk is missing or not alone: ${files}`);
assert.equal(lazy.length, 2, `the tutorial chunk is missing or not alone: ${files}`);
assert.deepEqual(files, [script, sheet, ...shell, ...lazy, "index.html", "vite.svg", "webkitgtk.svg"].sort());
const entry = readFileSync(join(dist, script), "utf8");
const shellScript = readFileSync(join(dist, shell.find((path) => path.endsWith(".js"))), "utf8");
for (const chunk of shell) assert.ok(entry.includes(chunk.slice("assets/".length)), `the entry script does not load ${chunk}`);
for (const chunk of lazy) {
  assert.ok(shellScript.includes(chunk.slice("assets/".length)) || entry.includes(chunk.slice("assets/".length)),
    `nothing loads ${chunk}`);
}
// Small enough to run at once: React, the kit and the shell stay out of it.
assert.ok(entry.length < 16 * 1024, `the entry script has grown to ${entry.length} bytes`);

// The kit's sheets come one by one (src/styles/kit.css): a kit component drawn without its sheet
// would lose its looks. A sheet left out must own no class name ("x__part", "x--variant") that
// the built scripts use.
const kitSheets = join(root, "node_modules/@heroui/styles/dist/components");
const imported = new Set(
  [...readFileSync(join(root, "src/styles/kit.css"), "utf8").matchAll(/@heroui\/styles\/components\/([\w-]+)\.css/g)].map(
    (match) => match[1],
  ),
);
const scriptTokens = new Set(
  files
    .filter((path) => path.endsWith(".js"))
    .flatMap((path) => readFileSync(join(dist, path), "utf8").split(/[^\w-]+/)),
);
for (const name of readdirSync(kitSheets).filter((file) => file.endsWith(".css") && file !== "index.css")) {
  const component = name.slice(0, -".css".length);
  if (imported.has(component)) continue;
  const sheet = readFileSync(join(kitSheets, name), "utf8");
  // A sheet's own blocks start at the line's beginning; nested selectors name other parts.
  const roots = new Set([...sheet.matchAll(/^\.([a-z][\w-]*?)(?:__|--|[\s,:{[])/gm)].map((m) => m[1]));
  const owned = [...sheet.matchAll(/\.([a-z][\w-]*?(?:__|--)[\w-]+)/g)]
    .map((m) => m[1])
    .filter((token) => [...roots].some((root) => token.startsWith(`${root}__`) || token.startsWith(`${root}--`)));
  const used = [...new Set(owned.filter((token) => scriptTokens.has(token)))];
  assert.deepEqual(used, [], `the script draws ${component} but src/styles/kit.css leaves out its sheet`);
}

const html = readFileSync(join(dist, "index.html"), "utf8");
assert.match(html, /^<!doctype html>\s*<html lang="en">/i);
const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
const order = [
  '<meta charset="UTF-8"',
  '<link rel="icon" type="image/svg+xml" href="./vite.svg"',
  '<meta name="viewport" content="width=device-width, initial-scale=1.0"',
  "<title>",
  `<script type="module" crossorigin src="./${script}"></script>`,
  `<link rel="stylesheet" crossorigin href="./${sheet}">`,
].map((piece) => {
  const at = head.indexOf(piece);
  assert.ok(at >= 0, `start page head lacks ${piece}`);
  return at;
});
assert.deepEqual(order, [...order].sort((a, b) => a - b), "start page head out of order");
assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
assert.doesNotMatch(html, /Content-Security-Policy/i);
assert.doesNotMatch(html, /<script(?![^>]*\bsrc=)/, "inline script in start page");

assert.ok(!bundleText(dist).includes(MOCK_MARKER), "the mock shell leaked into the production bundle");
const e2e = join(root, "dist-e2e");
if (existsSync(e2e)) assert.ok(bundleText(e2e).includes(MOCK_MARKER), "mock marker missing from the e2e build");

console.log(`bundle ok: ${files.join(", ")}`);
