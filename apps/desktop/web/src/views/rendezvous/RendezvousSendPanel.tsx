import { CopyButton } from "../../components/CopyButton";
import { createRendezvousRoom, sealToRendezvousPeer } from "../../lib/rendezvousFlows";
import type { ScreenContext } from "../../lib/screenContext";
import { composerSteps } from "../../lib/sendFlows";
import "../../styles/rendezvous.css";

/** The send screen's rendezvous mode, below the shared composer: issue a code, then seal to whoever joined. */
export function RendezvousSendPanel({ screen }: { screen: ScreenContext }) {
  const { rendezvousSession: session, rendezvousStatus, busy } = screen.state;
  let primaryLabel = "スロット分離型PAKEコードを発行";
  if (busy) primaryLabel = "処理中...";
  else if (session !== null) primaryLabel = "相手へ暗号化送信";

  function onPrimary() {
    if (session !== null) void sealToRendezvousPeer(screen, composerSteps(screen));
    else void createRendezvousRoom(screen);
  }

  return (
    <div className="rendezvous-send-panel">
      <button type="button" className="rendezvous-primary" disabled={busy} onClick={onPrimary}>
        {primaryLabel}
      </button>
      {session !== null && (
        <>
          <button
            type="button"
            className="rendezvous-secondary"
            disabled={busy}
            onClick={() => void createRendezvousRoom(screen)}
          >
            コードを再発行
          </button>
          <section className="card result-panel rendezvous-code-panel">
            <p className="result-label">対面・電話共有コード（5分間有効 · レインボーテーブル耐性）</p>
            <div className="rendezvous-code-row">
              <code id="rendezvous-code-val" className="six-digit-code">
                {session.code}
              </code>
              <CopyButton targetId="rendezvous-code-val" label="PAKEコードをコピー" />
            </div>
            {rendezvousStatus !== null && <p className="rendezvous-status">{rendezvousStatus}</p>}
          </section>
        </>
      )}
    </div>
  );
}
