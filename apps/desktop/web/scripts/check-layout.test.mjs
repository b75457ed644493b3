// @vitest-environment node
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { brandImages, findLayoutProblems } from "./check-layout.mjs";

const pdfjsDir = path.dirname(createRequire(import.meta.url).resolve("pdfjs-dist/package.json"));

const goodPage = `<!doctype html>
<html lang="ja">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <meta name="referrer" content="no-referrer" />
    <link rel="icon" type="image/png" href="/brand/qor_zelvar_ext_32.png" />
    <title>Qor-Zelvar — Zero-Footprint PQC Dispatch</title>
    <script type="module" crossorigin src="/assets/index-AbC123_x.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-Css456-y.css">
  </head>
  <body>
    <div id="root"></div>
  </body>
</html>
`;

const goodModule =
  'var w="/assets/pdf.worker.min-Wk789.mjs";async function l(){return p(()=>import("./pdf-Lib000.js"),[])}';

/** @type {string[]} */
const folders = [];

/** A build output with the expected layout, made from the real pdf.js data files and small stand-in assets. */
function makeDist() {
  const dist = mkdtempSync(path.join(tmpdir(), "qz-layout-"));
  folders.push(dist);
  const write = (file, content) => {
    mkdirSync(path.dirname(path.join(dist, file)), { recursive: true });
    writeFileSync(path.join(dist, file), content);
  };
  write("index.html", goodPage);
  write("assets/index-AbC123_x.js", goodModule);
  write("assets/index-Css456-y.css", "body{margin:0}");
  write("assets/pdf-Lib000.js", "export const version='6.5.438';");
  write("assets/pdf.worker.min-Wk789.mjs", "self.onmessage=()=>{};");
  for (const image of brandImages) write(image, "image");
  for (const folder of ["cmaps", "standard_fonts"]) {
    cpSync(path.join(pdfjsDir, folder), path.join(dist, "pdfjs", folder), { recursive: true });
  }
  return {
    dist,
    write,
    remove: (file) => rmSync(path.join(dist, file)),
    editPage: (edit) => write("index.html", edit(readFileSync(path.join(dist, "index.html"), "utf8"))),
  };
}

afterEach(() => {
  for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
});

describe("the build layout check", () => {
  it("accepts the expected layout of 194 files", () => {
    const { dist } = makeDist();
    expect(findLayoutProblems({ distDir: dist, pdfjsDir })).toEqual([]);
  });

  it.each([
    ["a fourth script", (d) => d.write("assets/vendor-Zz1.js", "export{}"), /unexpected asset assets\/vendor-Zz1\.js/],
    ["a second PDF library chunk", (d) => d.write("assets/pdf-Other2.js", ""), /2 files for the pdfLibrary/],
    ["a missing worker", (d) => d.remove("assets/pdf.worker.min-Wk789.mjs"), /0 files for the pdfWorker/],
    ["a second style sheet", (d) => d.write("assets/pdf-Css9.css", ""), /unexpected asset/],
    ["a missing character map", (d) => d.remove("pdfjs/cmaps/UniJIS-UTF16-H.bcmap"), /missing pdfjs\/cmaps\/UniJIS-UTF16-H\.bcmap/],
    ["an altered standard font", (d) => d.write("pdfjs/standard_fonts/FoxitSerif.pfb", "x"), /FoxitSerif\.pfb differs/],
    ["a missing brand image", (d) => d.remove("brand/qor_zelvar_ext_32.png"), /missing brand\/qor_zelvar_ext_32\.png/],
    ["a stray file at the top", (d) => d.write("vite.svg", "<svg/>"), /unexpected file vite\.svg/],
    ["an inline script", (d) => d.editPage((page) => page.replace("</body>", "<script>boot()</script></body>")), /2 script elements|inline script/],
    ["another document language", (d) => d.editPage((page) => page.replace('lang="ja"', 'lang="en"')), /language/],
    ["a script without crossorigin", (d) => d.editPage((page) => page.replace("module\" crossorigin", "module\"")), /script lacks crossorigin/],
    ["a style sheet without crossorigin", (d) => d.editPage((page) => page.replace('stylesheet" crossorigin', 'stylesheet"')), /style sheet lacks crossorigin/],
    ["a missing referrer policy", (d) => d.editPage((page) => page.replace(/<meta name="referrer"[^>]*>/, "")), /referrer/],
    ["an eager preload of the PDF library", (d) => d.editPage((page) => page.replace("</head>", '<link rel="modulepreload" crossorigin href="/assets/pdf-Lib000.js"></head>')), /unexpected link elements/],
    ["an inline style attribute", (d) => d.editPage((page) => page.replace('<div id="root">', '<div id="root" style="color:red">')), /inline style/],
    ["a filled root element", (d) => d.editPage((page) => page.replace('<div id="root"></div>', '<div id="root">loading</div>')), /#root/],
    ["a static import of the PDF library", (d) => d.write("assets/index-AbC123_x.js", `import{a}from"./pdf-Lib000.js";${goodModule}`), /imports the PDF library statically/],
    ["a module that never names the worker", (d) => d.write("assets/index-AbC123_x.js", 'import("./pdf-Lib000.js")'), /does not name the PDF worker/],
  ])("refuses %s", (_change, change, problem) => {
    const layout = makeDist();
    change(layout);
    const problems = findLayoutProblems({ distDir: layout.dist, pdfjsDir });
    expect(problems.join("\n")).toMatch(problem);
  });

  it("refuses a missing build folder", () => {
    expect(findLayoutProblems({ distDir: path.join(tmpdir(), "qz-no-such-dist"), pdfjsDir })[0]).toMatch(/cannot read/);
  });
});
