/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { execFileSync } from "node:child_process";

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

export default defineConfig(({ mode }) => ({
  // Relative asset paths: the shell serves the files from its own scheme's root.
  base: "./",
  plugins: [react(), tailwindcss(), mockEntry(mode !== "production")],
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
