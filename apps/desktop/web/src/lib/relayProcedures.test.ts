import { afterEach, describe, expect, it, vi } from "vitest";
import type { FetchFn, HttpAnswer } from "./deps";
import { burnWithRetry, relayRequestDownload, uploadSealedEnvelope, type RelayConnection } from "./relayClient";
import {
  bytesAnswer,
  emptyAnswer,
  hangUntilAborted,
  jsonAnswer,
  relaySealedLink,
  scriptedFetch,
  textAnswer,
  type FakeStep,
} from "../test/fakeRelayFetch";

afterEach(() => {
  vi.useRealTimers();
});

const origin = "https://edge.example.test";
const connect = (fetchFn: FetchFn): RelayConnection => ({ fetchFn, origin, tenantHash: "th_00ff" });
const ascii = (text: string) => new Uint8Array(Array.from(text, (character) => character.charCodeAt(0)));
const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64");

const sealed = relaySealedLink({ serverShardKsHex: null });

describe("uploadSealedEnvelope", () => {
  const putUrl = "https://store.example.test/put/e1e1?sig=a%2Fb";
  const wire = () => new Uint8Array([0x51, 0x4f, 0x52, 0x5a, 0x02, 0x00, 0x11]);

  it("registers, puts the wire to the returned URL and commits with the returned token", async () => {
    const { fetchFn, requests } = scriptedFetch([
      jsonAnswer({ uploadUrl: putUrl, commitToken: { t: "ct9", n: 2 } }),
      emptyAnswer(200),
      jsonAnswer({ auditReceipt: { receiptId: "r-7" } }),
    ]);
    const receipt = await uploadSealedEnvelope(connect(fetchFn), sealed, wire(), 3600);
    expect(receipt).toStrictEqual({ receiptId: "r-7" });
    expect(requests.map((request) => `${request.method} ${request.url}`)).toStrictEqual([
      `POST ${origin}/v1/envelopes/direct/init`,
      `PUT ${putUrl}`,
      `POST ${origin}/v1/envelopes/direct/commit`,
    ]);
    expect(JSON.parse(requests[0]!.body as string)).toMatchObject({ expectedBytes: 7, ttlSecs: 3600, serverShardKsHex: null });
    expect(requests[1]!.headers).toStrictEqual({
      "content-type": "application/octet-stream",
      "cache-control": "no-store",
    });
    expect(Array.from(requests[1]!.body as Uint8Array)).toStrictEqual(Array.from(wire()));
    expect(requests[2]!.body).toBe('{"envelopeId":"e1e1","commitToken":{"t":"ct9","n":2}}');
  });

  it.each([
    ["given headers, with nothing added", { "x-amz-checksum-sha256": "Yg==", "Content-Length": "7" }],
    ["an empty object, as no headers at all", {}],
  ])("puts with the registration's required headers: %s", async (_name, required) => {
    const { fetchFn, requests } = scriptedFetch([
      jsonAnswer({ uploadUrl: putUrl, requiredPutHeaders: required, commitToken: "ct" }),
      emptyAnswer(200),
      jsonAnswer({}),
    ]);
    expect(await uploadSealedEnvelope(connect(fetchFn), sealed, wire(), 60)).toBeUndefined();
    expect(requests[1]!.headers).toStrictEqual(required);
  });

  it("uploads inline after a 503 when the wire is exactly 64 MiB", async () => {
    const { fetchFn, requests } = scriptedFetch([
      jsonAnswer({ code: "DIRECT_STORAGE_DISABLED" }, 503),
      jsonAnswer({ auditReceipt: "inline-receipt" }),
    ]);
    const receipt = await uploadSealedEnvelope(connect(fetchFn), sealed, new Uint8Array(67_108_864), 600);
    expect(receipt).toBe("inline-receipt");
    expect(requests.map((request) => request.url)).toStrictEqual([
      `${origin}/v1/envelopes/direct/init`,
      `${origin}/v1/envelopes`,
    ]);
    expect(JSON.parse(requests[1]!.body as string)).toMatchObject({ envelopeWireB64: "UU9SWgIA", ttlSecs: 600 });
  });

  it("refuses a wire one byte over 64 MiB after a 503 without any further request", async () => {
    const { fetchFn, requests } = scriptedFetch([emptyAnswer(503), jsonAnswer({ auditReceipt: "never" })]);
    await expect(uploadSealedEnvelope(connect(fetchFn), sealed, new Uint8Array(67_108_865), 600)).rejects.toThrow(
      new Error("直接ストレージ中継未設定のため 64 MB 超のペイロードは送信できません。"),
    );
    expect(requests).toHaveLength(1);
  });

  it.each([
    ["a refused registration", [jsonAnswer({ code: "TENANT_BLOCKED" }, 403)], "アップロード初期化失敗 (HTTP 403: TENANT_BLOCKED)", 1],
    [
      "a refused inline upload",
      [emptyAnswer(503), jsonAnswer({ code: "QUOTA" }, 507)],
      "Edge Relay 送信失敗 (HTTP 507: QUOTA)",
      2,
    ],
    [
      "a refused put",
      [jsonAnswer({ uploadUrl: putUrl, commitToken: "ct" }), emptyAnswer(403)],
      "暗号化ストレージ直接アップロード失敗 (HTTP 403)",
      2,
    ],
    [
      "a refused commit",
      [jsonAnswer({ uploadUrl: putUrl, commitToken: "ct" }), emptyAnswer(200), jsonAnswer({ code: "X" }, 422)],
      "アップロード確定検証失敗 (HTTP 422)",
      3,
    ],
  ] as [string, FakeStep[], string, number][])("stops at %s with its text", async (_name, steps, text, requestCount) => {
    const { fetchFn, requests } = scriptedFetch(steps);
    await expect(uploadSealedEnvelope(connect(fetchFn), sealed, wire(), 60)).rejects.toThrow(new Error(text));
    expect(requests).toHaveLength(requestCount);
  });
});

