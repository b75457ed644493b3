import { describe, expect, it } from "vitest";
import { composerDouble } from "../test/composerDouble";
import { emptyAnswer, jsonAnswer, type FakeStep } from "../test/fakeRelayFetch";
import { createScriptedRelayHarness } from "../test/screenHarness";
import type { HostAnswer } from "../test/fakeHost";
import type { AppState } from "./appState";
import type { BlindQorIdDto, ReverseInboxDto, SealedReverseInboxDropDto } from "./bridgeRecords";
import {
  computeBlindIdentifier,
  consumeReverseInbox,
  dropToReverseInbox,
  issueReverseInboxKey,
  reverseInboxKeyText,
} from "./inboxFlows";
import type { UnsealedPayload, UnsealedV2Payload } from "./nativeBridge";

const origin = "https://relay.example.test";
const tenantHash = `th_${"c3".repeat(16)}`;
const b64 = (bytes: number[] | Uint8Array) => Buffer.from(bytes).toString("base64");
const utf8 = (text: string) => Array.from(new TextEncoder().encode(text));
const endpointRefused = "Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。";
const missingKey = "相手から共有された受取専用ポストキー（qorzelvar://inbox#inbox=...）を入力してください。";

const signedInboxId = `ed25519_${"ab".repeat(32)}`;
const ownInbox: ReverseInboxDto = {
  inboxId: signedInboxId,
  fingerprintHex: "0123456789abcdef",
  fragmentToken: "eyJ2IjoyfQ",
  dkFragment: "inbox-dk-fragment",
  expiresAtUnix: 1766800000,
};

const harness = (state: Partial<AppState>, host: Record<string, HostAnswer>, steps: readonly FakeStep[] = []) =>
  createScriptedRelayHarness({ edgeUrl: `${origin}/x`, tenantHash, ...state }, host, steps);

const dicomPayload = { bytes: Uint8Array.from([0x44, 0x49, 0x43, 0x4d]), mimeType: "application/dicom", fileName: "ct.dcm" };

describe("issueReverseInboxKey", () => {
  it("issues with the label as typed and the send screen's expiry, without busy or any request", async () => {
    const h = harness({ inboxLabel: " medical-referral-desk ", sendTtlSecs: 604800 }, { create_reverse_inbox_token: ownInbox });
    await issueReverseInboxKey(h.screen);

    expect(h.hostCalls).toEqual([
      { command: "create_reverse_inbox_token", args: { inboxId: " medical-referral-desk ", ttlSecs: 604800 } },
    ]);
    expect(h.state.ownInbox).toEqual(ownInbox);
    expect(h.busyChanges).toEqual([]);
    expect(h.requests).toEqual([]);
    expect(reverseInboxKeyText(h.state.ownInbox!)).toBe("qorzelvar://inbox#inbox=eyJ2IjoyfQ");
  });

  it("a second key replaces the first inbox together with its key fragment", async () => {
    const second = { ...ownInbox, inboxId: `ed25519_${"cd".repeat(32)}`, dkFragment: "second-dk" };
    const h = harness({ ownInbox }, { create_reverse_inbox_token: second });
    await issueReverseInboxKey(h.screen);
    expect(h.state.ownInbox).toEqual(second);
  });

  it("a failure shows its message and keeps the inbox issued before", async () => {
    const h = harness(
      { ownInbox, errorText: "old" },
      { create_reverse_inbox_token: () => { throw "drosk ttl outside permitted bounds [60s, 604800s]"; } },
    );
    await issueReverseInboxKey(h.screen);
    expect(h.state.errorText).toBe("drosk ttl outside permitted bounds [60s, 604800s]");
    expect(h.state.ownInbox).toEqual(ownInbox);
  });
});

