// Argon2id of qz_platform, and the PIN and rendezvous keys of qz_crypto, against @noble/hashes' Argon2id
// (RFC 9106, version 0x13) on random inputs.
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { argon2id } from '@noble/hashes/argon2.js';

import { startTool, toHex } from './tool_client.mjs';

const SALT_BYTES = 16;
const KEY_BYTES = 32;
// CryptoError variant number of a malformed PIN or rendezvous code.
const INVALID_RENDEZVOUS_CODE = 8;

// The settings the system fixes: the PIN key, and the rendezvous key's profiles by number.
const PIN_KEY_SETTINGS = { t: 2, m: 19456 };
const RENDEZVOUS_PROFILES = [
  { t: 3, m: 65536 },
  { t: 2, m: 19456 },
  { t: 1, m: 4096 },
];

// Exactly the characters with the Unicode White_Space property (JavaScript's trim() uses another set).
const UNICODE_WHITE_SPACE = [
  '\t', '\n', '\v', '\f', '\r', ' ', '\u0085', '\u00a0', '\u1680', '\u2000', '\u2001', '\u2002', '\u2003', '\u2004',
  '\u2005', '\u2006', '\u2007', '\u2008', '\u2009', '\u200a', '\u2028', '\u2029', '\u202f', '\u205f', '\u3000',
];
// Characters of one to four UTF-8 bytes, none of them white space.
const PIN_CHARACTERS = ['7', 'k', 'Z', '#', 'é', 'ß', '€', '中', '😀', '\u{1f511}'];
const SLOT_CHARACTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';

const utf8 = (text) => new Uint8Array(Buffer.from(text, 'utf8'));
const byteLength = (text) => Buffer.byteLength(text, 'utf8');
const pick = (items) => items[randomInt(items.length)];
// The line protocol has no empty fields; "-" stands for empty bytes.
const hexField = (bytes) => (bytes.length === 0 ? '-' : toHex(bytes));

function noble(password, salt, { t, m }, dkLen = KEY_BYTES) {
  return toHex(argon2id(password, salt, { t, m, p: 1, dkLen, version: 0x13 }));
}

function whiteSpace(maxCount) {
  let out = '';
  for (let count = randomInt(maxCount + 1); count > 0; count--) out += pick(UNICODE_WHITE_SPACE);
  return out;
}

// A PIN of exactly `bytes` UTF-8 bytes made of mixed-width characters.
function pinOfBytes(bytes) {
  let pin = '';
  while (byteLength(pin) < bytes) {
    const character = pick(PIN_CHARACTERS);
    pin += byteLength(pin) + byteLength(character) <= bytes ? character : '5';
  }
  return pin;
}

describe('Argon2id agrees with @noble/hashes', () => {
  let tool;
  before(() => {
    tool = startTool();
  });
  after(async () => {
    assert.deepEqual(await tool.close(), { code: 0, signal: null });
  });

  test('random passwords, salts, costs and output lengths give the same tag', async () => {
    // Over 64 bytes the tag comes from the variable-length hash H', so those lengths are in the mix.
    const lengths = [16, 31, 32, 64, 65, 100, 128, 1024];
    for (let index = 0; index < 40; index++) {
      const password = randomBytes(index === 0 ? 0 : randomInt(1, 129));
      const salt = randomBytes(SALT_BYTES);
      const t = randomInt(1, 5);
      const m = index === 1 ? 8 : randomInt(8, 1025);
      const dkLen = pick(lengths);
      const [ours] = await tool.call('argon2id', hexField(password), toHex(salt), t, m, dkLen);
      assert.equal(ours, noble(password, salt, { t, m }, dkLen),
        `password=${toHex(password)} salt=${toHex(salt)} t=${t} m=${m} len=${dkLen}`);
    }
  });

  test('passes and memory below the minimum are refused by both', async () => {
    const salt = randomBytes(SALT_BYTES);
    for (const [t, m] of [[0, 64], [1, 7]]) {
      const [verdict] = await tool.call('argon2id', '70617373', toHex(salt), t, m, 32);
      assert.equal(verdict, 'rejected', `t=${t} m=${m}`);
      assert.throws(() => argon2id(utf8('pass'), salt, { t, m, p: 1, dkLen: 32 }), `t=${t} m=${m}`);
    }
  });
});

describe('PIN keys are Argon2id of the trimmed PIN under the PIN settings', () => {
  let tool;
  before(() => {
    tool = startTool();
  });
  after(async () => {
    assert.deepEqual(await tool.close(), { code: 0, signal: null });
  });

  test('PINs of 4 to 64 bytes, wrapped in Unicode white space, give the key of the trimmed PIN', async () => {
    const byteCounts = [4, 64, ...Array.from({ length: 8 }, () => randomInt(4, 65))];
    for (const bytes of byteCounts) {
      const pin = pinOfBytes(bytes);
      const typed = whiteSpace(3) + pin + whiteSpace(3);
      const salt = randomBytes(SALT_BYTES);
      const [ours] = await tool.call('pin_key', hexField(utf8(typed)), toHex(salt));
      assert.equal(ours, noble(utf8(pin), salt, PIN_KEY_SETTINGS), `pin=${toHex(utf8(typed))} salt=${toHex(salt)}`);
    }
  });

  test('PINs outside 4 to 64 bytes after trimming are refused as a malformed code', async () => {
    const salt = randomBytes(SALT_BYTES);
    for (const typed of ['', ' \u3000 ', '123', ` ${pinOfBytes(3)}\u0085`, pinOfBytes(65), 'é'.repeat(33)]) {
      const answer = await tool.call('pin_key', hexField(utf8(typed)), toHex(salt));
      assert.deepEqual(answer, ['rejected', String(INVALID_RENDEZVOUS_CODE)], `pin=${toHex(utf8(typed))}`);
    }
  });
});

describe('rendezvous keys are Argon2id of the six digits under each profile', () => {
  let tool;
  before(() => {
    tool = startTool();
  });
  after(async () => {
    assert.deepEqual(await tool.close(), { code: 0, signal: null });
  });

  const randomDigits = () => String(randomInt(1_000_000)).padStart(6, '0');
  const randomSlot = () => Array.from({ length: 4 }, () => pick(SLOT_CHARACTERS)).join('');

  RENDEZVOUS_PROFILES.forEach((settings, profile) => {
    test(`profile ${profile} (m=${settings.m} KiB, t=${settings.t}), slotted and digits-only codes`, async () => {
      const digits = randomDigits();
      const slot = randomSlot();
      const codes = [
        `${slot}-${digits}`,
        ` ${slot.toLowerCase()} - ${digits}\t`,
        `\u2003${digits}\n`,
      ];
      const salt = randomBytes(SALT_BYTES);
      const expected = noble(utf8(digits), salt, settings);
      for (const code of codes) {
        const [ours] = await tool.call('rendezvous_key', hexField(utf8(code)), toHex(salt), profile);
        assert.equal(ours, expected, `code=${JSON.stringify(code)} salt=${toHex(salt)}`);
      }
    });
  });

  test('a malformed code is refused before any derivation', async () => {
    const salt = randomBytes(SALT_BYTES);
    for (const code of ['12345', 'AB12-12a456', 'AB1-123456', '']) {
      const answer = await tool.call('rendezvous_key', hexField(utf8(code)), toHex(salt), 1);
      assert.deepEqual(answer, ['rejected', String(INVALID_RENDEZVOUS_CODE)], `code=${JSON.stringify(code)}`);
    }
  });
});
