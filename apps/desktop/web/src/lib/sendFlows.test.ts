import { beforeEach, describe, expect, it, vi } from "vitest";
import {
  attachment,
  createSendHarness,
  sampleWire,
  sealedLink,
  testEdgeUrl,
  testTenantHash,
} from "../test/sendHarness";
import { emptyAnswer, jsonAnswer, scriptedFetch, textAnswer, type FakeStep } from "../test/fakeRelayFetch";
import type { Attachment } from "./appRecords";
import type { SendResult } from "./appState";
import {
  attachmentSummary,
  buildDispatchPayload,
  clearAttachments,
  composerSteps,
  isViewOnlyPreviewable,
  loadAttachments,
  panicBurnLink,
  receiptText,
  sendOneTimeLink,
  sendResultLabel,
  showsViewOnlyWarning,
} from "./sendFlows";

// The wire buffer never leaves the flow except into the upload, so the upload is watched to see it wiped afterwards.
const uploadedWires = vi.hoisted(() => [] as Uint8Array[]);
vi.mock("./relayClient", async (importOriginal) => {
  const actual = await importOriginal<typeof import("./relayClient")>();
  return {
    ...actual,
    uploadSealedEnvelope: (...args: Parameters<typeof actual.uploadSealedEnvelope>) => {
      uploadedWires.push(args[2]);
      return actual.uploadSealedEnvelope(...args);
    },
  };
});

beforeEach(() => {
  uploadedWires.length = 0;
});

const b64 = (bytes: Uint8Array | number[]) => Buffer.from(Uint8Array.from(bytes)).toString("base64");
const utf8 = (text: string) => Uint8Array.from(Buffer.from(text, "utf8"));
const edgeRefused = "Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。";
const nothingToSend = "送信するファイルを選択するか、機密メモを入力してください。";
const duressWithoutPin = "緊急抹消 PIN（Duress PIN）を設定する場合は、通常の受取 PIN も設定してください。";

function directUploadScript(receipt: unknown): FakeStep[] {
  return [
    jsonAnswer({ uploadUrl: "https://store.example.test/put/abc?sig=1", commitToken: "commit-7" }),
    emptyAnswer(200),
    jsonAnswer(receipt === undefined ? {} : { auditReceipt: receipt }),
  ];
}

function requestJson(body: unknown): unknown {
  return JSON.parse(String(body));
}

function fileOf(bytes: number[], name: string, type: string): File {
  return new File([Uint8Array.from(bytes)], name, { type });
}

describe("buildDispatchPayload", () => {
  const noPacking = {
    packMultiFilesRam: async (): Promise<Uint8Array> => {
      throw new Error("no bundle expected");
    },
  };

  it("seals the memo trimmed of Unicode white space as UTF-8 text without a file name", async () => {
    const payload = await buildDispatchPayload({ attachments: [], memoText: "\u3000 診療情報 α\u00a0\n" }, noPacking);
    expect({ ...payload, bytes: Array.from(payload.bytes) }).toEqual({
      bytes: Array.from(utf8("診療情報 α")),
      mimeType: "text/plain;charset=utf-8",
      fileName: null,
    });
  });

  it.each(["", "   ", "\u3000\u2003\n\t"])("refuses a memo of only blanks (%j) without attachments", async (memoText) => {
    await expect(buildDispatchPayload({ attachments: [], memoText }, noPacking)).rejects.toThrow(nothingToSend);
  });

  it("takes one attachment as a copy of its own, ignoring the memo", async () => {
    const only = attachment("報告書.pdf", "application/pdf", [0x25, 0x50, 0x44]);
    const payload = await buildDispatchPayload({ attachments: [only], memoText: "ignored" }, noPacking);
    expect(payload).toEqual({ bytes: Uint8Array.from([0x25, 0x50, 0x44]), mimeType: "application/pdf", fileName: "報告書.pdf" });
    payload.bytes.fill(0);
    expect(Array.from(only.bytes)).toEqual([0x25, 0x50, 0x44]);
  });

  it("packs several attachments into one bundle named after their count", async () => {
    const bundle = Uint8Array.from([0x51, 0x4f, 0x52, 0x42]);
    const packed: Attachment[][] = [];
    const bridge = {
      packMultiFilesRam: async (files: readonly Attachment[]) => {
        packed.push([...files]);
        return bundle;
      },
    };
    const files = [attachment("a.pdf", "application/pdf", [1]), attachment("b.csv", "text/csv", [2]), attachment("c", "x/y", [3])];
    const payload = await buildDispatchPayload({ attachments: files, memoText: "memo" }, bridge);
    expect(packed).toEqual([files]);
    expect(payload).toEqual({ bytes: bundle, mimeType: "application/x-qor-bundle", fileName: "qor-zelvar-3-files.qorbundle" });
  });
});

