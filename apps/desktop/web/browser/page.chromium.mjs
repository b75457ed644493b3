// The built front end in Debian's Chromium, driven through playwright-core. dist/ is served over loopback with
// exactly the status and headers that the desktop shell answers for each embedded path (printed by the native
// test aid print_served_site), and a stand-in for the shell's host object answers the native commands.
//
//   node browser/page.chromium.mjs --dist DIR --site-program PATH --chromium PATH
//        --relay-domain DOMAIN --object-store-host HOST --edge-origin ORIGIN
//   (or the environment variables QZ_WEB_DIST, QZ_SITE_PROGRAM, QZ_CHROMIUM, QZ_RELAY_DOMAIN, QZ_OBJECT_STORE_HOST,
//   QZ_DEFAULT_EDGE_ORIGIN)
//
// Nothing leaves the machine: the browser resolves no host name but 127.0.0.1, and requests to other hosts that
// get past the policy are answered inside the browser by a route of the test.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, statSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";

const { values: cli } = parseArgs({
  options: {
    dist: { type: "string", default: process.env.QZ_WEB_DIST },
    "site-program": { type: "string", default: process.env.QZ_SITE_PROGRAM },
    chromium: { type: "string", default: process.env.QZ_CHROMIUM ?? "/usr/bin/chromium" },
    "relay-domain": { type: "string", default: process.env.QZ_RELAY_DOMAIN },
    "object-store-host": { type: "string", default: process.env.QZ_OBJECT_STORE_HOST },
    "edge-origin": { type: "string", default: process.env.QZ_DEFAULT_EDGE_ORIGIN },
  },
});
for (const required of ["dist", "site-program", "relay-domain", "object-store-host", "edge-origin"]) {
  if (!cli[required]) throw new Error(`missing --${required}`);
}
const distDir = path.resolve(cli.dist);
const relayDomain = cli["relay-domain"];
const objectStoreHost = cli["object-store-host"];
// The relay origin the front end was built to start with.
const defaultEdgeOrigin = cli["edge-origin"];

const hostGlobalName = "__QOR_ZELVAR_HOST__";
const hostBindingName = "__qzTestHostInvoke";
const violationsGlobalName = "__qzTestPolicyViolations";

// ---- What the shell serves -------------------------------------------------------------------------------------

/** The shell's answers: { policy, entries: [{ path, status, headers, size, sha256 }], outsideTable }. */
function readServedSite(program) {
  return JSON.parse(execFileSync(program, { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }));
}

function listFiles(root) {
  const found = [];
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const full = path.join(folder, name);
      if (statSync(full).isDirectory()) walk(full);
      else found.push(`/${path.relative(root, full).split(path.sep).join("/")}`);
    }
  };
  walk(root);
  return found.sort();
}

const sha256Hex = (bytes) => createHash("sha256").update(bytes).digest("hex");

