import { AttachmentComposer } from "../components/AttachmentComposer";
import { CopyButton } from "../components/CopyButton";
import { ModeTabs } from "../components/ModeTabs";
import { ReceiveResultPanel } from "../components/ReceiveResultPanel";
import { VaultBanner, VaultStagingPanel } from "../components/VaultStagingPanel";
import type { InboxMode } from "../lib/appState";
import {
  computeBlindIdentifier,
  consumeReverseInbox,
  dropToReverseInbox,
  issueReverseInboxKey,
  reverseInboxKeyText,
} from "../lib/inboxFlows";
import type { ScreenContext } from "../lib/screenContext";
import { composerSteps } from "../lib/sendFlows";
import { inboxStagingBadge } from "../lib/vaultStaging";
import { ViewHeader } from "./ViewHeader";
import "../styles/inbox.css";

const inboxModes: readonly { mode: InboxMode; label: string }[] = [
  { mode: "manage", label: "自分のポスト発行・回収" },
  { mode: "drop", label: "相手ポストへ投函（¥0）" },
];

/** A second sample identifier, so the placeholder shows the form without repeating the field's start value. */
const blindIdPlaceholder = "@referral.hospital-osaka";

function ManageInbox({ screen }: { screen: ScreenContext }) {
  const { inboxLabel, ownInbox, busy } = screen.state;
  return (
    <>
      <section className="card inbox-card">
        <label className="inbox-caption" htmlFor="inbox-label-input">
          ポスト識別ラベル（内部で Ed25519 公開鍵 ID を自動束縛）
        </label>
        <div className="inbox-field-row">
          <input
            id="inbox-label-input"
            type="text"
            value={inboxLabel}
            placeholder="medical-referral-desk"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => screen.patchState({ inboxLabel: event.target.value })}
          />
          <button type="button" className="inbox-secondary" onClick={() => void issueReverseInboxKey(screen)}>
            ポストキーを発行
          </button>
        </div>
      </section>
      {ownInbox !== null && (
        <section className="card result-panel inbox-key-panel">
          <p className="result-label">
            受取専用ポストキー（相手の無料 Qor-Zelvar アプリ内で ML-KEM-1024 暗号化投函 · 回収時は Ed25519 署名必須）
          </p>
          <div className="inbox-key-row">
            <code id="reverse-inbox-url" className="inbox-key-text">
              {reverseInboxKeyText(ownInbox)}
            </code>
            <CopyButton targetId="reverse-inbox-url" label="受取専用ポストキーをコピー" />
          </div>
          <button
            type="button"
            className="inbox-primary"
            disabled={busy}
            onClick={() => void consumeReverseInbox(screen)}
          >
            届いたファイルを一括回収（所有者署名で復号）
          </button>
        </section>
      )}
    </>
  );
}

function DropToInbox({ screen }: { screen: ScreenContext }) {
  const { partnerInboxKey, dropStatus, busy, attachments, memoText, dragOver } = screen.state;
  return (
    <>
      <section className="card inbox-card">
        <label className="inbox-caption" htmlFor="partner-inbox-key-input">
          相手の受取専用ポストキー（qorzelvar://inbox#inbox=...）
        </label>
        <input
          id="partner-inbox-key-input"
          className="inbox-key-input"
          type="text"
          value={partnerInboxKey}
          placeholder="qorzelvar://inbox#inbox=..."
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => screen.patchState({ partnerInboxKey: event.target.value })}
        />
      </section>
      <AttachmentComposer
        attachments={attachments}
        memoText={memoText}
        dragOver={dragOver}
        patchState={screen.patchState}
        emptyZoneText="投函するファイルをドロップまたは選択（PDF / DICOM / 書類）"
        memoPlaceholder="投函メッセージを入力（ファイルを添付しない場合）"
      />
      <button
        type="button"
        className="inbox-primary"
        disabled={busy}
        onClick={() => void dropToReverseInbox(screen, composerSteps(screen))}
      >
        {busy ? "ML-KEM-1024 暗号化・投函中..." : "受取ポストへ暗号化投函（¥0）"}
      </button>
      {dropStatus !== null && <div className="info-banner inbox-drop-status">{dropStatus}</div>}
    </>
  );
}

function BlindIdentifier({ screen }: { screen: ScreenContext }) {
  const { blindIdInput, blindIdResult } = screen.state;
  return (
    <details className="card inbox-blind-id">
      <summary id="inbox-blind-id-summary">無記名 @Qor ID ブラインド識別子を生成</summary>
      <div className="inbox-field-row">
        <input
          type="text"
          aria-labelledby="inbox-blind-id-summary"
          value={blindIdInput}
          placeholder={blindIdPlaceholder}
          autoComplete="off"
          spellCheck={false}
          onChange={(event) => screen.patchState({ blindIdInput: event.target.value })}
        />
        <button type="button" className="inbox-secondary" onClick={() => void computeBlindIdentifier(screen)}>
          生成
        </button>
      </div>
      {blindIdResult !== null && <code className="inbox-blinded-hash">{blindIdResult.blindedHash}</code>}
    </details>
  );
}

export function InboxView({ screen }: { screen: ScreenContext }) {
  const { inboxMode } = screen.state;
  return (
    <section className="view inbox-view">
      <ViewHeader
        title="受取ポスト"
        subtitle="外部の取引先・医療機関から安全にファイルを受け取る Ed25519 所有者署名付きポスト（発行／暗号化投函・永久 ¥0）"
      />
      <ModeTabs label="受取ポスト機能" tabClassName="inbox-mode-tab" modes={inboxModes} current={inboxMode}
        onChoose={(mode) => screen.patchState({ inboxMode: mode })} />
      {inboxMode === "manage" ? <ManageInbox screen={screen} /> : <DropToInbox screen={screen} />}
      <ReceiveResultPanel screen={screen} showBurnReceipt={false} />
      <VaultStagingPanel screen={screen} badge={inboxStagingBadge} />
      <VaultBanner screen={screen} />
      <BlindIdentifier screen={screen} />
    </section>
  );
}