describe("sendOneTimeLink", () => {
  it("seals the attachment, uploads it directly and shows the link with its receipt", async () => {
    const sealed = sealedLink();
    const { fetchFn, requests } = scriptedFetch(directUploadScript({ signature: "ed25519:ab", issuedAt: 1 }));
    const harness = createSendHarness({
      state: {
        attachments: [attachment("scan.pdf", "application/pdf", [9, 8, 7])],
        memoText: "ignored memo",
        sendPin: " 4321 ",
        duressPin: " 9999 ",
        sendTtlSecs: 900,
        burnOnReceive: false,
        viewOnlyNoSave: true,
        compressOffline: false,
        anonymizeFilename: true,
        ttlMode: "dial",
      },
      host: { seal_v2_one_time_link: sealed },
      fetchFn,
    });
    const sentAttachment = harness.state.attachments[0];

    expect(await sendOneTimeLink(harness.screen)).toBe(true);

    expect(harness.hostCalls).toEqual([
      {
        command: "seal_v2_one_time_link",
        args: {
          req: {
            payloadBytesB64: b64([9, 8, 7]),
            mimeType: "application/pdf",
            fileName: "scan.pdf",
            ttlSecs: 900,
            receiverOrigin: "qorzelvar://unseal",
            pin: "4321",
            duressPin: "9999",
            burnOnReceive: false,
            viewOnlyNoSave: true,
            compressOffline: false,
            anonymizeFilename: true,
          },
        },
      },
    ]);
    expect(requests.map((request) => `${request.method} ${request.url}`)).toEqual([
      `POST ${testEdgeUrl}/v1/envelopes/direct/init`,
      "PUT https://store.example.test/put/abc?sig=1",
      `POST ${testEdgeUrl}/v1/envelopes/direct/commit`,
    ]);
    expect(requests[0].headers).toEqual({ "content-type": "application/json", "x-qor-tenant-hash": testTenantHash });
    expect(requestJson(requests[0].body)).toMatchObject({ expectedBytes: sampleWire.length, ttlSecs: 900 });
    expect(Array.from(requests[1].body as Uint8Array)).toEqual(Array.from(sampleWire));
    expect(requestJson(requests[2].body)).toEqual({ envelopeId: sealed.envelopeIdHex, commitToken: "commit-7" });

    const state = harness.state;
    expect(state.sendResult).toEqual({ sealed, ttlSecs: 900 });
    expect(state.sendReceipt).toBe('{\n  "signature": "ed25519:ab",\n  "issuedAt": 1\n}');
    expect(state.attachments).toEqual([]);
    expect(Array.from(sentAttachment.bytes)).toEqual([0, 0, 0]);
    expect(state.memoText).toBe("");
    expect(state.duressPin).toBe("");
    expect(state).toMatchObject({
      sendPin: " 4321 ",
      sendTtlSecs: 900,
      ttlMode: "dial",
      burnOnReceive: false,
      viewOnlyNoSave: true,
      compressOffline: false,
      anonymizeFilename: true,
      panicBurned: false,
      errorText: null,
      busy: false,
    });
    expect(harness.busyChanges).toEqual([true, false]);
    expect(harness.sealedPayloads.map((bytes) => Array.from(bytes))).toEqual([[0, 0, 0]]);
    expect(uploadedWires.map((bytes) => Array.from(bytes))).toEqual([new Array(sampleWire.length).fill(0)]);
  });

  it("uploads inline when direct storage is not set up and leaves the receipt empty when none came", async () => {
    const sealed = sealedLink();
    const { fetchFn, requests } = scriptedFetch([jsonAnswer({ code: "DIRECT_DISABLED" }, 503), jsonAnswer({ stored: true })]);
    const harness = createSendHarness({ state: { memoText: "秘密のメモ" }, host: { seal_v2_one_time_link: sealed }, fetchFn });

    expect(await sendOneTimeLink(harness.screen)).toBe(true);

    expect(requests.map((request) => request.url)).toEqual([
      `${testEdgeUrl}/v1/envelopes/direct/init`,
      `${testEdgeUrl}/v1/envelopes`,
    ]);
    expect(requestJson(requests[1].body)).toMatchObject({ envelopeWireB64: sealed.wireBytesB64, ttlSecs: 3600 });
    const req = harness.hostCalls[0].args.req as Record<string, unknown>;
    expect(req).toMatchObject({ payloadBytesB64: b64(utf8("秘密のメモ")), mimeType: "text/plain;charset=utf-8", fileName: null });
    expect(req.pin).toBeNull();
    expect(req.duressPin).toBeNull();
    expect(harness.state.sendResult).toEqual({ sealed, ttlSecs: 3600 });
    expect(harness.state.sendReceipt).toBeNull();
    expect(harness.state.memoText).toBe("");
  });

  it("sends two files and a memo as the bundle and empties the memo afterwards", async () => {
    const bundle = [0x51, 0x4f, 0x52, 0x42, 0x4e, 0x44, 0x4c, 0x31];
    const { fetchFn } = scriptedFetch(directUploadScript(undefined));
    const harness = createSendHarness({
      state: {
        attachments: [attachment("a.pdf", "application/pdf", [1, 2]), attachment("b.dcm", "application/dicom", [3])],
        memoText: "this memo is ignored",
      },
      host: { pack_multi_files_ram: b64(bundle), seal_v2_one_time_link: sealedLink() },
      fetchFn,
    });

    expect(await sendOneTimeLink(harness.screen)).toBe(true);

    expect(harness.hostCalls.map((call) => call.command)).toEqual(["pack_multi_files_ram", "seal_v2_one_time_link"]);
    expect(harness.hostCalls[0].args).toEqual({
      files: [
        { fileName: "a.pdf", mimeType: "application/pdf", bytesB64: b64([1, 2]) },
        { fileName: "b.dcm", mimeType: "application/dicom", bytesB64: b64([3]) },
      ],
    });
    expect(harness.hostCalls[1].args.req).toMatchObject({
      payloadBytesB64: b64(bundle),
      mimeType: "application/x-qor-bundle",
      fileName: "qor-zelvar-2-files.qorbundle",
    });
    expect(harness.state.memoText).toBe("");
    expect(harness.state.attachments).toEqual([]);
    expect(harness.sealedPayloads[0].every((byte) => byte === 0)).toBe(true);
  });

  it.each<[string, unknown, string | null]>([
    ["an object", { id: "r-1", parts: [1, 2] }, '{\n  "id": "r-1",\n  "parts": [\n    1,\n    2\n  ]\n}'],
    ["an empty object", {}, "{}"],
    ["a text", "signed", '"signed"'],
    ["null", null, null],
    ["false", false, null],
    ["zero", 0, null],
    ["an empty text", "", null],
  ])("shows a receipt given as %s accordingly", async (_name, receipt, expected) => {
    const { fetchFn } = scriptedFetch([jsonAnswer({}, 503), jsonAnswer({ auditReceipt: receipt })]);
    const harness = createSendHarness({ state: { memoText: "m" }, host: { seal_v2_one_time_link: sealedLink() }, fetchFn });
    expect(await sendOneTimeLink(harness.screen)).toBe(true);
    expect(harness.state.sendReceipt).toBe(expected);
    expect(receiptText(receipt)).toBe(expected);
  });

  it.each([
    ["a duress PIN without a PIN, before the endpoint and the memo", { duressPin: " 0000 ", sendPin: " \u3000", edgeUrl: "http://192.168.1.5", memoText: "" }, duressWithoutPin],
    ["an unusable endpoint before the empty memo", { edgeUrl: "http://192.168.1.5:8787", memoText: "\u3000" }, edgeRefused],
    ["an endpoint with another scheme", { edgeUrl: "ftp://edge.example.test", memoText: "m" }, edgeRefused],
    ["a memo of only blanks", { memoText: " \n\u3000" }, nothingToSend],
  ])("refuses %s before any seal or request", async (_name, state, message) => {
    const { fetchFn, requests } = scriptedFetch([]);
    const harness = createSendHarness({ state, host: { seal_v2_one_time_link: sealedLink() }, fetchFn });
    expect(await sendOneTimeLink(harness.screen)).toBe(false);
    expect(harness.state.errorText).toBe(message);
    expect(harness.hostCalls).toEqual([]);
    expect(requests).toEqual([]);
    expect(harness.state.busy).toBe(false);
  });

  it("reports text that is no URL with the URL parser's message", async () => {
    const harness = createSendHarness({ state: { edgeUrl: "not a url", memoText: "m" } });
    expect(await sendOneTimeLink(harness.screen)).toBe(false);
    let parserMessage = "";
    try {
      new URL("not a url");
    } catch (failure) {
      parserMessage = (failure as Error).message;
    }
    expect(harness.state.errorText).toBe(parserMessage);
  });

  it("allows a PIN without a duress PIN and a duress PIN of blanks", async () => {
    const { fetchFn } = scriptedFetch([jsonAnswer({}, 503), jsonAnswer({})]);
    const harness = createSendHarness({
      state: { memoText: "m", sendPin: "1234", duressPin: " \u3000 " },
      host: { seal_v2_one_time_link: sealedLink({ pinProtected: true }) },
      fetchFn,
    });
    expect(await sendOneTimeLink(harness.screen)).toBe(true);
    expect(harness.hostCalls[0].args.req).toMatchObject({ pin: "1234", duressPin: null });
  });

  it.each<[string, FakeStep[], string]>([
    ["a refused registration", [jsonAnswer({ code: "QUOTA" }, 500)], "アップロード初期化失敗 (HTTP 500: QUOTA)"],
    ["a registration error body that is no JSON", [textAnswer("<html>", 502)], "アップロード初期化失敗 (HTTP 502: UNKNOWN)"],
    ["a refused inline upload", [jsonAnswer({}, 503), jsonAnswer({ code: "TOO_BIG" }, 413)], "Edge Relay 送信失敗 (HTTP 413: TOO_BIG)"],
    [
      "a refused storage upload",
      [jsonAnswer({ uploadUrl: "https://store.example.test/p", commitToken: "t" }), emptyAnswer(403)],
      "暗号化ストレージ直接アップロード失敗 (HTTP 403)",
    ],
    [
      "a refused commit",
      [jsonAnswer({ uploadUrl: "https://store.example.test/p", commitToken: "t" }), emptyAnswer(200), emptyAnswer(409)],
      "アップロード確定検証失敗 (HTTP 409)",
    ],
    ["a lost answer", [new Error("Load failed")], "Load failed"],
  ])("after %s keeps the composer for another try and wipes its buffers", async (_name, script, message) => {
    const { fetchFn } = scriptedFetch(script);
    const only = attachment("scan.pdf", "application/pdf", [5, 6, 7]);
    const harness = createSendHarness({
      state: { attachments: [only], memoText: "memo", duressPin: "9", sendPin: "1" },
      host: { seal_v2_one_time_link: sealedLink() },
      fetchFn,
    });

    expect(await sendOneTimeLink(harness.screen)).toBe(false);

    expect(harness.state.errorText).toBe(message);
    expect(harness.state.sendResult).toBeNull();
    expect(harness.state.sendReceipt).toBeNull();
    expect(harness.state.attachments).toEqual([only]);
    expect(Array.from(only.bytes)).toEqual([5, 6, 7]);
    expect(harness.state).toMatchObject({ memoText: "memo", duressPin: "9", sendPin: "1", busy: false });
    expect(harness.sealedPayloads.map((bytes) => Array.from(bytes))).toEqual([[0, 0, 0]]);
    expect(uploadedWires.map((bytes) => Array.from(bytes))).toEqual([new Array(sampleWire.length).fill(0)]);
  });

  it("shows the seal command's error text unchanged", async () => {
    const rangeText = "時限消滅（有効期限）は必須であり、1分（60秒）〜7日間の範囲で設定してください";
    const harness = createSendHarness({
      state: { memoText: "m", sendTtlSecs: 59 },
      host: {
        seal_v2_one_time_link: () => {
          throw rangeText;
        },
      },
    });
    expect(await sendOneTimeLink(harness.screen)).toBe(false);
    expect(harness.state.errorText).toBe(rangeText);
    expect((harness.hostCalls[0].args.req as { ttlSecs: number }).ttlSecs).toBe(59);
  });

  it("clears the earlier link, its burn and its receipt as soon as it starts", async () => {
    const earlier: SendResult = { sealed: sealedLink({ shareUrl: "qorzelvar://unseal#id=old" }), ttlSecs: 60 };
    const harness = createSendHarness({
      state: { sendResult: earlier, panicBurned: true, sendReceipt: "{}", errorText: "old failure", memoText: "" },
    });
    expect(await sendOneTimeLink(harness.screen)).toBe(false);
    expect(harness.state).toMatchObject({ sendResult: null, panicBurned: false, sendReceipt: null, errorText: nothingToSend });
  });

  it("holds busy while it runs and works on the values as they were when pressed", async () => {
    const seen: { busy: boolean }[] = [];
    let harness: ReturnType<typeof createSendHarness> | null = null;
    const { fetchFn, requests } = scriptedFetch([jsonAnswer({}, 503), jsonAnswer({})]);
    harness = createSendHarness({
      state: { memoText: "first", sendTtlSecs: 300, burnOnReceive: true },
      host: {
        seal_v2_one_time_link: () => {
          const live = harness!;
          seen.push({ busy: live.state.busy });
          // The user keeps editing while the seal runs.
          live.patchState({ sendTtlSecs: 86_400, memoText: "typed meanwhile", burnOnReceive: false, edgeUrl: "http://x.example" });
          return sealedLink();
        },
      },
      fetchFn,
    });

    expect(await sendOneTimeLink(harness.screen)).toBe(true);

    expect(seen).toEqual([{ busy: true }]);
    expect(harness.hostCalls[0].args.req).toMatchObject({ ttlSecs: 300, burnOnReceive: true, payloadBytesB64: b64(utf8("first")) });
    expect(requests.every((request) => request.url.startsWith(testEdgeUrl))).toBe(true);
    expect(requestJson(requests[1].body)).toMatchObject({ ttlSecs: 300 });
    expect(harness.state.sendResult?.ttlSecs).toBe(300);
    expect(harness.state.busy).toBe(false);
  });
});

