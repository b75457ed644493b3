// A rendezvous between two harnesses: the sender issues a code, the receiver joins with it (keys and a MAC
// under the code's digits), the sender checks the MAC and seals to those keys, the receiver opens the
// envelope with its key fragment. Only the code, the join bundle and the envelope text pass between them.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { AEAD_FAILED, b64, nowUnix, sha256, twoParties, unb64, unb64url } from './support.mjs';

const CODE_FORM = /^([23456789ABCDEFGHJKLMNPQRSTUVWXYZ]{4})-([0-9]{6})$/;
const roomIdOfSlot = (slot) => sha256('Qor-Zelvar-v2-RvSlot:', slot).toString('hex');

// One digit of the code changed, the slot kept, so the room id stays the same.
const withOtherDigit = (code) => `${code.slice(0, 10)}${(Number(code[10]) + 1) % 10}`;

describe('a rendezvous between two harnesses', () => {
  const parties = twoParties('sender', 'receiver');
  const payload = Buffer.from('Site plan, revision C. '.repeat(5000));
  const fileName = ' ../plans/Site Plan.txt ';
  let session;
  let join;

  before(async () => {
    session = await parties.sender.call('generate_rendezvous_session', { ttlSecs: 300, peerOnline: false });
    // The receiver types the code as heard: lower case, with blanks around it.
    join = await parties.receiver.call('rendezvous_init_keypair', { code: `  ${session.code.toLowerCase()} ` });
  });

  const sealRequest = (overrides = {}) => ({
    req: {
      code: session.code, roomId: session.roomId, mlKemEkB64: join.mlKemEkB64, x25519PkB64: join.x25519PkB64,
      authMacB64: join.authMacB64, payloadBytesB64: b64(payload), mimeType: 'text/plain', fileName, ...overrides,
    },
  });

  test('the session names the room after the code\'s slot alone and hides the digits', async () => {
    const [, slot] = CODE_FORM.exec(session.code) ?? assert.fail(`code of an unexpected form: ${session.code}`);
    assert.equal(session.roomId, roomIdOfSlot(slot));
    assert.equal(session.maskedHint, `${slot}-******`);
    assert.equal(session.transportChannel, 'r2_presigned_relay');
    assert.equal(session.estimatedEgressYen, 0);
    const direct = await parties.sender.call('generate_rendezvous_session', { ttlSecs: 300, peerOnline: true });
    assert.equal(direct.transportChannel, 'webrtc_p2p_direct');
  });

  test('the receiver joins the same room with fresh keys of the right sizes', () => {
    assert.equal(join.roomId, session.roomId);
    assert.equal(unb64url(join.mlKemEkB64).length, 1568);
    assert.equal(unb64url(join.x25519PkB64).length, 32);
    assert.equal(unb64url(join.authMacB64).length, 32);
    assert.equal(join.dkFragment.length, 128);
  });

  test('the sender seals to the joined keys and the receiver opens the payload as sent', async () => {
    const before = nowUnix();
    const envelopeJson = await parties.sender.call('rendezvous_seal_for_peer', sealRequest());
    const after = nowUnix();
    const envelope = JSON.parse(envelopeJson);
    assert.equal(envelope.version, 1);
    assert.equal(envelope.mode_id, 1);
    assert.equal(envelope.pin_salt, null);
    assert.equal(envelope.hold_to_unseal_token_hash, null);

    const opened = await parties.receiver.call('unseal_one_time_link_payload', {
      envelopeJson, dkFragment: join.dkFragment,
    });
    assert.ok(unb64(opened.payloadBytesB64).equals(payload));
    assert.equal(opened.mimeType, 'text/plain');
    assert.equal(opened.fileName, fileName, 'version 1 carries the name as the sender gave it');
    assert.ok(opened.sentAtUnix >= before && opened.sentAtUnix <= after);
    assert.equal(opened.sha256Verified, true);
    assert.equal(opened.wasCompressed, true);
  });

  test('an envelope sealed to this room does not open with another receiver\'s key fragment', async () => {
    const envelopeJson = await parties.sender.call('rendezvous_seal_for_peer', sealRequest());
    const stranger = await parties.receiver.call('rendezvous_init_keypair', { code: session.code });
    assert.equal(await parties.receiver.refusal('unseal_one_time_link_payload', {
      envelopeJson, dkFragment: stranger.dkFragment,
    }), AEAD_FAILED);
  });

  const SEAL_REFUSALS = [
    { name: 'a code with one other digit', overrides: () => ({ code: withOtherDigit(session.code) }),
      err: 'PAKE authMac verification failed' },
    { name: 'another receiver\'s MAC', overrides: () => ({ authMacB64: randomBytes(32).toString('base64url') }),
      err: 'PAKE authMac verification failed' },
    { name: 'a 31-byte X25519 key with a 31-byte MAC (the key is checked first)',
      overrides: () => ({ x25519PkB64: randomBytes(31).toString('base64url'),
        authMacB64: randomBytes(31).toString('base64url') }),
      err: 'invalid x25519 length' },
    { name: 'an encapsulation key with padding', overrides: () => ({ mlKemEkB64: `${join.mlKemEkB64}=` }),
      err: 'invalid mlKemEk' },
    { name: 'a payload that is not base64', overrides: () => ({ payloadBytesB64: 'no base64!' }),
      err: 'invalid base64 payload' },
  ];

  for (const r of SEAL_REFUSALS) {
    test(`rendezvous_seal_for_peer refuses ${r.name} with its text`, async () => {
      assert.equal(await parties.sender.refusal('rendezvous_seal_for_peer', sealRequest(r.overrides())), r.err);
    });
  }

  test('a code without six digits is refused on joining, a short session time on issuing', async () => {
    assert.equal(await parties.receiver.refusal('rendezvous_init_keypair', { code: 'AB12-12345' }),
      'invalid rendezvous code format');
    assert.equal(await parties.sender.refusal('generate_rendezvous_session', { ttlSecs: 59, peerOnline: true }),
      'drosk ttl outside permitted bounds [60s, 604800s]');
  });
});
