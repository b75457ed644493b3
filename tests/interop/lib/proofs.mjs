// The PIN key (Argon2id from @noble/hashes) and the unseal proof, unseal verifier and panic verifier that
// the relay service matches; HKDF, HMAC and SHA-256 from Node's own crypto.
import { createHash, createHmac, hkdfSync } from 'node:crypto';

import { argon2id } from '@noble/hashes/argon2.js';

import { concat, trimUnicodeWhiteSpace, utf8 } from './bytes.mjs';

const PIN_SALT_BYTES = 16;
const PROOF_KEY_INFO = utf8('Qor-Zelvar-v2-AuthBase');
const NO_PIN_MESSAGE = utf8('unseal:no-pin');
const PIN_MESSAGE_PREFIX = utf8('pin:');
const VERIFIER_LABEL = utf8('Qor-Zelvar-v2-Verifier:');
const PANIC_VERIFIER_LABEL = utf8('Qor-Zelvar-v2-PanicVerifier:');

export class PinLengthError extends Error {}

// Argon2id v0x13, 19456 KiB, 2 passes, 1 lane, 32 bytes, over the trimmed PIN's UTF-8 bytes.
export function derivePinKey(pin, salt) {
  if (salt.length !== PIN_SALT_BYTES) throw new Error('PIN salt is not 16 bytes');
  const password = utf8(trimUnicodeWhiteSpace(pin));
  if (password.length < 4 || password.length > 64) throw new PinLengthError('PIN outside 4..64 bytes');
  return Buffer.from(argon2id(password, salt, { t: 2, m: 19456, p: 1, dkLen: 32, version: 0x13 }));
}

export const isBlankPin = (pin) => pin == null || trimUnicodeWhiteSpace(pin) === '';

export function unsealProofHex(seedBundle, pinSalt, pin) {
  // "No salt" in HKDF is HashLen zero bytes.
  const proofKey = Buffer.from(hkdfSync('sha256', seedBundle, Buffer.alloc(32), PROOF_KEY_INFO, 32));
  let message;
  if (pinSalt == null) message = NO_PIN_MESSAGE;
  else if (isBlankPin(pin)) throw new Error('a PIN salt needs a PIN');
  else message = concat(PIN_MESSAGE_PREFIX, derivePinKey(pin, pinSalt));
  return createHmac('sha256', proofKey).update(message).digest('hex');
}

function hex64(text) {
  const trimmed = trimUnicodeWhiteSpace(text);
  if (!/^[0-9a-fA-F]{64}$/.test(trimmed)) throw new Error('not 64 hex digits');
  return trimmed;
}

// The unseal verifier hashes the proof's bytes, the panic verifier the token's (lower-cased) characters.
export const verifierFromProofHex = (proofHex) =>
  createHash('sha256').update(VERIFIER_LABEL).update(Buffer.from(hex64(proofHex), 'hex')).digest('hex');

export const panicVerifierHex = (tokenHex) =>
  createHash('sha256').update(PANIC_VERIFIER_LABEL).update(utf8(hex64(tokenHex).toLowerCase())).digest('hex');