describe("panicBurnLink", () => {
  const sent: SendResult = { sealed: sealedLink(), ttlSecs: 3600 };

  it.each([
    ["a success", emptyAnswer(200)],
    ["410, an envelope already gone", jsonAnswer({ code: "GONE" }, 410)],
  ])("after %s marks the link destroyed and drops its receipt", async (_name, answer) => {
    const { fetchFn, requests } = scriptedFetch([answer]);
    const harness = createSendHarness({ state: { sendResult: sent, sendReceipt: "{}", errorText: "old" }, fetchFn });

    expect(await panicBurnLink(harness.screen)).toBe(true);

    expect(requests).toHaveLength(1);
    expect(requests[0].url).toBe(`${testEdgeUrl}/v1/envelopes/${sent.sealed.envelopeIdHex}/panic-burn`);
    expect(requests[0].method).toBe("POST");
    expect(requests[0].headers).toEqual({ "content-type": "application/json" });
    expect(String(requests[0].body)).toBe(
      `{"panicTokenHex":"${sent.sealed.panicBurnTokenHex}","panicBurnToken":"${sent.sealed.panicBurnTokenHex}"}`,
    );
    expect(harness.state).toMatchObject({ panicBurned: true, sendReceipt: null, sendResult: sent, errorText: null, busy: false });
    expect(harness.busyChanges).toEqual([true, false]);
  });

  it("on a refusal shows the service's code and changes nothing else", async () => {
    const { fetchFn } = scriptedFetch([jsonAnswer({ code: "NOT_FOUND" }, 404)]);
    const harness = createSendHarness({ state: { sendResult: sent, sendReceipt: "{}" }, fetchFn });
    expect(await panicBurnLink(harness.screen)).toBe(false);
    expect(harness.state).toMatchObject({
      errorText: "緊急消滅リクエスト失敗 (HTTP 404: NOT_FOUND)",
      panicBurned: false,
      sendReceipt: "{}",
      sendResult: sent,
      busy: false,
    });
  });

  it("reports an unusable endpoint before any request", async () => {
    const { fetchFn, requests } = scriptedFetch([]);
    const harness = createSendHarness({ state: { sendResult: sent, edgeUrl: "http://10.0.0.2" }, fetchFn });
    expect(await panicBurnLink(harness.screen)).toBe(false);
    expect(harness.state.errorText).toBe(edgeRefused);
    expect(requests).toEqual([]);
  });

  it.each([
    ["without a sent link", { sendResult: null }],
    ["once the link is destroyed", { sendResult: sent, panicBurned: true }],
  ])("does nothing %s", async (_name, state) => {
    const { fetchFn, requests } = scriptedFetch([]);
    const harness = createSendHarness({ state: { ...state, errorText: "kept" }, fetchFn });
    expect(await panicBurnLink(harness.screen)).toBe(false);
    expect(requests).toEqual([]);
    expect(harness.busyChanges).toEqual([]);
    expect(harness.state.errorText).toBe("kept");
  });
});

