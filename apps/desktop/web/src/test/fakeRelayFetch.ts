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
