// Drives the headless command harness qor-zelvar-bridge (path in QZ_BRIDGE): one JSON request line out,
// one {"ok": …} or {"err": …} line back, in order. Each harness runs with a home, settings and temporary
// folder of its own, so that two of them share nothing but what a test passes between them.
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const PASSED_THROUGH = ['PATH', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS'];

export function bridgePath() {
  const path = process.env.QZ_BRIDGE;
  if (!path) throw new Error('QZ_BRIDGE is not set (run through tests/interop/run or tests/e2e/run BUILD_DIR)');
  accessSync(path, constants.X_OK);
  return path;
}

function filesUnder(folder) {
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => !entry.isDirectory())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

export function startBridge(name) {
  const root = mkdtempSync(join(tmpdir(), `qz-${name}-`));
  const folders = { HOME: join(root, 'home'), XDG_CONFIG_HOME: join(root, 'config'), TMPDIR: join(root, 'tmp') };
  for (const folder of Object.values(folders)) mkdirSync(folder);
  const env = { ...folders };
  for (const key of PASSED_THROUGH) if (process.env[key] !== undefined) env[key] = process.env[key];

  const child = spawn(bridgePath(), [], { stdio: ['pipe', 'pipe', 'inherit'], env, cwd: folders.HOME });
  const waiting = [];
  let failure = null;
  const failAll = (error) => {
    failure ??= error;
    while (waiting.length > 0) waiting.shift().reject(failure);
  };
  createInterface({ input: child.stdout, crlfDelay: Infinity }).on('line', (line) => {
    const next = waiting.shift();
    if (next) next.resolve(line);
    else failAll(new Error(`${name}: the harness answered without a request: ${line.slice(0, 80)}`));
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      failAll(new Error(`${name}: the harness exited (code ${code}, signal ${signal})`));
      resolve({ code, signal });
    });
  });
  child.on('error', failAll);
  child.stdin.on('error', failAll);

  return {
    name,
    // Resolves to the parsed answer, {ok: value} or {err: value}.
    async request(cmd, args) {
      if (failure) throw failure;
      const line = await new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(`${JSON.stringify(args === undefined ? { cmd } : { cmd, args })}\n`);
      });
      const answer = JSON.parse(line);
      if (!('ok' in answer) && !('err' in answer)) throw new Error(`${name}: ${cmd} answered ${line.slice(0, 80)}`);
      return answer;
    },
    // The command must succeed; resolves to its result.
    async call(cmd, args) {
      const answer = await this.request(cmd, args);
      if ('err' in answer) throw new Error(`${name}: ${cmd} failed: ${JSON.stringify(answer.err)}`);
      return answer.ok;
    },
    // The command must fail; resolves to its error value.
    async refusal(cmd, args) {
      const answer = await this.request(cmd, args);
      if ('ok' in answer) throw new Error(`${name}: ${cmd} succeeded where it should fail`);
      return answer.err;
    },
    // Every file that the harness left in its home, settings or temporary folder.
    leftovers() {
      return Object.values(folders).flatMap(filesUnder);
    },
    // Ends the input, waits for the exit and removes the folders; resolves to how the harness exited.
    async close() {
      child.stdin.end();
      const status = await exited;
      rmSync(root, { recursive: true, force: true });
      return status;
    },
  };
}
