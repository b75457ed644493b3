import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AppFrame } from "./components/AppFrame";
import { useRamViewerWatch } from "./components/RamViewer";
import { runUserAction } from "./lib/actions";
import type { RamViewerState, StagedFile } from "./lib/appRecords";
import { applyPatch, initialAppState, navigationPatch, type StatePatch, type View } from "./lib/appState";
import { browserCopyButtonEnvironment, installCopyButtonListeners } from "./lib/copyButtons";
import { resolveDeps, type AppDeps } from "./lib/deps";
import { zeroFillStagedFiles, zeroFillViewerItems } from "./lib/memoryWipes";
import { nativeBridge } from "./lib/nativeBridge";
import type { ScreenContext } from "./lib/screenContext";
import { runStartup } from "./lib/startup";
import { drawTenantHash } from "./lib/tenantHash";
import "./styles/screens.css";
import { InboxView } from "./views/InboxView";
import { ReceiveView } from "./views/ReceiveView";
import { SendView } from "./views/SendView";
import { SettingsView } from "./views/SettingsView";

export interface AppProps {
  /** Replaces the clock and the HTTP function; the mounted application passes none. */
  deps?: AppDeps;
}

export function App({ deps }: AppProps) {
  // The screens' flows read the clock and the HTTP function from here.
  const resolvedDeps = useMemo(() => resolveDeps(deps), [deps]);
  const [startState] = useState(() => initialAppState(drawTenantHash()));
  const [state, setState] = useState(startState);
  const tenantHashRef = useRef(startState.tenantHash);
  // Wipes and timers run outside rendering and must reach the current viewer and staged files.
  const viewerRef = useRef<RamViewerState | null>(null);
  const stagedRef = useRef<readonly StagedFile[]>([]);

  const patchState = useCallback((patch: StatePatch) => setState((current) => applyPatch(current, patch)), []);

  const runAction = useCallback(
    (holdsBusy: boolean, body: () => Promise<void> | void) =>
      runUserAction(
        {
          setErrorText: (errorText) => patchState({ errorText }),
          setBusy: (busy) => patchState({ busy }),
        },
        { holdsBusy },
        body,
      ),
    [patchState],
  );

  useEffect(() => {
    viewerRef.current = state.viewerState;
  }, [state.viewerState]);
  useEffect(() => {
    stagedRef.current = state.stagedFiles;
  }, [state.stagedFiles]);

  useEffect(() => {
    void runStartup(nativeBridge, {
      drawnTenantHash: () => tenantHashRef.current,
      showFootprintStatus: (footprintStatus) => patchState({ footprintStatus }),
      adoptStoredTenantHash: (tenantHash) => patchState({ tenantHash }),
      adoptDefaultVaultDir: (defaultVaultDir) => patchState({ defaultVaultDir }),
    });
    const removeCopyListeners = installCopyButtonListeners(browserCopyButtonEnvironment(document));
    return () => {
      removeCopyListeners();
      zeroFillViewerItems(viewerRef.current, (url) => URL.revokeObjectURL(url));
      viewerRef.current = null;
      zeroFillStagedFiles(stagedRef.current);
      stagedRef.current = [];
    };
  }, [patchState]);

  const navigate = useCallback((view: View) => patchState(navigationPatch(view)), [patchState]);

  const screen: ScreenContext = {
    state,
    patchState,
    runAction,
    deps: resolvedDeps,
    bridge: nativeBridge,
    viewerRef,
    stagedRef,
  };
  // The viewer's lock, countdown and timed wipe keep running while another screen is shown.
  useRamViewerWatch(screen);

  return (
    <AppFrame
      view={state.view}
      onNavigate={navigate}
      footprintBytes={state.footprintStatus?.localDbBytes ?? 0}
      errorText={state.errorText}
    >
      {state.view === "send" && <SendView screen={screen} />}
      {state.view === "receive" && <ReceiveView screen={screen} />}
      {state.view === "inbox" && <InboxView screen={screen} />}
      {state.view === "settings" && <SettingsView screen={screen} />}
    </AppFrame>
  );
}
