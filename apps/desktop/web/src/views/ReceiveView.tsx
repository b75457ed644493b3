import { ModeTabs } from "../components/ModeTabs";
import { RamViewer } from "../components/RamViewer";
import { ReceiveResultPanel } from "../components/ReceiveResultPanel";
import { SecurityTipsCard } from "../components/SecurityTipsCard";
import { VaultBanner, VaultStagingPanel } from "../components/VaultStagingPanel";
import type { TransferMode } from "../lib/appState";
import { canaryWarningText, receiveOneTimeLink } from "../lib/receiveFlows";
import type { ScreenContext } from "../lib/screenContext";
import { receiveSecurityTipsSummary } from "../lib/securityTips";
import { receiveStagingBadge } from "../lib/vaultStaging";
import { RendezvousReceivePanel } from "./rendezvous/RendezvousReceivePanel";
import { ViewHeader } from "./ViewHeader";
import "../styles/receive.css";

const receiveModes: readonly { mode: TransferMode; label: string }[] = [
  { mode: "one_time_link", label: "受取キー" },
  { mode: "rendezvous", label: "PAKEコード" },
];

function OneTimeLinkInputCard({ screen }: { screen: ScreenContext }) {
  const { linkText, receivePin, busy } = screen.state;
  return (
    <div className="card receive-input-card">
      <label className="receive-field">
        <span className="receive-field-caption">受取キー（qorzelvar://unseal#...）</span>
        <input
          type="text"
          value={linkText}
          placeholder="qorzelvar://unseal#id=...&dk=..."
          spellCheck={false}
          autoComplete="off"
          onChange={(event) => screen.patchState({ linkText: event.target.value })}
        />
      </label>
      <label className="receive-field">
        <span className="receive-field-caption">PIN（送信者から指定された場合のみ）</span>
        <input
          type="password"
          value={receivePin}
          placeholder="任意"
          autoComplete="off"
          onChange={(event) => screen.patchState({ receivePin: event.target.value })}
        />
      </label>
      <button type="button" className="receive-primary" disabled={busy} onClick={() => void receiveOneTimeLink(screen)}>
        {busy ? "復号・完全性検証中..." : "復号して開く"}
      </button>
    </div>
  );
}

export function ReceiveView({ screen }: { screen: ScreenContext }) {
  const { receiveMode, canaryLeaseCount } = screen.state;
  return (
    <section className="view receive-view">
      <ViewHeader
        title="受信"
        subtitle="受け取ったデータはアプリのネイティブメモリ内で直接復号され、鍵シャードと暗号文はリンクの条件どおりに完全消滅します"
      />
      <ModeTabs label="受信方式" tabClassName="receive-mode-tab" modes={receiveModes} current={receiveMode}
        onChoose={(mode) => screen.patchState({ receiveMode: mode })} />
      {receiveMode === "rendezvous" ? <RendezvousReceivePanel screen={screen} /> : <OneTimeLinkInputCard screen={screen} />}
      {canaryLeaseCount > 0 && (
        <div className="canary-warning-banner" role="alert">
          {canaryWarningText(canaryLeaseCount)}
        </div>
      )}
      <RamViewer screen={screen} />
      <ReceiveResultPanel screen={screen} showBurnReceipt />
      <VaultStagingPanel screen={screen} badge={receiveStagingBadge} />
      <VaultBanner screen={screen} />
      <SecurityTipsCard summary={receiveSecurityTipsSummary} />
      <p className="receive-closing-note">
        {
          "受信は無料・アカウント不要の Qor-Zelvar デスクトップアプリ内でのみ可能です。これにより OS スクリーンショットの遮断、メモリの 0x00 ゼロ消去、PC内の安全なフォルダや外部ストレージへの直接保存が保証されます。"
        }
      </p>
    </section>
  );
}
