#!/usr/bin/env node
// The include graph between the source folders, and its floors; fails on an include that runs
// upward. A folder is what one static library builds: the outermost directory below a scanned
// root that holds source files itself, with everything beneath it (platform/posix is part of
// platform); a file directly in a scanned root (src/main.cpp) is a folder of its own. A folder's
// floor is 0 when it includes no other folder, else one above the highest folder it includes.
// Folders that include each other, directly or round a longer cycle, fit no floors: they are put
// in the order that the fewest includes contradict, and each include against it runs upward.
//
//   node tools/include_graph.mjs [--root DIR] [--scan DIR]... [--include DIR]...
//
// --scan: the roots whose files are read (default: src, tools); --include: where a quoted include
// is looked for after the including file's own directory, as the compiler's -I (default: src,
// tools/embed_ui). An include found nowhere in the scanned roots (a system or generated header)
// is no edge. Exit code 1 when an include runs upward.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const sourceExtensions = new Set(['.h', '.hpp', '.cpp', '.cc']);

function parseArguments(argv) {
  const options = { root: path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..'), scan: [], include: [] };
  for (let i = 0; i < argv.length; i += 2) {
    const value = argv[i + 1];
    if (value === undefined) throw new Error(`${argv[i]} needs a value`);
    if (argv[i] === '--root') options.root = path.resolve(value);
    else if (argv[i] === '--scan') options.scan.push(value);
    else if (argv[i] === '--include') options.include.push(value);
    else throw new Error(`unknown option ${argv[i]}`);
  }
  if (options.scan.length === 0) options.scan = ['src', 'tools'];
  if (options.include.length === 0) options.include = ['src', 'tools/embed_ui'];
  return options;
}

function sourceFiles(dir) {
  if (!fs.existsSync(dir)) return [];
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (sourceExtensions.has(path.extname(entry.name))) out.push(full);
  }
  return out;
}

function holdsSources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).some((e) => e.isFile() && sourceExtensions.has(path.extname(e.name)));
}

// The folder of `file`, named by its path from the repository root.
function folderOf(root, scanRoot, file) {
  const relative = path.relative(scanRoot, file).split(path.sep);
  if (relative.length === 1) return path.relative(root, file).replace(/\.[^.]+$/, '');
  let dir = scanRoot;
  for (const part of relative.slice(0, -1)) {
    dir = path.join(dir, part);
    if (holdsSources(dir)) break;
  }
  return path.relative(root, dir);
}

// An order of the folders, each before the folders it includes, that few includes contradict: the
// greedy order of Eades, Lin and Smyth, each edge weighed by its number of includes. Sinks go to
// the end, sources to the front, and else the folder that includes most and is included least goes
// next. Without a cycle no include contradicts it.
function layerOrder(nodes, weight) {
  const left = new Set(nodes);
  const front = [], back = [];
  const sum = (v, outgoing) => {
    let total = 0;
    for (const w of left) if (w !== v) total += outgoing ? weight(v, w) : weight(w, v);
    return total;
  };
  while (left.size > 0) {
    let moved = true;
    while (moved) {
      moved = false;
      for (const v of [...left].sort()) {
        if (sum(v, true) === 0) { back.unshift(v); left.delete(v); moved = true; }
        else if (sum(v, false) === 0) { front.push(v); left.delete(v); moved = true; }
      }
    }
    if (left.size === 0) break;
    let best, bestScore = -Infinity;
    for (const v of [...left].sort()) {
      const score = sum(v, true) - sum(v, false);
      if (score > bestScore) { best = v; bestScore = score; }
    }
    front.push(best);
    left.delete(best);
  }
  return [...front, ...back];
}

const options = parseArguments(process.argv.slice(2));
const folderOfFile = new Map();
for (const scan of options.scan) {
  const scanRoot = path.join(options.root, scan);
  for (const file of sourceFiles(scanRoot)) folderOfFile.set(file, folderOf(options.root, scanRoot, file));
}

// folder -> folder -> ["file:line", ...]
const edges = new Map();
for (const [file, from] of folderOfFile) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, number) => {
    const match = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (!match) return;
    const candidates = [path.join(path.dirname(file), match[1]),
                        ...options.include.map((dir) => path.join(options.root, dir, match[1]))];
    const target = candidates.find((candidate) => folderOfFile.has(candidate));
    if (target === undefined) return;
    const to = folderOfFile.get(target);
    if (to === from) return;
    if (!edges.has(from)) edges.set(from, new Map());
    const sites = edges.get(from).get(to) ?? [];
    sites.push(`${path.relative(options.root, file)}:${number + 1}`);
    edges.get(from).set(to, sites);
  });
}

const folders = [...new Set(folderOfFile.values())].sort();
const successors = new Map(folders.map((f) => [f, [...(edges.get(f)?.keys() ?? [])].sort()]));
const weight = (from, to) => edges.get(from)?.get(to)?.length ?? 0;
const position = new Map(layerOrder(folders, weight).map((f, i) => [f, i]));
const runsUp = (from, to) => position.get(to) < position.get(from);

// A folder's floor over the includes that run down: 0 when it includes nothing below it.
const floor = new Map();
const floorOf = (f) => {
  if (floor.has(f)) return floor.get(f);
  let level = 0;
  for (const s of successors.get(f)) if (!runsUp(f, s)) level = Math.max(level, floorOf(s) + 1);
  floor.set(f, level);
  return level;
};
folders.forEach(floorOf);

let edgeCount = 0;
const upward = [];
for (const from of folders) {
  for (const to of successors.get(from)) {
    edgeCount += 1;
    if (runsUp(from, to)) upward.push({ from, to, sites: edges.get(from).get(to) });
  }
}

const top = Math.max(0, ...floor.values());
console.log(`${folders.length} folders on ${new Set(floor.values()).size} floors, ${edgeCount} edges, ${upward.length} upward`);
for (let level = top; level >= 0; level -= 1) {
  const here = folders.filter((f) => floor.get(f) === level);
  if (here.length > 0) console.log(`  floor ${level}: ${here.join(', ')}`);
}
for (const { from, to, sites } of upward) {
  console.log(`upward: ${from} -> ${to} (floor ${floor.get(from)} -> ${floor.get(to)}), ${sites.length} include(s): ${sites.join(' ')}`);
}
process.exit(upward.length > 0 ? 1 : 0);
