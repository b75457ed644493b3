// One-time links of version 2 between the native commands (driven through qor-zelvar-bridge, path in
// QZ_BRIDGE) and an opener and sealer written here from the formats alone (lib/), on @noble/post-quantum's
// ML-KEM-1024, @noble/hashes' Argon2id and Node's own X25519, HKDF, AES-256-GCM, SHA-256 and gzip.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import { startBridge } from './lib/bridge.mjs';
import { decodeBase64Padded, encodeBase64Padded, encodeBase64UrlUnpadded } from './lib/bytes.mjs';
import { TAG_BYTES } from './lib/chunk_stream.mjs';
import { generateKeyPair, keyPairFromFragment } from './lib/hybrid_kem.mjs';
import { chunkSizeForFrame, ONE_TIME_LINK_MODE, openOneTimeLink, sealOneTimeLink } from './lib/link.mjs';
import { packBundle, unpackBundle } from './lib/payload.mjs';
import { panicVerifierHex, unsealProofHex, verifierFromProofHex } from './lib/proofs.mjs';
import { readWireV2 } from './lib/wire_v2.mjs';

const AEAD_FAILED = 'aead authentication failed';
const SHARD_REQUIRED = 'ephemeral server key shard required for split-key unsealing';
const EXPIRED = 'envelope expired under mandatory timed destruction policy';

const sha256Hex = (bytes) => createHash('sha256').update(bytes).digest('hex');
const nowUnix = () => Math.floor(Date.now() / 1000);
const HEX64 = /^[0-9a-f]{64}$/;

// Text that gzip shrinks far below 95 %, so the seal keeps its gzip copy.
function compressibleText(bytes) {
  const line = 'Minutes of the review board: item accepted, follow-up next quarter.\n';
  return Buffer.from(line.repeat(Math.ceil(bytes / line.length)).slice(0, bytes));
}

function assertSameFiles(actual, expected) {
  assert.equal(actual.length, expected.length);
  for (const [i, file] of expected.entries()) {
    assert.equal(actual[i].fileName, file.fileName, `file ${i} name`);
    assert.equal(actual[i].mimeType, file.mimeType, `file ${i} MIME type`);
    assert.ok(Buffer.from(actual[i].bytes).equals(file.bytes), `file ${i} content`);
  }
}

// Everything a receiver has of a link: its wire bytes, the key fragment and PIN salt of the share URL,
// the server shard from the relay service.
function linkParts(sealed) {
  const fragment = sealed.shareUrl.slice(sealed.shareUrl.indexOf('#') + 1);
  const parameters = new URLSearchParams(fragment);
  return {
    wireBytes: decodeBase64Padded(sealed.wireBytesB64),
    dkFragment: parameters.get('dk'),
    pinSaltB64url: parameters.get('ps'),
    serverShard: Buffer.from(sealed.serverShardKsHex, 'hex'),
  };
}

