import { useCallback, useRef, useState, type ReactNode } from "react";
import { runUserAction } from "../lib/actions";
import { applyPatch, initialAppState, type AppState, type StatePatch } from "../lib/appState";
import type { FetchFn } from "../lib/deps";
import type { NativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { testEdgeUrl, testTenantHash } from "./sendHarness";

export interface StatefulSendScreenProps {
  state?: Partial<AppState>;
  bridge: NativeBridge;
  fetchFn?: FetchFn;
  /** Receives every state the screen renders with, so tests can read what the flows set. */
  onState?: (state: AppState) => void;
  children: (screen: ScreenContext) => ReactNode;
}

const noNetwork: FetchFn = async (url) => {
  throw new Error(`unexpected request to ${url}`);
};

/** Holds screen state the way App does, so that a view can be driven through its own controls. */
export function StatefulSendScreen({ state: overrides, bridge, fetchFn, onState, children }: StatefulSendScreenProps) {
  const [state, setState] = useState<AppState>(() => ({
    ...initialAppState(testTenantHash),
    edgeUrl: testEdgeUrl,
    ...overrides,
  }));
  const patchState = useCallback((patch: StatePatch) => setState((current) => applyPatch(current, patch)), []);
  const runAction = useCallback(
    (holdsBusy: boolean, body: () => Promise<void> | void) =>
      runUserAction(
        { setErrorText: (errorText) => patchState({ errorText }), setBusy: (busy) => patchState({ busy }) },
        { holdsBusy },
        body,
      ),
    [patchState],
  );
  const viewerRef = useRef(null);
  const stagedRef = useRef([]);
  onState?.(state);
  const screen: ScreenContext = {
    state,
    patchState,
    runAction,
    deps: { nowMs: () => Date.UTC(2026, 11, 19, 8, 0, 0), fetchFn: fetchFn ?? noNetwork },
    bridge,
    viewerRef,
    stagedRef,
  };
  return (
    <>
      {children(screen)}
      {state.errorText !== null && <div role="alert">{state.errorText}</div>}
    </>
  );
}
