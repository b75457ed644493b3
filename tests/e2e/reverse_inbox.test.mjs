// A reverse inbox between two harnesses: the owner creates the inbox and hands out its key text, the
// sender drops payloads into it, the owner signs the collection request and opens the drops. Only the
// inbox key text, the drop envelopes and the signed request pass between them.
import assert from 'node:assert/strict';
import { createPrivateKey, createPublicKey, sign, verify } from 'node:crypto';
import { before, describe, test } from 'node:test';

import {
  AEAD_FAILED, asFileRecords, assertFilesCameBack, b64, nowUnix, sha256, threeFiles, twoParties, unb64,
  unb64url,
} from './support.mjs';

const INBOX_KEY_PREFIX = 'qorzelvar://inbox#inbox=';
const INBOX_ID_FORM = /^ed25519_([0-9a-f]{64})$/;
// DER wrappers of RFC 8410 for raw Ed25519 keys.
const ED25519_PKCS8_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');
const ED25519_SPKI_PREFIX = Buffer.from('302a300506032b6570032100', 'hex');

const ed25519PublicKey = (raw) =>
  createPublicKey({ key: Buffer.concat([ED25519_SPKI_PREFIX, raw]), format: 'der', type: 'spki' });

// The inbox signing key, derived from the 96-byte seed bundle that the key fragment holds.
function inboxSigningKey(dkFragment) {
  const seed = sha256('Qor-Zelvar-v2-InboxEd25519Seed:', unb64url(dkFragment));
  return createPrivateKey({ key: Buffer.concat([ED25519_PKCS8_PREFIX, seed]), format: 'der', type: 'pkcs8' });
}

const readToken = (fragmentToken) => JSON.parse(unb64url(fragmentToken).toString('utf8'));
const writeToken = (token) => Buffer.from(JSON.stringify(token)).toString('base64url');

