// Shared by the end-to-end suites: the two parties, the texts they exchange, and checks written from the
// formats with Node's own crypto.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { after, before } from 'node:test';

import { startBridge } from '../interop/lib/bridge.mjs';

export const AEAD_FAILED = 'aead authentication failed';

export const sha256 = (...parts) => {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return hash.digest();
};
export const nowUnix = () => Math.floor(Date.now() / 1000);
export const b64 = (bytes) => Buffer.from(bytes).toString('base64');
export const unb64 = (text) => Buffer.from(text, 'base64');
export const unb64url = (text) => Buffer.from(text, 'base64url');

// Two harness processes for one suite, ended after it; neither may leave a file in its folders, since
// the system keeps nothing of what it seals or opens on disk.
export function twoParties(firstName, secondName) {
  const parties = {};
  before(() => {
    parties[firstName] = startBridge(firstName);
    parties[secondName] = startBridge(secondName);
  });
  after(async () => {
    for (const party of Object.values(parties)) {
      assert.deepEqual(party.leftovers(), [], `${party.name} left files behind`);
      assert.deepEqual(await party.close(), { code: 0, signal: null }, `${party.name} did not exit cleanly`);
    }
  });
  return parties;
}

// Three files of different kinds: one that gzip shrinks well, one already compressed, one dangerous; with
// each the name and MIME type it must arrive under (the bundle writer trims MIME types and quarantines
// dangerous extensions; contents travel unchanged).
export function threeFiles() {
  const line = 'Quarterly figures: revenue steady, costs down, headcount unchanged.\n';
  return [
    { fileName: 'figures.txt', mimeType: 'text/plain', bytes: Buffer.from(line.repeat(2000)),
      arrives: { fileName: 'figures.txt', mimeType: 'text/plain' } },
    { fileName: 'site photo.jpg', mimeType: ' image/jpeg ', bytes: randomBytes(30000),
      arrives: { fileName: 'site photo.jpg', mimeType: 'image/jpeg' } },
    { fileName: 'installer.exe', mimeType: 'application/octet-stream', bytes: randomBytes(4096),
      arrives: { fileName: 'installer.exe.quarantined', mimeType: 'application/octet-stream' } },
  ];
}

export const asFileRecords = (files) =>
  files.map(({ fileName, mimeType, bytes }) => ({ fileName, mimeType, bytesB64: b64(bytes) }));

export function assertFilesCameBack(received, sent) {
  assert.deepEqual(received.map(({ fileName, mimeType }) => ({ fileName, mimeType })), sent.map((f) => f.arrives));
  for (const [i, file] of sent.entries()) assert.ok(unb64(received[i].bytesB64).equals(file.bytes), `file ${i}`);
}
