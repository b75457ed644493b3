// XEdDSA verification and pre-key bundle checks of qz_crypto against a signer written here from Signal's
// XEdDSA paper (revision 1, 2016) on @noble/curves' Edwards25519 arithmetic.
import assert from 'node:assert/strict';
import { createHash, randomBytes, randomInt } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { ED25519_TORSION_SUBGROUP, ed25519, x25519 } from '@noble/curves/ed25519.js';
import { ml_kem1024 } from '@noble/post-quantum/ml-kem.js';

import { startTool, toHex } from './tool_client.mjs';

const Point = ed25519.Point;
const p = Point.Fp.ORDER;
const q = Point.Fn.ORDER;

// CryptoError variant numbers.
const INVALID_ENCAPSULATION_KEY = 0;
const DEGENERATE_SHARED_SECRET = 2;
const PREKEY_SIGNATURE = 19;
const SIGNING_KEY_MISMATCH = 20;
const PREKEY_ROLLBACK = 21;
const PEER_IDENTITY_CHANGED = 22;

// ---- Integers, encodings and hashes -----------------------------------------------------------------------

function fromLittleEndian(bytes) {
  let n = 0n;
  for (let i = bytes.length - 1; i >= 0; i--) n = (n << 8n) | BigInt(bytes[i]);
  return n;
}

function toLittleEndian(n, length = 32) {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i++) {
    out[i] = Number(n & 0xffn);
    n >>= 8n;
  }
  return out;
}

const concat = (...parts) => new Uint8Array(Buffer.concat(parts.map((part) => Buffer.from(part))));
const sha512 = (...parts) => new Uint8Array(createHash('sha512').update(concat(...parts)).digest());
const modQ = (bytes) => fromLittleEndian(bytes) % q;
const mod = (n, m) => ((n % m) + m) % m;
const signBit = (encoding) => (encoding[31] & 0x80) !== 0;

// hash_i(X) = SHA-512(2^256 - 1 - i || X), the paper's domain-separated hashes.
const hashI = (i, ...parts) => sha512(toLittleEndian((1n << 256n) - 1n - BigInt(i)), ...parts);

// The birational map from an Edwards point to its Montgomery u = (1 + y) / (1 - y).
function montgomeryU(point) {
  const { y } = point.toAffine();
  return toLittleEndian(mod((1n + y) * Point.Fp.inv(mod(1n - y, p)), p));
}

// ---- The signer ---------------------------------------------------------------------------------------------

function randomMontgomerySecret() {
  const k = randomBytes(32);
  k[0] &= 0xf8;
  k[31] &= 0x7f;
  k[31] |= 0x40;
  return k;
}

// calculate_key_pair(k): the Edwards key with its sign bit forced to zero, negating the scalar if needed.
function calculateKeyPair(k) {
  const kModQ = fromLittleEndian(k) % q;
  const edwards = Point.BASE.multiply(kModQ);
  const negative = signBit(edwards.toBytes());
  return {
    publicKey: (negative ? edwards.negate() : edwards).toBytes(),
    scalar: negative ? mod(-kModQ, q) : kModQ,
    edwards,
  };
}

// xeddsa_sign(k, M, Z): R || s, s below q, so bit 7 of the last byte is zero (the sign of A).
function xeddsaSign(k, message, z = randomBytes(64)) {
  const { publicKey, scalar } = calculateKeyPair(k);
  const r = modQ(hashI(1, toLittleEndian(scalar), message, z));
  const R = Point.BASE.multiply(r).toBytes();
  const h = modQ(sha512(R, publicKey, message));
  return concat(R, toLittleEndian(mod(r + h * scalar, q)));
}

// The older Curve25519 signature form: the Edwards key as it is, its sign bit stored in bit 7 of byte 63.
function signWithStoredSignBit(k, message) {
  const kModQ = fromLittleEndian(k) % q;
  const edwards = Point.BASE.multiply(kModQ).toBytes();
  const r = modQ(sha512(randomBytes(32), message));
  const R = Point.BASE.multiply(r).toBytes();
  const h = modQ(sha512(R, edwards, message));
  const signature = concat(R, toLittleEndian(mod(r + h * kModQ, q)));
  if (signBit(edwards)) signature[63] |= 0x80;
  return signature;
}

