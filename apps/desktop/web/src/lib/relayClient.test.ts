import { afterEach, describe, expect, it, vi } from "vitest";
import type { FetchFn, HttpAnswer } from "./deps";
import {
  buildDispatchHeaders,
  isBinaryWireV2,
  normalizeEdgeOrigin,
  openRelayConnection,
  relayBurnUrl,
  relayCommitDirectUpload,
  relayConsumeInbox,
  relayConsumeRoom,
  relayCreateRoom,
  relayDropToInbox,
  relayFetchDirectDownload,
  relayGetRoom,
  relayInitDirectUpload,
  relayJoinRoom,
  relayPanicBurn,
  relayPutDirectUpload,
  relayRejectRoom,
  relayRequestDownload,
  relaySealRoom,
  relayUploadInline,
  type RelayConnection,
} from "./relayClient";
import {
  emptyAnswer,
  hangUntilAborted,
  jsonAnswer,
  relaySealedLink,
  scriptedFetch,
  textAnswer,
} from "../test/fakeRelayFetch";

afterEach(() => {
  vi.useRealTimers();
});

const origin = "https://edge.example.test";
const connect = (fetchFn: FetchFn): RelayConnection => ({ fetchFn, origin, tenantHash: " th_00ff\t" });
const dispatchHeaders = { "content-type": "application/json", "x-qor-tenant-hash": "th_00ff" };
const jsonHeader = { "content-type": "application/json" };

const sealed = relaySealedLink();

describe("normalizeEdgeOrigin", () => {
  it.each([
    ["https with path, query and fragment", "https://edge.example.com/base/path?q=1#frag", "https://edge.example.com"],
    ["blanks around the text", " \u3000https://edge.example.com/\n", "https://edge.example.com"],
    ["https default port dropped", "https://edge.example.com:443/x", "https://edge.example.com"],
    ["https other port kept", "https://edge.example.com:8443/x", "https://edge.example.com:8443"],
    ["http on localhost with port 8787", "http://localhost:8787/v1/anything", "http://localhost:8787"],
    ["http on 127.0.0.1", "http://127.0.0.1:8787", "http://127.0.0.1:8787"],
    ["http default port dropped", "http://127.0.0.1:80/", "http://127.0.0.1"],
    ["host name case folded by the URL parser", "HTTP://LOCALHOST:8787", "http://localhost:8787"],
  ])("accepts %s", (_name, text, expected) => {
    expect(normalizeEdgeOrigin(text)).toBe(expected);
  });

  it.each([
    ["http on a LAN address", "http://192.168.1.10:8787"],
    ["http on a domain name", "http://edge.example.com"],
    ["http on a name that only starts with localhost", "http://localhost.evil.example:8787"],
    ["http on another loopback address", "http://127.0.0.2:8787"],
    ["an ftp URL", "ftp://edge.example.com"],
    ["a websocket URL", "wss://edge.example.com"],
    ["a file URL", "file:///etc/passwd"],
  ])("refuses %s with the fixed text", (_name, text) => {
    expect(() => normalizeEdgeOrigin(text)).toThrow(
      new Error("Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。"),
    );
  });

  it.each(["edge.example.com", "", "https://", "://edge"])("fails on %j with the URL parser's own error", (text) => {
    let parserError: unknown;
    try {
      new URL(text);
    } catch (failure) {
      parserError = failure;
    }
    expect(parserError).toBeInstanceOf(TypeError);
    expect(() => normalizeEdgeOrigin(text)).toThrow((parserError as Error).message);
  });

  it("binds the checked origin into a connection, so every path hangs off the origin", async () => {
    const { fetchFn, requests } = scriptedFetch([emptyAnswer(200)]);
    const relay = openRelayConnection("https://edge.example.com/tenant/a?x=1", "th_1", fetchFn);
    await relayCreateRoom(relay, "ab12");
    expect(requests[0]!.url).toBe("https://edge.example.com/v1/rendezvous/rooms");
  });
});