describe("relayRequestDownload", () => {
  const proof = "0f".repeat(32);
  const wireV2 = new Uint8Array([0x51, 0x4f, 0x52, 0x5a, 0x02, 0x00, 0xff, 0x80]);
  const v1Json = '{"version":1,"ciphertext":"Zm9v","name":"レポート"}';
  const utf8 = (text: string) => new TextEncoder().encode(text);
  const directUrl = "https://store.example.test/get/e1e1?sig=1";

  it("asks with the proof and the hold headers at the percent-encoded envelope id", async () => {
    const { fetchFn, requests } = scriptedFetch([bytesAnswer(wireV2, 200, { "x-qor-lease-token": "lt" })]);
    await relayRequestDownload(connect(fetchFn), "id/with space", proof);
    expect(requests[0]!.url).toBe(`${origin}/v1/envelopes/id%2Fwith%20space/download`);
    expect(requests[0]!.method).toBe("POST");
    expect(requests[0]!.body).toBeUndefined();
    expect(requests[0]!.headers).toStrictEqual({
      "x-qor-hold-ms": "1550",
      "x-qor-auth-proof": proof,
      "x-qor-krob": "1",
      accept: "application/octet-stream, application/json",
    });
  });

  interface DownloadCase {
    name: string;
    steps: FakeStep[];
    expected: {
      envelopeText: string;
      isBinaryV2: boolean;
      leaseToken: string;
      serverShardKsHex: string | null;
      priorIncompleteLeases: number;
    };
    /** The URLs asked after the download request. */
    followUps?: string[];
  }

  const downloadCases: DownloadCase[] = [
    {
      name: "octet-stream with wire v2: base64 of the wire, lease, shard and count from the headers",
      steps: [
        bytesAnswer(wireV2, 200, {
          "x-qor-lease-token": "  lease-1 ",
          "x-qor-server-shard": " 5a4d ",
          "x-qor-key-shard": "older",
          "x-qor-incomplete-leases": "2",
          "x-qor-prior-incomplete-leases": "9",
        }),
      ],
      expected: {
        envelopeText: b64(wireV2),
        isBinaryV2: true,
        leaseToken: "lease-1",
        serverShardKsHex: "5a4d",
        priorIncompleteLeases: 2,
      },
    },
    {
      name: "octet-stream with v1 JSON text, older header names",
      steps: [
        new Response(utf8(v1Json), {
          status: 200,
          headers: {
            "Content-Type": "Application/Octet-Stream; charset=binary",
            "x-qor-lease-token": "lease-2",
            "x-qor-key-shard": " 6b5e\t",
            "x-qor-prior-incomplete-leases": "3",
          },
        }),
      ],
      expected: { envelopeText: v1Json, isBinaryV2: false, leaseToken: "lease-2", serverShardKsHex: "6b5e", priorIncompleteLeases: 3 },
    },
    {
      name: "JSON with wire base64 and the lease token only in the body",
      steps: [jsonAnswer({ envelopeWireB64: "UU9SWgIAAA==", leaseToken: " body-lease ", serverShardKsHex: " 7c " })],
      expected: { envelopeText: "UU9SWgIAAA==", isBinaryV2: true, leaseToken: "body-lease", serverShardKsHex: "7c", priorIncompleteLeases: 0 },
    },
    {
      name: "JSON where the headers win over the body for lease and shard",
      steps: [
        jsonAnswer(
          { envelopeJson: v1Json, leaseToken: "body-lease", serverShardKsHex: "body-shard" },
          200,
          { "x-qor-lease-token": "header-lease", "x-qor-server-shard": "header-shard" },
        ),
      ],
      expected: { envelopeText: v1Json, isBinaryV2: false, leaseToken: "header-lease", serverShardKsHex: "header-shard", priorIncompleteLeases: 0 },
    },
    {
      name: "JSON whose shard header is empty takes the body's shard",
      steps: [jsonAnswer({ envelopeJson: v1Json, serverShardKsHex: "body-shard" }, 200, { "x-qor-lease-token": "l", "x-qor-server-shard": " " })],
      expected: { envelopeText: v1Json, isBinaryV2: false, leaseToken: "l", serverShardKsHex: "body-shard", priorIncompleteLeases: 0 },
    },
    {
      name: "JSON with a larger count of earlier leases than the header",
      steps: [jsonAnswer({ envelopeJson: v1Json, priorIncompleteLeases: 5 }, 200, { "x-qor-lease-token": "l", "x-qor-incomplete-leases": "1" })],
      expected: { envelopeText: v1Json, isBinaryV2: false, leaseToken: "l", serverShardKsHex: null, priorIncompleteLeases: 5 },
    },
    {
      name: "JSON with a smaller count of earlier leases than the header",
      steps: [jsonAnswer({ envelopeJson: v1Json, priorIncompleteLeases: 1 }, 200, { "x-qor-lease-token": "l", "x-qor-incomplete-leases": "4" })],
      expected: { envelopeText: v1Json, isBinaryV2: false, leaseToken: "l", serverShardKsHex: null, priorIncompleteLeases: 4 },
    },
    {
      name: "JSON with a direct URL and inline wire: the direct URL is used",
      steps: [
        jsonAnswer({ directDownloadUrl: directUrl, envelopeWireB64: "bm90LXVzZWQ=", ciphertextBytes: wireV2.length, leaseToken: "l" }),
        bytesAnswer(wireV2),
      ],
      expected: { envelopeText: b64(wireV2), isBinaryV2: true, leaseToken: "l", serverShardKsHex: null, priorIncompleteLeases: 0 },
      followUps: [directUrl],
    },
    {
      name: "JSON with only the object store's URL, v1 bytes behind it",
      steps: [jsonAnswer({ r2DirectDownloadUrl: directUrl, leaseToken: "l" }), bytesAnswer(utf8(v1Json))],
      expected: { envelopeText: v1Json, isBinaryV2: false, leaseToken: "l", serverShardKsHex: null, priorIncompleteLeases: 0 },
      followUps: [directUrl],
    },
    {
      name: "JSON where directDownloadUrl wins over r2DirectDownloadUrl",
      steps: [jsonAnswer({ directDownloadUrl: directUrl, r2DirectDownloadUrl: "https://other.example.test/x", leaseToken: "l" }), bytesAnswer(wireV2)],
      expected: { envelopeText: b64(wireV2), isBinaryV2: true, leaseToken: "l", serverShardKsHex: null, priorIncompleteLeases: 0 },
      followUps: [directUrl],
    },
  ];

  it.each(downloadCases)("$name", async ({ steps, expected, followUps }) => {
    const { fetchFn, requests } = scriptedFetch(steps);
    expect(await relayRequestDownload(connect(fetchFn), "e1e1", proof)).toStrictEqual(expected);
    expect(requests.slice(1).map((request) => `${request.method} ${request.url}`)).toStrictEqual(
      (followUps ?? []).map((url) => `GET ${url}`),
    );
  });

  const failureCases: [string, FakeStep[], string][] = [
    ["410", [jsonAnswer({ code: "BURNED" }, 410)], "このリンクは既に完全消滅（期限満了・DL後消滅・または緊急抹消）しており、サーバー上にデータも鍵も一切存在しません（100%復元不能）。"],
    ["426", [emptyAnswer(426)], "このファイルを受け取るには最新版 Qor-Zelvar（v0.1.3以降）への無料アップデートが必要です。"],
    ["a wrong proof", [jsonAnswer({ code: "INVALID_UNSEAL_PROOF" }, 403)], "PIN が一致しないか、復号認証トークンの検証に失敗しました。"],
    ["another refusal", [jsonAnswer({ code: "HOLD_TOO_SHORT" }, 400)], "サーバー受取拒否 (HTTP 400: HOLD_TOO_SHORT)"],
    ["a refusal without code", [textAnswer("oops", 502)], "サーバー受取拒否 (HTTP 502: UNKNOWN)"],
    ["JSON without any envelope", [jsonAnswer({ leaseToken: "l" })], "サーバーから暗号封筒を取得できませんでした。"],
    ["an empty octet-stream body, even without a lease", [bytesAnswer(new Uint8Array(0))], "暗号封筒データが空のため復号を中断しました。"],
    ["an empty inline envelope", [jsonAnswer({ envelopeWireB64: "", leaseToken: "l" })], "暗号封筒データが空のため復号を中断しました。"],
    ["an octet-stream answer without the lease header", [bytesAnswer(wireV2)], "ダウンロードリース確認トークンを取得できませんでした。"],
    ["a JSON answer with a blank lease everywhere", [jsonAnswer({ envelopeJson: v1Json, leaseToken: "  " }, 200, { "x-qor-lease-token": " " })], "ダウンロードリース確認トークンを取得できませんでした。"],
    [
      "a direct download of the wrong size",
      [jsonAnswer({ directDownloadUrl: directUrl, ciphertextBytes: 9, leaseToken: "l" }), bytesAnswer(wireV2)],
      "暗号文ダウンロードサイズが不一致のため中断しました (期待=9 B / 実際=8 B)",
    ],
    [
      "a refused direct download",
      [jsonAnswer({ directDownloadUrl: directUrl, leaseToken: "l" }), emptyAnswer(403)],
      "直接ダウンロード失敗 (HTTP 403)",
    ],
    [
      "a plain-http direct URL off the loopback names",
      [jsonAnswer({ directDownloadUrl: "http://store.example.test/get", leaseToken: "l" })],
      "Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。",
    ],
  ];
  it.each(failureCases)("fails on %s with its text", async (_name, steps, text) => {
    const { fetchFn, requests } = scriptedFetch(steps);
    await expect(relayRequestDownload(connect(fetchFn), "e1e1", proof)).rejects.toThrow(new Error(text));
    expect(requests).toHaveLength(steps.length);
  });

  it("ignores a size of 0 or a size given as text", async () => {
    for (const ciphertextBytes of [0, "9"]) {
      const { fetchFn } = scriptedFetch([
        jsonAnswer({ directDownloadUrl: directUrl, ciphertextBytes, leaseToken: "l" }),
        bytesAnswer(wireV2),
      ]);
      const downloaded = await relayRequestDownload(connect(fetchFn), "e1e1", proof);
      expect(downloaded.envelopeText).toBe(b64(wireV2));
    }
  });

  it.each([
    ["a JSON answer that does not parse", [textAnswer("{broken", 200, { "x-qor-lease-token": "l" })], SyntaxError],
    ["octet-stream bytes that are no UTF-8", [bytesAnswer(new Uint8Array([0x7b, 0xc3, 0x28]), 200, { "x-qor-lease-token": "l" })], TypeError],
  ] as [string, FakeStep[], new (...args: never[]) => Error][])("fails on %s with the reader's own error", async (_name, steps, errorType) => {
    const { fetchFn } = scriptedFetch(steps);
    await expect(relayRequestDownload(connect(fetchFn), "e1e1", proof)).rejects.toBeInstanceOf(errorType);
  });
});