describe("dropToReverseInbox", () => {
  const partnerKey = "  qorzelvar://inbox#inbox=eyJwYXJ0bmVyIjoxfQ ";
  const sealed: SealedReverseInboxDropDto = {
    inboxId: `ed25519_${"ef".repeat(32)}`,
    envelopeJson: '{"version":1,"mode_id":4}',
    ttlSecs: 3540,
    ciphertextBytes: 1234567,
  };

  it("seals for the key as typed, drops at the partner's inbox and reports the first 16 characters of its id", async () => {
    const composer = composerDouble(dicomPayload);
    const h = harness(
      { partnerInboxKey: partnerKey, compressOffline: false, memoText: "note", dropStatus: "earlier" },
      { seal_for_reverse_inbox: sealed },
      [emptyAnswer(201)],
    );
    await dropToReverseInbox(h.screen, composer);

    expect(h.state.errorText).toBeNull();
    expect(h.hostCalls).toEqual([
      {
        command: "seal_for_reverse_inbox",
        args: {
          req: {
            inboxToken: partnerKey,
            payloadBytesB64: b64([0x44, 0x49, 0x43, 0x4d]),
            mimeType: "application/dicom",
            fileName: "ct.dcm",
            compressOffline: false,
          },
        },
      },
    ]);
    expect(h.requests.map(({ method, url }) => `${method} ${url}`)).toEqual([
      `POST ${origin}/v1/inboxes/${sealed.inboxId}/drops`,
    ]);
    expect(JSON.parse(String(h.requests[0].body))).toEqual({ envelopeJson: sealed.envelopeJson, ttlSecs: 3540 });
    expect(h.state.dropStatus).toBe(
      "相手の受取専用ポスト（ed25519_efefefef…）へ ML-KEM-1024 暗号化投函を完了しました（1,234,567 B · アカウント不要・¥0）。",
    );
    expect(h.state.memoText).toBe("");
    expect(composer.clears).toBe(1);
    expect(Array.from(composer.payloads[0].bytes)).toEqual([0, 0, 0, 0]);
    expect(h.busyChanges).toEqual([true, false]);
  });

  it.each([
    { key: "", edgeUrl: `${origin}/x` },
    { key: " \u3000\n", edgeUrl: `${origin}/x` },
    { key: "", edgeUrl: "http://relay.example.test" },
  ])("an empty key field ($key) fails with the key text before the endpoint check and any call", async ({ key, edgeUrl }) => {
    const composer = composerDouble(dicomPayload);
    const h = harness({ partnerInboxKey: key, edgeUrl, dropStatus: "earlier" }, { seal_for_reverse_inbox: sealed });
    await dropToReverseInbox(h.screen, composer);

    expect(h.state).toMatchObject({ errorText: missingKey, dropStatus: null, busy: false });
    expect(h.hostCalls).toEqual([]);
    expect(composer.payloads).toEqual([]);
  });

  it.each([
    {
      failure: "an endpoint outside the allowed schemes",
      state: { edgeUrl: "http://10.0.0.8:8787" },
      host: { seal_for_reverse_inbox: sealed },
      steps: [],
      error: endpointRefused,
      commands: [],
    },
    {
      failure: "the native empty-key text",
      state: { partnerInboxKey: "qorzelvar://inbox#inbox=" },
      host: { seal_for_reverse_inbox: () => { throw "空の受取ポストキーは使用できません"; } },
      steps: [],
      error: "空の受取ポストキーは使用できません",
      commands: ["seal_for_reverse_inbox"],
    },
    {
      failure: "a refused drop",
      state: {},
      host: { seal_for_reverse_inbox: sealed },
      steps: [jsonAnswer({ code: "INBOX_FULL" }, 507)],
      error: "受取ポスト投函失敗 (HTTP 507: INBOX_FULL)",
      commands: ["seal_for_reverse_inbox"],
    },
  ])("$failure fails the drop and keeps the composer", async ({ state, host, steps, error, commands }) => {
    const composer = composerDouble(dicomPayload);
    const h = harness({ partnerInboxKey: partnerKey, memoText: "keep", ...state }, host, steps);
    await dropToReverseInbox(h.screen, composer);

    expect(h.state.errorText).toBe(error);
    expect(h.commands()).toEqual(commands);
    expect(h.state).toMatchObject({ memoText: "keep", dropStatus: null, busy: false });
    expect(composer.clears).toBe(0);
    for (const payload of composer.payloads) expect(payload.bytes.every((byte) => byte === 0)).toBe(true);
  });
});