describe("buildDispatchHeaders", () => {
  it.each([
    ["th_0123", { "content-type": "application/json", "x-qor-tenant-hash": "th_0123" }],
    ["  th_0123 \n", { "content-type": "application/json", "x-qor-tenant-hash": "th_0123" }],
    [" \t ", { "content-type": "application/json" }],
    ["", { "content-type": "application/json" }],
  ])("tenant hash %j", (tenantHash, expected) => {
    expect(buildDispatchHeaders(tenantHash)).toStrictEqual(expected);
  });
});

describe("isBinaryWireV2", () => {
  const ascii = (text: string) => Array.from(text, (character) => character.charCodeAt(0));
  it.each([
    ["magic and version 2 alone", [...ascii("QORZ"), 2], true],
    ["magic, version 2 and more", [...ascii("QORZ"), 2, 0, 9, 9], true],
    ["magic without a version byte", ascii("QORZ"), false],
    ["magic with version 1", [...ascii("QORZ"), 1, 0], false],
    ["lower-case magic", [...ascii("qorz"), 2], false],
    ["JSON text", ascii('{"v":1}'), false],
    ["nothing", [], false],
  ])("%s", (_name, bytes, expected) => {
    expect(isBinaryWireV2(new Uint8Array(bytes))).toBe(expected);
  });
});

// ---- the single requests ----------------------------------------------------------------------------------

interface RequestCase {
  name: string;
  call: (relay: RelayConnection) => Promise<unknown>;
  method: string;
  url: string;
  headers: Record<string, string> | undefined;
  body: string | number[] | undefined;
  timeoutSecs: number;
  answer: () => HttpAnswer;
  result: unknown;
  refusal: () => HttpAnswer;
  /** The failure text of the refusal, or null when a refusal does not fail. */
  refusalText: string | null;
}

const putUrl = "https://store.example.test/bucket/e1e1?X-Sig=a%2Fb&exp=1";
const directUrl = "https://store.example.test/bucket/e1e1?get=1";
const wireBytes = [0x51, 0x4f, 0x52, 0x5a, 0x02, 0x00];