describe('links sealed by seal_v2_one_time_link open with the opener written from the formats', () => {
  let sealer;
  before(() => {
    sealer = startBridge('sealer');
  });
  after(async () => {
    assert.deepEqual(await sealer.close(), { code: 0, signal: null });
  });

  const CASES = [
    {
      name: 'PIN, duress PIN, compression, a three-file bundle and a masked name',
      files: [
        { fileName: 'minutes-2024.txt', mimeType: ' text/plain ', bytes: compressibleText(150000) },
        { fileName: 'scan.png', mimeType: 'image/png', bytes: randomBytes(20000) },
        { fileName: 'setup.EXE', mimeType: 'application/octet-stream', bytes: randomBytes(3000) },
      ],
      // The bundle writer trims MIME types and quarantines dangerous extensions.
      bundled: [
        { fileName: 'minutes-2024.txt', mimeType: 'text/plain' },
        { fileName: 'scan.png', mimeType: 'image/png' },
        { fileName: 'setup.EXE.quarantined', mimeType: 'application/octet-stream' },
      ],
      request: {
        mimeType: 'application/x-qor-bundle', fileName: 'Board Pack Q3.PDF', ttlSecs: 3600,
        receiverOrigin: 'https://receiver.example/', pin: '  2468-ocean ', duressPin: '1357-storm',
        burnOnReceive: false, viewOnlyNoSave: true, compressOffline: true, anonymizeFilename: true,
      },
      urlPrefix: 'https://receiver.example/#id=',
      expect: { fileName: 'zelvar-document.pdf', compressed: true, burnOnReceive: false, viewOnlyNoSave: true },
    },
    {
      name: 'a typed memo without PIN, name or compression, with the default flags',
      payload: Buffer.from('Meet at the north gate at 14:00. — 北門で14時に。'),
      request: { mimeType: 'text/plain; charset=utf-8', ttlSecs: 60, receiverOrigin: ' qorzelvar://unseal/// ' },
      urlPrefix: 'qorzelvar://unseal#id=',
      expect: { fileName: null, compressed: false, burnOnReceive: true, viewOnlyNoSave: false },
    },
    {
      name: 'a frame over 8 MiB, sealed in 1 MiB chunks, whose gzip copy is not kept',
      payload: randomBytes(8912896),
      request: {
        mimeType: 'application/octet-stream', fileName: 'disk-image.bin', ttlSecs: 604800,
        receiverOrigin: 'https://receiver.example', compressOffline: true,
      },
      urlPrefix: 'https://receiver.example/#id=',
      expect: { fileName: 'disk-image.bin', compressed: false, burnOnReceive: true, viewOnlyNoSave: false },
    },
  ];

  for (const c of CASES) {
    test(c.name, async () => {
      let payload = c.payload;
      if (c.files) {
        const files = c.files.map(({ fileName, mimeType, bytes }) => ({
          fileName, mimeType, bytesB64: encodeBase64Padded(bytes),
        }));
        payload = decodeBase64Padded(await sealer.call('pack_multi_files_ram', { files }));
      }
      const before = nowUnix();
      const sealed = await sealer.call('seal_v2_one_time_link', {
        req: { payloadBytesB64: encodeBase64Padded(payload), ...c.request },
      });
      const afterSeal = nowUnix();
      const parts = linkParts(sealed);

      // The report describes the wire bytes.
      assert.equal(sealed.ciphertextSha256Hex, sha256Hex(parts.wireBytes));
      assert.equal(sealed.ciphertextBytes, parts.wireBytes.length);
      assert.ok(sealed.expiresAtUnix >= before + c.request.ttlSecs);
      assert.ok(sealed.expiresAtUnix <= afterSeal + c.request.ttlSecs);

      const opened = openOneTimeLink({
        wireBytes: parts.wireBytes, dkFragment: parts.dkFragment, pin: c.request.pin ?? null,
        serverShard: parts.serverShard, nowUnix: nowUnix(),
      });
      const { envelope, metadata } = opened;

      assert.equal(envelope.modeId, ONE_TIME_LINK_MODE);
      assert.equal(envelope.constantByte, 1);
      assert.equal(envelope.envelopeId.toString('hex'), sealed.envelopeIdHex);
      assert.equal(envelope.expiresAtUnix, BigInt(sealed.expiresAtUnix));
      assert.equal(envelope.burnOnReceive, c.expect.burnOnReceive);
      assert.equal(envelope.viewOnlyNoSave, c.expect.viewOnlyNoSave);
      assert.equal(envelope.requiresServerShard, true);
      assert.equal(envelope.chunks.length, sealed.chunkCount);
      assert.equal(sealed.burnOnReceive, c.expect.burnOnReceive);
      assert.equal(sealed.viewOnlyNoSave, c.expect.viewOnlyNoSave);

      const salt = envelope.pinSalt ? `&ps=${encodeBase64UrlUnpadded(envelope.pinSalt)}` : '';
      assert.equal(sealed.shareUrl, `${c.urlPrefix}${sealed.envelopeIdHex}&dk=${sealed.dkFragment}${salt}`);
      assert.equal(parts.dkFragment, sealed.dkFragment);
      assert.equal(sealed.pinProtected, c.request.pin !== undefined);
      assert.equal(sealed.duressPinConfigured, c.request.duressPin !== undefined);
      assert.equal(envelope.pinSalt !== null, c.request.pin !== undefined);

      // Padded frame in chunks of the size its length calls for.
      assert.equal(opened.frameForm, 'padded');
      assert.equal(opened.frameLength % 4096, 0);
      const chunkSize = chunkSizeForFrame(opened.frameLength);
      assert.equal(envelope.chunks.length, Math.ceil(opened.frameLength / chunkSize));
      for (const chunk of envelope.chunks.slice(0, -1)) assert.equal(chunk.ciphertext.length, chunkSize + TAG_BYTES);

      assert.ok(opened.payload.equals(payload), 'payload differs');
      assert.equal(metadata.mimeType, c.request.mimeType);
      assert.equal(metadata.fileName, c.expect.fileName);
      assert.equal(metadata.sentAtUnix % 60, 0);
      assert.ok(metadata.sentAtUnix > before - 60 && metadata.sentAtUnix <= afterSeal);
      assert.equal(metadata.compression, c.expect.compressed ? 'gzip' : null);
      assert.equal(sealed.compressed, c.expect.compressed);
      assert.equal(sealed.originalBytes, payload.length);
      assert.equal(sealed.compressedBodyBytes, opened.body.length);
      if (c.expect.compressed) assert.ok(opened.body.length * 100 <= payload.length * 95);

      if (c.files) {
        assertSameFiles(opened.bundle, c.bundled.map((b, i) => ({ ...b, bytes: c.files[i].bytes })));
      } else {
        assert.equal(opened.bundle, null);
      }

      // The verifiers that the relay service matches, from the proofs a receiver makes.
      const { seedBundle } = keyPairFromFragment(parts.dkFragment);
      const proof = unsealProofHex(seedBundle, envelope.pinSalt, c.request.pin ?? null);
      assert.equal(verifierFromProofHex(proof), sealed.unsealVerifierHex);
      assert.equal(await sealer.call('derive_unseal_proof_v2', {
        dkFragment: parts.dkFragment, pinSaltB64url: parts.pinSaltB64url, pin: c.request.pin ?? null,
      }), proof);
      assert.equal(panicVerifierHex(sealed.panicBurnTokenHex), sealed.panicVerifierHex);
      if (c.request.duressPin !== undefined) {
        const duressProof = unsealProofHex(seedBundle, envelope.pinSalt, c.request.duressPin);
        assert.equal(verifierFromProofHex(duressProof), sealed.duressVerifierHex);
      } else {
        assert.match(sealed.duressVerifierHex, HEX64);
        assert.notEqual(sealed.duressVerifierHex, sealed.unsealVerifierHex);
      }
    });
  }

  test('the opener needs the real shard and PIN: a changed shard byte or the duress PIN does not open', async () => {
    const sealed = await sealer.call('seal_v2_one_time_link', {
      req: {
        payloadBytesB64: encodeBase64Padded(Buffer.from('shard and PIN')), mimeType: 'text/plain', ttlSecs: 600,
        receiverOrigin: '', pin: '8642', duressPin: '9753',
      },
    });
    const parts = linkParts(sealed);
    const otherShard = Buffer.from(parts.serverShard);
    otherShard[31] ^= 0x01;
    const inputs = { wireBytes: parts.wireBytes, dkFragment: parts.dkFragment, pin: '8642' };
    assert.equal(openOneTimeLink({ ...inputs, serverShard: parts.serverShard }).payload.toString(), 'shard and PIN');
    assert.throws(() => openOneTimeLink({ ...inputs, serverShard: otherShard }), /authenticate/);
    assert.throws(() => openOneTimeLink({ ...inputs, pin: '9753', serverShard: parts.serverShard }), /authenticate/);
  });
});

