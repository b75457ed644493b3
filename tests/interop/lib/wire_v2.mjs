// The binary wire envelope of version 2: header, then one record per chunk; the header digest that every
// chunk binds is SHA-256 of the header rebuilt from the fields read.
import { createHash } from 'node:crypto';

import { ByteReader, concat, u32, u64, utf8 } from './bytes.mjs';
import { ML_KEM_CT_BYTES, X25519_BYTES } from './hybrid_kem.mjs';

const MAGIC = utf8('QORZ');
const VERSION = 2;
const MAX_CHUNKS = 100000;
export const HEADER_BYTES_WITHOUT_SALT = 1636;
export const HEADER_BYTES_WITH_SALT = 1652;

const FLAG_PIN_SALT = 1 << 0;
const FLAG_BURN_ON_RECEIVE = 1 << 1;
const FLAG_VIEW_ONLY_NO_SAVE = 1 << 2;
const FLAG_REQUIRES_SERVER_SHARD = 1 << 3;

function flagsOf(envelope) {
  return (envelope.pinSalt ? FLAG_PIN_SALT : 0) | (envelope.burnOnReceive ? FLAG_BURN_ON_RECEIVE : 0) |
    (envelope.viewOnlyNoSave ? FLAG_VIEW_ONLY_NO_SAVE : 0) |
    (envelope.requiresServerShard ? FLAG_REQUIRES_SERVER_SHARD : 0);
}

// `chunkCount` lets a sealer hash the header before the chunks exist.
export function canonicalHeader(envelope, chunkCount = envelope.chunks.length) {
  if (envelope.mlKemCt.length !== ML_KEM_CT_BYTES) throw new Error('ML-KEM ciphertext is not 1568 bytes');
  return concat(MAGIC, Buffer.from([VERSION, 1, envelope.modeId, flagsOf(envelope)]), envelope.envelopeId,
    u64(envelope.expiresAtUnix), envelope.ephemeralX25519Pk, envelope.mlKemCt, envelope.pinSalt ?? Buffer.alloc(0),
    u32(chunkCount));
}

export const policyDigest = (envelope, chunkCount) =>
  createHash('sha256').update(canonicalHeader(envelope, chunkCount)).digest();

export function writeWireV2(envelope) {
  const records = envelope.chunks.map((chunk) =>
    concat(u32(chunk.index), Buffer.from([chunk.isFinal ? 1 : 0]), u32(chunk.ciphertext.length), chunk.ciphertext));
  return concat(canonicalHeader(envelope), ...records);
}

export function readWireV2(bytes) {
  if (bytes.length < HEADER_BYTES_WITHOUT_SALT || !bytes.subarray(0, 4).equals(MAGIC)) {
    throw new Error('not a version 2 wire envelope');
  }
  const reader = new ByteReader(bytes);
  reader.take(4);
  if (reader.u8() !== VERSION) throw new Error('wire version is not 2');
  const constantByte = reader.u8();
  const modeId = reader.u8();
  const flags = reader.u8();
  if (flags > 0x0f) throw new Error('unknown flag bits');
  const envelope = {
    constantByte,
    modeId,
    envelopeId: reader.take(16),
    expiresAtUnix: reader.u64(),
    ephemeralX25519Pk: reader.take(X25519_BYTES),
    mlKemCt: reader.take(ML_KEM_CT_BYTES),
    burnOnReceive: (flags & FLAG_BURN_ON_RECEIVE) !== 0,
    viewOnlyNoSave: (flags & FLAG_VIEW_ONLY_NO_SAVE) !== 0,
    requiresServerShard: (flags & FLAG_REQUIRES_SERVER_SHARD) !== 0,
  };
  envelope.pinSalt = (flags & FLAG_PIN_SALT) !== 0 ? reader.take(16) : null;
  const count = reader.u32();
  if (count < 1 || count > MAX_CHUNKS) throw new Error(`chunk count ${count} outside 1..${MAX_CHUNKS}`);
  envelope.chunks = [];
  for (let i = 0; i < count; i++) {
    const index = reader.u32();
    const finalByte = reader.u8();
    if (finalByte > 1) throw new Error(`chunk record ${i} has final byte ${finalByte}`);
    const ciphertext = reader.take(reader.u32());
    envelope.chunks.push({ index, isFinal: finalByte === 1, ciphertext });
  }
  if (reader.remaining !== 0) throw new Error(`${reader.remaining} bytes after the last chunk record`);
  return envelope;
}
