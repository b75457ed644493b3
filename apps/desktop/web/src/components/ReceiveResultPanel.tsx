import type { ScreenContext } from "../lib/screenContext";

export interface ReceiveResultPanelProps {
  screen: Pick<ScreenContext, "state">;
  /** The receive screen offers the burn's audit receipt; the inbox screen shows the same panel without it. */
  showBurnReceipt: boolean;
  /** Opens the print dialogue; the print style sheet leaves out the viewer and the staged files. */
  print?: () => void;
}

/** The last receive's result line, a received memo and, on the receive screen, the printable burn receipt. */
export function ReceiveResultPanel({ screen, showBurnReceipt, print = () => window.print() }: ReceiveResultPanelProps) {
  const { receiveBanner, shownText, burnReceipt } = screen.state;
  if (receiveBanner === null) return null;
  return (
    <section className="card result-panel" aria-label="受信結果">
      <p className="result-label">{receiveBanner}</p>
      {shownText !== null && <pre className="result-shown-text">{shownText}</pre>}
      {showBurnReceipt && burnReceipt !== null && (
        <details className="burn-receipt">
          <summary>物理消滅監査証明書（Ed25519 · サーバー非保持）を表示・印刷</summary>
          <pre>{burnReceipt}</pre>
          <button type="button" onClick={print}>
            消滅証明書を印刷 / PDF保存
          </button>
        </details>
      )}
    </section>
  );
}