describe('links sealed from the formats open with unseal_v2_payload', () => {
  let receiver;
  let recipient;
  before(() => {
    receiver = startBridge('receiver');
    recipient = generateKeyPair();
  });
  after(async () => {
    assert.deepEqual(await receiver.close(), { code: 0, signal: null });
  });

  const unseal = (sealed, { pin = null, shard = sealed.serverShard, dkFragment = recipient.fragment } = {}) => ({
    wireOrJsonB64: encodeBase64Padded(sealed.wireBytes), isBinaryV2: true, dkFragment, pin,
    serverShardKsHex: shard === null ? null : Buffer.from(shard).toString('hex'),
  });

  test('PIN, server shard, gzip body and a bundle in a padded frame; the name is cleaned on opening', async () => {
    const files = [
      { fileName: 'ledger.csv', mimeType: 'text/csv', bytes: compressibleText(120000) },
      { fileName: 'photo.jpg', mimeType: 'image/jpeg', bytes: randomBytes(5000) },
      { fileName: 'empty.txt', mimeType: '', bytes: Buffer.alloc(0) },
    ];
    const bundle = packBundle(files);
    const expiresAtUnix = nowUnix() + 3600;
    const sealed = sealOneTimeLink({
      recipient, payload: bundle, mimeType: 'application/x-qor-bundle', fileName: 'audit/2024:Q3.tar',
      sentAtUnix: 1733100059, expiresAtUnix, burnOnReceive: true, viewOnlyNoSave: false, pin: '2718-euler',
      gzip: true,
    });
    const result = await receiver.call('unseal_v2_payload', unseal(sealed, { pin: ' 2718-euler ' }));
    assert.ok(decodeBase64Padded(result.payloadBytesB64).equals(bundle));
    assert.equal(result.mimeType, 'application/x-qor-bundle');
    assert.equal(result.fileName, 'audit_2024_Q3.tar');
    assert.equal(result.sentAtUnix, 1733100059);
    assert.equal(result.sha256Verified, true);
    assert.equal(result.wasCompressed, true);
    assert.equal(result.burnOnReceive, true);
    assert.equal(result.viewOnlyNoSave, false);
    assert.equal(result.expiresAtUnix, expiresAtUnix);
    assertSameFiles(result.bundledFiles.map((f) => ({ ...f, bytes: decodeBase64Padded(f.bytesB64) })), files);
    assert.equal(result.zeroizeEnforced, true);

    // The proof a receiver shows the relay service, from the salt of the envelope.
    const envelope = readWireV2(sealed.wireBytes);
    assert.equal(await receiver.call('derive_unseal_proof_v2', {
      dkFragment: recipient.fragment, pinSaltB64url: encodeBase64UrlUnpadded(envelope.pinSalt), pin: '2718-euler',
    }), unsealProofHex(recipient.seedBundle, envelope.pinSalt, '2718-euler'));
  });

  test('no PIN, no shard, a legacy frame, several chunks and no expiry', async () => {
    const payload = randomBytes(200000);
    const sealed = sealOneTimeLink({
      recipient, payload, mimeType: 'application/octet-stream', sentAtUnix: 1700000000, expiresAtUnix: 0,
      burnOnReceive: false, viewOnlyNoSave: true, requiresServerShard: false, frameForm: 'legacy',
    });
    assert.equal(readWireV2(sealed.wireBytes).chunks.length, 4);
    const result = await receiver.call('unseal_v2_payload', unseal(sealed, { pin: 'ignored without a salt' }));
    assert.ok(decodeBase64Padded(result.payloadBytesB64).equals(payload));
    assert.equal(result.fileName, null);
    assert.equal(result.wasCompressed, false);
    assert.equal(result.sha256Verified, true);
    assert.equal(result.burnOnReceive, false);
    assert.equal(result.viewOnlyNoSave, true);
    assert.equal(result.expiresAtUnix, 0);
    assert.deepEqual(result.bundledFiles, []);
  });

  test('byte 5 of the header is not bound; the mode id is', async () => {
    const sealed = sealOneTimeLink({
      recipient, payload: Buffer.from('header binding'), mimeType: 'text/plain', sentAtUnix: 1700000000,
      expiresAtUnix: nowUnix() + 600,
    });
    const changed = (offset, value) => {
      const wireBytes = Buffer.from(sealed.wireBytes);
      wireBytes[offset] = value;
      return { ...sealed, wireBytes };
    };
    const opened = await receiver.call('unseal_v2_payload', unseal(changed(5, 0xa7)));
    assert.equal(decodeBase64Padded(opened.payloadBytesB64).toString(), 'header binding');
    assert.equal(await receiver.refusal('unseal_v2_payload', unseal(changed(6, 4))), AEAD_FAILED);
  });

  const REFUSALS = [
    { name: 'an expired envelope', seal: { expiresAtUnix: () => nowUnix() - 5 }, expect: EXPIRED },
    { name: 'a missing server shard', open: { shard: null }, expect: SHARD_REQUIRED },
    { name: 'a wrong server shard', open: { shard: randomBytes(32) }, expect: AEAD_FAILED },
    { name: 'a wrong PIN', seal: { pin: '31415' }, open: { pin: '31416' }, expect: AEAD_FAILED },
    { name: 'no PIN for a PIN-protected link', seal: { pin: '31415' }, open: { pin: '   ' }, expect: AEAD_FAILED },
    { name: 'a PIN shorter than four bytes', seal: { pin: '31415' }, open: { pin: '314' },
      expect: 'invalid rendezvous code format' },
    { name: 'another recipient key', open: { dkFragment: generateKeyPair().fragment }, expect: AEAD_FAILED },
    { name: 'a payload digest that does not match',
      seal: { declaredSha256: createHash('sha256').update('other').digest() }, expect: AEAD_FAILED },
  ];

  for (const r of REFUSALS) {
    test(`unseal_v2_payload refuses ${r.name}`, async () => {
      const seal = r.seal ?? {};
      const sealed = sealOneTimeLink({
        recipient, payload: Buffer.from('refused payload'), mimeType: 'text/plain', sentAtUnix: 1700000000,
        expiresAtUnix: seal.expiresAtUnix ? seal.expiresAtUnix() : nowUnix() + 600, pin: seal.pin ?? null,
        ...(seal.declaredSha256 ? { declaredSha256: seal.declaredSha256 } : {}),
      });
      assert.equal(await receiver.refusal('unseal_v2_payload', unseal(sealed, r.open ?? {})), r.expect);
    });
  }
});
