#!/usr/bin/env node
// Writes the package's copyright file (Debian's machine-readable format): the project's own part,
// then one paragraph for each component the program embeds, with its licence and notices:
//   - each npm package of the front end's bundle (the list the front end's build writes, see
//     ui/vite.config.ts): its version and licence from ui/package-lock.json, its notices and
//     licence text from the licence files in its folder (LICENSE, COPYING, NOTICE...);
//   - each C++ header library compiled in, as the Debian package that holds its headers states
//     them in /usr/share/doc/<package>/copyright (the paragraphs that cover its headers).
// Usage: copyright.mjs --project FILE --output FILE [--ui DIR --bundle-packages FILE]
//                      [--headers DIR]...
// A component whose licence or notices cannot be found fails the build, naming it: a package
// must not go out without them.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

function parseArguments(argv) {
  const options = { headers: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const [key, value] = [argv[i], argv[i + 1]];
    if (value === undefined) throw new Error(`${key} needs a value`);
    if (key === "--headers") options.headers.push(value);
    else if (["--project", "--output", "--ui", "--bundle-packages"].includes(key)) options[key.slice(2)] = value;
    else throw new Error(`unknown option ${key}`);
  }
  if (!options.project || !options.output) throw new Error("--project and --output are needed");
  return options;
}

// A field's continuation lines as the format writes them: each line indented by one space, an
// empty line as " .".
function continuation(text) {
  return text
    .replace(/\r\n?/g, "\n")
    .replace(/\t/g, "    ")
    .split("\n")
    .map((line) => line.trimEnd())
    .join("\n")
    .replace(/^\n+|\n+$/g, "")
    .split("\n")
    .map((line) => (line === "" ? " ." : ` ${line}`))
    .join("\n");
}

function paragraph(fields) {
  return fields
    .filter(([, value]) => value !== undefined && value !== "")
    .map(([name, value]) => {
      const [first, ...rest] = value.split("\n");
      return rest.length === 0 ? `${name}: ${first}` : `${name}: ${first}\n${continuation(rest.join("\n"))}`;
    })
    .join("\n");
}

// An SPDX expression ("(MIT OR Apache-2.0)") in the format's syntax ("MIT or Apache-2.0").
function licenceName(spdx) {
  return spdx.replace(/[()]/g, "").replace(/\s+OR\s+/g, " or ").replace(/\s+AND\s+/g, " and ").trim();
}

