// The real desktop window, driven through WebKitWebDriver under a virtual display (run by CTest inside
// xvfb-run). Only loopback traffic: the driver listens on 127.0.0.1 and the page's refused requests
// name 127.0.0.1 too.
//
//   node window_webdriver.mjs --app PATH --driver PATH --relay-domain DOMAIN --object-store-host HOST
//        [--xdotool PATH]   (real pointer presses for the drag regions)
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const options = {};
for (let index = 2; index < process.argv.length; index += 2) {
  options[process.argv[index].replace(/^--/, '')] = process.argv[index + 1];
}
for (const required of ['app', 'driver', 'relay-domain', 'object-store-host']) {
  if (!options[required]) throw new Error(`missing --${required}`);
}

const kStatusRecord = {
  localDbBytes: 0,
  historyEntries: 0,
  zeroizeEnforced: true,
  burnOnReceiveLocked: true,
  pqcSuite: 'Wire v2 · ML-KEM-1024 + X25519 + Split-Key AES-256-GCM',
};
const kAppPage = 'qzapp://localhost/index.html';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'qz-window-'));
const configHome = path.join(home, '.config');
const savedState = path.join(home, 'Library', 'Saved Application State', 'morva.pyrent.qorzelvar.savedState');
fs.mkdirSync(path.join(savedState, 'windows'), { recursive: true });
fs.writeFileSync(path.join(savedState, 'windows', 'window_1.data'), 'restorable');
const screenshotPath = path.join(process.cwd(), 'native_shell_window.png');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const port = await freePort();
const driverOutput = [];
const driver = spawn(options.driver, [`--port=${port}`, '--host=local'], {
  env: { ...process.env, HOME: home, XDG_CONFIG_HOME: configHome, ASAN_OPTIONS: 'detect_leaks=0' },
  stdio: ['ignore', 'pipe', 'pipe'],
});
driver.stdout.on('data', (chunk) => driverOutput.push(chunk.toString()));
driver.stderr.on('data', (chunk) => driverOutput.push(chunk.toString()));
const base = `http://127.0.0.1:${port}`;

