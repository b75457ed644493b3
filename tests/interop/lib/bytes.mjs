// Byte helpers of the independent opener: a bounds-checked reader, big-endian writers, strict base64 and
// the Unicode white-space trim that the system applies to typed texts.

// Exactly the characters with the Unicode White_Space property (JavaScript's trim() uses another set).
const UNICODE_WHITE_SPACE = new Set([
  '\t', '\n', '\v', '\f', '\r', ' ', '\u0085', '\u00a0', '\u1680', '\u2000', '\u2001', '\u2002', '\u2003', '\u2004',
  '\u2005', '\u2006', '\u2007', '\u2008', '\u2009', '\u200a', '\u2028', '\u2029', '\u202f', '\u205f', '\u3000',
]);

export function trimUnicodeWhiteSpace(text) {
  const characters = [...text];
  let start = 0;
  let end = characters.length;
  while (start < end && UNICODE_WHITE_SPACE.has(characters[start])) start++;
  while (end > start && UNICODE_WHITE_SPACE.has(characters[end - 1])) end--;
  return characters.slice(start, end).join('');
}

export const utf8 = (text) => Buffer.from(text, 'utf8');
export const concat = (...parts) => Buffer.concat(parts.map((part) => Buffer.from(part)));

export function u16(value) {
  const out = Buffer.alloc(2);
  out.writeUInt16BE(value);
  return out;
}

export function u32(value) {
  const out = Buffer.alloc(4);
  out.writeUInt32BE(value);
  return out;
}

export function u64(value) {
  const out = Buffer.alloc(8);
  out.writeBigUInt64BE(BigInt(value));
  return out;
}

// Reads a byte string front to back and throws instead of reading past its end.
export class ByteReader {
  constructor(bytes) {
    this.bytes = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.offset = 0;
  }

  get remaining() {
    return this.bytes.length - this.offset;
  }

  take(count) {
    if (typeof count === 'bigint') {
      if (count > BigInt(this.remaining)) throw new Error(`needs ${count} bytes, ${this.remaining} left`);
      count = Number(count);
    }
    if (count > this.remaining) throw new Error(`needs ${count} bytes at ${this.offset}, ${this.remaining} left`);
    const out = this.bytes.subarray(this.offset, this.offset + count);
    this.offset += count;
    return out;
  }

  u8() {
    return this.take(1)[0];
  }

  u16() {
    return this.take(2).readUInt16BE();
  }

  u32() {
    return this.take(4).readUInt32BE();
  }

  u64() {
    return this.take(8).readBigUInt64BE();
  }
}

// Node's base64 decoders skip what they do not understand, so each strict decoder re-encodes and compares.
export function decodeBase64UrlUnpadded(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) throw new Error('not unpadded base64url');
  const bytes = Buffer.from(text, 'base64url');
  if (bytes.toString('base64url') !== text) throw new Error('base64url with non-zero pad bits');
  return bytes;
}

export function decodeBase64Padded(text) {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) throw new Error('not padded base64');
  const bytes = Buffer.from(text, 'base64');
  if (bytes.toString('base64') !== text) throw new Error('non-canonical base64');
  return bytes;
}

export const encodeBase64UrlUnpadded = (bytes) => Buffer.from(bytes).toString('base64url');
export const encodeBase64Padded = (bytes) => Buffer.from(bytes).toString('base64');

export function decodeHex32(text) {
  if (!/^[0-9a-fA-F]{64}$/.test(text)) throw new Error('not 64 hex digits');
  return Buffer.from(text, 'hex');
}
