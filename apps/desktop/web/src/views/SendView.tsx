import { AttachmentComposer } from "../components/AttachmentComposer";
import { CopyButton } from "../components/CopyButton";
import { SecurityTipsCard } from "../components/SecurityTipsCard";
import { Tooltip } from "../components/Tooltip";
import { TtlPicker } from "../components/TtlPicker";
import type { TransferMode } from "../lib/appState";
import { flipPolicyFlag, policyToggles, policyToggleTexts, type PolicyToggle } from "../lib/policyToggles";
import { copyRecipientNotice } from "../lib/recipientNotice";
import type { ScreenContext } from "../lib/screenContext";
import { sendSecurityTipsSummary } from "../lib/securityTips";
import { panicBurnLink, sendOneTimeLink, sendResultLabel, showsViewOnlyWarning } from "../lib/sendFlows";
import { trimUnicodeWhiteSpace } from "../lib/text";
import "../styles/send.css";
import { RendezvousSendPanel } from "./rendezvous/RendezvousSendPanel";
import { ViewHeader } from "./ViewHeader";

export const viewOnlyWarningText =
  "⚠️ 「PC保存禁止（見るだけ）」ビューアは PDF（.pdf）・画像・テキスト/CSV に対応しています。Word / Excel 等は PDF に書き出してから添付してください（通常保存モードなら全ファイル形式をそのまま送れます）。";

const sendModes: readonly { mode: TransferMode; label: string }[] = [
  { mode: "one_time_link", label: "ワンタイム受取キー" },
  { mode: "rendezvous", label: "PAKEコード" },
];

// Looked up at press time: the web view offers the clipboard only to secure pages, and tests stand in for it.
function writeClipboardText(text: string): Promise<void> {
  return navigator.clipboard.writeText(text);
}

function PolicyToggleButton({ toggle, screen }: { toggle: PolicyToggle; screen: ScreenContext }) {
  const on = screen.state[toggle.flag];
  const texts = policyToggleTexts(toggle, screen.state);
  return (
    <Tooltip id={toggle.tooltipId} title={texts.title} body={texts.body} note={texts.note}
      alignRight={toggle.bubbleAlignedRight}>
      <button type="button" className={on ? "policy-toggle enabled" : "policy-toggle"} aria-pressed={on}
        aria-describedby={toggle.tooltipId} onClick={() => screen.patchState(flipPolicyFlag(toggle.flag))}>
        {texts.label}
        {toggle.helpMark && <span className="help-mark" aria-hidden="true">?</span>}
      </button>
    </Tooltip>
  );
}

function ResultPanel({ screen }: { screen: ScreenContext }) {
  const { sendResult, panicBurned, sendReceipt, busy } = screen.state;
  if (sendResult === null) return null;
  return (
    <div className="card result-panel">
      <p className={panicBurned ? "result-label burned" : "result-label"}>{sendResultLabel(sendResult, panicBurned)}</p>
      {!panicBurned && (
        <>
          <div className="share-url-row">
            <code id="onetime-share-url" className="share-url">{sendResult.sealed.shareUrl}</code>
            <CopyButton targetId="onetime-share-url" label="ワンタイム受取キーをコピー" />
          </div>
          <div className="result-actions">
            <button type="button" className="secondary-button"
              onClick={() => void copyRecipientNotice(sendResult, writeClipboardText)}>
              相手への案内文をコピー（PIN分離）
            </button>
            <button type="button" className="danger-button" disabled={busy} onClick={() => void panicBurnLink(screen)}>
              緊急消滅（即時破棄）
            </button>
          </div>
          <p className="result-note">
            相手は無料の Qor-Zelvar デスクトップアプリ（アカウント不要・永久 ¥0）の「受信」で受取キーを開いて復号します（ブラウザ復号廃止により OS スクショ遮断・RAM ゼロ消去を 100% 強制）。
          </p>
          {sendReceipt !== null && (
            <details className="receipt-disclosure">
              <summary>送達監査証明書（Ed25519 · 消滅前のみ一時発行）</summary>
              <pre className="receipt-text">{sendReceipt}</pre>
            </details>
          )}
        </>
      )}
    </div>
  );
}

function OneTimeLinkPanel({ screen }: { screen: ScreenContext }) {
  const { state, patchState } = screen;
  const pinSet = trimUnicodeWhiteSpace(state.sendPin).length > 0;
  return (
    <>
      <div className="send-options-row">
        <Tooltip id="tip-mandatory-ttl" title="無期限の消し忘れを防ぐ必須オート消滅"
          body="受取人が誰もダウンロードしなくても、下で指定した期限が来た瞬間にサーバー上の暗号データと復号鍵シャード（ks）が跡形もなく完全消滅します（全プラン共通・機能差なし）。">
          <span className="mandatory-badge">
            時限消滅（必須）
            <span className="help-mark" tabIndex={0} aria-describedby="tip-mandatory-ttl">?</span>
          </span>
        </Tooltip>
        <input className="pin-field" type="password" autoComplete="off" placeholder="PIN（任意）" aria-label="2要素 PIN"
          value={state.sendPin} onChange={(event) => patchState({ sendPin: event.currentTarget.value })} />
      </div>
      <TtlPicker ttlMode={state.ttlMode} sendTtlSecs={state.sendTtlSecs} patchState={patchState} />
      <div className="policy-toggles">
        {policyToggles.map((toggle) => (
          <PolicyToggleButton key={toggle.flag} toggle={toggle} screen={screen} />
        ))}
      </div>
      {showsViewOnlyWarning(state) && <div className="canary-warning-banner" role="note">{viewOnlyWarningText}</div>}
      {pinSet && (
        <details className="duress-disclosure">
          <summary>脅迫対策「緊急抹消 PIN（Duress PIN）」を設定（任意）</summary>
          <input className="pin-field" type="password" autoComplete="off" placeholder="強制開示時に打ち込むダミーPIN"
            aria-label="緊急抹消 Duress PIN" value={state.duressPin}
            onChange={(event) => patchState({ duressPin: event.currentTarget.value })} />
        </details>
      )}
      <button type="button" className="primary-button send-button" disabled={state.busy}
        onClick={() => void sendOneTimeLink(screen)}>
        {state.busy ? "耐量子暗号化・送信中..." : "暗号化して送信"}
      </button>
      <ResultPanel screen={screen} />
    </>
  );
}

export function SendView({ screen }: { screen: ScreenContext }) {
  const { state, patchState } = screen;
  return (
    <section className="view send-view">
      <ViewHeader title="送信" subtitle="端末 RAM 内で耐量子分割鍵暗号化し、消滅後は国家機関でも 100% 復元不能にします" />
      <div className="segmented send-mode-tabs" role="tablist" aria-label="送信方式">
        {sendModes.map(({ mode, label }) => (
          <button key={mode} type="button" role="tab" aria-selected={state.sendMode === mode}
            className={state.sendMode === mode ? "segment active" : "segment"} onClick={() => patchState({ sendMode: mode })}>
            {label}
          </button>
        ))}
      </div>
      <AttachmentComposer
        attachments={state.attachments}
        memoText={state.memoText}
        dragOver={state.dragOver}
        patchState={patchState}
        emptyZoneText="ファイルをドロップまたは複数選択（PDF / DICOM / 契約書）"
        memoPlaceholder="機密メモを入力（ファイルを添付しない場合）"
        showClipIcon
      />
      {state.sendMode === "rendezvous" ? <RendezvousSendPanel screen={screen} /> : <OneTimeLinkPanel screen={screen} />}
      <SecurityTipsCard summary={sendSecurityTipsSummary} />
    </section>
  );
}
