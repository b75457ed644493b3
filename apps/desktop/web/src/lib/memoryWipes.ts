import type { RamViewerState, StagedFile } from "./appRecords";

/** Zero-fills every viewer item's bytes and revokes the object URLs of its images. */
export function zeroFillViewerItems(state: RamViewerState | null, revokeObjectUrl: (url: string) => void): void {
  if (state === null) return;
  for (const item of state.items) {
    item.bytes.fill(0);
    if (item.objectUrl !== null) revokeObjectUrl(item.objectUrl);
  }
}

export function zeroFillStagedFiles(files: readonly StagedFile[]): void {
  for (const file of files) file.bytes.fill(0);
}
