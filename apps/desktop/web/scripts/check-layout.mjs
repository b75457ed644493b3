// Checks that the build output has exactly the layout that the desktop executable embeds and serves:
// the entry page, three scripts, one style sheet, the brand images and pdf.js's data files. Run after `vite build`.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";

export const expectedEntryCount = 194;

export const brandImages = [
  "brand/qor_zelvar_app_icon_256.png",
  "brand/qor_zelvar_ext_32.png",
  "brand/qor_zelvar_v1_obsidian_glass.png",
  "brand/qor_zelvar_v1_obsidian_glass.svg",
];

const assetPatterns = {
  appModule: /^assets\/index-[A-Za-z0-9_-]+\.js$/,
  styleSheet: /^assets\/index-[A-Za-z0-9_-]+\.css$/,
  pdfLibrary: /^assets\/pdf-[A-Za-z0-9_-]+\.js$/,
  pdfWorker: /^assets\/pdf\.worker\.min-[A-Za-z0-9_-]+\.mjs$/,
};

const pdfjsDataFolders = ["cmaps", "standard_fonts"];

/** @param {string} root @returns {string[]} every file below root, as "/"-separated relative paths */
function listFiles(root) {
  /** @type {string[]} */
  const found = [];
  /** @param {string} folder */
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const full = path.join(folder, name);
      if (statSync(full).isDirectory()) walk(full);
      else found.push(path.relative(root, full).split(path.sep).join("/"));
    }
  };
  walk(root);
  return found.sort();
}

/**
 * @param {Document} page
 * @param {{ appModule: string | undefined, styleSheet: string | undefined }} assets
 * @returns {string[]}
 */
function entryPageProblems(page, assets) {
  /** @type {string[]} */
  const problems = [];
  const expect = (condition, problem) => {
    if (!condition) problems.push(`index.html: ${problem}`);
  };
  const meta = (selector) => page.querySelector(selector)?.getAttribute("content") ?? null;

  expect(page.documentElement.getAttribute("lang") === "ja", 'document language is not "ja"');
  expect(page.querySelector("meta[charset]")?.getAttribute("charset")?.toLowerCase() === "utf-8", "no UTF-8 charset");
  expect(meta('meta[name="viewport"]') === "width=device-width, initial-scale=1.0", "viewport differs");
  expect(meta('meta[name="referrer"]') === "no-referrer", 'referrer policy is not "no-referrer"');
  expect(page.title === "Qor-Zelvar — Zero-Footprint PQC Dispatch", "title differs");

  const icon = page.querySelector('link[rel="icon"]');
  expect(
    icon?.getAttribute("href") === "/brand/qor_zelvar_ext_32.png" && icon.getAttribute("type") === "image/png",
    "icon is not /brand/qor_zelvar_ext_32.png of type image/png",
  );

  const scripts = [...page.querySelectorAll("script")];
  expect(scripts.length === 1, `${scripts.length} script elements instead of one`);
  for (const script of scripts) {
    expect(script.hasAttribute("src") && script.textContent?.trim() === "", "inline script");
    expect(script.getAttribute("type") === "module", "script is not a module script");
    expect(["", "anonymous"].includes(script.getAttribute("crossorigin") ?? "-"), "script lacks crossorigin");
    expect(assets.appModule !== undefined && script.getAttribute("src") === `/${assets.appModule}`,
      "script is not the application module");
  }

  const styleSheets = [...page.querySelectorAll('link[rel="stylesheet"]')];
  expect(styleSheets.length === 1, `${styleSheets.length} style sheets instead of one`);
  for (const sheet of styleSheets) {
    expect(["", "anonymous"].includes(sheet.getAttribute("crossorigin") ?? "-"), "style sheet lacks crossorigin");
    expect(assets.styleSheet !== undefined && sheet.getAttribute("href") === `/${assets.styleSheet}`,
      "style sheet is not the built one");
  }

  const otherLinks = [...page.querySelectorAll("link")].filter(
    (link) => !["icon", "stylesheet"].includes(link.getAttribute("rel") ?? ""),
  );
  expect(otherLinks.length === 0, `unexpected link elements: ${otherLinks.map((link) => link.outerHTML).join(" ")}`);

  // The policy allows neither inline styles nor inline handlers.
  expect(page.querySelectorAll("style").length === 0, "inline style element");
  const inlineAttributes = [...page.querySelectorAll("*")].flatMap((element) =>
    [...element.attributes].filter((attribute) => attribute.name === "style" || attribute.name.startsWith("on")),
  );
  expect(inlineAttributes.length === 0, "inline style or event-handler attribute");

  const root = page.getElementById("root");
  expect(root !== null && root.parentElement === page.body && root.childNodes.length === 0,
    "no empty #root element in the body");
  return problems;
}