const requestCases: RequestCase[] = [
  {
    name: "relayInitDirectUpload",
    call: (relay) => relayInitDirectUpload(relay, sealed, 6, 3600),
    method: "POST",
    url: `${origin}/v1/envelopes/direct/init`,
    headers: dispatchHeaders,
    body:
      '{"envelopeId":"e1e1","expectedBytes":6,"expectedSha256":"c0ffee","ttlSecs":3600,"requireHoldAssertion":true,' +
      '"strictWriteOncePut":true,"burnOnReceive":true,"viewOnlyNoSave":false,"serverShardKsHex":"5a4d",' +
      '"unsealVerifierHex":"uv01","duressVerifierHex":"dv02","panicVerifierHex":"pv03"}',
    timeoutSecs: 15,
    answer: () => jsonAnswer({ uploadUrl: putUrl, requiredPutHeaders: { "x-amz-acl": "private" }, commitToken: "ct9" }),
    result: { kind: "registered", uploadUrl: putUrl, requiredPutHeaders: { "x-amz-acl": "private" }, commitToken: "ct9" },
    refusal: () => jsonAnswer({ code: "E_INIT" }, 500),
    refusalText: "アップロード初期化失敗 (HTTP 500: E_INIT)",
  },
  {
    name: "relayUploadInline",
    call: (relay) => relayUploadInline(relay, sealed, 600),
    method: "POST",
    url: `${origin}/v1/envelopes`,
    headers: dispatchHeaders,
    body:
      '{"envelopeId":"e1e1","envelopeWireB64":"UU9SWgIA","ttlSecs":600,"requireHoldAssertion":true,' +
      '"burnOnReceive":true,"viewOnlyNoSave":false,"serverShardKsHex":"5a4d","unsealVerifierHex":"uv01",' +
      '"duressVerifierHex":"dv02","panicVerifierHex":"pv03"}',
    timeoutSecs: 30,
    answer: () => jsonAnswer({ auditReceipt: { receiptId: "r-1", hash: "00aa" } }),
    result: { receiptId: "r-1", hash: "00aa" },
    refusal: () => jsonAnswer({ code: "PAYLOAD_TOO_LARGE" }, 413),
    refusalText: "Edge Relay 送信失敗 (HTTP 413: PAYLOAD_TOO_LARGE)",
  },
  {
    name: "relayPutDirectUpload without required headers",
    call: (relay) => relayPutDirectUpload(relay.fetchFn, putUrl, null, new Uint8Array(wireBytes)),
    method: "PUT",
    url: putUrl,
    headers: { "content-type": "application/octet-stream", "cache-control": "no-store" },
    body: wireBytes,
    timeoutSecs: 120,
    answer: () => emptyAnswer(200),
    result: undefined,
    refusal: () => jsonAnswer({ code: "IGNORED" }, 403),
    refusalText: "暗号化ストレージ直接アップロード失敗 (HTTP 403)",
  },
  {
    name: "relayCommitDirectUpload",
    call: (relay) => relayCommitDirectUpload(relay, "e1e1", "ct9"),
    method: "POST",
    url: `${origin}/v1/envelopes/direct/commit`,
    headers: jsonHeader,
    body: '{"envelopeId":"e1e1","commitToken":"ct9"}',
    timeoutSecs: 15,
    answer: () => jsonAnswer({ auditReceipt: "receipt-text" }),
    result: "receipt-text",
    refusal: () => jsonAnswer({ code: "SHA_MISMATCH" }, 409),
    refusalText: "アップロード確定検証失敗 (HTTP 409)",
  },
  {
    name: "relayPanicBurn",
    call: (relay) => relayPanicBurn(relay, "e1/e1 ?", "pb04"),
    method: "POST",
    url: `${origin}/v1/envelopes/e1%2Fe1%20%3F/panic-burn`,
    headers: jsonHeader,
    body: '{"panicTokenHex":"pb04","panicBurnToken":"pb04"}',
    timeoutSecs: 10,
    answer: () => textAnswer("not json at all"),
    result: undefined,
    refusal: () => jsonAnswer({ code: "NOT_FOUND" }, 404),
    refusalText: "緊急消滅リクエスト失敗 (HTTP 404: NOT_FOUND)",
  },
  {
    name: "relayFetchDirectDownload",
    call: (relay) => relayFetchDirectDownload(relay.fetchFn, directUrl),
    method: "GET",
    url: directUrl,
    headers: undefined,
    body: undefined,
    timeoutSecs: 120,
    answer: () => new Response(new Uint8Array([7, 8, 9]), { status: 200 }),
    result: new Uint8Array([7, 8, 9]),
    refusal: () => emptyAnswer(404),
    refusalText: "直接ダウンロード失敗 (HTTP 404)",
  },
  {
    name: "relayCreateRoom",
    call: (relay) => relayCreateRoom(relay, "ab12cd"),
    method: "POST",
    url: `${origin}/v1/rendezvous/rooms`,
    headers: dispatchHeaders,
    body: '{"roomId":"ab12cd","ttlSecs":300}',
    timeoutSecs: 8,
    answer: () => jsonAnswer({ created: true }),
    result: undefined,
    refusal: () => jsonAnswer({ code: "ROOM_EXISTS" }, 409),
    refusalText: "ランデブールーム作成失敗 (HTTP 409)",
  },
  {
    name: "relayGetRoom for the sender",
    call: (relay) => relayGetRoom(relay, "ab12cd", "sender"),
    method: "GET",
    url: `${origin}/v1/rendezvous/rooms/ab12cd`,
    headers: undefined,
    body: undefined,
    timeoutSecs: 8,
    answer: () =>
      jsonAnswer({ stage: "receiver_joined", receiverBundle: { mlKemEkB64: "ek", x25519PkB64: "pk", authMacB64: "mac" } }),
    result: { stage: "receiver_joined", receiverBundle: { mlKemEkB64: "ek", x25519PkB64: "pk", authMacB64: "mac" } },
    refusal: () => emptyAnswer(404),
    refusalText: "ルーム照会エラー (HTTP 404)",
  },
  {
    name: "relayGetRoom for the receiver's polling",
    call: (relay) => relayGetRoom(relay, "ab12cd", "receiver"),
    method: "GET",
    url: `${origin}/v1/rendezvous/rooms/ab12cd`,
    headers: undefined,
    body: undefined,
    timeoutSecs: 5,
    answer: () => jsonAnswer({ stage: "waiting" }),
    result: { stage: "waiting", receiverBundle: null },
    refusal: () => emptyAnswer(404),
    refusalText: null,
  },
  {
    name: "relayRejectRoom",
    call: (relay) => relayRejectRoom(relay, "ab12cd"),
    method: "POST",
    url: `${origin}/v1/rendezvous/rooms/ab12cd/reject`,
    headers: undefined,
    body: undefined,
    timeoutSecs: 5,
    answer: () => emptyAnswer(204),
    result: undefined,
    refusal: () => textAnswer("gone", 500),
    refusalText: null,
  },
  {
    name: "relaySealRoom",
    call: (relay) => relaySealRoom(relay, "ab12cd", '{"v":1,"ct":"x"}'),
    method: "POST",
    url: `${origin}/v1/rendezvous/rooms/ab12cd/seal`,
    headers: dispatchHeaders,
    body: '{"envelopeJson":"{\\"v\\":1,\\"ct\\":\\"x\\"}"}',
    timeoutSecs: 15,
    answer: () => jsonAnswer({}),
    result: undefined,
    refusal: () => jsonAnswer({ code: "NOT_JOINED" }, 409),
    refusalText: "PQC 送信失敗 (HTTP 409)",
  },
  {
    name: "relayJoinRoom",
    call: (relay) =>
      relayJoinRoom(relay, { roomId: "ab12cd", mlKemEkB64: "ek==", x25519PkB64: "pk==", authMacB64: "mac=" }),
    method: "POST",
    url: `${origin}/v1/rendezvous/rooms/ab12cd/join`,
    headers: jsonHeader,
    body: '{"mlKemEkB64":"ek==","x25519PkB64":"pk==","authMacB64":"mac="}',
    timeoutSecs: 8,
    answer: () => jsonAnswer({ joined: true }),
    result: undefined,
    refusal: () => jsonAnswer({ code: "LOCKED" }, 403),
    refusalText: "ランデブー参加失敗 (HTTP 403)",
  },
  {
    name: "relayConsumeRoom",
    call: (relay) => relayConsumeRoom(relay, "ab12cd"),
    method: "POST",
    url: `${origin}/v1/rendezvous/rooms/ab12cd/consume`,
    headers: undefined,
    body: undefined,
    timeoutSecs: 10,
    answer: () => jsonAnswer({ envelopeJson: '{"v":1}' }),
    result: '{"v":1}',
    refusal: () => emptyAnswer(404),
    refusalText: "ランデブー消費エラー (HTTP 404)",
  },
  {
    name: "relayDropToInbox",
    call: (relay) => relayDropToInbox(relay, { inboxId: "ib/1 x", envelopeJson: '{"v":1}', ttlSecs: 600 }),
    method: "POST",
    url: `${origin}/v1/inboxes/ib%2F1%20x/drops`,
    headers: jsonHeader,
    body: '{"envelopeJson":"{\\"v\\":1}","ttlSecs":600}',
    timeoutSecs: 30,
    answer: () => jsonAnswer({ accepted: true }),
    result: undefined,
    refusal: () => jsonAnswer({ code: "INBOX_FULL" }, 429),
    refusalText: "受取ポスト投函失敗 (HTTP 429: INBOX_FULL)",
  },
  {
    name: "relayConsumeInbox of a signed inbox",
    call: (relay) => relayConsumeInbox(relay, "ed25519_ab+c", { timestampUnix: 1733100123, signatureHex: "5151" }),
    method: "POST",
    url: `${origin}/v1/inboxes/ed25519_ab%2Bc/consume`,
    headers: { "x-qor-inbox-timestamp": "1733100123", "x-qor-inbox-signature": "5151" },
    body: undefined,
    timeoutSecs: 10,
    answer: () =>
      jsonAnswer({ drops: [{ envelopeWireB64: "UU9SWgI=" }, { envelopeJson: '{"v":1}' }, { other: 1 }] }),
    result: [
      { envelopeWireB64: "UU9SWgI=", envelopeJson: null },
      { envelopeWireB64: null, envelopeJson: '{"v":1}' },
      { envelopeWireB64: null, envelopeJson: null },
    ],
    refusal: () => jsonAnswer({ code: "BAD_SIGNATURE" }, 401),
    refusalText: "受取ポスト回収失敗 (HTTP 401)",
  },
  {
    name: "relayConsumeInbox of an unsigned inbox",
    call: (relay) => relayConsumeInbox(relay, "ibx_01", { timestampUnix: 1, signatureHex: "00" }),
    method: "POST",
    url: `${origin}/v1/inboxes/ibx_01/consume`,
    headers: undefined,
    body: undefined,
    timeoutSecs: 10,
    answer: () => jsonAnswer({ drops: [] }),
    result: [],
    refusal: () => emptyAnswer(500),
    refusalText: "受取ポスト回収失敗 (HTTP 500)",
  },
];

