// A one-time link opened and sealed from the formats alone: wire envelope v2, hybrid KEM v2, chunk stream
// with associated data v2, cleartext frame, gzip body, bundle.
import { createHash, randomBytes } from 'node:crypto';
import { gzipSync } from 'node:zlib';

import { chunkCountFor, openChunks, sealChunks } from './chunk_stream.mjs';
import { decapsulateV2, encapsulateV2, keyPairFromFragment } from './hybrid_kem.mjs';
import { decodeBody, isBundle, metadataJson, packFrameLegacy, packFramePadded, unpackBundle, unpackFrame }
  from './payload.mjs';
import { derivePinKey, isBlankPin } from './proofs.mjs';
import { policyDigest, readWireV2, writeWireV2 } from './wire_v2.mjs';

export const ONE_TIME_LINK_MODE = 3;
const SMALL_CHUNK = 65536;
const LARGE_CHUNK = 1048576;
const LARGE_CHUNK_ABOVE = 8388608;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest();

export const chunkSizeForFrame = (frameLength) => (frameLength <= LARGE_CHUNK_ABOVE ? SMALL_CHUNK : LARGE_CHUNK);

// `nowUnix` enforces the expiry as a receiver does; every other input is what the link and the relay give.
export function openOneTimeLink({ wireBytes, dkFragment, pin = null, serverShard = null, nowUnix = null }) {
  const envelope = readWireV2(wireBytes);
  if (nowUnix !== null && envelope.expiresAtUnix !== 0n && BigInt(nowUnix) >= envelope.expiresAtUnix) {
    throw new Error('the envelope has expired');
  }
  if (envelope.requiresServerShard && serverShard === null) throw new Error('the envelope needs the server shard');
  if (envelope.pinSalt && isBlankPin(pin)) throw new Error('the envelope needs a PIN');
  const pinKey = envelope.pinSalt ? derivePinKey(pin, envelope.pinSalt) : null;
  const keyPair = keyPairFromFragment(dkFragment);
  const keys = decapsulateV2(keyPair, envelope, {
    pinKey, serverShard: envelope.requiresServerShard ? serverShard : null,
  });
  const frame = openChunks(envelope.chunks, keys, {
    modeId: envelope.modeId, envelopeId: envelope.envelopeId, policyDigest: policyDigest(envelope),
  });
  const { form, metadata, body, paddingBytes } = unpackFrame(frame);
  const payload = decodeBody(metadata, body);
  if (metadata.payloadSha256 && !sha256(payload).equals(metadata.payloadSha256)) {
    throw new Error('payload digest mismatch');
  }
  return {
    envelope, frameLength: frame.length, frameForm: form, paddingBytes, metadata, body, payload,
    bundle: isBundle(payload) ? unpackBundle(payload) : null,
  };
}

export function sealOneTimeLink({ recipient, payload, mimeType, fileName = null, sentAtUnix, expiresAtUnix,
  burnOnReceive = true, viewOnlyNoSave = false, requiresServerShard = true, pin = null, gzip = false,
  frameForm = 'padded', modeId = ONE_TIME_LINK_MODE, declaredSha256 = sha256(payload) }) {
  const body = gzip ? gzipSync(payload, { level: 1 }) : payload;
  const json = metadataJson({
    mimeType, fileName, sentAtUnix, payloadSha256: declaredSha256,
    ...(gzip ? { compression: 'gzip', uncompressedBytes: payload.length } : {}),
  });
  const frame = frameForm === 'padded' ? packFramePadded(json, body) : packFrameLegacy(json, body);
  const pinSalt = isBlankPin(pin) ? null : randomBytes(16);
  const pinKey = pinSalt ? derivePinKey(pin, pinSalt) : null;
  const serverShard = requiresServerShard ? randomBytes(32) : null;
  const { ciphertext, keys } = encapsulateV2(recipient, { pinKey, serverShard });
  const envelope = {
    modeId, envelopeId: randomBytes(16), expiresAtUnix: BigInt(expiresAtUnix), burnOnReceive, viewOnlyNoSave,
    requiresServerShard, pinSalt, ...ciphertext, chunks: [],
  };
  const chunkSize = chunkSizeForFrame(frame.length);
  const digest = policyDigest(envelope, chunkCountFor(frame.length, chunkSize));
  envelope.chunks = sealChunks(frame, keys, {
    modeId, envelopeId: envelope.envelopeId, policyDigest: digest, chunkSize,
  });
  return { wireBytes: writeWireV2(envelope), serverShard, envelopeIdHex: envelope.envelopeId.toString('hex') };
}