describe("attachments", () => {
  it("replaces the list by the chosen files read into memory and wipes the earlier ones", async () => {
    const earlier = attachment("old.pdf", "application/pdf", [1, 1, 1]);
    const harness = createSendHarness({ state: { attachments: [earlier] } });

    await loadAttachments(
      [fileOf([0x25, 0x50], " ../レポート 2026.pdf ", "application/pdf"), fileOf([7, 7, 7, 7], "raw.bin", "")],
      harness.patchState,
    );

    expect(Array.from(earlier.bytes)).toEqual([0, 0, 0]);
    expect(harness.state.attachments).toEqual([
      { name: " ../レポート 2026.pdf ", mimeType: "application/pdf", bytes: Uint8Array.from([0x25, 0x50]) },
      { name: "raw.bin", mimeType: "application/octet-stream", bytes: Uint8Array.from([7, 7, 7, 7]) },
    ]);
  });

  it("ignores an empty selection", async () => {
    const earlier = attachment("keep.txt", "text/plain", [4, 2]);
    const harness = createSendHarness({ state: { attachments: [earlier] } });
    await loadAttachments([], harness.patchState);
    expect(harness.state.attachments).toEqual([earlier]);
    expect(Array.from(earlier.bytes)).toEqual([4, 2]);
  });

  it("leaves no list when a chosen file cannot be read", async () => {
    const earlier = attachment("old.pdf", "application/pdf", [3, 3]);
    const harness = createSendHarness({ state: { attachments: [earlier] } });
    const unreadable = { name: "gone.pdf", type: "application/pdf", arrayBuffer: () => Promise.reject(new Error("NotFoundError")) };
    await loadAttachments([fileOf([1], "first.txt", "text/plain"), unreadable as unknown as File], harness.patchState);
    expect(harness.state.attachments).toEqual([]);
    expect(Array.from(earlier.bytes)).toEqual([0, 0]);
    expect(harness.state.errorText).toBeNull();
  });

  it("clearAttachments wipes the list as it stands when applied", () => {
    const current = attachment("now.pdf", "application/pdf", [8, 8]);
    const harness = createSendHarness({ state: { attachments: [current] } });
    clearAttachments(harness.patchState);
    expect(harness.state.attachments).toEqual([]);
    expect(Array.from(current.bytes)).toEqual([0, 0]);
  });

  it.each([
    [[attachment("契約書.pdf", "application/pdf", [1, 2, 3])], "契約書.pdf", 3],
    [[attachment("a", "x/y", new Array(1200).fill(1)), attachment("b", "x/y", [1, 2]), attachment("c", "x/y", [])], "3 件のファイルを一括暗号化パック", 1202],
  ])("summarises the attachments", (attachments, title, totalBytes) => {
    expect(attachmentSummary(attachments)).toEqual({ title, size: `(${totalBytes.toLocaleString()} B)` });
  });

  it("composer steps work on the composer as it was when bound", async () => {
    const harness = createSendHarness({ state: { memoText: " bound memo " } });
    const steps = composerSteps(harness.screen);
    harness.patchState({ memoText: "later" });
    const payload = await steps.buildDispatchPayload();
    expect(Array.from(payload.bytes)).toEqual(Array.from(utf8("bound memo")));
    const later = attachment("later.pdf", "application/pdf", [1]);
    harness.patchState({ attachments: [later] });
    steps.clearAttachments();
    expect(harness.state.attachments).toEqual([]);
    expect(Array.from(later.bytes)).toEqual([0]);
  });
});