function bodyOf(body: unknown): string | number[] | undefined {
  if (body === undefined || body === null) return undefined;
  if (body instanceof Uint8Array) return Array.from(body);
  return body as string;
}

describe("single requests", () => {
  it.each(requestCases)("$name sends its method, URL, headers and body", async (testCase) => {
    const { fetchFn, requests } = scriptedFetch([testCase.answer()]);
    await testCase.call(connect(fetchFn));
    expect(requests).toHaveLength(1);
    const request = requests[0]!;
    expect(request.method).toBe(testCase.method);
    expect(request.url).toBe(testCase.url);
    expect(request.headers).toStrictEqual(testCase.headers);
    expect(bodyOf(request.body)).toStrictEqual(testCase.body);
  });

  it.each(requestCases)("$name reads its answer", async (testCase) => {
    const { fetchFn } = scriptedFetch([testCase.answer()]);
    expect(await testCase.call(connect(fetchFn))).toStrictEqual(testCase.result);
  });

  it.each(requestCases)("$name answers a refusal with its own text", async (testCase) => {
    const { fetchFn } = scriptedFetch([testCase.refusal()]);
    const outcome = testCase.call(connect(fetchFn));
    if (testCase.refusalText === null) await expect(outcome).resolves.not.toThrow();
    else await expect(outcome).rejects.toThrow(new Error(testCase.refusalText));
  });

  it.each(requestCases)("$name gives up after its own time-out", async (testCase) => {
    vi.useFakeTimers();
    const { fetchFn, requests } = scriptedFetch([hangUntilAborted]);
    const settled = testCase.call(connect(fetchFn)).then(
      () => "resolved",
      (failure: unknown) => failure,
    );
    await vi.advanceTimersByTimeAsync(testCase.timeoutSecs * 1000 - 1);
    expect(requests[0]!.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(requests[0]!.signal!.aborted).toBe(true);
    const failure = await settled;
    expect(failure).toBeInstanceOf(DOMException);
    expect((failure as DOMException).name).toBe("TimeoutError");
  });

  it.each(requestCases)("$name passes a failure without an answer through unchanged", async (testCase) => {
    const networkFailure = new TypeError("Load failed");
    const { fetchFn } = scriptedFetch([networkFailure]);
    await expect(testCase.call(connect(fetchFn))).rejects.toBe(networkFailure);
  });

  const jsonReadingCases = requestCases.filter((testCase) =>
    [
      "relayInitDirectUpload",
      "relayUploadInline",
      "relayCommitDirectUpload",
      "relayGetRoom for the sender",
      "relayGetRoom for the receiver's polling",
      "relayConsumeRoom",
      "relayConsumeInbox of a signed inbox",
    ].includes(testCase.name),
  );
  it.each(jsonReadingCases)("$name fails with the JSON parser's error on a success body that is no JSON", async (testCase) => {
    const { fetchFn } = scriptedFetch([textAnswer("<html>proxy</html>")]);
    await expect(testCase.call(connect(fetchFn))).rejects.toBeInstanceOf(SyntaxError);
  });

  it("counts an emergency burn of an envelope that is already gone (410) as done", async () => {
    const { fetchFn } = scriptedFetch([jsonAnswer({ code: "GONE" }, 410)]);
    await expect(relayPanicBurn(connect(fetchFn), "e1e1", "pb04")).resolves.toBeUndefined();
  });

  it("lets the receiver's polling stop quietly on a refused room, but not on a lost answer", async () => {
    const refused = scriptedFetch([jsonAnswer({ code: "NO_ROOM" }, 404)]);
    expect(await relayGetRoom(connect(refused.fetchFn), "ab12cd", "receiver")).toBeNull();
    const lost = scriptedFetch([new TypeError("Load failed")]);
    await expect(relayGetRoom(connect(lost.fetchFn), "ab12cd", "receiver")).rejects.toThrow("Load failed");
  });

  it("sends the wire to storage as a copy, so wiping the caller's buffer cannot change what is sent", async () => {
    const wire = new Uint8Array(wireBytes);
    let sentAtFetch: number[] = [];
    const { fetchFn, requests } = scriptedFetch([
      (request) => {
        sentAtFetch = Array.from(request.body as Uint8Array);
        wire.fill(0);
        return emptyAnswer(200);
      },
    ]);
    await relayPutDirectUpload(fetchFn, putUrl, null, wire);
    expect(sentAtFetch).toStrictEqual(wireBytes);
    expect(Array.from(requests[0]!.body as Uint8Array)).toStrictEqual(wireBytes);
  });

  it.each([
    ["headers the registration asked for, exactly", { "Content-Type": "application/x-raw", "x-amz-meta-a": "1" }],
    ["no headers at all for an empty object", {}],
  ])("puts with %s", async (_name, required) => {
    const { fetchFn, requests } = scriptedFetch([emptyAnswer(200)]);
    await relayPutDirectUpload(fetchFn, putUrl, required, new Uint8Array(wireBytes));
    expect(requests[0]!.headers).toStrictEqual(required);
  });
});

describe("error codes of refused answers", () => {
  interface CodeCase {
    name: string;
    call: (relay: RelayConnection) => Promise<unknown>;
    text: (status: number, code: string) => string;
  }
  const codeCases: CodeCase[] = [
    {
      name: "relayInitDirectUpload",
      call: (relay) => relayInitDirectUpload(relay, sealed, 6, 60),
      text: (status, code) => `アップロード初期化失敗 (HTTP ${status}: ${code})`,
    },
    {
      name: "relayUploadInline",
      call: (relay) => relayUploadInline(relay, sealed, 60),
      text: (status, code) => `Edge Relay 送信失敗 (HTTP ${status}: ${code})`,
    },
    {
      name: "relayPanicBurn",
      call: (relay) => relayPanicBurn(relay, "e1e1", "pb04"),
      text: (status, code) => `緊急消滅リクエスト失敗 (HTTP ${status}: ${code})`,
    },
    {
      name: "relayDropToInbox",
      call: (relay) => relayDropToInbox(relay, { inboxId: "ib", envelopeJson: "{}", ttlSecs: 60 }),
      text: (status, code) => `受取ポスト投函失敗 (HTTP ${status}: ${code})`,
    },
    {
      name: "relayRequestDownload",
      call: (relay) => relayRequestDownload(relay, "e1e1", "ab".repeat(32)),
      text: (status, code) => `サーバー受取拒否 (HTTP ${status}: ${code})`,
    },
  ];
  const bodies: [string, () => HttpAnswer, string][] = [
    ["a body without code", () => jsonAnswer({ message: "boom" }, 500), "UNKNOWN"],
    ["a code of null", () => jsonAnswer({ code: null }, 500), "UNKNOWN"],
    ["a body that is no JSON", () => textAnswer("Internal Server Error", 500), "UNKNOWN"],
    ["an empty body", () => emptyAnswer(500), "UNKNOWN"],
    ["a JSON list", () => jsonAnswer([{ code: "NESTED" }], 500), "UNKNOWN"],
    ["a code", () => jsonAnswer({ code: "QUOTA" }, 500), "QUOTA"],
  ];
  const table = codeCases.flatMap((codeCase) =>
    bodies.map(([bodyName, answer, code]) => ({ ...codeCase, bodyName, answer, code })),
  );
  it.each(table)("$name with $bodyName", async ({ call, answer, code, text }) => {
    const { fetchFn } = scriptedFetch([answer()]);
    await expect(call(connect(fetchFn))).rejects.toThrow(new Error(text(500, code)));
  });
});

describe("relayBurnUrl", () => {
  it("percent-encodes the envelope id as a URI component", () => {
    expect(relayBurnUrl(origin, "a/b c?#")).toBe(`${origin}/v1/envelopes/a%2Fb%20c%3F%23/burn`);
  });
});
