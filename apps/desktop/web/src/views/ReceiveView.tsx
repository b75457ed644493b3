import { RamPdfViewer } from "../components/RamPdfViewer";
import type { ScreenContext } from "../lib/screenContext";
import { receiveSecurityTipsSummary } from "../lib/securityTips";
import { SecurityTipsCard } from "../components/SecurityTipsCard";
import { ViewHeader } from "./ViewHeader";

export function ReceiveView({ screen }: { screen: ScreenContext }) {
  const viewerState = screen.state.viewerState;
  const activeItem = viewerState?.items[viewerState.activeIndex];
  return (
    <section className="view receive-view">
      <ViewHeader
        title="受信"
        subtitle="受け取ったデータはアプリのネイティブメモリ内で直接復号され、鍵シャードと暗号文はリンクの条件どおりに完全消滅します"
      />
      {activeItem?.kind === "pdf" && (
        <div className="card ram-viewer-card">
          <RamPdfViewer bytes={activeItem.bytes} fileName={activeItem.fileName} />
        </div>
      )}
      <SecurityTipsCard summary={receiveSecurityTipsSummary} />
    </section>
  );
}
