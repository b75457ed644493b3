// The chunk stream with associated data of version 2: AES-256-GCM per chunk, nonce = prefix || index,
// associated data binding the mode, the envelope id, the position, finality and the header digest.
import { createCipheriv, createDecipheriv } from 'node:crypto';

import { concat, u32 } from './bytes.mjs';

export const TAG_BYTES = 16;
const AAD_VERSION_2 = 0x02;

const nonceOf = (noncePrefix, index) => concat(noncePrefix, u32(index));

export function associatedDataV2({ modeId, envelopeId, index, isFinal, policyDigest }) {
  if (envelopeId.length !== 16 || policyDigest.length !== 32) throw new Error('bad envelope id or digest length');
  return concat(Buffer.from([AAD_VERSION_2, modeId]), envelopeId, u32(index), Buffer.from([isFinal ? 1 : 0]),
    policyDigest);
}

// Every chunk but the last is full; an empty payload still makes one (empty) final chunk.
export function chunkCountFor(length, chunkSize) {
  return Math.max(1, Math.ceil(length / chunkSize));
}

export function sealChunks(plaintext, { aesKey, noncePrefix }, { modeId, envelopeId, policyDigest, chunkSize }) {
  const count = chunkCountFor(plaintext.length, chunkSize);
  const chunks = [];
  for (let index = 0; index < count; index++) {
    const isFinal = index === count - 1;
    const piece = plaintext.subarray(index * chunkSize, Math.min(plaintext.length, (index + 1) * chunkSize));
    const cipher = createCipheriv('aes-256-gcm', aesKey, nonceOf(noncePrefix, index));
    cipher.setAAD(associatedDataV2({ modeId, envelopeId, index, isFinal, policyDigest }));
    const ciphertext = concat(cipher.update(piece), cipher.final(), cipher.getAuthTag());
    chunks.push({ index, isFinal, ciphertext });
  }
  return chunks;
}

// Opens the chunks in list order; the position of each must be the next one, and the last must be final.
export function openChunks(chunks, { aesKey, noncePrefix }, { modeId, envelopeId, policyDigest }) {
  if (chunks.length === 0) throw new Error('no chunks');
  const pieces = [];
  let finished = false;
  for (const [expected, chunk] of chunks.entries()) {
    if (finished) throw new Error(`chunk ${chunk.index} after the final chunk`);
    if (chunk.index !== expected) throw new Error(`chunk ${chunk.index} where ${expected} was due`);
    if (chunk.ciphertext.length < TAG_BYTES) throw new Error(`chunk ${expected} is shorter than its tag`);
    const body = chunk.ciphertext.subarray(0, chunk.ciphertext.length - TAG_BYTES);
    const decipher = createDecipheriv('aes-256-gcm', aesKey, nonceOf(noncePrefix, expected));
    decipher.setAAD(associatedDataV2({ modeId, envelopeId, index: expected, isFinal: chunk.isFinal, policyDigest }));
    decipher.setAuthTag(chunk.ciphertext.subarray(body.length));
    pieces.push(decipher.update(body));
    decipher.final(); // throws when the tag does not verify
    finished = chunk.isFinal;
  }
  if (!finished) throw new Error('the stream ends before a final chunk');
  return Buffer.concat(pieces);
}