/** Serves dist/ as the shell would: the shell's headers for each embedded path, its 404 answer for any other. */
async function startSiteServer(site, files) {
  const answers = new Map(site.entries.map((entry) => [entry.path, entry]));
  const log = [];
  const server = http.createServer((request, response) => {
    const pathname = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const body = files.get(pathname);
    const answer = (body !== undefined && answers.get(pathname)) || site.outsideTable;
    log.push({ path: pathname, status: answer.status });
    const content = answer === site.outsideTable ? Buffer.alloc(0) : body;
    response.writeHead(answer.status, [...answer.headers.flat(), "Content-Length", String(content.length)]);
    response.end(content);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, log, origin: `http://127.0.0.1:${server.address().port}` };
}

/** A loopback server that only counts what reaches it: a request the policy refuses must never arrive. */
async function startCountingServer() {
  const reached = [];
  const server = http.createServer((request, response) => {
    reached.push(request.url);
    response.writeHead(200, { "Access-Control-Allow-Origin": "*", "Content-Type": "text/plain" });
    response.end("reached");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, reached, origin: `http://127.0.0.1:${server.address().port}` };
}

// ---- The page -------------------------------------------------------------------------------------------------

// Runs in the page before any of its scripts: the host object the shell injects, and a record of every policy
// violation. The host answers through a binding to the test, in the harness's {ok}/{err} form; errors reject
// with the plain text, as the native commands do.
function installPageInstruments({ hostGlobalName, hostBindingName, violationsGlobalName }) {
  const violations = [];
  Object.defineProperty(window, violationsGlobalName, { value: violations });
  document.addEventListener(
    "securitypolicyviolation",
    (event) =>
      violations.push({
        effectiveDirective: event.effectiveDirective,
        violatedDirective: event.violatedDirective,
        blockedURI: event.blockedURI,
        sourceFile: event.sourceFile,
      }),
    true,
  );
  window[hostGlobalName] = {
    async invoke(command, args) {
      const answer = await window[hostBindingName](command, args);
      if ("err" in answer) throw answer.err;
      return answer.ok;
    },
  };
}

const ok = (value) => () => ({ ok: value });
const err = (text) => () => ({ err: text });

const statusRecord = {
  localDbBytes: 7340,
  historyEntries: 2,
  zeroizeEnforced: true,
  burnOnReceiveLocked: true,
  pqcSuite: "Wire v2 · ML-KEM-1024 + X25519 + Split-Key AES-256-GCM",
};
const storedTenantHash = "th_00112233445566778899aabbccddeeff";
const tenantHashForm = /^th_[0-9a-f]{32}$/;

/** A host whose commands answer from `table` (command name to a function of the arguments). */
function fakeHost(table) {
  const calls = [];
  return {
    calls,
    invoke(command, args) {
      calls.push({ command, args });
      const answer = table[command];
      return answer === undefined ? { err: `unknown command: ${command}` } : answer(args);
    },
  };
}

const defaultHostTable = () => ({
  zero_footprint_status: ok(statusRecord),
  load_team_credential: ok({ tenantHash: storedTenantHash, defaultVaultDir: null }),
  save_team_credential: ok(null),
});

let browser;
let site;
let siteServer;
let countingServer;
const distFiles = new Map();

before(async () => {
  site = readServedSite(cli["site-program"]);
  for (const entry of site.entries) {
    const file = path.join(distDir, entry.path);
    try {
      distFiles.set(entry.path, readFileSync(file));
    } catch {
      // Reported by the first test, with every other difference.
    }
  }
  siteServer = await startSiteServer(site, distFiles);
  countingServer = await startCountingServer();
  browser = await chromium.launch({
    executablePath: cli.chromium,
    // Chromium's sandbox cannot start as root, which is how containers and CI run this.
    chromiumSandbox: false,
    // No name resolves except loopback, so no request can reach another machine whatever the page does.
    args: ["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"],
  });
});

after(async () => {
  await browser?.close();
  siteServer?.server.close();
  countingServer?.server.close();
});

/**
 * Opens the built page with a fake host. Requests to hosts other than the page's own are answered by `outside`
 * (or aborted) inside the browser, after the policy has let them through, and recorded.
 */
async function openApp({ hostTable = defaultHostTable(), outside = () => null } = {}) {
  const context = await browser.newContext({ viewport: { width: 960, height: 660 } });
  const host = fakeHost(hostTable);
  const outsideRequests = [];
  const consoleMessages = [];
  const pageErrors = [];
  await context.route(
    (url) => url.origin !== siteServer.origin,
    async (route) => {
      const url = route.request().url();
      outsideRequests.push(url);
      const answer = outside(url);
      if (answer === null) await route.abort("blockedbyclient");
      else await route.fulfill(answer);
    },
  );
  const page = await context.newPage();
  page.on("console", (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  page.on("pageerror", (error) => pageErrors.push(String(error)));
  await page.exposeFunction(hostBindingName, (command, args) => host.invoke(command, args));
  await page.addInitScript(installPageInstruments, { hostGlobalName, hostBindingName, violationsGlobalName });
  const firstRequest = siteServer.log.length;
  await page.goto(`${siteServer.origin}/index.html`);
  return {
    context,
    page,
    host,
    outsideRequests,
    consoleMessages,
    pageErrors,
    served: () => siteServer.log.slice(firstRequest),
    violations: () => page.evaluate((name) => [...window[name]], violationsGlobalName),
  };
}

async function waitFor(description, probe, timeoutMs = 10_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${description}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Lets the page finish what a host answer set off: its follow-up calls are sent before the timer fires.
const settle = (page) => page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 150)));

function assertCleanPage(app, violations) {
  assert.deepEqual(violations, [], "policy violations");
  assert.deepEqual(app.pageErrors, [], "uncaught page errors");
  assert.deepEqual(app.consoleMessages.filter((message) => message.type === "error"), [], "console errors");
}

// ---- A one-page PDF written by hand ---------------------------------------------------------------------------

/** A PDF of one page that holds one filled rectangle; the cross-reference offsets are counted here. */
function onePagePdf({ width, height, rectangle: [x, y, w, h], rgb: [red, green, blue] }) {
  const content = `${red} ${green} ${blue} rg\n${x} ${y} ${w} ${h} re\nf\n`;
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${width} ${height}] /Resources << >> /Contents 4 0 R >>`,
    `<< /Length ${Buffer.byteLength(content, "latin1")} >>\nstream\n${content}endstream`,
  ];
  let text = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, index) => {
    offsets.push(Buffer.byteLength(text, "latin1"));
    text += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const crossReference = Buffer.byteLength(text, "latin1");
  // Each entry is exactly 20 bytes: ten digits, five digits, the kind, and a two-byte line end.
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) text += `${String(offset).padStart(10, "0")} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${crossReference}\n%%EOF\n`;
  return Buffer.from(text, "latin1");
}

// ---- Tests ----------------------------------------------------------------------------------------------------

describe("the built page in Chromium", () => {
  test("dist holds exactly the files that the executable embeds, byte for byte", () => {
    assert.deepEqual(listFiles(distDir), site.entries.map((entry) => entry.path).sort());
    for (const entry of site.entries) {
      assert.equal(entry.status, 200, entry.path);
      assert.equal(sha256Hex(distFiles.get(entry.path)), entry.sha256, `${entry.path} differs from the embedded entry`);
    }
    assert.equal(site.outsideTable.status, 404);
  });

  test("renders the frame with the brand, the navigation and the host's status, inside the policy", async () => {
    const app = await openApp();
    try {
      const { page } = app;
      await page.getByText("残存 7340 B · Wire v2 PQC", { exact: true }).waitFor();

      const brand = page.locator(".brand img");
      assert.equal(await brand.getAttribute("alt"), "Qor-Zelvar");
      await waitFor("the brand image", () => brand.evaluate((image) => image.complete && image.naturalWidth > 0));
      assert.equal(await page.locator(".brand .brand-name").textContent(), "Qor-Zelvar");

      const navigation = page.getByRole("navigation", { name: "メインナビゲーション" });
      assert.deepEqual(
        (await navigation.getByRole("button").allTextContents()).map((label) => label.trim()),
        ["送信", "受信", "受取ポスト"],
      );
      await page.locator(".sidebar-foot").getByRole("button", { name: "設定・プラン" }).waitFor();

      // The style sheet applies: the canvas colour and the sidebar's width come only from it.
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(11, 12, 15)");
      assert.equal((await page.locator(".sidebar").boundingBox())?.width, 212);

      // The entry page's icon, module and style sheet, and the brand image: each came from the table.
      const served = new Map(app.served().map((request) => [request.path, request.status]));
      const pageText = distFiles.get("/index.html").toString("utf8");
      const referenced = [...pageText.matchAll(/(?:src|href)="(\/[^"]+)"/g)].map((match) => match[1]);
      assert.equal(referenced.length, 3, `the entry page references ${referenced}`);
      for (const file of [...referenced, "/brand/qor_zelvar_v1_obsidian_glass.png"]) {
        assert.equal(served.get(file), 200, `${file} was not served`);
      }
      assert.deepEqual(app.served().filter((request) => request.status !== 200), [], "requests outside the table");
      assert.deepEqual(app.outsideRequests, []);
      assertCleanPage(app, await app.violations());
    } finally {
      await app.context.close();
    }
  });

  test("navigation shows each screen's header and marks only that screen's button", async () => {
    const app = await openApp();
    try {
      const { page } = app;
      const screens = [
        { button: "受信", header: "受信" },
        { button: "受取ポスト", header: "受取ポスト" },
        { button: "設定・プラン", header: "設定・プラン" },
        { button: "送信", header: "送信" },
      ];
      const sidebarButtons = page.locator(".sidebar button");
      assert.equal(await page.locator(".workspace h1").textContent(), "送信", "the start screen");
      for (const screen of screens) {
        await page.locator(".sidebar").getByRole("button", { name: screen.button, exact: true }).click();
        await page.locator(".workspace h1", { hasText: screen.header }).waitFor();
        assert.deepEqual(await page.locator(".workspace h1").allTextContents(), [screen.header]);
        const marks = await sidebarButtons.evaluateAll((buttons) =>
          buttons.map((button) => ({
            label: button.textContent.trim(),
            active: button.classList.contains("active"),
            current: button.getAttribute("aria-current"),
          })),
        );
        for (const mark of marks) {
          const shown = mark.label === screen.button;
          assert.equal(mark.active, shown, `${mark.label} marked active while ${screen.button} is shown`);
          assert.equal(mark.current, shown ? "page" : null, `aria-current of ${mark.label}`);
        }
      }
      assertCleanPage(app, await app.violations());
    } finally {
      await app.context.close();
    }
  });

  const startUpCases = [
    {
      name: "stores a freshly drawn identifier when none is stored",
      load: ok(null),
      expectSave: (tenantHash) => ({ tenantHash, defaultVaultDir: null }),
    },
    {
      name: "rewrites a stored record whose identifier is empty, keeping its folder",
      load: ok({ tenantHash: "", defaultVaultDir: "/home/alice/Vault" }),
      expectSave: (tenantHash) => ({ tenantHash, defaultVaultDir: "/home/alice/Vault" }),
    },
    {
      name: "adopts a stored identifier without storing anything",
      load: ok({ tenantHash: storedTenantHash, defaultVaultDir: "/home/alice/Vault" }),
      expectSave: null,
    },
    {
      name: "stores nothing when the credential cannot be loaded, and still shows the status",
      load: err("No such file or directory (os error 2)"),
      expectSave: null,
    },
  ];
  for (const startUp of startUpCases) {
    test(`start-up ${startUp.name}`, async () => {
      const app = await openApp({ hostTable: { ...defaultHostTable(), load_team_credential: startUp.load } });
      try {
        await app.page.getByText("残存 7340 B · Wire v2 PQC", { exact: true }).waitFor();
        if (startUp.expectSave !== null) {
          await waitFor("the save call", () => app.host.calls.some((call) => call.command === "save_team_credential"));
        }
        await settle(app.page);
        const byCommand = (name) => app.host.calls.filter((call) => call.command === name);
        assert.deepEqual(byCommand("zero_footprint_status").map((call) => call.args), [{}]);
        assert.deepEqual(byCommand("load_team_credential").map((call) => call.args), [{}]);
        const saves = byCommand("save_team_credential");
        if (startUp.expectSave === null) {
          assert.deepEqual(saves, []);
        } else {
          assert.equal(saves.length, 1);
          const { tenantHash } = saves[0].args.credential;
          assert.match(tenantHash, tenantHashForm);
          assert.notEqual(tenantHash, storedTenantHash);
          assert.deepEqual(saves[0].args, { credential: startUp.expectSave(tenantHash) });
        }
        assert.equal(app.host.calls.length, 2 + saves.length, "no other command is called at start");
        assertCleanPage(app, await app.violations());
      } finally {
        await app.context.close();
      }
    });
  }

  test("start-up draws a different identifier for every fresh installation", async () => {
    const drawn = [];
    for (let run = 0; run < 2; run += 1) {
      const app = await openApp({ hostTable: { ...defaultHostTable(), load_team_credential: ok(null) } });
      try {
        const save = await waitFor("the save call", () =>
          app.host.calls.find((call) => call.command === "save_team_credential"),
        );
        drawn.push(save.args.credential.tenantHash);
      } finally {
        await app.context.close();
      }
    }
    assert.match(drawn[0], tenantHashForm);
    assert.notEqual(drawn[0], drawn[1]);
  });

  test("a failed folder choice on the settings screen shows its text in the alert banner until the next screen", async () => {
    const failure = "Failed to open the folder chooser: portal unavailable";
    const app = await openApp({ hostTable: { ...defaultHostTable(), pick_vault_save_directory: err(failure) } });
    try {
      const { page } = app;
      await page.getByText("残存 7340 B · Wire v2 PQC", { exact: true }).waitFor();
      await page.locator(".sidebar").getByRole("button", { name: "設定・プラン", exact: true }).click();
      await page.locator(".workspace h1", { hasText: "設定・プラン" }).waitFor();
      assert.equal(await page.getByRole("alert").count(), 0, "a banner before any action");

      await page.getByRole("button", { name: "フォルダを選択", exact: true }).click();
      const banner = page.getByRole("alert");
      await banner.waitFor();
      assert.equal(await banner.count(), 1);
      assert.equal(await banner.textContent(), failure);
      assert.equal(await banner.evaluate((element) => element.classList.contains("error-banner")), true);
      // The style sheet applies to the banner: its border is the danger colour.
      assert.equal(await banner.evaluate((element) => getComputedStyle(element).borderTopColor), "rgb(225, 29, 72)");
      const picks = app.host.calls.filter((call) => call.command === "pick_vault_save_directory");
      assert.deepEqual(picks.map((call) => call.args), [{ initialDir: null }]);
      assert.equal(
        await page.getByRole("textbox", { name: "既定の保存先フォルダ", exact: true }).inputValue(),
        "",
        "a failed choice changes no folder",
      );

      await page.locator(".sidebar").getByRole("button", { name: "受信", exact: true }).click();
      await page.locator(".workspace h1", { hasText: "受信" }).waitFor();
      assert.equal(await page.locator(".error-banner").count(), 0, "the banner outlived the navigation");
      assertCleanPage(app, await app.violations());
    } finally {
      await app.context.close();
    }
  });

  test("connect-src lets the relay's subdomains and the object store through and refuses the rest", async () => {
    const allowedAnswer = {
      status: 200,
      headers: { "Access-Control-Allow-Origin": "*", "Content-Type": "text/plain" },
      body: "answered in the browser",
    };
    const allowed = [
      `${defaultEdgeOrigin}/v1/health`,
      `https://edge.${relayDomain}/v1/health`,
      `https://eu.edge.${relayDomain}/v1/health`,
      `https://${objectStoreHost}/bucket/object`,
    ];
    const refused = [
      `${countingServer.origin}/probe`,
      "https://example.invalid/",
      `https://${relayDomain}/v1/health`,
      `http://edge.${relayDomain}/v1/health`,
      `https://edge.${relayDomain}.example.invalid/`,
      `http://${objectStoreHost}/bucket/object`,
      `https://other.${objectStoreHost}/bucket/object`,
    ];
    const app = await openApp({ outside: (url) => (allowed.includes(url) ? allowedAnswer : null) });
    try {
      await app.page.getByText("残存 7340 B · Wire v2 PQC", { exact: true }).waitFor();
      const fetchEach = (urls) =>
        app.page.evaluate(
          (targets) =>
            Promise.all(
              targets.map((url) =>
                fetch(url, { cache: "no-store" }).then(
                  async (response) => ({ url, fetched: true, status: response.status, body: await response.text() }),
                  (error) => ({ url, fetched: false, error: `${error.name}: ${error.message}` }),
                ),
              ),
            ),
          urls,
        );

      for (const result of await fetchEach(allowed)) {
        assert.deepEqual(result, { url: result.url, fetched: true, status: 200, body: allowedAnswer.body });
      }
      assert.deepEqual(await app.violations(), [], "an allowed host was refused");

      for (const result of await fetchEach(refused)) {
        assert.equal(result.fetched, false, `${result.url} was fetched`);
        assert.match(result.error, /^TypeError: /);
      }
      const violations = await app.violations();
      for (const url of refused) {
        const violation = violations.find((candidate) => candidate.blockedURI === url);
        assert.ok(violation !== undefined, `no policy violation for ${url}: ${JSON.stringify(violations)}`);
        assert.equal(violation.effectiveDirective, "connect-src");
        assert.equal(violation.violatedDirective, "connect-src");
      }
      assert.equal(violations.length, refused.length);
      assert.deepEqual(countingServer.reached, [], "a refused request reached the loopback server");
      assert.deepEqual(app.outsideRequests.sort(), [...allowed].sort(), "only allowed requests left the page");
    } finally {
      await app.context.close();
    }
  });

  test("the front end starts with the relay origin it was built for", () => {
    const appModule = site.entries.find((entry) => /^\/assets\/index-[\w-]+\.js$/.test(entry.path));
    assert.ok(appModule, "the application module is embedded");
    // The minifier may quote the literal with any of the three quotes.
    const literal = ["\"", "'", "`"].map((quote) => `${quote}${defaultEdgeOrigin}${quote}`);
    const moduleText = distFiles.get(appModule.path).toString("utf8");
    assert.ok(literal.some((form) => moduleText.includes(form)),
      `the application module does not start with ${defaultEdgeOrigin}`);
  });

  test("a PDF page renders through the lazily loaded library and its worker inside the policy", async () => {
    const pdfLibrary = site.entries.find((entry) => /^\/assets\/pdf-[\w-]+\.js$/.test(entry.path));
    const pdfWorker = site.entries.find((entry) => /^\/assets\/pdf\.worker\.min-[\w-]+\.mjs$/.test(entry.path));
    assert.ok(pdfLibrary && pdfWorker, "the PDF library and its worker are embedded");
    // The page loads the chunk the way the application module does: the module names both files.
    const appModule = site.entries.find((entry) => /^\/assets\/index-[\w-]+\.js$/.test(entry.path));
    const moduleText = distFiles.get(appModule.path).toString("utf8");
    assert.ok(moduleText.includes(`import(\`./${path.posix.basename(pdfLibrary.path)}\`)`) ||
      moduleText.includes(`import("./${path.posix.basename(pdfLibrary.path)}")`), "the module imports the chunk");
    assert.ok(moduleText.includes(pdfWorker.path), "the module names the worker");

    const width = 200;
    const height = 240;
    const pdf = onePagePdf({ width, height, rectangle: [20, 30, 90, 120], rgb: [0.8, 0.1, 0.2] });
    const app = await openApp();
    try {
      const { page } = app;
      await page.getByText("残存 7340 B · Wire v2 PQC", { exact: true }).waitFor();
      assert.ok(!app.served().some((request) => request.path === pdfLibrary.path), "the library loads with the page");
      const workers = [];
      page.on("worker", (worker) => workers.push(worker.url()));

      const rendered = await page.evaluate(
        async ({ libraryPath, workerPath, pdfBase64 }) => {
          const library = await import(libraryPath);
          library.GlobalWorkerOptions.workerSrc = workerPath;
          const data = Uint8Array.from(atob(pdfBase64), (character) => character.charCodeAt(0));
          // The protected viewer's options: nothing fetched in the background, no WebAssembly, no font faces.
          const loadingTask = library.getDocument({
            data,
            cMapUrl: "/pdfjs/cmaps/",
            cMapPacked: true,
            standardFontDataUrl: "/pdfjs/standard_fonts/",
            useWasm: false,
            disableFontFace: true,
            disableAutoFetch: true,
            disableStream: true,
          });
          const pdfDocument = await loadingTask.promise;
          const pdfPage = await pdfDocument.getPage(1);
          const viewport = pdfPage.getViewport({ scale: 1 });
          const canvas = document.createElement("canvas");
          canvas.width = viewport.width;
          canvas.height = viewport.height;
          document.body.append(canvas);
          await pdfPage.render({ canvas, viewport }).promise;
          const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
          await loadingTask.destroy();
          return {
            pages: pdfDocument.numPages,
            width: pixels.width,
            height: pixels.height,
            rgba: Array.from(pixels.data),
          };
        },
        { libraryPath: pdfLibrary.path, workerPath: pdfWorker.path, pdfBase64: pdf.toString("base64") },
      );

      assert.equal(rendered.pages, 1);
      assert.deepEqual([rendered.width, rendered.height], [width, height]);
      const pixel = (x, y) => rendered.rgba.slice(4 * (y * width + x), 4 * (y * width + x) + 3);
      const near = (actual, expected) => actual.every((channel, index) => Math.abs(channel - expected[index]) <= 3);
      const fill = [204, 26, 51];
      // The rectangle spans x 20–110 and, counted from the top of the canvas, y 90–210.
      for (const [x, y] of [[25, 95], [65, 150], [105, 205]]) {
        assert.ok(near(pixel(x, y), fill), `(${x}, ${y}) is ${pixel(x, y)}, not the rectangle's colour`);
      }
      for (const [x, y] of [[5, 5], [150, 150], [65, 40], [65, 230]]) {
        assert.ok(near(pixel(x, y), [255, 255, 255]), `(${x}, ${y}) is ${pixel(x, y)}, not the page's white`);
      }

      // A worker that fails to start makes pdf.js warn and run the worker's code on the page instead.
      assert.ok(workers.some((url) => url === `${siteServer.origin}${pdfWorker.path}`), `workers: ${workers}`);
      const served = app.served();
      for (const file of [pdfLibrary.path, pdfWorker.path]) {
        assert.ok(served.some((request) => request.path === file && request.status === 200), `${file} not served`);
      }
      assert.deepEqual(app.consoleMessages.filter((message) => message.type === "warning"), [], "warnings");
      assertCleanPage(app, await app.violations());
    } finally {
      await app.context.close();
    }
  });
});
