import { groupDigits } from "../lib/receivedPayloads";
import type { ScreenContext } from "../lib/screenContext";
import { trimUnicodeWhiteSpace } from "../lib/text";
import { discardedWithoutSavingMessage, discardStagedFiles, saveStagedFilesToVault } from "../lib/vaultStaging";

type StagingScreen = Pick<ScreenContext, "state" | "patchState" | "runAction" | "bridge" | "stagedRef">;

/**
 * Decrypted files waiting in memory, with the ways out: a chosen folder, the default folder, or zero-filling.
 * `badge` names the screen's use (`receiveStagingBadge` or `inboxStagingBadge`).
 */
export function VaultStagingPanel({ screen, badge }: { screen: StagingScreen; badge: string }) {
  const { stagedFiles, busy, defaultVaultDir } = screen.state;
  if (stagedFiles.length === 0) return null;
  const hasDefaultFolder = trimUnicodeWhiteSpace(defaultVaultDir).length > 0;
  return (
    <section className="card vault-staging-card" aria-label="保存待ちファイル">
      <span className="vault-staging-badge">{badge}</span>
      <ul className="vault-staging-list">
        {stagedFiles.map((file, index) => (
          <li key={index}>
            <code>{file.fileName}</code>
            <span className="vault-staging-size">{groupDigits(file.bytes.length)} B</span>
          </li>
        ))}
      </ul>
      <div className="vault-staging-actions">
        <button type="button" disabled={busy} onClick={() => void saveStagedFilesToVault(screen, false)}>
          保存先フォルダを選択して保存（PC内 ／ 外部ストレージ）
        </button>
        {hasDefaultFolder && (
          <button type="button" disabled={busy} onClick={() => void saveStagedFilesToVault(screen, true)}>
            既定の保存先フォルダへ即保存
          </button>
        )}
        <button
          type="button"
          className="vault-discard"
          disabled={busy}
          onClick={() => discardStagedFiles(screen, discardedWithoutSavingMessage)}
        >
          保存せず RAM から消去
        </button>
      </div>
    </section>
  );
}

/** The staging panel's message, with one pill per saved path after a save. */
export function VaultBanner({ screen }: { screen: Pick<ScreenContext, "state"> }) {
  const { vaultMessage, vaultReport } = screen.state;
  if (vaultMessage === null) return null;
  return (
    <div className="info-banner vault-banner">
      <p>{vaultMessage}</p>
      {vaultReport !== null && vaultReport.savedPaths.length > 0 && (
        <ul className="vault-saved-paths">
          {vaultReport.savedPaths.map((path, index) => (
            <li key={index} className="path-pill">
              {path}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
