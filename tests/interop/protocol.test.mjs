// qz_interop_tool refuses every malformed request with one error line and keeps serving.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { ml_kem1024 } from '@noble/post-quantum/ml-kem.js';

import { startTool, toHex } from './tool_client.mjs';

const d = '11'.repeat(32);
const z = '22'.repeat(32);
const validKeygen = `mlkem_keygen ${d} ${z}`;

const malformed = [
  ['an empty line', ''],
  ['a lone space', ' '],
  ['an unknown command', `mlkem_keygen_x ${d} ${z}`],
  ['a command name in the wrong case', `MLKEM_KEYGEN ${d} ${z}`],
  ['no arguments', 'mlkem_keygen'],
  ['one argument too few', `mlkem_keygen ${d}`],
  ['one argument too many', `${validKeygen} ${z}`],
  ['a leading space', ` ${validKeygen}`],
  ['a doubled space', `mlkem_keygen  ${d} ${z}`],
  ['a trailing space', `${validKeygen} `],
  ['a carriage return before the newline', `${validKeygen}\r`],
  ['a tab between fields', `mlkem_keygen\t${d} ${z}`],
  ['a seed of odd length', `mlkem_keygen ${d}1 ${z}`],
  ['a seed one byte short', `mlkem_keygen ${d.slice(2)} ${z}`],
  ['a seed one byte long', `mlkem_keygen ${d}00 ${z}`],
  ['a seed with a non-hex digit', `mlkem_keygen ${d.slice(1)}g ${z}`],
  ['a seed with a NUL byte', Buffer.from(`mlkem_keygen ${d.slice(1)}\0 ${z}`)],
  [
    'bytes that are not UTF-8',
    Buffer.concat([Buffer.from('mlkem_keygen '), Buffer.of(0xff, 0xfe), Buffer.from(` ${z}`)]),
  ],
  ['a decapsulation key of odd length', `mlkem_decaps ${'0'.repeat(6335)} ${'0'.repeat(3136)}`],
  ['a ciphertext with a non-hex digit', `mlkem_decaps ${'0'.repeat(6336)} ${'x'.repeat(3136)}`],
  ['an encapsulation key of odd length', `mlkem_encaps ${'0'.repeat(3135)} ${d}`],
  ['thousands of fields', 'x '.repeat(5000) + 'x'],
  ['a line far longer than any request', `mlkem_decaps ${'0'.repeat(200_000)} ${'0'.repeat(3136)}`],
];

describe('qz_interop_tool request parsing', () => {
  let tool;
  let expectedKeygen;

  before(() => {
    tool = startTool();
    const { publicKey, secretKey } = ml_kem1024.keygen(Buffer.from(d + z, 'hex'));
    expectedKeygen = `${toHex(publicKey)} ${toHex(secretKey)}`;
  });

  after(async () => {
    const { code, signal } = await tool.close();
    assert.equal(signal, null, 'qz_interop_tool was killed');
    assert.equal(code, 0, 'qz_interop_tool failed');
  });

  for (const [name, line] of malformed) {
    test(`refuses ${name} and answers the next request`, async () => {
      const answer = await tool.request(line);
      assert.match(answer, /^error [ -~]+$/);
      assert.ok((await tool.request(validKeygen)) === expectedKeygen, 'the following request was answered wrongly');
    });
  }

  test('answers requests sent together, in order', async () => {
    const answers = await Promise.all([tool.request(validKeygen), tool.request(''), tool.request(validKeygen)]);
    assert.ok(answers[0] === expectedKeygen);
    assert.match(answers[1], /^error /);
    assert.ok(answers[2] === expectedKeygen);
  });
});
