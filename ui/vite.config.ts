/// <reference types="vitest/config" />
import { defineConfig, type Plugin, type Rollup } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// The development server and the end-to-end build start from an entry that installs the mock
// shell first; the production bundle never contains it.
function mockEntry(enabled: boolean): Plugin {
  return {
    name: "brisolet-mock-entry",
    transformIndexHtml: {
      order: "pre",
      handler: (html) => (enabled ? html.replace("/src/boot.ts", "/src/dev/main-mock.tsx") : html),
    },
  };
}

// The About page names the WebKitGTK the program is built against; its major version comes from
// the same development files the shell is compiled with.
function webkitGtkMajor(): string {
  try {
    const version = execFileSync("pkg-config", ["--modversion", "webkit2gtk-4.1"], { encoding: "utf8" });
    return /^(\d+)/.exec(version.trim())?.[1] ?? "";
  } catch {
    return "";
  }
}

// The npm packages whose code the bundle holds, for the copyright file of the program's package:
// the packages of every module in every chunk (the bundler's helpers count as the bundler's), and
// of every file the style-sheet compiler read (Tailwind compiles the kit's sheets into one sheet of
// its own, so the chunks do not list them). With BRISOLET_BUNDLE_PACKAGES set, the build writes
// them there as a JSON array of the packages' folders below ui/, sorted ("node_modules/react",
// "node_modules/a/node_modules/b").
const uiFolder = dirname(fileURLToPath(import.meta.url));
const bundlerHelpers: Record<string, string> = { "vite/": "vite", "rolldown/": "rolldown" };
function packageFolder(id: string): string | undefined {
  const file = id.replace(/^\0/, "").replace(/[?#].*$/, "");
  const at = file.lastIndexOf("/node_modules/");
  if (at < 0) {
    const helper = Object.keys(bundlerHelpers).find((prefix) => file.startsWith(prefix));
    return helper && `node_modules/${bundlerHelpers[helper]}`;
  }
  const rest = file.slice(at + "/node_modules/".length).split("/");
  const name = rest[0].startsWith("@") ? `${rest[0]}/${rest[1]}` : rest[0];
  return relative(uiFolder, resolve(file.slice(0, at), "node_modules", name));
}

// The style plugins with each file they report reading (addWatchFile) also noted in `read`.
function notingReads(plugins: Plugin[], read: Set<string>): Plugin[] {
  return plugins.map((plugin) => {
    const transform = plugin.transform;
    if (typeof transform !== "object" || transform === null) return plugin;
    const handler = transform.handler as (this: Rollup.TransformPluginContext, ...args: unknown[]) => unknown;
    return {
      ...plugin,
      transform: {
        ...transform,
        handler(this: Rollup.TransformPluginContext, ...args: unknown[]) {
          const context = new Proxy(this, {
            get(target, key) {
              if (key === "addWatchFile") {
                return (file: string) => {
                  read.add(file);
                  target.addWatchFile(file);
                };
              }
              const value = Reflect.get(target, key, target);
              return typeof value === "function" ? value.bind(target) : value;
            },
          });
          return handler.apply(context, args);
        },
      },
    } as Plugin;
  });
}

function bundlePackages(output: string | undefined, read: Set<string>): Plugin {
  return {
    name: "brisolet-bundle-packages",
    apply: "build",
    generateBundle(_options, bundle) {
      if (!output) return;
      const ids = [...read];
      for (const item of Object.values(bundle)) if (item.type === "chunk") ids.push(...item.moduleIds);
      const folders = new Set(ids.map(packageFolder).filter((folder): folder is string => folder !== undefined));
      mkdirSync(dirname(output), { recursive: true });
      writeFileSync(output, `${JSON.stringify([...folders].sort(), null, 1)}\n`);
    },
  };
}

export default defineConfig(({ mode }) => ({
  // Relative asset paths: the shell serves the files from its own scheme's root.
  base: "./",
  plugins: (() => {
    const styleReads = new Set<string>();
    return [
      react(),
      notingReads(tailwindcss(), styleReads),
      mockEntry(mode !== "production"),
      bundlePackages(process.env.BRISOLET_BUNDLE_PACKAGES, styleReads),
    ];
  })(),
  define: { __WEBKITGTK_MAJOR__: JSON.stringify(webkitGtkMajor()) },
  build: {
    // The shell embeds every file of the output: the entry script and style sheet that the
    // start page names, and the lazily loaded chunks (the tutorial page).
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/unit/setup.ts"],
    // jsdom set-up dominates on a busy or two-core machine; a slow case is not a failing one.
    testTimeout: 20_000,
  },
}));
