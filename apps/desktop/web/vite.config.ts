import { readFileSync, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

// The relay service's official origin; the native build passes its setting, whose default this is, so that
// connect-src (https on every subdomain of the relay domain, qorzelvar.app by default) lets it through.
const defaultEdgeOrigin = process.env.QZ_DEFAULT_EDGE_ORIGIN ?? "https://edge.qorzelvar.app";

const pdfjsRoot = path.dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));

/** Copies pdf.js's character maps and standard fonts to /pdfjs/, where the viewer points the library. */
function pdfjsDataFiles(): Plugin {
  return {
    name: "qz-pdfjs-data-files",
    apply: "build",
    generateBundle() {
      for (const folder of ["cmaps", "standard_fonts"]) {
        const source = path.join(pdfjsRoot, folder);
        for (const name of readdirSync(source).sort()) {
          this.emitFile({ type: "asset", fileName: `pdfjs/${folder}/${name}`, source: readFileSync(path.join(source, name)) });
        }
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), pdfjsDataFiles()],
  define: {
    __QZ_DEFAULT_EDGE_ORIGIN__: JSON.stringify(defaultEdgeOrigin),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // No data: URLs: the worker must come from 'self', and the layout names every file.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 4096,
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    setupFiles: ["./src/test/setup.ts"],
    restoreMocks: true,
  },
});
