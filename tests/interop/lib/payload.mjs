// What travels inside the encryption: the metadata JSON, the padded "FRV2" frame and the legacy frame,
// the gzip body, and the "QORBNDL1" multi-file bundle.
import { gunzipSync } from 'node:zlib';

import { ByteReader, concat, u16, u32, u64, utf8 } from './bytes.mjs';

const FRAME_MAGIC = utf8('FRV2');
const FRAME_STEP = 4096;
const MAX_METADATA_JSON = 65536;
const BUNDLE_MAGIC = utf8('QORBNDL1');
const MAX_BUNDLE_ENTRIES = 5000;

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

// Keys in field order; absent name and digest are null, absent compression fields are left out.
export function metadataJson({ mimeType, fileName = null, sentAtUnix, payloadSha256 = null, compression,
  uncompressedBytes }) {
  const value = {
    mime_type: mimeType,
    file_name: fileName,
    sent_at_unix: sentAtUnix,
    payload_sha256: payloadSha256 === null ? null : [...payloadSha256],
  };
  if (compression !== undefined) value.compression = compression;
  if (uncompressedBytes !== undefined) value.uncompressed_bytes = uncompressedBytes;
  return utf8(JSON.stringify(value));
}

function readMetadata(jsonBytes) {
  const value = JSON.parse(strictUtf8.decode(jsonBytes));
  if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new Error('metadata is no object');
  if (typeof value.mime_type !== 'string') throw new Error('metadata without mime_type');
  if (!Number.isInteger(value.sent_at_unix) || value.sent_at_unix < 0) throw new Error('metadata without sent_at_unix');
  const digest = value.payload_sha256 ?? null;
  if (digest !== null && (!Array.isArray(digest) || digest.length !== 32)) throw new Error('payload_sha256 malformed');
  return {
    mimeType: value.mime_type,
    fileName: value.file_name ?? null,
    sentAtUnix: value.sent_at_unix,
    payloadSha256: digest === null ? null : Buffer.from(digest),
    compression: value.compression ?? null,
    uncompressedBytes: value.uncompressed_bytes ?? null,
  };
}

export function packFramePadded(jsonBytes, body) {
  if (jsonBytes.length > MAX_METADATA_JSON) throw new Error('metadata JSON over 65536 bytes');
  const unpadded = concat(FRAME_MAGIC, u32(jsonBytes.length), u64(body.length), jsonBytes, body);
  const padding = (FRAME_STEP - (unpadded.length % FRAME_STEP)) % FRAME_STEP;
  return concat(unpadded, Buffer.alloc(padding));
}

export function packFrameLegacy(jsonBytes, body) {
  if (jsonBytes.length > MAX_METADATA_JSON) throw new Error('metadata JSON over 65536 bytes');
  return concat(u32(jsonBytes.length), jsonBytes, body);
}

// Either frame form; a frame that starts with the magic is never read as legacy.
export function unpackFrame(frame) {
  const reader = new ByteReader(frame);
  if (frame.length >= 16 && frame.subarray(0, 4).equals(FRAME_MAGIC)) {
    reader.take(4);
    const jsonLength = reader.u32();
    const payloadLength = reader.u64();
    if (jsonLength > MAX_METADATA_JSON) throw new Error('metadata JSON over 65536 bytes');
    const metadata = readMetadata(reader.take(jsonLength));
    const body = reader.take(payloadLength);
    const padding = reader.take(reader.remaining);
    if (padding.some((byte) => byte !== 0)) throw new Error('non-zero byte in the frame padding');
    return { form: 'padded', metadata, body, paddingBytes: padding.length };
  }
  const jsonLength = reader.u32();
  if (jsonLength > MAX_METADATA_JSON) throw new Error('metadata JSON over 65536 bytes');
  const metadata = readMetadata(reader.take(jsonLength));
  return { form: 'legacy', metadata, body: reader.take(reader.remaining), paddingBytes: 0 };
}

// The body as the metadata describes it: plain, or one gzip member of exactly `uncompressed_bytes`.
export function decodeBody({ compression, uncompressedBytes }, body) {
  if (compression === null || compression === 'none') return body;
  if (compression !== 'gzip') throw new Error(`unknown compression ${compression}`);
  if (!Number.isInteger(uncompressedBytes)) throw new Error('gzip body without uncompressed_bytes');
  const inflated = gunzipSync(body, { maxOutputLength: uncompressedBytes + 1 });
  if (inflated.length !== uncompressedBytes) throw new Error('gzip body of another size than declared');
  return inflated;
}

export function packBundle(entries) {
  if (entries.length < 1 || entries.length > MAX_BUNDLE_ENTRIES) throw new Error('bundle entry count out of range');
  const parts = [BUNDLE_MAGIC, u32(entries.length)];
  for (const { fileName, mimeType, bytes } of entries) {
    const name = utf8(fileName);
    const mime = utf8(mimeType);
    parts.push(u16(name.length), name, u16(mime.length), mime, u64(bytes.length), bytes);
  }
  return concat(...parts);
}

export function isBundle(payload) {
  return payload.length >= 12 && payload.subarray(0, 8).equals(BUNDLE_MAGIC);
}

export function unpackBundle(bundle) {
  if (!isBundle(bundle)) throw new Error('not a bundle');
  const reader = new ByteReader(bundle);
  reader.take(8);
  const count = reader.u32();
  if (count < 1 || count > MAX_BUNDLE_ENTRIES) throw new Error(`bundle count ${count} out of range`);
  const entries = [];
  for (let i = 0; i < count; i++) {
    const fileName = strictUtf8.decode(reader.take(reader.u16()));
    const mimeType = strictUtf8.decode(reader.take(reader.u16()));
    entries.push({ fileName, mimeType, bytes: reader.take(reader.u64()) });
  }
  if (reader.remaining !== 0) throw new Error('bytes after the last bundle entry');
  return entries;
}
