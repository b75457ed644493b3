import type { BridgeFile, StagedFile } from "./appRecords";
import type { VaultSaveReportDto } from "./bridgeRecords";
import { sanitizeFileName } from "./fileNames";
import type { ScreenContext } from "./screenContext";
import { trimUnicodeWhiteSpace } from "./text";

export const discardedWithoutSavingMessage = "保存せず RAM 上の復号済みファイルバッファを 0x00 完全消去しました。";
export const folderChoiceCancelledMessage =
  "保存はまだ完了していません（キャンセルされました）。外部ストレージ等の接続を確認してから再度「保存先フォルダを選択して保存」を実行してください（データは RAM 内に安全保持中です）。";

export const receiveStagingBadge = "PC内の安全なフォルダ・内蔵／外部ストレージへ直接保存（Downloads 非経由 · fsync 確定書込）";
export const inboxStagingBadge = "回収ファイルの安全保存（PC内の安全なフォルダ ／ 内蔵・外部ストレージ · Downloads 非経由）";

export function vaultSavedMessage(report: VaultSaveReportDto): string {
  const route = report.bypassedDownloadsFolder ? "Downloads フォルダ非経由" : "指定フォルダ直書";
  return `指定フォルダ（PC内／内蔵・外部ストレージ）へ安全に書き出し完了（POSIX権限 ${report.permissionsOctal} · fsync 確定 · ${route}）後、RAM 上の平文バッファを 0x00 ゼロ消去しました。`;
}

export type StagingContext = Pick<ScreenContext, "patchState" | "stagedRef">;

/** Zero-fills and drops every staged file; with a message, the vault banner shows it. */
export function discardStagedFiles(context: StagingContext, message?: string): void {
  for (const file of context.stagedRef.current) file.bytes.fill(0);
  context.stagedRef.current = [];
  context.patchState({ stagedFiles: [], ...(message !== undefined ? { vaultMessage: message } : {}) });
}

/**
 * Replaces whatever is staged (saved or not) by copies of the given files under cleaned names. The caller still
 * owns, and zero-fills, its own buffers.
 */
export function stageDecryptedFiles(context: StagingContext, files: readonly BridgeFile[]): void {
  discardStagedFiles(context);
  const staged: StagedFile[] = files.map((file) => ({
    fileName: sanitizeFileName(file.fileName),
    mimeType: file.mimeType,
    bytes: file.bytes.slice(),
  }));
  context.stagedRef.current = staged;
  context.patchState({ stagedFiles: staged, vaultReport: null, vaultMessage: null });
}

export type VaultSaveContext = Pick<ScreenContext, "state" | "patchState" | "runAction" | "bridge" | "stagedRef">;

/**
 * Writes the staged files into the default folder or one the user picks, then discards them. A cancelled choice
 * and a failed save keep the files in memory for another try.
 */
export async function saveStagedFilesToVault(screen: VaultSaveContext, useDefaultFolder: boolean): Promise<void> {
  const { stagedFiles, defaultVaultDir } = screen.state;
  if (stagedFiles.length === 0) return;
  await screen.runAction(true, async () => {
    let targetDir = useDefaultFolder ? trimUnicodeWhiteSpace(defaultVaultDir) : "";
    if (targetDir.length === 0) {
      const chosen = await screen.bridge.pickVaultSaveDirectory(defaultVaultDir);
      if (chosen === null) {
        screen.patchState({ vaultMessage: folderChoiceCancelledMessage });
        return;
      }
      targetDir = chosen;
    }
    const report = await screen.bridge.saveRamFilesToVault(targetDir, stagedFiles);
    screen.patchState({ vaultReport: report });
    discardStagedFiles(screen, vaultSavedMessage(report));
  });
}
