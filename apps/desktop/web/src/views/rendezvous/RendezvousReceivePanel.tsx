import { joinRendezvousAndReceive } from "../../lib/rendezvousFlows";
import type { ScreenContext } from "../../lib/screenContext";
import "../../styles/rendezvous.css";

/** The receive screen's rendezvous input: the code told by the sender, and the join that waits for the envelope. */
export function RendezvousReceivePanel({ screen }: { screen: ScreenContext }) {
  const { rendezvousCodeInput, busy } = screen.state;
  return (
    <section className="card rendezvous-receive-card">
      <label className="rendezvous-caption" htmlFor="rendezvous-code-input">
        送信者から伝えられた PAKE コード（例: K7M2-482917）
      </label>
      <input
        id="rendezvous-code-input"
        className="rendezvous-code-input"
        type="text"
        value={rendezvousCodeInput}
        placeholder="例: K7M2-482917"
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => screen.patchState({ rendezvousCodeInput: event.target.value })}
      />
      <button
        type="button"
        className="rendezvous-primary"
        disabled={busy}
        onClick={() => void joinRendezvousAndReceive(screen)}
      >
        {busy ? "待機・復号中..." : "PAKE 鍵交換で受信"}
      </button>
    </section>
  );
}
