import type { SealedV2LinkDto } from "../lib/bridgeRecords";
import type { FetchFn, HttpAnswer, HttpRequest } from "../lib/deps";

/** One request as the HTTP function saw it. */
export interface RecordedRequest {
  url: string;
  method: string;
  headers: Record<string, string> | undefined;
  body: HttpRequest["body"];
  signal: AbortSignal | undefined;
}

/** An answer, a failure without an answer (an Error rejects the request), or a function of the request. */
export type FakeStep = HttpAnswer | Error | ((request: RecordedRequest) => HttpAnswer | Promise<HttpAnswer>);

/**
 * An HTTP function that answers the requests in order from a script and records each one; a request beyond the
 * script fails the test's flow with a text naming its URL.
 */
export function scriptedFetch(steps: readonly FakeStep[]) {
  const requests: RecordedRequest[] = [];
  const fetchFn: FetchFn = async (url, request) => {
    const recorded: RecordedRequest = {
      url,
      method: request.method,
      headers: request.headers === undefined ? undefined : { ...request.headers },
      body: request.body,
      signal: request.signal,
    };
    requests.push(recorded);
    const step = steps[requests.length - 1];
    if (step === undefined) throw new Error(`unexpected request ${request.method} ${url}`);
    if (step instanceof Error) throw step;
    return typeof step === "function" ? step(recorded) : step;
  };
  return { fetchFn, requests };
}

/** A request that never gets an answer; it fails with the signal's reason once its time-out fires, as fetch does. */
export function hangUntilAborted(request: RecordedRequest): Promise<HttpAnswer> {
  return new Promise((_resolve, reject) => {
    const signal = request.signal;
    if (signal === undefined) return;
    signal.addEventListener("abort", () => reject(signal.reason), { once: true });
  });
}

export function jsonAnswer(body: unknown, status = 200, headers: Record<string, string> = {}): HttpAnswer {
  return new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json", ...headers } });
}

export function textAnswer(body: string, status = 200, headers: Record<string, string> = {}): HttpAnswer {
  return new Response(body, { status, headers });
}

export function bytesAnswer(bytes: Uint8Array, status = 200, headers: Record<string, string> = {}): HttpAnswer {
  return new Response(bytes.slice(), { status, headers: { "Content-Type": "application/octet-stream", ...headers } });
}

export function emptyAnswer(status: number, headers: Record<string, string> = {}): HttpAnswer {
  return new Response(null, { status, headers });
}

/** One request as the table-answered HTTP function saw it. */
export interface TableRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
}

export interface FakeAnswer {
  status?: number;
  headers?: Record<string, string>;
  json?: unknown;
  bytes?: Uint8Array;
}

type AnswerSource = FakeAnswer | Error | ((request: TableRequest) => FakeAnswer | Error);

/** One answer as the relay client reads it: case-insensitive headers, the body as bytes, text or JSON. */
export function httpAnswer({ status = 200, headers = {}, json, bytes }: FakeAnswer): HttpAnswer {
  const lowerHeaders = new Map(Object.entries(headers).map(([name, value]) => [name.toLowerCase(), value]));
  const body = bytes ?? new TextEncoder().encode(json === undefined ? "" : JSON.stringify(json));
  return {
    status,
    ok: status >= 200 && status <= 299,
    headers: { get: (name) => lowerHeaders.get(name.toLowerCase()) ?? null },
    arrayBuffer: async () => body.slice().buffer,
    text: async () => new TextDecoder().decode(body),
    json: async () => JSON.parse(new TextDecoder().decode(body)) as unknown,
  };
}

/**
 * An HTTP function answering from a table keyed by "METHOD url"; a list answers successive requests in turn.
 * Records every request; an unknown request fails like a network error.
 */
export function createFakeFetch(table: Record<string, AnswerSource | AnswerSource[]>) {
  const requests: TableRequest[] = [];
  const served = new Map<string, number>();
  const fetchFn: FetchFn = async (url, request) => {
    const recorded = { url, method: request.method, headers: { ...(request.headers ?? {}) } };
    requests.push(recorded);
    const key = `${request.method} ${url}`;
    const entry = table[key];
    if (entry === undefined) throw new TypeError(`Failed to fetch ${key}`);
    const index = served.get(key) ?? 0;
    served.set(key, index + 1);
    const source = Array.isArray(entry) ? entry[Math.min(index, entry.length - 1)] : entry;
    const resolved = typeof source === "function" ? source(recorded) : source;
    if (resolved instanceof Error) throw resolved;
    return httpAnswer(resolved);
  };
  return { fetchFn, requests };
}

/** A sealed one-time link with short, recognisable values, as the relay procedures read it. */
export function relaySealedLink(overrides: Partial<SealedV2LinkDto> = {}): SealedV2LinkDto {
  return {
    envelopeIdHex: "e1e1",
    wireBytesB64: "UU9SWgIA",
    ciphertextSha256Hex: "c0ffee",
    dkFragment: "dk",
    shareUrl: "https://receiver.example.test/#x",
    chunkCount: 1,
    ciphertextBytes: 6,
    originalBytes: 3,
    compressed: false,
    compressedBodyBytes: 0,
    pinProtected: false,
    duressPinConfigured: false,
    burnOnReceive: true,
    viewOnlyNoSave: false,
    expiresAtUnix: 1733103600,
    serverShardKsHex: "5a4d",
    unsealVerifierHex: "uv01",
    duressVerifierHex: "dv02",
    panicBurnTokenHex: "pb04",
    panicVerifierHex: "pv03",
    zeroizeEnforced: true,
    elapsedMicros: 10,
    ...overrides,
  };
}
