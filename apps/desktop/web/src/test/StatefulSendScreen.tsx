import type { ReactNode } from "react";
import { initialAppState, type AppState } from "../lib/appState";
import type { FetchFn } from "../lib/deps";
import type { NativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { noNetwork, useHarnessScreen } from "./screenHarness";
import { testEdgeUrl, testTenantHash } from "./sendHarness";

export interface StatefulSendScreenProps {
  state?: Partial<AppState>;
  bridge: NativeBridge;
  fetchFn?: FetchFn;
  /** Receives every state the screen renders with, so tests can read what the flows set. */
  onState?: (state: AppState) => void;
  children: (screen: ScreenContext) => ReactNode;
}

/** Holds screen state the way App does, so that a view can be driven through its own controls. */
export function StatefulSendScreen({ state: overrides, bridge, fetchFn, onState, children }: StatefulSendScreenProps) {
  const screen = useHarnessScreen(
    () => ({ ...initialAppState(testTenantHash), edgeUrl: testEdgeUrl, ...overrides }),
    bridge,
    { nowMs: () => Date.UTC(2026, 11, 19, 8, 0, 0), fetchFn: fetchFn ?? noNetwork },
  );
  onState?.(screen.state);
  return (
    <>
      {children(screen)}
      {screen.state.errorText !== null && <div role="alert">{screen.state.errorText}</div>}
    </>
  );
}
