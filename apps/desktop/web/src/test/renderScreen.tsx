import { render } from "@testing-library/react";
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { runUserAction } from "../lib/actions";
import type { RamViewerState, StagedFile } from "../lib/appRecords";
import { applyPatch, initialAppState, type AppState, type StatePatch } from "../lib/appState";
import type { FetchFn } from "../lib/deps";
import { createNativeBridge, type NativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { createFakeHost, type HostAnswer } from "./fakeHost";

export interface RenderScreenOptions {
  state?: Partial<AppState>;
  host?: Record<string, HostAnswer>;
  fetchFn?: FetchFn;
  nowMs?: () => number;
}

/**
 * Renders a screen's component over live state, wired the way App wires it (real action runner, real bridge
 * wrappers on a fake host), and exposes the latest state and context to the test.
 */
export function renderScreen(ui: (screen: ScreenContext) => ReactNode, options: RenderScreenOptions = {}) {
  const fake = createFakeHost(options.host ?? {});
  const bridge: NativeBridge = createNativeBridge(() => fake.host);
  const latest: { state: AppState; screen: ScreenContext | null } = {
    state: { ...initialAppState(`th_${"cd".repeat(16)}`), ...options.state },
    screen: null,
  };
  const fetchFn: FetchFn =
    options.fetchFn ??
    (async (url) => {
      throw new TypeError(`unexpected request to ${url}`);
    });
  const nowMs = options.nowMs ?? (() => Date.now());

  function Harness() {
    const [state, setState] = useState(latest.state);
    const viewerRef = useRef<RamViewerState | null>(state.viewerState);
    const stagedRef = useRef<readonly StagedFile[]>(state.stagedFiles);
    const patchState = useCallback((patch: StatePatch) => {
      setState((current) => {
        const next = applyPatch(current, patch);
        latest.state = next;
        return next;
      });
    }, []);
    const runAction = useCallback(
      (holdsBusy: boolean, body: () => Promise<void> | void) =>
        runUserAction(
          { setErrorText: (errorText) => patchState({ errorText }), setBusy: (busy) => patchState({ busy }) },
          { holdsBusy },
          body,
        ),
      [patchState],
    );
    const deps = useMemo(() => ({ nowMs, fetchFn }), []);
    const screen: ScreenContext = { state, patchState, runAction, deps, bridge, viewerRef, stagedRef };
    latest.screen = screen;
    return <>{ui(screen)}</>;
  }

  const rendered = render(<Harness />);
  return {
    ...rendered,
    hostCalls: fake.calls,
    get state() {
      return latest.state;
    },
    get screen() {
      if (latest.screen === null) throw new Error("not rendered");
      return latest.screen;
    },
  };
}