async function request(method, route, body, timeoutMs = 30000) {
  const response = await fetch(base + route, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const answer = await response.json();
  if (!response.ok) throw new Error(`${method} ${route}: ${response.status} ${JSON.stringify(answer.value)}`);
  return answer.value;
}

let session = null;
const results = { passed: 0, failed: 0 };

async function check(name, body) {
  try {
    await body();
    results.passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    results.failed += 1;
    console.log(`not ok - ${name}\n  ${String(error && error.stack ? error.stack : error).replace(/\n/g, '\n  ')}`);
  }
}

const execute = (script, args = []) => request('POST', `/session/${session}/execute/sync`, { script, args });
const executeAsync = (script, args = []) => request('POST', `/session/${session}/execute/async`, { script, args });

async function waitFor(description, probe, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${description}`);
    await sleep(100);
  }
}

// A small PNG reader for the screenshot: 8-bit RGB or RGBA, no interlace.
function decodePng(bytes) {
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (offset < bytes.length) {
    const length = bytes.readUInt32BE(offset);
    const type = bytes.subarray(offset + 4, offset + 8).toString('latin1');
    const chunk = bytes.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = chunk.readUInt32BE(0);
      height = chunk.readUInt32BE(4);
      assert.equal(chunk[8], 8, 'bit depth');
      channels = { 2: 3, 6: 4 }[chunk[9]];
      assert.ok(channels, `colour type ${chunk[9]}`);
      assert.equal(chunk[12], 0, 'interlace');
    } else if (type === 'IDAT') {
      data.push(chunk);
    }
    offset += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x += 1) {
      const value = raw[y * (stride + 1) + 1 + x];
      const left = x >= channels ? pixels[y * stride + x - channels] : 0;
      const up = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const upLeft = y > 0 && x >= channels ? pixels[(y - 1) * stride + x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const estimate = left + up - upLeft;
        const [a, b, c] = [Math.abs(estimate - left), Math.abs(estimate - up), Math.abs(estimate - upLeft)];
        predicted = a <= b && a <= c ? left : b <= c ? up : upLeft;
      }
      pixels[y * stride + x] = (value + predicted) & 0xff;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const start = y * stride + x * channels;
      return [pixels[start], pixels[start + 1], pixels[start + 2]];
    },
  };
}

const hex = ([red, green, blue]) => '#' + [red, green, blue].map((v) => v.toString(16).padStart(2, '0')).join('');
const near = (colour, expected) => colour.every((value, index) => Math.abs(value - expected[index]) <= 2);

try {
  await waitFor('the driver', async () => {
    try {
      return (await request('GET', '/status', undefined, 1000)).ready;
    } catch {
      return false;
    }
  });

  // Session creation hangs when the program does not accept automation: the time-out ends it.
  const created = await request(
    'POST',
    '/session',
    { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: options.app, args: ['--automation'] } } } },
    60000,
  );
  session = created.sessionId;

  await check('the window opens the app page of its own scheme', async () => {
    const url = await waitFor('the app page', async () => {
      const current = await request('GET', `/session/${session}/url`);
      return current === kAppPage ? current : null;
    });
    assert.equal(url, kAppPage);
    assert.equal(await request('GET', `/session/${session}/title`), 'Qor-Zelvar — Zero-Footprint PQC Dispatch');
  });

  await check('the status footnote shows the record that came through the real bridge', async () => {
    await waitFor('the footnote', () => execute('return document.body.innerText.includes("残存 0 B · Wire v2 PQC");'));
    const answer = await executeAsync(
      'const done = arguments[arguments.length - 1];' +
        'window.__QOR_ZELVAR_HOST__.invoke("zero_footprint_status", {}).then((v) => done({ ok: v }), (e) => done({ err: e }));',
    );
    assert.deepEqual(answer, { ok: kStatusRecord });
  });

  await check('the window opens at 960 x 660', async () => {
    const rect = await request('GET', `/session/${session}/window/rect`);
    assert.equal(rect.width, 960);
    assert.equal(rect.height, 660);
    const viewport = await execute('return [window.innerWidth, window.innerHeight];');
    assert.deepEqual(viewport, [960, 660]);
  });

  await check('the window refuses to shrink below 820 x 560', async () => {
    await request('POST', `/session/${session}/window/rect`, { width: 400, height: 300 });
    await sleep(300);
    const rect = await request('GET', `/session/${session}/window/rect`);
    assert.ok(rect.width >= 820 && rect.height >= 560, `shrank to ${rect.width} x ${rect.height}`);
    assert.equal(rect.width, 820);
    assert.equal(rect.height, 560);
    await request('POST', `/session/${session}/window/rect`, { width: 960, height: 660 });
    await waitFor('the window back at 960 x 660', async () => {
      const size = await execute('return [window.innerWidth, window.innerHeight];');
      return size[0] === 960 && size[1] === 660;
    });
  });

  await check('the settings file exists with mode 0600 in a 0700 folder', async () => {
    const folder = path.join(configHome, 'morva.pyrent.qorzelvar');
    const file = path.join(folder, 'team-key-slot.json');
    await waitFor('team-key-slot.json', () => fs.existsSync(file));
    assert.equal(fs.statSync(folder).mode & 0o777, 0o700);
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    const stored = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.match(stored.tenantHash, /^th_[0-9a-f]{32}$/);
  });

  await check('the window-restoration folder made before start is gone', async () => {
    assert.equal(fs.existsSync(savedState), false);
    assert.equal(fs.existsSync(path.dirname(savedState)), true);
  });

  await check('the page is served with the policy, its type and nosniff; other paths get 404', async () => {
    const answer = await executeAsync(
      'const done = arguments[arguments.length - 1];' +
        '(async () => {' +
        '  const page = await fetch("/index.html");' +
        '  const html = await page.text();' +
        '  const module = html.match(/<script[^>]+src="([^"]+)"/)[1];' +
        '  const moduleText = await (await fetch(module)).text();' +
        '  const missing = await fetch("/no-such-file.js");' +
        '  return { policy: page.headers.get("content-security-policy"), type: page.headers.get("content-type"),' +
        '           nosniff: page.headers.get("x-content-type-options"), status: page.status, module, moduleText,' +
        '           missingStatus: missing.status, missingBody: await missing.text(),' +
        '           missingNosniff: missing.headers.get("x-content-type-options") };' +
        '})().then(done, (e) => done({ error: String(e) }));',
    );
    assert.equal(answer.error, undefined);
    assert.equal(answer.status, 200);
    assert.equal(answer.type, 'text/html; charset=utf-8');
    assert.equal(answer.nosniff, 'nosniff');
    const moduleHash = `'sha256-${createHash('sha256').update(answer.moduleText, 'utf8').digest('base64')}'`;
    const scriptSources = answer.policy.match(/script-src 'self'((?: 'sha256-[A-Za-z0-9+/]{43}=')+);/);
    assert.ok(scriptSources, answer.policy);
    const hashes = scriptSources[1].trim().split(' ');
    assert.equal(hashes.length, 3);
    assert.ok(hashes.includes(moduleHash), `${moduleHash} not in ${answer.policy}`);
    assert.equal(
      answer.policy.replace(scriptSources[1], ''),
      "default-src 'self'; script-src 'self'; worker-src 'self' blob:; style-src 'self'; " +
        `connect-src 'self' https://*.${options['relay-domain']} https://${options['object-store-host']}; ` +
        "img-src 'self' data: blob:; media-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
    );
    assert.equal(answer.missingStatus, 404);
    assert.equal(answer.missingBody, '');
    assert.equal(answer.missingNosniff, 'nosniff');
  });

  await check('the lazily loaded script starts its module worker under the policy', async () => {
    const answer = await executeAsync(
      'const done = arguments[arguments.length - 1];' +
        '(async () => {' +
        '  if (window.qzShellTestPage) return await window.qzShellTestPage.echoThroughWorker("ping");' +
        '  const html = await (await fetch("/index.html")).text();' +
        '  const module = await (await fetch(html.match(/<script[^>]+src="([^"]+)"/)[1])).text();' +
        '  const name = module.match(/pdf\\.worker\\.min-[\\w-]+\\.mjs/)[0];' +
        '  return await new Promise((resolve, reject) => {' +
        '    const worker = new Worker("/assets/" + name, { type: "module" });' +
        '    worker.onmessage = () => { worker.terminate(); resolve("worker: ping"); };' +
        '    worker.onerror = (event) => reject(new Error(event.message || "worker error"));' +
        '    setTimeout(() => reject(new Error("the worker sent nothing")), 10000);' +
        '  });' +
        '})().then(done, (e) => done("failed: " + String(e)));',
    );
    assert.equal(answer, 'worker: ping');
  });

  await check('a fetch to an https host outside connect-src is refused by the policy', async () => {
    const answer = await executeAsync(
      'const done = arguments[arguments.length - 1];' +
        'let violated = null;' +
        'document.addEventListener("securitypolicyviolation", (e) => { violated = e.effectiveDirective; }, { once: true });' +
        'fetch("https://127.0.0.1:9/outside").then(() => done({ reached: true, violated }),' +
        '  (e) => setTimeout(() => done({ reached: false, violated }), 200));',
    );
    assert.deepEqual(answer, { reached: false, violated: 'connect-src' });
  });

  await check('malformed invokes are rejected with a text and unknown commands name themselves', async () => {
    const answer = await executeAsync(
      'const done = arguments[arguments.length - 1];' +
        '(async () => {' +
        '  const channel = window.webkit.messageHandlers.qzInvoke;' +
        '  const results = {};' +
        '  results.notJson = await channel.postMessage("not json");' +
        '  results.notObject = await channel.postMessage("[1]");' +
        '  results.noCmd = await channel.postMessage(JSON.stringify({ args: {} }));' +
        '  results.unknown = await window.__QOR_ZELVAR_HOST__.invoke("zero_footprint_statuS", {}).then(' +
        '    (v) => ({ resolved: v }), (e) => ({ rejected: e }));' +
        '  results.argument = await window.__QOR_ZELVAR_HOST__.invoke("create_reverse_inbox_token",' +
        '    { inboxId: "x", ttlSecs: "600" }).then((v) => ({ resolved: v }), (e) => ({ rejected: e }));' +
        '  window.__QOR_ZELVAR_HOST__ = null;' +
        '  results.hostKept = typeof window.__QOR_ZELVAR_HOST__.invoke;' +
        '  return results;' +
        '})().then(done, (e) => done({ error: String(e) }));',
    );
    assert.equal(answer.error, undefined);
    assert.match(answer.notJson.err, /^invalid invoke message: /);
    assert.match(answer.notObject.err, /^invalid invoke message: /);
    assert.match(answer.noCmd.err, /^invalid invoke message: /);
    assert.deepEqual(answer.unknown, { rejected: 'command zero_footprint_statuS not found' });
    assert.equal(typeof answer.argument.rejected, 'string');
    assert.match(answer.argument.rejected, /ttlSecs/);
    assert.equal(answer.hostKept, 'function');
  });

  await check('nothing the page does navigates away from the app or opens a window', async () => {
    const opened = await execute(
      'const results = [window.open("qzapp://localhost/index.html"), window.open("https://127.0.0.1:9/")];' +
        'location.href = "https://127.0.0.1:9/away";' +
        'return results.map((w) => w === null);',
    );
    assert.deepEqual(opened, [true, true]);
    await sleep(500);
    assert.equal(await request('GET', `/session/${session}/url`), kAppPage);
    await execute('const a = document.createElement("a"); a.href = "data:text/html,away"; document.body.append(a); a.click();');
    await sleep(300);
    assert.equal(await request('GET', `/session/${session}/url`), kAppPage);
    assert.equal((await request('GET', `/session/${session}/window/handles`)).length, 1);
    assert.equal(typeof (await execute('return typeof window.__QOR_ZELVAR_HOST__.invoke;')), 'string');
  });

  await check('a press on a drag region moves the window; a press on a button does not', async () => {
    if (!options.xdotool) throw new Error('xdotool is needed to press real pointer buttons');
    const pointer = (...steps) =>
      new Promise((resolve, reject) => {
        const run = spawn(options.xdotool, steps.map(String), { stdio: 'ignore' });
        run.on('error', reject);
        run.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ${steps.join(' ')}: ${code}`))));
      });
    const press = async ([fromX, fromY], [toX, toY]) => {
      await pointer('mousemove', fromX, fromY);
      await pointer('mousedown', 1);
      await sleep(300);
      for (let step = 1; step <= 5; step += 1) {
        await pointer('mousemove', fromX + ((toX - fromX) * step) / 5, fromY + ((toY - fromY) * step) / 5);
        await sleep(50);
      }
      await pointer('mouseup', 1);
      await sleep(300);
    };
    const before = await request('GET', `/session/${session}/window/rect`);
    await press([before.x + 500, before.y + 15], [before.x + 600, before.y + 75]);
    const moved = await request('GET', `/session/${session}/window/rect`);
    assert.ok(Math.abs(moved.x - before.x - 100) <= 2 && Math.abs(moved.y - before.y - 60) <= 2,
      `moved from ${before.x},${before.y} to ${moved.x},${moved.y}`);

    const button = await execute(
      'const target = [...document.querySelectorAll("button")].find((b) => b.textContent.trim().endsWith("受信"));' +
        'const box = target.getBoundingClientRect(); return [box.x + box.width / 2, box.y + box.height / 2];',
    );
    const start = [moved.x + Math.round(button[0]), moved.y + Math.round(button[1])];
    await press(start, [start[0] + 80, start[1] + 40]);
    const still = await request('GET', `/session/${session}/window/rect`);
    assert.deepEqual([still.x, still.y], [moved.x, moved.y]);
    await request('POST', `/session/${session}/window/rect`, { x: before.x, y: before.y });
  });

  await check('the screenshot shows the frame: background #0b0c0f and a 212-pixel sidebar', async () => {
    await sleep(300);
    const png = Buffer.from(await request('GET', `/session/${session}/screenshot`), 'base64');
    fs.writeFileSync(screenshotPath, png);
    const image = decodePng(png);
    assert.equal(image.width, 960);
    assert.equal(image.height, 660);
    const background = [0x0b, 0x0c, 0x0f];
    const sidebar = [0x0f, 0x10, 0x14];
    // Points of the workspace that no card covers: its right margin and the strip along the top edge.
    for (const [x, y] of [[940, 640], [900, 400], [600, 15]]) {
      assert.ok(near(image.at(x, y), background), `workspace at ${x},${y} is ${hex(image.at(x, y))}`);
    }
    assert.ok(near(image.at(150, 400), sidebar), `sidebar at 150,400 is ${hex(image.at(150, 400))}`);
    let edge = 150;
    while (edge < image.width && near(image.at(edge, 400), sidebar)) edge += 1;
    assert.ok(edge >= 211 && edge <= 213, `the sidebar ends at x=${edge}`);
  });
} catch (error) {
  results.failed += 1;
  console.log(`not ok - the session: ${error && error.stack ? error.stack : error}`);
  console.log(driverOutput.join('').slice(-4000));
} finally {
  if (session) {
    try {
      await request('DELETE', `/session/${session}`, undefined, 10000);
    } catch {
      // the driver ends with everything it started
    }
  }
  driver.kill('SIGTERM');
  await sleep(300);
  fs.rmSync(home, { recursive: true, force: true });
}

console.log(`${results.passed} passed, ${results.failed} failed`);
process.exit(results.failed === 0 && results.passed > 0 ? 0 : 1);
