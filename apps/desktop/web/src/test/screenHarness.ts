import { useCallback, useMemo, useRef, useState } from "react";
import { runUserAction } from "../lib/actions";
import type { RamViewerState, StagedFile } from "../lib/appRecords";
import { applyPatch, initialAppState, type AppState, type StatePatch } from "../lib/appState";
import type { FetchFn, ResolvedDeps } from "../lib/deps";
import { createNativeBridge, type NativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { createFakeHost, type HostAnswer } from "./fakeHost";
import { scriptedFetch, type FakeStep } from "./fakeRelayFetch";

export interface ScreenHarnessOptions {
  state?: Partial<AppState>;
  host?: Record<string, HostAnswer>;
  fetchFn?: FetchFn;
  nowMs?: () => number;
  /** Wraps the real bridge wrappers, e.g. to keep what a command was handed. */
  wrapBridge?: (bridge: NativeBridge) => NativeBridge;
}

/** Any request fails: a flow that should stay off the network shows it at once. */
export const noNetwork: FetchFn = async (url) => {
  throw new Error(`unexpected request to ${url}`);
};

export const harnessTenantHash = `th_${"ab".repeat(16)}`;

/** The action runner App uses, reporting every busy change to `onBusy`. */
function actionRunner(patchState: (patch: StatePatch) => void, onBusy?: (busy: boolean) => void): ScreenContext["runAction"] {
  return (holdsBusy, body) =>
    runUserAction(
      {
        setErrorText: (errorText) => patchState({ errorText }),
        setBusy: (busy) => {
          onBusy?.(busy);
          patchState({ busy });
        },
      },
      { holdsBusy },
      body,
    );
}

/**
 * A screen context over a plain state object, with the real bridge wrappers talking to a fake host, so that flows
 * run exactly as App runs them. Records every busy change.
 */
export function createScreenHarness(options: ScreenHarnessOptions = {}) {
  let state: AppState = { ...initialAppState(harnessTenantHash), ...options.state };
  const busyChanges: boolean[] = [];
  const fake = createFakeHost(options.host ?? {});
  const realBridge = createNativeBridge(() => fake.host);
  const patchState = (patch: StatePatch) => {
    state = applyPatch(state, patch);
  };
  const screen: ScreenContext = {
    get state() {
      return state;
    },
    patchState,
    runAction: actionRunner(patchState, (busy) => busyChanges.push(busy)),
    deps: { nowMs: options.nowMs ?? (() => Date.UTC(2026, 11, 19, 7, 30, 0)), fetchFn: options.fetchFn ?? noNetwork },
    bridge: options.wrapBridge?.(realBridge) ?? realBridge,
    viewerRef: { current: state.viewerState },
    stagedRef: { current: state.stagedFiles },
  };
  return {
    screen,
    get state() {
      return state;
    },
    patchState,
    hostCalls: fake.calls,
    /** The native commands called so far, in order. */
    commands: () => fake.calls.map(({ command }) => command),
    busyChanges,
  };
}

export type ScreenHarness = ReturnType<typeof createScreenHarness>;

/** The screen harness with relay requests answered in turn from `steps` and recorded in `requests`. */
export function createScriptedRelayHarness(
  state: Partial<AppState>,
  host: Record<string, HostAnswer>,
  steps: readonly FakeStep[] = [],
) {
  const relay = scriptedFetch(steps);
  return Object.assign(createScreenHarness({ state, host, fetchFn: relay.fetchFn }), { requests: relay.requests });
}

/**
 * Holds screen state in a component the way App does (real action runner, refs seeded from the start state).
 * `onPatched` sees every state a patch produces.
 */
export function useHarnessScreen(
  startState: () => AppState,
  bridge: NativeBridge,
  deps: ResolvedDeps,
  onPatched?: (next: AppState) => void,
): ScreenContext {
  const [state, setState] = useState(startState);
  const viewerRef = useRef<RamViewerState | null>(state.viewerState);
  const stagedRef = useRef<readonly StagedFile[]>(state.stagedFiles);
  const patchState = useCallback(
    (patch: StatePatch) =>
      setState((current) => {
        const next = applyPatch(current, patch);
        onPatched?.(next);
        return next;
      }),
    // Fixed for the component's life, as App's is.
    [],
  );
  const runAction = useMemo(() => actionRunner(patchState), [patchState]);
  return { state, patchState, runAction, deps, bridge, viewerRef, stagedRef };
}

export function stagedFile(fileName: string, bytes: number[], mimeType = "application/octet-stream"): StagedFile {
  return { fileName, mimeType, bytes: new Uint8Array(bytes) };
}