describe('a reverse inbox between two harnesses', () => {
  const parties = twoParties('owner', 'sender');
  let inbox;
  let createdAround;

  before(async () => {
    const before = nowUnix();
    inbox = await parties.owner.call('create_reverse_inbox_token', { inboxId: 'medical-referral-desk', ttlSecs: 7200 });
    createdAround = { before, after: nowUnix() };
  });

  const drop = (payload, overrides = {}) => parties.sender.call('seal_for_reverse_inbox', {
    req: { inboxToken: `${INBOX_KEY_PREFIX}${inbox.fragmentToken}`, payloadBytesB64: b64(payload),
      mimeType: 'application/pdf', fileName: 'referral.pdf', ...overrides },
  });

  test('the inbox key carries the owner\'s keys, and its id spells the signing key of the key fragment', () => {
    const [, publicHex] = INBOX_ID_FORM.exec(inbox.inboxId) ?? assert.fail(`inbox id: ${inbox.inboxId}`);
    const token = readToken(inbox.fragmentToken);
    assert.equal(token.version, 2);
    assert.equal(token.inbox_id, inbox.inboxId);
    assert.equal(token.expires_at_unix, inbox.expiresAtUnix);
    assert.ok(inbox.expiresAtUnix >= createdAround.before + 7200 && inbox.expiresAtUnix <= createdAround.after + 7200);
    assert.equal(Buffer.from(token.owner_ed25519_pk).toString('hex'), publicHex);
    const derivedPublic = createPublicKey(inboxSigningKey(inbox.dkFragment)).export({ format: 'der', type: 'spki' });
    assert.equal(derivedPublic.subarray(ED25519_SPKI_PREFIX.length).toString('hex'), publicHex);
    const { ml_kem_ek: ek, x25519_pk: x25519 } = token.recipient_pk;
    assert.equal(ek.length, 1568);
    assert.equal(x25519.length, 32);
    const fingerprint = sha256('Qor-Zelvar-v1-Fingerprint', Buffer.from(ek), Buffer.from(x25519));
    assert.equal(inbox.fingerprintHex, fingerprint.subarray(0, 8).toString('hex'));
  });

  test('a drop opens with the owner\'s key fragment; the collection request carries a valid signature', async () => {
    const payload = Buffer.from('%PDF-1.7 referral letter for the clinic');
    const sealed = await drop(payload);
    assert.equal(sealed.inboxId, inbox.inboxId);
    assert.ok(sealed.ttlSecs <= 7200 && sealed.ttlSecs >= 7200 - (nowUnix() - createdAround.before));
    assert.equal(sealed.ciphertextBytes, Buffer.byteLength(sealed.envelopeJson));
    assert.equal(JSON.parse(sealed.envelopeJson).mode_id, 4);

    const before = nowUnix();
    const signed = await parties.owner.call('sign_inbox_consume_request', {
      inboxId: ` ${inbox.inboxId} `, dkFragment: inbox.dkFragment,
    });
    assert.equal(signed.inboxId, inbox.inboxId);
    assert.ok(signed.timestampUnix >= before && signed.timestampUnix <= nowUnix());
    const message = Buffer.from(`Qor-Zelvar-InboxConsume:${inbox.inboxId}:${signed.timestampUnix}`);
    const signature = Buffer.from(signed.signatureHex, 'hex');
    const ownerPublic = ed25519PublicKey(Buffer.from(INBOX_ID_FORM.exec(inbox.inboxId)[1], 'hex'));
    assert.ok(verify(null, message, ownerPublic, signature), 'signature does not verify under the inbox id');
    assert.equal(signed.signatureHex, sign(null, message, inboxSigningKey(inbox.dkFragment)).toString('hex'));

    const opened = await parties.owner.call('unseal_one_time_link_payload', {
      envelopeJson: sealed.envelopeJson, dkFragment: inbox.dkFragment,
    });
    assert.ok(unb64(opened.payloadBytesB64).equals(payload));
    assert.equal(opened.mimeType, 'application/pdf');
    assert.equal(opened.fileName, 'referral.pdf');
    assert.equal(opened.sha256Verified, true);
  });

  test('a dropped bundle of three files comes back as files through the JSON path of unseal_v2_payload', async () => {
    const files = threeFiles();
    const bundleB64 = await parties.sender.call('pack_multi_files_ram', { files: asFileRecords(files) });
    const sealed = await drop(unb64(bundleB64), { mimeType: 'application/x-qor-bundle', fileName: null });
    const opened = await parties.owner.call('unseal_v2_payload', {
      wireOrJsonB64: sealed.envelopeJson, isBinaryV2: false, dkFragment: inbox.dkFragment,
      serverShardKsHex: 'ignored on this path',
    });
    assert.equal(opened.payloadBytesB64, bundleB64);
    assertFilesCameBack(opened.bundledFiles, files);
    assert.equal(opened.fileName, null);
    assert.equal(opened.wasCompressed, true);
    assert.equal(opened.expiresAtUnix, 0);
    assert.equal(opened.burnOnReceive, true);
    assert.equal(opened.viewOnlyNoSave, false);
  });

  test('a drop does not open with another inbox\'s key fragment', async () => {
    const sealed = await drop(Buffer.from('not for the stranger'));
    const stranger = await parties.sender.call('create_reverse_inbox_token', { inboxId: '', ttlSecs: 60 });
    assert.equal(await parties.sender.refusal('unseal_one_time_link_payload', {
      envelopeJson: sealed.envelopeJson, dkFragment: stranger.dkFragment,
    }), AEAD_FAILED);
  });

  // The token is plain base64url JSON, so a sender may hold one whose expiry has come or is near.
  test('the drop\'s time follows the token: expired is refused, 10 s left gives 60, 30 days give 604800', async () => {
    const token = readToken(inbox.fragmentToken);
    const withExpiry = (expiresAtUnix) => ({ inboxToken: writeToken({ ...token, expires_at_unix: expiresAtUnix }) });
    assert.equal(await parties.sender.refusal('seal_for_reverse_inbox', {
      req: { ...withExpiry(nowUnix() - 1), payloadBytesB64: b64(Buffer.from('late')), mimeType: 'text/plain' },
    }), 'invalid reverse inbox token');
    assert.equal((await drop(Buffer.from('soon'), withExpiry(nowUnix() + 10))).ttlSecs, 60);
    assert.equal((await drop(Buffer.from('later'), withExpiry(nowUnix() + 30 * 86400))).ttlSecs, 604800);
  });

  const REFUSALS = [
    { name: 'an inbox key text that ends after "inbox="', req: { inboxToken: INBOX_KEY_PREFIX },
      err: '空の受取ポストキーは使用できません' },
    { name: 'a token cut short', req: () => ({ inboxToken: inbox.fragmentToken.slice(0, -7) }),
      err: 'invalid reverse inbox token' },
    { name: 'a payload that is not base64', req: { payloadBytesB64: 'no base64!' }, err: 'invalid base64 payload' },
  ];

  for (const r of REFUSALS) {
    test(`seal_for_reverse_inbox refuses ${r.name} with its text`, async () => {
      const overrides = typeof r.req === 'function' ? r.req() : r.req;
      const answer = await parties.sender.request('seal_for_reverse_inbox', {
        req: { inboxToken: inbox.fragmentToken, payloadBytesB64: b64(Buffer.from('x')), mimeType: 'text/plain',
          ...overrides },
      });
      assert.deepEqual(answer, { err: r.err });
    });
  }

  test('an inbox key outside one minute to seven days is refused on creation', async () => {
    assert.equal(await parties.owner.refusal('create_reverse_inbox_token', { inboxId: 'desk', ttlSecs: 604801 }),
      'drosk ttl outside permitted bounds [60s, 604800s]');
  });
});