// For a key point with a torsion component T (8T = 0) and no known discrete logarithm of the whole point,
// s*B - h*A = R holds when h*A's torsion part is the one R was built with; each attempt guesses it, and
// about one in eight guesses is right. `scalar` is the logarithm of A's prime-order part (0 for none).
function forgeTorsionSignature(keyPoint, scalar, torsion, message) {
  const encoding = keyPoint.toBytes();
  for (let attempt = 0; attempt < 400; attempt++) {
    const r = modQ(randomBytes(64));
    const guess = randomInt(8);
    const commitment = Point.BASE.multiplyUnsafe(r).subtract(torsion.multiplyUnsafe(BigInt(guess)));
    const R = commitment.toBytes();
    const h = modQ(sha512(R, encoding, message));
    if (!torsion.multiplyUnsafe(h % 8n).equals(torsion.multiplyUnsafe(BigInt(guess)))) continue;
    const s = mod(r + h * scalar, q);
    // The equation holds in noble's arithmetic before the signature goes anywhere.
    const recomputed = Point.BASE.multiply(s).subtract(keyPoint.multiplyUnsafe(h));
    assert.ok(recomputed.equals(commitment), 'forged signature does not satisfy the equation');
    const signature = concat(R, toLittleEndian(s));
    if (signBit(encoding)) signature[63] |= 0x80;
    return signature;
  }
  throw new Error('no torsion guess came right in 400 attempts');
}

// ---- Alterations ----------------------------------------------------------------------------------------------

function withS(signature, s) {
  const out = Uint8Array.from(signature);
  const sign = out[63] & 0x80;
  out.set(toLittleEndian(s), 32);
  out[63] = (out[63] & 0x7f) | sign;
  return out;
}
const sOf = (signature) => fromLittleEndian(signature.subarray(32)) & ((1n << 255n) - 1n);

function flipBit(bytes, bit) {
  const out = Uint8Array.from(bytes);
  out[bit >> 3] ^= 1 << (bit & 7);
  return out;
}

// ---- The tool -------------------------------------------------------------------------------------------------

const hexOrDash = (bytes) => (bytes.length === 0 ? '-' : toHex(bytes));

describe('XEdDSA verification agrees with a signer written from the XEdDSA paper', () => {
  let tool;
  const verify = async (identity, message, signature) => {
    const [answer] = await tool.call('xeddsa_verify', toHex(identity), hexOrDash(message), toHex(signature));
    assert.ok(answer === 'true' || answer === 'false', answer);
    return answer === 'true';
  };

  before(() => {
    tool = startTool();
  });

  after(async () => {
    const { code, signal } = await tool.close();
    assert.equal(signal, null, 'qz_interop_tool was killed');
    assert.equal(code, 0, 'qz_interop_tool failed');
  });

  test('signatures of random keys over random messages verify in both forms', async () => {
    let negativeKeys = 0;
    for (let i = 0; i < 80; i++) {
      const k = randomMontgomerySecret();
      const identity = x25519.getPublicKey(k);
      if (signBit(calculateKeyPair(k).edwards.toBytes())) negativeKeys++;
      const message = randomBytes([0, 1, 33, 64, 1569, randomInt(2000)][i % 6]);
      const context = `k=${toHex(k)} message=${toHex(message)}`;
      assert.equal(await verify(identity, message, xeddsaSign(k, message)), true, `XEdDSA form, ${context}`);
      assert.equal(await verify(identity, message, signWithStoredSignBit(k, message)), true, `stored sign, ${context}`);
    }
    assert.ok(negativeKeys > 10, 'both signs of the Edwards key occurred');
  });

  test('altered signatures, keys, messages, sign bits and non-canonical scalars are refused', async () => {
    for (let i = 0; i < 25; i++) {
      const k = randomMontgomerySecret();
      const identity = x25519.getPublicKey(k);
      const message = randomBytes(40);
      for (const signature of [xeddsaSign(k, message), signWithStoredSignBit(k, message)]) {
        const s = sOf(signature);
        const context = `k=${toHex(k)} signature=${toHex(signature)}`;
        assert.equal(await verify(identity, message, signature), true, context);
        const refused = [
          ['sign bit flipped', identity, message, flipBit(signature, 511)],
          ['bit of R flipped', identity, message, flipBit(signature, randomInt(256))],
          ['bit of s flipped', identity, message, flipBit(signature, 256 + randomInt(250))],
          ['bit of the message flipped', identity, flipBit(message, randomInt(320)), signature],
          ['another identity', x25519.getPublicKey(randomMontgomerySecret()), message, signature],
          ['s + q, below 2^253', identity, message, withS(signature, s + q)],
          ['s + 7q, at or above 2^253', identity, message, withS(signature, s + 7n * q)],
          ['s = q', identity, message, withS(signature, q)],
        ];
        for (const [what, key, text, altered] of refused) {
          if (what === 's + q, below 2^253') assert.ok(s + q < 1n << 253n);
          assert.equal(await verify(key, text, altered), false, `${what}, ${context}`);
        }
      }
    }
  });

  test('a key with a torsion component verifies by the exact group law', async () => {
    const torsion = Point.fromHex(ED25519_TORSION_SUBGROUP[1]); // order 8
    for (let i = 0; i < 6; i++) {
      const scalar = modQ(randomBytes(64));
      const keyPoint = Point.BASE.multiply(scalar).add(torsion);
      assert.ok(!keyPoint.isSmallOrder() && !keyPoint.isTorsionFree());
      const message = randomBytes(33);
      const signature = forgeTorsionSignature(keyPoint, scalar, torsion, message);
      const identity = montgomeryU(keyPoint);
      assert.equal(await verify(identity, message, signature), true, `identity=${toHex(identity)}`);
      assert.equal(await verify(identity, message, flipBit(signature, 511)), false);
    }
  });

  test('small-order keys are refused even when the verification equation holds', async () => {
    // All torsion points but the identity, whose u would be a division by zero.
    for (const hex of ED25519_TORSION_SUBGROUP.slice(1)) {
      const point = Point.fromHex(hex);
      const identity = montgomeryU(point);
      const message = randomBytes(33);
      const signature = forgeTorsionSignature(point, 0n, point, message);
      assert.equal(await verify(identity, message, signature), false, `small-order point ${hex}`);
    }
  });
});