describe("burnWithRetry", () => {
  const burnUrl = `${origin}/v1/envelopes/e1e1/burn`;
  const failure503 = () => jsonAnswer({ code: "UNAVAILABLE" }, 503);

  function recordingSleep() {
    const waits: number[] = [];
    return { waits, sleepFn: async (ms: number) => void waits.push(ms) };
  }

  it("sends the lease token and the key-release header to the given URL without a body", async () => {
    const { fetchFn, requests } = scriptedFetch([jsonAnswer({ burned: true })]);
    await burnWithRetry({ fetchFn, burnUrl, leaseToken: "lease-1" });
    expect(requests).toHaveLength(1);
    expect(requests[0]!.url).toBe(burnUrl);
    expect(requests[0]!.method).toBe("POST");
    expect(requests[0]!.headers).toStrictEqual({ "x-qor-lease-token": "lease-1", "x-qor-krob": "1" });
    expect(requests[0]!.body).toBeUndefined();
  });

  it("succeeds on 503, 503, 200 after timer waits of 400 and 1,200 ms", async () => {
    vi.useFakeTimers();
    const { fetchFn, requests } = scriptedFetch([failure503(), failure503(), jsonAnswer({ burned: true, auditReceipt: "r" })]);
    const outcome = burnWithRetry({ fetchFn, burnUrl, leaseToken: "l" });
    await vi.advanceTimersByTimeAsync(399);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1199);
    expect(requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests).toHaveLength(3);
    expect(await outcome).toStrictEqual({ burned: true, retainedUntilExpiry: false, serverShardKsHex: null, auditReceipt: "r" });
  });

  const network = (n: number) => new TypeError(`network failure ${n}`);
  const retryCases: [string, FakeStep[], number | undefined, number | undefined, string, number[]][] = [
    ["403 fails after one attempt", [jsonAnswer({ code: "LEASE_MISMATCH" }, 403), jsonAnswer({})], undefined, undefined, "サーバー消滅・鍵交換に失敗 (HTTP 403: LEASE_MISMATCH)", []],
    ["404 without code fails at once with UNKNOWN", [textAnswer("no", 404), jsonAnswer({})], undefined, undefined, "サーバー消滅・鍵交換に失敗 (HTTP 404: UNKNOWN)", []],
    ["three network failures fail with the third one's error", [network(1), network(2), network(3)], undefined, undefined, "network failure 3", [400, 1200]],
    [
      "429 three times fails with the 429 text after three attempts",
      [jsonAnswer({ code: "SLOW_DOWN" }, 429), jsonAnswer({ code: "SLOW_DOWN" }, 429), jsonAnswer({ code: "SLOW_DOWN" }, 429)],
      undefined,
      undefined,
      "サーバー消滅・鍵交換に失敗 (HTTP 429: SLOW_DOWN)",
      [400, 1200],
    ],
    ["a refusal below 400 is retried", [emptyAnswer(304), emptyAnswer(500), emptyAnswer(302)], undefined, undefined, "サーバー消滅・鍵交換に失敗 (HTTP 302: UNKNOWN)", [400, 1200]],
    ["a 4xx after a retried 5xx ends at once", [failure503(), jsonAnswer({ code: "GONE" }, 410)], undefined, undefined, "サーバー消滅・鍵交換に失敗 (HTTP 410: GONE)", [400]],
    ["one attempt at least", [failure503(), jsonAnswer({})], 0, undefined, "サーバー消滅・鍵交換に失敗 (HTTP 503: UNAVAILABLE)", []],
    ["five attempts with a base of 50 ms", [network(1), network(2), network(3), network(4), network(5)], 5, 50, "network failure 5", [50, 150, 150, 150]],
    ["a negative base delay waits 0 ms", [network(1), network(2), network(3)], undefined, -10, "network failure 3", [0, 0]],
  ];
  it.each(retryCases)("%s", async (_name, steps, maxAttempts, baseDelayMs, text, expectedWaits) => {
    const { fetchFn, requests } = scriptedFetch(steps);
    const { waits, sleepFn } = recordingSleep();
    const options = { fetchFn, burnUrl, leaseToken: "l", sleepFn, ...(maxAttempts === undefined ? {} : { maxAttempts }), ...(baseDelayMs === undefined ? {} : { baseDelayMs }) };
    await expect(burnWithRetry(options)).rejects.toThrow(text);
    expect(waits).toStrictEqual(expectedWaits);
    expect(requests).toHaveLength(expectedWaits.length + 1);
  });

  it("keeps a lost answer's own error object", async () => {
    const lost = new TypeError("Load failed");
    const { fetchFn } = scriptedFetch([lost]);
    await expect(burnWithRetry({ fetchFn, burnUrl, leaseToken: "l", maxAttempts: 1 })).rejects.toBe(lost);
  });

  const outcomeCases: [string, HttpAnswer, { burned: boolean; retainedUntilExpiry: boolean; serverShardKsHex: string | null; auditReceipt: unknown }][] = [
    ["a full answer", jsonAnswer({ burned: true, retainedUntilExpiry: true, serverShardKsHex: " 5a4d ", auditReceipt: { id: 1 } }), { burned: true, retainedUntilExpiry: true, serverShardKsHex: "5a4d", auditReceipt: { id: 1 } }],
    ["burned exactly false", jsonAnswer({ burned: false }), { burned: false, retainedUntilExpiry: false, serverShardKsHex: null, auditReceipt: undefined }],
    ["burned given as 0 still counts as burned", jsonAnswer({ burned: 0, retainedUntilExpiry: "yes" }), { burned: true, retainedUntilExpiry: true, serverShardKsHex: null, auditReceipt: undefined }],
    ["a body that is no JSON", textAnswer("OK", 200, { "x-qor-server-shard": "hdr" }), { burned: true, retainedUntilExpiry: false, serverShardKsHex: "hdr", auditReceipt: undefined }],
    ["a blank body shard falls back to the shard header", jsonAnswer({ serverShardKsHex: "  \t" }, 200, { "x-qor-server-shard": " hdr " }), { burned: true, retainedUntilExpiry: false, serverShardKsHex: "hdr", auditReceipt: undefined }],
    ["the older shard header", jsonAnswer({}, 200, { "x-qor-key-shard": " old " }), { burned: true, retainedUntilExpiry: false, serverShardKsHex: "old", auditReceipt: undefined }],
    ["the body shard wins over the headers", jsonAnswer({ serverShardKsHex: "body" }, 200, { "x-qor-server-shard": "hdr" }), { burned: true, retainedUntilExpiry: false, serverShardKsHex: "body", auditReceipt: undefined }],
  ];
  it.each(outcomeCases)("reads %s", async (_name, answer, expected) => {
    const { fetchFn } = scriptedFetch([answer]);
    expect(await burnWithRetry({ fetchFn, burnUrl, leaseToken: "l" })).toStrictEqual(expected);
  });
});