/**
 * @param {{ distDir: string, pdfjsDir: string }} folders
 * @returns {string[]} what differs from the expected layout; empty when the layout is right
 */
export function findLayoutProblems({ distDir, pdfjsDir }) {
  /** @type {string[]} */
  const problems = [];
  let files;
  try {
    files = listFiles(distDir);
  } catch (failure) {
    return [`cannot read ${distDir}: ${failure instanceof Error ? failure.message : String(failure)}`];
  }
  const fileSet = new Set(files);

  /** @type {Record<string, string | undefined>} */
  const assets = {};
  for (const [role, pattern] of Object.entries(assetPatterns)) {
    const matches = files.filter((file) => pattern.test(file));
    if (matches.length !== 1) problems.push(`${matches.length} files for the ${role} (${pattern}) instead of one`);
    assets[role] = matches.length === 1 ? matches[0] : undefined;
  }
  const knownAssets = new Set(Object.values(assets));
  for (const file of files.filter((candidate) => candidate.startsWith("assets/") && !knownAssets.has(candidate))) {
    problems.push(`unexpected asset ${file}`);
  }

  /** @type {Set<string>} */
  const expected = new Set(["index.html", ...brandImages]);
  for (const folder of pdfjsDataFolders) {
    for (const name of readdirSync(path.join(pdfjsDir, folder))) {
      const file = `pdfjs/${folder}/${name}`;
      expected.add(file);
      if (fileSet.has(file)) {
        const copied = readFileSync(path.join(distDir, file));
        if (!copied.equals(readFileSync(path.join(pdfjsDir, folder, name)))) problems.push(`${file} differs from pdfjs-dist`);
      }
    }
  }
  for (const file of expected) if (!fileSet.has(file)) problems.push(`missing ${file}`);
  for (const file of files) {
    if (!file.startsWith("assets/") && !expected.has(file)) problems.push(`unexpected file ${file}`);
  }
  if (files.length !== expectedEntryCount) problems.push(`${files.length} files instead of ${expectedEntryCount}`);

  if (fileSet.has("index.html")) {
    const page = new JSDOM(readFileSync(path.join(distDir, "index.html"), "utf8")).window.document;
    problems.push(...entryPageProblems(page, { appModule: assets.appModule, styleSheet: assets.styleSheet }));
  }

  if (assets.appModule !== undefined && assets.pdfLibrary !== undefined && assets.pdfWorker !== undefined) {
    const moduleText = readFileSync(path.join(distDir, assets.appModule), "utf8");
    const pdfLibraryName = path.posix.basename(assets.pdfLibrary);
    if (!moduleText.includes(pdfLibraryName)) problems.push(`the application module does not name ${pdfLibraryName}`);
    if (!moduleText.includes(path.posix.basename(assets.pdfWorker))) {
      problems.push("the application module does not name the PDF worker");
    }
    // The library must stay a lazily imported chunk: a static import would load it with the page.
    const staticImport = new RegExp(`import\\s*(?:[\\w$*{}\\s,]+from\\s*)?["'][^"']*${pdfLibraryName.replace(".", "\\.")}["']`);
    if (staticImport.test(moduleText)) problems.push("the application module imports the PDF library statically");
  }
  return problems;
}

function main() {
  const here = path.dirname(fileURLToPath(import.meta.url));
  const distDir = path.resolve(here, "..", process.argv[2] ?? "dist");
  const pdfjsDir = path.dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));
  const problems = findLayoutProblems({ distDir, pdfjsDir });
  if (problems.length > 0) {
    console.error(`check-layout: ${distDir} does not have the expected layout:`);
    for (const problem of problems) console.error(`  - ${problem}`);
    process.exit(1);
  }
  console.log(`check-layout: ${distDir} has the expected ${expectedEntryCount} files`);
}

if (process.argv[1] !== undefined && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) main();