describe("consumeReverseInbox", () => {
  function v2Answer(payload: number[], fileName: string | null, bundled: { fileName: string; bytes: number[] }[] = []) {
    return {
      payloadBytesB64: b64(payload),
      mimeType: bundled.length > 0 ? "application/x-qor-bundle" : fileName === null ? "text/plain;charset=utf-8" : "application/pdf",
      fileName,
      sentAtUnix: 1766130000,
      sha256Verified: true,
      wasCompressed: true,
      burnOnReceive: false,
      viewOnlyNoSave: false,
      expiresAtUnix: 0,
      bundledFiles: bundled.map((file) => ({ fileName: file.fileName, mimeType: "application/pdf", bytesB64: b64(file.bytes) })),
      zeroizeEnforced: true,
    };
  }

  function v1Answer(payload: number[], fileName: string | null) {
    return {
      payloadBytesB64: b64(payload),
      mimeType: fileName === null ? "text/plain;charset=utf-8" : "image/png",
      fileName,
      sentAtUnix: 1766130000,
      sha256Verified: true,
      wasCompressed: false,
      zeroizeEnforced: true,
    };
  }

  /** Unseal answers keyed by the envelope text each drop carries. */
  function collector(
    state: Partial<AppState>,
    v2: Record<string, unknown>,
    v1: Record<string, unknown>,
    steps: readonly FakeStep[],
  ) {
    const answerFor = (table: Record<string, unknown>, key: string) => {
      const answer = table[key];
      if (typeof answer === "string") throw answer;
      return answer;
    };
    const h = harness({ ownInbox, ...state }, {
      sign_inbox_consume_request: { inboxId: signedInboxId, timestampUnix: 1766130123, signatureHex: "5e".repeat(64) },
      unseal_v2_payload: (args: Record<string, unknown>) => answerFor(v2, String(args.wireOrJsonB64)),
      unseal_one_time_link_payload: (args: Record<string, unknown>) => answerFor(v1, String(args.envelopeJson)),
    }, steps);
    const opened: (UnsealedV2Payload | UnsealedPayload)[] = [];
    const bridge = h.screen.bridge;
    const realV2 = bridge.unsealV2Payload;
    const realV1 = bridge.unsealOneTimeLinkPayload;
    bridge.unsealV2Payload = async (input) => {
      const result = await realV2(input);
      opened.push(result);
      return result;
    };
    bridge.unsealOneTimeLinkPayload = async (...args) => {
      const result = await realV1(...args);
      opened.push(result);
      return result;
    };
    const allZero = () =>
      opened.every(
        (result) =>
          result.payloadBytes.every((byte) => byte === 0) &&
          ("bundledFiles" in result ? result.bundledFiles.every((file) => file.bytes.every((byte) => byte === 0)) : true),
      );
    return Object.assign(h, { opened, allZero });
  }

  it("does nothing without an own inbox", async () => {
    const h = harness({ ownInbox: null }, {});
    await consumeReverseInbox(h.screen);
    expect(h.requests).toEqual([]);
    expect(h.busyChanges).toEqual([]);
  });

  it("signs an ed25519 inbox's collection and sends the timestamp in decimal with the signature", async () => {
    const c = collector({ receiveBanner: "old", shownText: "old" }, {}, {}, [jsonAnswer({ drops: [] })]);
    await consumeReverseInbox(c.screen);

    expect(c.hostCalls).toEqual([
      { command: "sign_inbox_consume_request", args: { inboxId: signedInboxId, dkFragment: ownInbox.dkFragment } },
    ]);
    expect(c.requests.map(({ method, url }) => `${method} ${url}`)).toEqual([
      `POST ${origin}/v1/inboxes/${signedInboxId}/consume`,
    ]);
    expect(c.requests[0].headers).toEqual({
      "x-qor-inbox-timestamp": "1766130123",
      "x-qor-inbox-signature": "5e".repeat(64),
    });
    expect(c.state).toMatchObject({
      receiveBanner: "ポスト内に未回収ファイルはありません（サーバー残存 0 B）。",
      shownText: null,
      errorText: null,
      busy: false,
    });
  });

  it("collects an inbox whose id is not an ed25519 id without signing and without headers", async () => {
    const legacy = { ...ownInbox, inboxId: "desk/7 legacy" };
    const c = collector({ ownInbox: legacy }, {}, {}, [jsonAnswer({ drops: [] })]);
    await consumeReverseInbox(c.screen);

    expect(c.hostCalls).toEqual([]);
    expect(c.requests[0].url).toBe(`${origin}/v1/inboxes/desk%2F7%20legacy/consume`);
    expect(c.requests[0].headers).toBeUndefined();
  });

  it("two file drops and a bundle of three stage five files under cleaned names and count three drops", async () => {
    const earlier = [{ fileName: "unsaved.pdf", mimeType: "application/pdf", bytes: Uint8Array.from([9, 9]) }];
    const c = collector(
      { stagedFiles: earlier },
      {
        wireA: v2Answer([1, 1], "referral.pdf"),
        wireBundle: v2Answer([7, 7, 7], "qor-zelvar-3-files.qorbundle", [
          { fileName: "a.pdf", bytes: [2] },
          { fileName: "..\\b.pdf", bytes: [3, 3] },
          { fileName: "run.sh", bytes: [4] },
        ]),
      },
      { jsonC: v1Answer([5, 5, 5], "xray.png") },
      [jsonAnswer({ drops: [{ envelopeWireB64: "wireA" }, { envelopeWireB64: "wireBundle" }, { envelopeJson: "jsonC" }] })],
    );
    c.screen.stagedRef.current = earlier;
    await consumeReverseInbox(c.screen);

    expect(c.state.errorText).toBeNull();
    expect(c.hostCalls.slice(1)).toEqual([
      {
        command: "unseal_v2_payload",
        args: { wireOrJsonB64: "wireA", isBinaryV2: true, dkFragment: ownInbox.dkFragment, pin: null, serverShardKsHex: null },
      },
      {
        command: "unseal_v2_payload",
        args: { wireOrJsonB64: "wireBundle", isBinaryV2: true, dkFragment: ownInbox.dkFragment, pin: null, serverShardKsHex: null },
      },
      { command: "unseal_one_time_link_payload", args: { envelopeJson: "jsonC", dkFragment: ownInbox.dkFragment, pin: null } },
    ]);
    expect(c.state.stagedFiles.map(({ fileName, bytes }) => [fileName, Array.from(bytes)])).toEqual([
      ["referral.pdf", [1, 1]],
      ["a.pdf", [2]],
      ["_b.pdf", [3, 3]],
      ["run.sh.quarantined", [4]],
      ["xray.png", [5, 5, 5]],
    ]);
    expect(Array.from(earlier[0].bytes)).toEqual([0, 0]);
    expect(c.state.receiveBanner).toBe(
      "3 件の暗号投函を Ed25519 署名検証のうえ RAM 内へ復号回収し、サーバーから完全抹消しました（下の保存パネルからPC内の安全なフォルダや内蔵・外部ストレージへ保存できます）。",
    );
    expect(c.allZero()).toBe(true);
  });

  it("shows memo drops, keeps the last one visible, skips empty drops and still counts every drop", async () => {
    const earlier = [{ fileName: "kept.pdf", mimeType: "application/pdf", bytes: Uint8Array.from([8]) }];
    const c = collector(
      { stagedFiles: earlier },
      { wireMemo: v2Answer(utf8("最初のメモ"), null) },
      { jsonMemo: v1Answer(utf8("二通目のメモ"), null) },
      [jsonAnswer({ drops: [{ envelopeWireB64: "wireMemo" }, {}, { envelopeJson: "jsonMemo" }] })],
    );
    await consumeReverseInbox(c.screen);

    expect(c.state.shownText).toBe("二通目のメモ");
    expect(c.state.stagedFiles).toBe(earlier);
    expect(c.state.receiveBanner?.startsWith("3 件の暗号投函を")).toBe(true);
    expect(c.allZero()).toBe(true);
  });

  it.each([
    {
      failure: "a drop that does not unseal",
      v2: { wireA: v2Answer([1], "a.pdf"), wireBad: "aead authentication failed" },
      v1: {},
      error: "aead authentication failed",
    },
    {
      failure: "a memo that is not UTF-8",
      v2: { wireA: v2Answer([1], "a.pdf"), wireBad: v2Answer([0xc3, 0x28], null) },
      v1: {},
      error: (() => {
        try {
          new TextDecoder("utf-8", { fatal: true }).decode(Uint8Array.from([0xc3, 0x28]));
        } catch (failure) {
          return (failure as Error).message;
        }
        return "decoded";
      })(),
    },
  ])("$failure fails the whole collection and stages nothing of it", async ({ v2, v1, error }) => {
    const earlier = [{ fileName: "kept.pdf", mimeType: "application/pdf", bytes: Uint8Array.from([8]) }];
    const c = collector({ stagedFiles: earlier }, v2, v1, [
      jsonAnswer({ drops: [{ envelopeWireB64: "wireA" }, { envelopeWireB64: "wireBad" }] }),
    ]);
    await consumeReverseInbox(c.screen);

    expect(c.state.errorText).toBe(error);
    expect(c.state.stagedFiles).toBe(earlier);
    expect(c.state.receiveBanner).toBeNull();
    expect(c.state.busy).toBe(false);
    expect(c.allZero()).toBe(true);
  });

  it.each([
    { failure: "a refused collection", steps: [emptyAnswer(401)], error: "受取ポスト回収失敗 (HTTP 401)" },
    { failure: "a collection without answer", steps: [new Error("Load failed")], error: "Load failed" },
  ])("$failure shows its text", async ({ steps, error }) => {
    const c = collector({}, {}, {}, steps);
    await consumeReverseInbox(c.screen);
    expect(c.state.errorText).toBe(error);
    expect(c.state.busy).toBe(false);
  });
});

describe("computeBlindIdentifier", () => {
  const blind: BlindQorIdDto = { normalizedId: "partner.clinic-tokyo", blindedHash: "A".repeat(43), epochBucket: 490591 };

  it("derives from the identifier as typed without busy", async () => {
    const h = harness({ blindIdInput: " @Partner.Clinic-Tokyo" }, { compute_blind_qor_id: blind });
    await computeBlindIdentifier(h.screen);
    expect(h.hostCalls).toEqual([{ command: "compute_blind_qor_id", args: { rawQorId: " @Partner.Clinic-Tokyo" } }]);
    expect(h.state.blindIdResult).toEqual(blind);
    expect(h.busyChanges).toEqual([]);
  });

  it("a refused identifier shows its message and keeps the last result", async () => {
    const h = harness({ blindIdResult: blind, blindIdInput: "no spaces allowed" }, {
      compute_blind_qor_id: () => { throw "invalid qor id format"; },
    });
    await computeBlindIdentifier(h.screen);
    expect(h.state.errorText).toBe("invalid qor id format");
    expect(h.state.blindIdResult).toEqual(blind);
  });
});