describe("time-outs of the download and the burn", () => {
  it.each([
    ["the download request", 60, (fetchFn: FetchFn) => relayRequestDownload(connect(fetchFn), "e1e1", "0f".repeat(32))],
    [
      "one burn attempt",
      15,
      (fetchFn: FetchFn) => burnWithRetry({ fetchFn, burnUrl: `${origin}/v1/envelopes/e1e1/burn`, leaseToken: "l", maxAttempts: 1 }),
    ],
  ] as [string, number, (fetchFn: FetchFn) => Promise<unknown>][])("%s gives up after %i s", async (_name, seconds, call) => {
    vi.useFakeTimers();
    const { fetchFn, requests } = scriptedFetch([hangUntilAborted]);
    const settled = call(fetchFn).then(
      () => "resolved",
      (failure: unknown) => failure,
    );
    await vi.advanceTimersByTimeAsync(seconds * 1000 - 1);
    expect(requests[0]!.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const failure = await settled;
    expect((failure as DOMException).name).toBe("TimeoutError");
  });

  it("a timed-out burn attempt is retried like a lost answer", async () => {
    vi.useFakeTimers();
    const { fetchFn, requests } = scriptedFetch([hangUntilAborted, jsonAnswer({ burned: true })]);
    const outcome = burnWithRetry({ fetchFn, burnUrl: `${origin}/v1/envelopes/e1e1/burn`, leaseToken: "l" });
    await vi.advanceTimersByTimeAsync(15_000 + 400);
    expect(requests).toHaveLength(2);
    expect((await outcome).burned).toBe(true);
  });
});