// The holders a licence text names: its "Copyright ..." lines without the word and the sign,
// leaving out templates ("Copyright [yyyy] [name of copyright owner]") and prose about copyright.
function copyrightHolders(text) {
  const holders = [];
  for (const line of text.split(/\r?\n/)) {
    // "(c)" or "©" alone starts a notice only before a year: "(c) You must retain" is a clause.
    const match = /^\s*copyright\b\s*(?:\(c\)|©)?\s*(.*)$/i.exec(line) ?? /^\s*(?:\(c\)|©)\s*(\d.*)$/i.exec(line);
    if (!match) continue;
    const holder = match[1].replace(/^(?:\(c\)|©)\s*/i, "").trim();
    if (holder === "" || /[[{]/.test(holder) || !/^[\dA-Z]/.test(holder)) continue;
    if (!holders.includes(holder)) holders.push(holder);
  }
  return holders;
}

const LICENCE_FILE = /^(licen[cs]e|copying|notice)([.-].*)?$/i;

// Debian keeps the Apache License 2.0 in /usr/share/common-licenses, and its policy wants a
// package's copyright file to refer to it there rather than repeat it: a licence file that holds
// it gives the reference instead (the notices it holds stay in the Copyright field).
function withCommonLicences(text) {
  if (!/Apache License\s+Version 2\.0, January 2004/.test(text) || !/TERMS AND CONDITIONS/.test(text)) return text;
  return "On Debian systems, the complete text of the Apache License, Version 2.0 can be found in\n" +
    "/usr/share/common-licenses/Apache-2.0.";
}

function npmParagraphs(ui, listFile) {
  const lock = JSON.parse(readFileSync(join(ui, "package-lock.json"), "utf8"));
  const folders = JSON.parse(readFileSync(listFile, "utf8"));
  const failures = [];
  const paragraphs = folders.map((folder) => {
    const entry = lock.packages?.[folder];
    const name = folder.slice(folder.lastIndexOf("node_modules/") + "node_modules/".length);
    if (!entry) {
      failures.push(`${name}: not in ui/package-lock.json (${folder})`);
      return "";
    }
    const files = readdirSync(join(ui, folder))
      .filter((file) => LICENCE_FILE.test(file) && statSync(join(ui, folder, file)).isFile())
      // The licence first, then the notices that go with it.
      .sort((a, b) => Number(/^notice/i.test(a)) - Number(/^notice/i.test(b)) || a.localeCompare(b));
    const texts = files.map((file) => readFileSync(join(ui, folder, file), "utf8").trim());
    const holders = copyrightHolders(texts.join("\n"));
    const text = texts.map(withCommonLicences).join("\n\n");
    if (!entry.license) failures.push(`${name}: its lockfile entry names no licence`);
    if (files.length === 0) failures.push(`${name}: no licence file in ui/${folder}`);
    else if (holders.length === 0) failures.push(`${name}: its licence files name no copyright holder`);
    return paragraph([
      ["Files", `ui/${folder}/*`],
      ["Copyright", holders.join("\n")],
      ["License", `${licenceName(entry.license ?? "")}\n${text}`],
      ["Comment", `The npm package ${name} ${entry.version}, compiled into the front end's bundle.`],
    ]);
  });
  return { paragraphs, failures };
}

// The paragraphs of a machine-readable copyright file, each as {field name (lower case): value}.
function parseCopyright(text) {
  return text
    .replace(/\r\n?/g, "\n")
    .split(/\n[ \t]*\n/)
    .map((block) => {
      const fields = {};
      let last;
      for (const line of block.split("\n")) {
        if (/^[ \t]/.test(line) && last) {
          const body = line.trim();
          fields[last] += `\n${body === "." ? "" : line.replace(/^ /, "")}`;
        } else {
          const match = /^([^:\s]+):\s*(.*)$/.exec(line);
          if (match) {
            last = match[1].toLowerCase();
            fields[last] = match[2];
          }
        }
      }
      return fields;
    })
    .filter((fields) => Object.keys(fields).length > 0);
}

function headerParagraphs(folder) {
  const owners = execFileSync("dpkg-query", ["-S", folder], { encoding: "utf8" })
    .split("\n")
    .filter((line) => line.endsWith(`: ${folder}`))
    .flatMap((line) => line.slice(0, -`: ${folder}`.length).split(", "));
  if (owners.length !== 1) throw new Error(`${folder} belongs to ${owners.length} packages: ${owners.join(", ")}`);
  const pkg = owners[0];
  const version = execFileSync("dpkg-query", ["-W", "-f=${Version}", pkg], { encoding: "utf8" });
  const base = pkg.replace(/:.*$/, "");
  const source = `/usr/share/doc/${base}/copyright`;
  const parsed = parseCopyright(readFileSync(source, "utf8"));
  // What is compiled in are the headers: the paragraphs for every file and for include/; the
  // ones for the documentation, the tests, the tools and Debian's own files are not.
  const covering = parsed.filter(
    (p) => p.files !== undefined && p.files.split(/\s+/).some((pattern) => pattern === "*" || pattern.startsWith("include/")),
  );
  if (covering.length === 0) throw new Error(`${source} has no paragraph for the headers`);
  const names = [...new Set(covering.map((p) => p.license.split("\n")[0].trim()))];
  const texts = names.map((name) => {
    const own = covering.find((p) => p.license.split("\n")[0].trim() === name && p.license.includes("\n"));
    const standalone = parsed.find((p) => p.files === undefined && p.license?.split("\n")[0].trim() === name);
    const body = (own ?? standalone)?.license.split("\n").slice(1).join("\n");
    if (!body) throw new Error(`${source} has no text of the licence ${name}`);
    return names.length > 1 ? `${name}:\n${body}` : body;
  });
  const holders = [...new Set(covering.flatMap((p) => (p.copyright ?? "").split("\n").map((l) => l.trim()).filter(Boolean)))];
  return paragraph([
    ["Files", `${folder}/*`],
    ["Copyright", holders.join("\n")],
    ["License", `${names.join(" and ")}\n${texts.join("\n\n")}`],
    ["Comment", `The headers of the Debian package ${base} ${version}, compiled into the program.`],
  ]);
}

const options = parseArguments(process.argv.slice(2));
const parts = [readFileSync(options.project, "utf8").trim()];
for (const folder of options.headers) parts.push(headerParagraphs(folder.replace(/\/+$/, "")));
if (options["bundle-packages"]) {
  const { paragraphs, failures } = npmParagraphs(options.ui, options["bundle-packages"]);
  if (failures.length > 0) {
    process.stderr.write(`copyright: the licence or notices of these bundled packages are missing:\n  ${failures.join("\n  ")}\n`);
    process.exit(1);
  }
  parts.push(...paragraphs);
}
writeFileSync(options.output, `${parts.join("\n\n")}\n`);
