// A version 2 one-time link from one harness to another: the sender packs three files, seals them with a
// PIN, a duress PIN, compression and a masked name; the receiver has only the share URL, the wire bytes and
// the server shard (what the relay service hands out) and proves and opens the link with them.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import {
  AEAD_FAILED, asFileRecords, assertFilesCameBack, b64, nowUnix, sha256, threeFiles, twoParties, unb64,
} from './support.mjs';

const PIN = ' 5173-harbour ';
const DURESS_PIN = '0000-harbour';
const VERIFIER_LABEL = 'Qor-Zelvar-v2-Verifier:';
const PANIC_VERIFIER_LABEL = 'Qor-Zelvar-v2-PanicVerifier:';

// What the relay service computes from a proof or a panic token to match it against a stored verifier.
const verifierOf = (proofHex) => sha256(VERIFIER_LABEL, Buffer.from(proofHex, 'hex')).toString('hex');
const panicVerifierOf = (tokenHex) => sha256(PANIC_VERIFIER_LABEL, tokenHex.toLowerCase()).toString('hex');

function readShareUrl(shareUrl) {
  const match = /^https:\/\/receiver\.example\/#id=([0-9a-f]{32})&dk=([A-Za-z0-9_-]{128})&ps=([A-Za-z0-9_-]{22})$/
    .exec(shareUrl);
  assert.ok(match, `share URL of an unexpected form: ${shareUrl}`);
  return { envelopeIdHex: match[1], dkFragment: match[2], pinSaltB64url: match[3] };
}

