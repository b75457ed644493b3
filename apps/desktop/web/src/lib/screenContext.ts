import type { AppState, StatePatch } from "./appState";
import type { ResolvedDeps } from "./deps";
import type { NativeBridge } from "./nativeBridge";
import type { RamViewerState, StagedFile } from "./appRecords";

/** Runs one user action under the banner and busy rules; resolves to whether it succeeded. */
export type RunAction = (holdsBusy: boolean, body: () => Promise<void> | void) => Promise<boolean>;

/** What App hands every screen: its state, the one way to change it, the action runner and the outside world. */
export interface ScreenContext {
  state: AppState;
  patchState: (patch: StatePatch) => void;
  runAction: RunAction;
  deps: ResolvedDeps;
  bridge: NativeBridge;
  /** The current viewer and staged files, for wipes and timers that run outside rendering. */
  viewerRef: { current: RamViewerState | null };
  stagedRef: { current: readonly StagedFile[] };
}
