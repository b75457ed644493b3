import { runUserAction } from "../lib/actions";
import type { StagedFile } from "../lib/appRecords";
import { applyPatch, initialAppState, type AppState, type StatePatch } from "../lib/appState";
import type { FetchFn, HttpAnswer } from "../lib/deps";
import { createNativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { createFakeHost, type HostAnswer } from "./fakeHost";

export interface HarnessOptions {
  state?: Partial<AppState>;
  host?: Record<string, HostAnswer>;
  fetchFn?: FetchFn;
  nowMs?: () => number;
}

const noNetwork: FetchFn = async (url) => {
  throw new Error(`unexpected request to ${url}`);
};

/**
 * A screen context over a plain state object, with the real bridge wrappers talking to a fake host, so that flows
 * run exactly as App runs them. Records every busy change.
 */
export function createReceiveHarness(options: HarnessOptions = {}) {
  let state: AppState = { ...initialAppState(`th_${"ab".repeat(16)}`), ...options.state };
  const busyChanges: boolean[] = [];
  const fake = createFakeHost(options.host ?? {});
  const patchState = (patch: StatePatch) => {
    state = applyPatch(state, patch);
  };
  const stagedRef: { current: readonly StagedFile[] } = { current: state.stagedFiles };
  const screen: ScreenContext = {
    get state() {
      return state;
    },
    patchState,
    runAction: (holdsBusy, body) =>
      runUserAction(
        {
          setErrorText: (errorText) => patchState({ errorText }),
          setBusy: (busy) => {
            busyChanges.push(busy);
            patchState({ busy });
          },
        },
        { holdsBusy },
        body,
      ),
    deps: { nowMs: options.nowMs ?? (() => Date.UTC(2026, 11, 19, 7, 30, 0)), fetchFn: options.fetchFn ?? noNetwork },
    bridge: createNativeBridge(() => fake.host),
    viewerRef: { current: state.viewerState },
    stagedRef,
  };
  return {
    screen,
    get state() {
      return state;
    },
    hostCalls: fake.calls,
    busyChanges,
  };
}

export function stagedFile(fileName: string, bytes: number[], mimeType = "application/octet-stream"): StagedFile {
  return { fileName, mimeType, bytes: new Uint8Array(bytes) };
}

export interface RecordedRequest {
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

type AnswerSource = FakeAnswer | Error | ((request: RecordedRequest) => FakeAnswer | Error);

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
  const requests: RecordedRequest[] = [];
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