describe('a v2 one-time link sealed by one harness is proven and opened by another', () => {
  const parties = twoParties('sender', 'receiver');
  const files = threeFiles();
  let bundleB64;
  let sealed;
  let sealedAround;
  // What reaches the receiver: the link text, and from the relay service the wire bytes and the shard.
  let link;
  let wireOrJsonB64;
  let serverShardKsHex;

  before(async () => {
    const { sender } = parties;
    bundleB64 = await sender.call('pack_multi_files_ram', { files: asFileRecords(files) });
    const before = nowUnix();
    sealed = await sender.call('seal_v2_one_time_link', {
      req: {
        payloadBytesB64: bundleB64, mimeType: 'application/x-qor-bundle', fileName: 'Q3 board pack.PDF',
        ttlSecs: 86400, receiverOrigin: 'https://receiver.example/', pin: PIN, duressPin: DURESS_PIN,
        burnOnReceive: true, viewOnlyNoSave: false, compressOffline: true, anonymizeFilename: true,
      },
    });
    sealedAround = { before, after: nowUnix() };
    link = readShareUrl(sealed.shareUrl);
    wireOrJsonB64 = sealed.wireBytesB64;
    serverShardKsHex = sealed.serverShardKsHex;
  });

  test('the sender reports a compressed, PIN- and duress-protected envelope that burns on receipt', async () => {
    assert.equal(link.envelopeIdHex, sealed.envelopeIdHex);
    assert.equal(sealed.ciphertextSha256Hex, sha256(unb64(wireOrJsonB64)).toString('hex'));
    assert.equal(sealed.ciphertextBytes, unb64(wireOrJsonB64).length);
    assert.equal(sealed.originalBytes, unb64(bundleB64).length);
    assert.equal(sealed.compressed, true);
    assert.ok(sealed.compressedBodyBytes * 100 <= sealed.originalBytes * 95);
    assert.equal(sealed.pinProtected, true);
    assert.equal(sealed.duressPinConfigured, true);
    assert.equal(sealed.burnOnReceive, true);
    assert.equal(sealed.viewOnlyNoSave, false);
    assert.ok(sealed.expiresAtUnix >= sealedAround.before + 86400);
    assert.ok(sealed.expiresAtUnix <= sealedAround.after + 86400);
    assert.match(serverShardKsHex, /^[0-9a-f]{64}$/);
    assert.equal(panicVerifierOf(sealed.panicBurnTokenHex), sealed.panicVerifierHex);
    assert.equal(sealed.zeroizeEnforced, true);
  });

  test('the receiver\'s proofs match the registered verifiers: PIN to unseal, duress PIN to duress', async () => {
    const { receiver } = parties;
    const proof = (pin) => receiver.call('derive_unseal_proof_v2', {
      dkFragment: link.dkFragment, pinSaltB64url: link.pinSaltB64url, pin,
    });
    assert.equal(verifierOf(await proof(PIN)), sealed.unsealVerifierHex);
    assert.equal(verifierOf(await proof(PIN.trim())), sealed.unsealVerifierHex);
    assert.equal(verifierOf(await proof(DURESS_PIN)), sealed.duressVerifierHex);
    const wrong = verifierOf(await proof('5173-harbor'));
    assert.notEqual(wrong, sealed.unsealVerifierHex);
    assert.notEqual(wrong, sealed.duressVerifierHex);
  });

  test('the receiver unseals the three files as they were sent, under the masked name', async () => {
    const opened = await parties.receiver.call('unseal_v2_payload', {
      wireOrJsonB64, isBinaryV2: true, dkFragment: link.dkFragment, pin: PIN, serverShardKsHex,
    });
    assert.equal(opened.payloadBytesB64, bundleB64);
    assertFilesCameBack(opened.bundledFiles, files);
    assert.equal(opened.mimeType, 'application/x-qor-bundle');
    assert.equal(opened.fileName, 'zelvar-document.pdf');
    assert.equal(opened.sentAtUnix % 60, 0);
    assert.ok(opened.sentAtUnix > sealedAround.before - 60 && opened.sentAtUnix <= sealedAround.after);
    assert.equal(opened.sha256Verified, true);
    assert.equal(opened.wasCompressed, true);
    assert.equal(opened.burnOnReceive, true);
    assert.equal(opened.viewOnlyNoSave, false);
    assert.equal(opened.expiresAtUnix, sealed.expiresAtUnix);
  });

  test('a link sealed for another recipient does not open with this key fragment', async () => {
    const other = await parties.sender.call('seal_v2_one_time_link', {
      req: { payloadBytesB64: b64(Buffer.from('for someone else')), mimeType: 'text/plain', ttlSecs: 60,
        receiverOrigin: '' },
    });
    assert.equal(await parties.receiver.refusal('unseal_v2_payload', {
      wireOrJsonB64: other.wireBytesB64, isBinaryV2: true, dkFragment: link.dkFragment,
      serverShardKsHex: other.serverShardKsHex,
    }), AEAD_FAILED);
  });

  const REFUSALS = [
    { name: 'a wrong PIN', args: { pin: '5173-harbor' }, err: AEAD_FAILED },
    { name: 'the duress PIN', args: { pin: DURESS_PIN }, err: AEAD_FAILED },
    { name: 'no PIN', args: { pin: null }, err: AEAD_FAILED },
    { name: 'a PIN of three characters', args: { pin: '517' }, err: 'invalid rendezvous code format' },
    { name: 'a missing server shard', args: { serverShardKsHex: null },
      err: 'ephemeral server key shard required for split-key unsealing' },
    { name: 'a blank server shard', args: { serverShardKsHex: '   ' },
      err: 'ephemeral server key shard required for split-key unsealing' },
    { name: 'a wrong server shard', args: { serverShardKsHex: 'ab'.repeat(32) }, err: AEAD_FAILED },
    { name: 'a server shard of 63 hex digits', args: { serverShardKsHex: 'a'.repeat(63) },
      err: 'invalid server shard hex' },
    { name: 'a key fragment one character short', args: { dkFragment: (l) => l.dkFragment.slice(1) },
      err: 'invalid encapsulation key length or encoding' },
    { name: 'wire bytes that are not base64', args: { wireOrJsonB64: '*not base64*' },
      err: 'invalid binary wire base64' },
  ];

  for (const r of REFUSALS) {
    test(`unseal_v2_payload refuses ${r.name} with its text`, async () => {
        const args = { wireOrJsonB64, isBinaryV2: true, dkFragment: link.dkFragment, pin: PIN, serverShardKsHex };
      for (const [key, value] of Object.entries(r.args)) args[key] = typeof value === 'function' ? value(link) : value;
      assert.equal(await parties.receiver.refusal('unseal_v2_payload', args), r.err);
    });
  }

  const PROOF_REFUSALS = [
    { name: 'a PIN salt without a PIN', args: { pin: null }, err: AEAD_FAILED },
    { name: 'a PIN salt of 15 bytes', args: { pinSaltB64url: (l) => l.pinSaltB64url.slice(0, 20) },
      err: 'invalid pin salt' },
    { name: 'a key fragment with a standard-alphabet character',
      args: { dkFragment: (l) => `+${l.dkFragment.slice(1)}` },
      err: 'invalid encapsulation key length or encoding' },
  ];

  for (const r of PROOF_REFUSALS) {
    test(`derive_unseal_proof_v2 refuses ${r.name} with its text`, async () => {
        const args = { dkFragment: link.dkFragment, pinSaltB64url: link.pinSaltB64url, pin: PIN };
      for (const [key, value] of Object.entries(r.args)) args[key] = typeof value === 'function' ? value(link) : value;
      assert.equal(await parties.receiver.refusal('derive_unseal_proof_v2', args), r.err);
    });
  }
});
