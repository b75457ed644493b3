import { render } from "@testing-library/react";
import { useMemo, type ReactNode } from "react";
import { initialAppState, type AppState } from "../lib/appState";
import type { FetchFn } from "../lib/deps";
import { createNativeBridge, type NativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { createFakeHost, type HostAnswer } from "./fakeHost";
import { useHarnessScreen } from "./screenHarness";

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
    const deps = useMemo(() => ({ nowMs, fetchFn }), []);
    const screen = useHarnessScreen(() => latest.state, bridge, deps, (next) => {
      latest.state = next;
    });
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
