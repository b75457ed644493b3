// The hybrid key encapsulation of version 2: ML-KEM-1024 from @noble/post-quantum, X25519, SHA-256 and
// HKDF-SHA256 from Node's own crypto, and the combiner that binds the transcript and the two extra keys.
import {
  createHash,
  createPrivateKey,
  createPublicKey,
  diffieHellman,
  generateKeyPairSync,
  hkdfSync,
  randomBytes,
} from 'node:crypto';

import { ml_kem1024 } from '@noble/post-quantum/ml-kem.js';

import { concat, decodeBase64UrlUnpadded, encodeBase64UrlUnpadded, utf8 } from './bytes.mjs';

export const SEED_BUNDLE_BYTES = 96;
export const ML_KEM_EK_BYTES = 1568;
export const ML_KEM_CT_BYTES = 1568;
export const X25519_BYTES = 32;
export const EXTRA_KEY_BYTES = 32;

const SALT_LABEL = utf8('Qor-Zelvar-v2-CFRG-HybridSalt');
const HKDF_INFO = utf8('Qor-Zelvar-v2-Hybrid-MLKEM1024-X25519-SplitKey-AES256GCM');
const TRAFFIC_KEY_BYTES = 40;

// DER wrappers of RFC 8410, so that raw X25519 keys can be handed to Node's key objects.
const X25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b656e04220420', 'hex');
const X25519_SPKI_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');

const sha256 = (...parts) => {
  const hash = createHash('sha256');
  for (const part of parts) hash.update(part);
  return hash.digest();
};

function x25519PrivateKey(secret) {
  return createPrivateKey({ key: concat(X25519_PKCS8_PREFIX, secret), format: 'der', type: 'pkcs8' });
}

function x25519PublicKey(raw) {
  if (raw.length !== X25519_BYTES) throw new Error('X25519 public key is not 32 bytes');
  return createPublicKey({ key: concat(X25519_SPKI_PREFIX, raw), format: 'der', type: 'spki' });
}

function rawX25519Public(keyObject) {
  const publicKey = keyObject.type === 'public' ? keyObject : createPublicKey(keyObject);
  return publicKey.export({ format: 'der', type: 'spki' }).subarray(X25519_SPKI_PREFIX.length);
}

function x25519Shared(privateKey, peerRaw) {
  const shared = diffieHellman({ privateKey, publicKey: x25519PublicKey(peerRaw) });
  if (shared.every((byte) => byte === 0)) throw new Error('degenerate X25519 shared secret');
  return shared;
}

// Seed bundle: ML-KEM d (32), ML-KEM z (32), X25519 secret as drawn (32; X25519 clamps it on use).
export function keyPairFromSeedBundle(bundle) {
  if (bundle.length !== SEED_BUNDLE_BYTES) throw new Error('seed bundle is not 96 bytes');
  const mlKem = ml_kem1024.keygen(Uint8Array.from(bundle.subarray(0, 64)));
  const x25519Secret = x25519PrivateKey(bundle.subarray(64, 96));
  return {
    seedBundle: Buffer.from(bundle),
    mlKemEk: Buffer.from(mlKem.publicKey),
    mlKemDk: mlKem.secretKey,
    x25519Secret,
    x25519Pk: rawX25519Public(x25519Secret),
  };
}

export function keyPairFromFragment(fragment) {
  const bundle = decodeBase64UrlUnpadded(fragment);
  if (bundle.length !== SEED_BUNDLE_BYTES) throw new Error('key fragment does not hold 96 bytes');
  return keyPairFromSeedBundle(bundle);
}

export function generateKeyPair() {
  const keyPair = keyPairFromSeedBundle(randomBytes(SEED_BUNDLE_BYTES));
  return { ...keyPair, fragment: encodeBase64UrlUnpadded(keyPair.seedBundle) };
}

function optionalExtraKey(key) {
  if (key == null) return Buffer.from([0x00]);
  if (key.length !== EXTRA_KEY_BYTES) throw new Error('an extra key must be 32 bytes');
  return concat(Buffer.from([0x01]), key);
}

// Combiner v2: the server shard part always precedes the PIN part.
export function deriveTrafficKeysV2({ mlKemShared, x25519Shared: sharedX, serverShard, pinKey, mlKemEk, mlKemCt,
  ephemeralX25519Pk, recipientX25519Pk }) {
  const salt = sha256(SALT_LABEL, sha256(mlKemEk), mlKemCt, ephemeralX25519Pk, recipientX25519Pk);
  const ikm = concat(mlKemShared, sharedX, optionalExtraKey(serverShard), optionalExtraKey(pinKey));
  const okm = Buffer.from(hkdfSync('sha256', ikm, salt, HKDF_INFO, TRAFFIC_KEY_BYTES));
  return { aesKey: okm.subarray(0, 32), noncePrefix: okm.subarray(32, 40) };
}

export function encapsulateV2({ mlKemEk, x25519Pk }, { pinKey = null, serverShard = null } = {}) {
  if (mlKemEk.length !== ML_KEM_EK_BYTES) throw new Error('ML-KEM encapsulation key is not 1568 bytes');
  const ephemeral = generateKeyPairSync('x25519');
  const sharedX = x25519Shared(ephemeral.privateKey, x25519Pk);
  const ephemeralX25519Pk = rawX25519Public(ephemeral.publicKey);
  const { cipherText, sharedSecret } = ml_kem1024.encapsulate(Uint8Array.from(mlKemEk));
  const mlKemCt = Buffer.from(cipherText);
  const keys = deriveTrafficKeysV2({
    mlKemShared: sharedSecret, x25519Shared: sharedX, serverShard, pinKey, mlKemEk, mlKemCt, ephemeralX25519Pk,
    recipientX25519Pk: x25519Pk,
  });
  return { ciphertext: { mlKemCt, ephemeralX25519Pk }, keys };
}

export function decapsulateV2(keyPair, { mlKemCt, ephemeralX25519Pk }, { pinKey = null, serverShard = null } = {}) {
  if (mlKemCt.length !== ML_KEM_CT_BYTES) throw new Error('ML-KEM ciphertext is not 1568 bytes');
  const sharedX = x25519Shared(keyPair.x25519Secret, ephemeralX25519Pk);
  const mlKemShared = ml_kem1024.decapsulate(Uint8Array.from(mlKemCt), keyPair.mlKemDk);
  return deriveTrafficKeysV2({
    mlKemShared, x25519Shared: sharedX, serverShard, pinKey, mlKemEk: keyPair.mlKemEk, mlKemCt, ephemeralX25519Pk,
    recipientX25519Pk: keyPair.x25519Pk,
  });
}
