/** The request that the relay client hands to the HTTP function. */
export interface HttpRequest {
  method: string;
  headers?: Record<string, string>;
  body?: BodyInit | null;
  signal?: AbortSignal;
}

/** The part of an HTTP answer that the relay client reads. */
export interface HttpAnswer {
  readonly status: number;
  readonly ok: boolean;
  readonly headers: { get(name: string): string | null };
  arrayBuffer(): Promise<ArrayBuffer>;
  text(): Promise<string>;
  json(): Promise<unknown>;
}

export type FetchFn = (url: string, request: HttpRequest) => Promise<HttpAnswer>;

/** What App lets a test replace: the clock and the HTTP function. */
export interface AppDeps {
  nowMs?: () => number;
  fetchFn?: FetchFn;
}

export interface ResolvedDeps {
  nowMs: () => number;
  fetchFn: FetchFn;
}

export function resolveDeps(deps: AppDeps | undefined): ResolvedDeps {
  return {
    nowMs: deps?.nowMs ?? (() => Date.now()),
    // Called through a closure: the web view's fetch refuses to run with another `this`.
    fetchFn: deps?.fetchFn ?? ((url, request) => globalThis.fetch(url, request)),
  };
}