describe("isViewOnlyPreviewable", () => {
  const pdfMagic = [0x25, 0x50, 0x44, 0x46, 0x2d, 0x31];
  it.each<[string, string, number[], boolean]>([
    ["scan.bin", "application/octet-stream", pdfMagic, true],
    ["SCAN.PDF", "application/octet-stream", [], true],
    ["x", "APPLICATION/PDF", [], true],
    ["photo", "image/heic", [], true],
    ["notes", "text/markdown", [], true],
    ["data", "application/vnd.api+json", [], true],
    ["data", "application/CSV", [], true],
    ["feed", "application/atom+xml", [], true],
    ["feed", "application/xml; charset=utf-8", [], true],
    ["feed", "application/xml;charset=utf-8", [], true],
    ["feed", "xml", [], true],
    ["dtd", "application/xml-dtd", [], false],
    ["weird", "application/xmlish", [], false],
    ["weird", "application/fooxml", [], false],
    ["README.MD", "application/octet-stream", new Array(300_000).fill(0), true],
    ...["txt", "md", "csv", "tsv", "json", "xml", "yaml", "yml", "log"].map(
      (ending): [string, string, number[], boolean] => [`file.${ending.toUpperCase()}`, "", [], true],
    ),
    ["report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", [0x50, 0x4b], false],
    ["small-ascii.dat", "application/octet-stream", [0x68, 0x69], false],
    ["txt", "application/octet-stream", [], false],
    ["archive.log.zip", "application/zip", [], false],
  ])("%s of type %j (%#)", (name, mimeType, bytes, expected) => {
    expect(isViewOnlyPreviewable({ name, mimeType, bytes: Uint8Array.from(bytes) })).toBe(expected);
  });

  it("warns only while view-only is on and some attachment is not previewable", () => {
    const pdf = attachment("a.pdf", "application/pdf", []);
    const word = attachment("a.docx", "application/msword", []);
    expect(showsViewOnlyWarning({ viewOnlyNoSave: true, attachments: [pdf, word] })).toBe(true);
    expect(showsViewOnlyWarning({ viewOnlyNoSave: true, attachments: [pdf] })).toBe(false);
    expect(showsViewOnlyWarning({ viewOnlyNoSave: false, attachments: [word] })).toBe(false);
    expect(showsViewOnlyWarning({ viewOnlyNoSave: true, attachments: [] })).toBe(false);
  });
});

describe("sendResultLabel", () => {
  const grouped = (1_234_567).toLocaleString();
  it.each([
    [{}, false, `送信完了 · Wire v2 · 98765 μs · ${grouped} B`],
    [{ pinProtected: true }, false, `送信完了 · Wire v2 · 98765 μs · ${grouped} B · PIN保護`],
    [{ viewOnlyNoSave: true }, false, `送信完了 · Wire v2 · 98765 μs · ${grouped} B · PC保存禁止`],
    [{ pinProtected: true, viewOnlyNoSave: true }, false, `送信完了 · Wire v2 · 98765 μs · ${grouped} B · PIN保護 · PC保存禁止`],
    [{ pinProtected: true }, true, "緊急消滅完了 · サーバー上の揮発鍵シャード ks・暗号文・墓標ログ 0 B（100%復元不能）"],
  ])("labels %j (burned: %s)", (flags, burned, label) => {
    const sealed = sealedLink({ elapsedMicros: 98_765, ciphertextBytes: 1_234_567, ...flags });
    expect(sendResultLabel({ sealed, ttlSecs: 60 }, burned)).toBe(label);
  });
});
