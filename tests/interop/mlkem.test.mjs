// ML-KEM-1024 of qz_platform against @noble/post-quantum, byte for byte, on random seeds and messages.
import assert from 'node:assert/strict';
import { createHash, randomBytes, randomInt } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { ml_kem1024 } from '@noble/post-quantum/ml-kem.js';

import { startTool, toHex } from './tool_client.mjs';

const CASES = 200;
const EK_BYTES = 1568;
const DK_BYTES = 3168;
const CIPHERTEXT_BYTES = 1568;

// Each case carries its inputs in hex so a failure message is enough to replay it by hand.
function describeCase(c) {
  return `case ${c.index}: d=${toHex(c.d)} z=${toHex(c.z)} m=${toHex(c.m)}`;
}

function flipOneByte(bytes) {
  const copy = Uint8Array.from(bytes);
  const position = randomInt(copy.length);
  copy[position] ^= randomInt(1, 256);
  return { bytes: copy, position };
}

// J(z || c) of FIPS 203, computed with Node's own SHAKE256 as a third opinion.
function implicitRejectionKey(z, ciphertext) {
  return createHash('shake256', { outputLength: 32 }).update(z).update(ciphertext).digest('hex');
}

describe('ML-KEM-1024 agrees with @noble/post-quantum', () => {
  let tool;
  const cases = [];

  before(async () => {
    tool = startTool();
    for (let index = 0; index < CASES; index++) {
      const d = randomBytes(32);
      const z = randomBytes(32);
      const theirs = ml_kem1024.keygen(Buffer.concat([d, z]));
      const [ek, dk] = await tool.call('mlkem_keygen', toHex(d), toHex(z));
      cases.push({ index, d, z, m: randomBytes(32), theirs, ours: { ek, dk } });
    }
  });

  after(async () => {
    const { code, signal } = await tool.close();
    assert.equal(signal, null, 'qz_interop_tool was killed');
    assert.equal(code, 0, 'qz_interop_tool failed');
  });

  test('key generation from (d, z) gives the same encapsulation and decapsulation keys', () => {
    for (const c of cases) {
      assert.equal(c.ours.ek.length, 2 * EK_BYTES, describeCase(c));
      assert.equal(c.ours.dk.length, 2 * DK_BYTES, describeCase(c));
      assert.ok(c.ours.ek === toHex(c.theirs.publicKey), `ek differs, ${describeCase(c)}`);
      assert.ok(c.ours.dk === toHex(c.theirs.secretKey), `dk differs, ${describeCase(c)}`);
    }
  });

  test('our encapsulation with m gives their ciphertext and key, and they decapsulate it', async () => {
    for (const c of cases) {
      const [ciphertext, key] = await tool.call('mlkem_encaps', toHex(c.theirs.publicKey), toHex(c.m));
      const theirs = ml_kem1024.encapsulate(c.theirs.publicKey, c.m);
      assert.ok(ciphertext === toHex(theirs.cipherText), `ciphertext differs, ${describeCase(c)}`);
      assert.ok(key === toHex(theirs.sharedSecret), `shared secret differs, ${describeCase(c)}`);
      const decapsulated = ml_kem1024.decapsulate(Buffer.from(ciphertext, 'hex'), c.theirs.secretKey);
      assert.ok(toHex(decapsulated) === key, `their decapsulation differs, ${describeCase(c)}`);
    }
  });

  test('their encapsulation decapsulates to their key with our decapsulation', async () => {
    for (const c of cases) {
      const theirs = ml_kem1024.encapsulate(c.theirs.publicKey, c.m);
      const [key] = await tool.call('mlkem_decaps', toHex(c.theirs.secretKey), toHex(theirs.cipherText));
      assert.ok(key === toHex(theirs.sharedSecret), `shared secret differs, ${describeCase(c)}`);
    }
  });

  test('a tampered ciphertext gives the same implicit-rejection key J(z || c) on both sides', async () => {
    for (const c of cases) {
      const honest = ml_kem1024.encapsulate(c.theirs.publicKey, c.m);
      const tampered = flipOneByte(honest.cipherText);
      const where = `byte ${tampered.position} altered, ${describeCase(c)}`;
      const [ours] = await tool.call('mlkem_decaps', toHex(c.theirs.secretKey), toHex(tampered.bytes));
      const theirs = toHex(ml_kem1024.decapsulate(tampered.bytes, c.theirs.secretKey));
      assert.ok(ours === theirs, `rejection keys differ, ${where}`);
      assert.ok(ours === implicitRejectionKey(c.z, tampered.bytes), `not J(z || c), ${where}`);
      assert.ok(ours !== toHex(honest.sharedSecret), `tampering went unnoticed, ${where}`);
    }
  });

  // Inputs both implementations must refuse: ours answers with its error, noble throws.
  const edited = (bytes, edit) => {
    const copy = Uint8Array.from(bytes);
    edit(copy);
    return copy;
  };
  const honestCiphertext = (c) => ml_kem1024.encapsulate(c.theirs.publicKey, c.m).cipherText;
  const refusals = [
    {
      name: 'an encapsulation key whose first coefficient is q',
      ours: 'error invalid key',
      // Coefficient 0 is ek[0] and the low nibble of ek[1]; 0xD01 = 3329.
      ek: (c) => edited(c.theirs.publicKey, (ek) => {
        ek[0] = 0x01;
        ek[1] = (ek[1] & 0xf0) | 0x0d;
      }),
    },
    {
      name: 'an encapsulation key whose last coefficient is 4095',
      ours: 'error invalid key',
      // Coefficient 255 of the last polynomial is the high nibble of ek[1534] and all of ek[1535].
      ek: (c) => edited(c.theirs.publicKey, (ek) => {
        ek[EK_BYTES - 34] |= 0xf0;
        ek[EK_BYTES - 33] = 0xff;
      }),
    },
    {
      name: 'an encapsulation key one byte short',
      ours: 'error invalid key',
      ek: (c) => c.theirs.publicKey.slice(0, EK_BYTES - 1),
    },
    {
      name: 'a decapsulation key whose stored H(ek) is altered',
      ours: 'error invalid key',
      dk: (c) => edited(c.theirs.secretKey, (dk) => {
        dk[DK_BYTES - 64] ^= 0x01;
      }),
      ciphertext: honestCiphertext,
    },
    {
      name: 'a decapsulation key one byte short',
      ours: 'error invalid key',
      dk: (c) => c.theirs.secretKey.slice(0, DK_BYTES - 1),
      ciphertext: honestCiphertext,
    },
    {
      name: 'a ciphertext one byte short',
      ours: 'error invalid length',
      dk: (c) => c.theirs.secretKey,
      ciphertext: (c) => honestCiphertext(c).slice(0, CIPHERTEXT_BYTES - 1),
    },
    {
      name: 'a ciphertext one byte long',
      ours: 'error invalid length',
      dk: (c) => c.theirs.secretKey,
      ciphertext: (c) => Buffer.concat([honestCiphertext(c), Buffer.of(0)]),
    },
  ];

  for (const refusal of refusals) {
    test(`both refuse ${refusal.name}`, async () => {
      const c = cases[0];
      if (refusal.ek) {
        const ek = refusal.ek(c);
        assert.equal(await tool.request(`mlkem_encaps ${toHex(ek)} ${toHex(c.m)}`), refusal.ours);
        assert.throws(() => ml_kem1024.encapsulate(ek, c.m));
      } else {
        const dk = refusal.dk(c);
        const ciphertext = refusal.ciphertext(c);
        assert.equal(await tool.request(`mlkem_decaps ${toHex(dk)} ${toHex(ciphertext)}`), refusal.ours);
        assert.throws(() => ml_kem1024.decapsulate(ciphertext, dk));
      }
    });
  }
});
