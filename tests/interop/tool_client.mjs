// Drives qz_interop_tool (path in QZ_INTEROP_TOOL): one request line out, one answer line back, in order.
import { spawn } from 'node:child_process';
import { accessSync, constants } from 'node:fs';
import { createInterface } from 'node:readline';

export function toolPath() {
  const path = process.env.QZ_INTEROP_TOOL;
  if (!path) throw new Error('QZ_INTEROP_TOOL is not set (run tests/interop/run BUILD_DIR)');
  accessSync(path, constants.X_OK);
  return path;
}

export function startTool() {
  const child = spawn(toolPath(), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = [];
  let failure = null;
  const failAll = (error) => {
    failure ??= error;
    while (waiting.length > 0) waiting.shift().reject(failure);
  };
  createInterface({ input: child.stdout }).on('line', (line) => {
    const next = waiting.shift();
    if (next) next.resolve(line);
    else failAll(new Error(`qz_interop_tool answered without a request: ${line.slice(0, 80)}`));
  });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      failAll(new Error(`qz_interop_tool exited (code ${code}, signal ${signal})`));
      resolve({ code, signal });
    });
  });
  child.on('error', failAll);
  child.stdin.on('error', failAll);

  return {
    // `line` is a string or raw bytes without the newline; resolves to the answer line.
    request(line) {
      if (failure) return Promise.reject(failure);
      return new Promise((resolve, reject) => {
        waiting.push({ resolve, reject });
        child.stdin.write(Buffer.concat([Buffer.from(line), Buffer.from('\n')]));
      });
    },
    // Sends a request whose answer must be values, not an error, and splits it into fields.
    async call(...fields) {
      const answer = await this.request(fields.join(' '));
      if (answer.startsWith('error')) throw new Error(`${fields[0]}: ${answer}`);
      return answer.split(' ');
    },
    // Ends the input and resolves to how the tool exited.
    close() {
      child.stdin.end();
      return exited;
    },
  };
}

export const toHex = (bytes) => Buffer.from(bytes).toString('hex');
export const fromHex = (text) => new Uint8Array(Buffer.from(text, 'hex'));