// ---- Bundles --------------------------------------------------------------------------------------------------

const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const b64urlNoPad = (bytes) => Buffer.from(bytes).toString('base64url');

function safetyNumber(identity) {
  return createHash('sha256').update('Qor-Zelvar-v1-SafetyNumber:').update(identity).digest('hex').slice(0, 32);
}

describe('pre-key bundles signed by the independent XEdDSA signer', () => {
  let tool;
  const k = randomMontgomerySecret();
  const identity = x25519.getPublicKey(k);
  const signedPreKey = x25519.getPublicKey(randomMontgomerySecret());
  const encapsulationKey = ml_kem1024.keygen(randomBytes(64)).publicKey;
  const typedSignedPreKey = concat([0x05], signedPreKey);
  const typedEncapsulationKey = concat([0x08], encapsulationKey);

  const subKey = (keyId, key, signature) => ({ key_id: keyId, public_key: b64(key), signature: b64(signature) });
  function validBundle() {
    return {
      identity_public_key: b64urlNoPad(concat([0x05], identity)),
      signing_public_key: b64(identity),
      key_revision: 5,
      signed_pre_key: subKey(11, typedSignedPreKey, xeddsaSign(k, typedSignedPreKey)),
      pq_pre_key: subKey(12, typedEncapsulationKey, signWithStoredSignBit(k, typedEncapsulationKey)),
    };
  }

  async function check(bundle, pin = null) {
    const pinFields = pin ? [toHex(pin.identity), String(pin.revision)] : ['-', '-'];
    const answer = await tool.call('prekey_bundle', JSON.stringify(bundle), ...pinFields);
    if (answer[0] === 'rejected') return { rejected: Number(answer[1]) };
    assert.equal(answer[0], 'verified', answer.join(' ').slice(0, 200));
    const [, safety, identityHex, x25519Hex, ekHex, revision, signedPreKeyId, pqPreKeyId] = answer;
    return { safety, identityHex, x25519Hex, ekHex, revision, signedPreKeyId, pqPreKeyId };
  }

  before(() => {
    tool = startTool();
  });

  after(async () => {
    const { code, signal } = await tool.close();
    assert.equal(signal, null, 'qz_interop_tool was killed');
    assert.equal(code, 0, 'qz_interop_tool failed');
  });

  test('a validly signed bundle gives the hybrid key and the safety number of the identity', async () => {
    for (const pin of [null, { identity, revision: 5 }, { identity, revision: 4 }]) {
      const result = await check(validBundle(), pin);
      assert.deepEqual(result, {
        safety: safetyNumber(identity),
        identityHex: toHex(identity),
        x25519Hex: toHex(signedPreKey),
        ekHex: toHex(encapsulationKey),
        revision: '5',
        signedPreKeyId: '11',
        pqPreKeyId: '12',
      });
    }
  });

  test('refusals come from the first failing check', async () => {
    const zeroKey = new Uint8Array(32);
    const order4 = Point.fromHex(ED25519_TORSION_SUBGROUP[6]); // y = 0, u = 1
    const cases = [
      ['revision 0 before everything else', (b) => Object.assign(b, { key_revision: 0, identity_public_key: '?' }), null,
        PREKEY_ROLLBACK],
      ['identity all zero', (b) => Object.assign(b, { identity_public_key: b64(zeroKey), signing_public_key: b64(zeroKey) }),
        null, DEGENERATE_SHARED_SECRET],
      ['signing key of another identity', (b) => Object.assign(b, { signing_public_key: b64(signedPreKey) }), null,
        SIGNING_KEY_MISMATCH],
      ['pinned identity differs', (b) => b, { identity: signedPreKey, revision: 9 }, PEER_IDENTITY_CHANGED],
      ['revision below the pin', (b) => b, { identity, revision: 6 }, PREKEY_ROLLBACK],
      ['signed pre-key signature altered', (b) => {
        b.signed_pre_key.signature = b64(flipBit(Buffer.from(b.signed_pre_key.signature, 'base64'), 300));
        return b;
      }, null, PREKEY_SIGNATURE],
      ['signed pre-key signature with s + q', (b) => {
        const signature = Buffer.from(b.signed_pre_key.signature, 'base64');
        b.signed_pre_key.signature = b64(withS(signature, sOf(signature) + q));
        return b;
      }, null, PREKEY_SIGNATURE],
      ['signed pre-key signature bad while the ML-KEM key is undecodable', (b) => {
        b.signed_pre_key.signature = b64(flipBit(Buffer.from(b.signed_pre_key.signature, 'base64'), 7));
        b.pq_pre_key.public_key = '*';
        return b;
      }, null, PREKEY_SIGNATURE],
      ['signed pre-key validly signed but led by 0x08, ML-KEM signature bad', (b) => {
        const key = concat([0x08], signedPreKey);
        b.signed_pre_key = subKey(1, key, xeddsaSign(k, key));
        b.pq_pre_key.signature = b64(new Uint8Array(64));
        return b;
      }, null, INVALID_ENCAPSULATION_KEY],
      ['ML-KEM pre-key with the sign bit of its signature flipped', (b) => {
        b.pq_pre_key.signature = b64(flipBit(Buffer.from(b.pq_pre_key.signature, 'base64'), 511));
        return b;
      }, null, PREKEY_SIGNATURE],
      ['ML-KEM pre-key signed without its type byte', (b) => {
        b.pq_pre_key.signature = b64(xeddsaSign(k, encapsulationKey));
        return b;
      }, null, PREKEY_SIGNATURE],
      ['ML-KEM pre-key validly signed but led by 0x05', (b) => {
        const key = concat([0x05], encapsulationKey);
        b.pq_pre_key = subKey(2, key, xeddsaSign(k, key));
        return b;
      }, null, INVALID_ENCAPSULATION_KEY],
      ['small-order identity with signatures that satisfy the equation', (b) => {
        const smallIdentity = montgomeryU(order4);
        Object.assign(b, { identity_public_key: b64(smallIdentity), signing_public_key: b64(smallIdentity) });
        b.signed_pre_key.signature = b64(forgeTorsionSignature(order4, 0n, order4, typedSignedPreKey));
        b.pq_pre_key.signature = b64(forgeTorsionSignature(order4, 0n, order4, typedEncapsulationKey));
        return b;
      }, null, PREKEY_SIGNATURE],
    ];
    for (const [what, alter, pin, expected] of cases) {
      const result = await check(alter(validBundle()), pin);
      assert.deepEqual(result, { rejected: expected }, what);
    }
  });
});
