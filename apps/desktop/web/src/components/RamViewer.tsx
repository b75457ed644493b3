import { useEffect, type KeyboardEvent, type SyntheticEvent } from "react";
import type { ViewerItem } from "../lib/appRecords";
import {
  countdownVisible,
  formatCountdown,
  selectViewerItem,
  startRamViewerWatch,
  viewerClosedMessage,
  wipeRamViewer,
} from "../lib/ramViewer";
import type { ScreenContext } from "../lib/screenContext";
import { RamPdfViewer } from "./RamPdfViewer";

type ViewerScreen = Pick<ScreenContext, "state" | "patchState" | "viewerRef" | "deps">;

/**
 * Runs the open viewer's blur lock, countdown and timed wipe for as long as the calling component is mounted;
 * restarted whenever the viewer state changes.
 */
export function useRamViewerWatch(screen: ViewerScreen): void {
  const { viewerState } = screen.state;
  const { patchState, viewerRef, deps } = screen;
  useEffect(() => {
    viewerRef.current = viewerState;
    if (viewerState === null) return undefined;
    return startRamViewerWatch({ patchState, viewerRef, deps }, viewerState, { window, document });
  }, [viewerState, patchState, viewerRef, deps]);
}

const preventDefault = (event: SyntheticEvent) => event.preventDefault();

function ViewerContent({ item }: { item: ViewerItem }) {
  switch (item.kind) {
    case "pdf":
      return <RamPdfViewer bytes={item.bytes} fileName={item.fileName} />;
    case "image":
      return (
        <img
          className="ram-viewer-image"
          src={item.objectUrl ?? undefined}
          alt={item.fileName}
          draggable={false}
        />
      );
    case "unsupported":
      return <div className="warning-box">{item.textPreview}</div>;
    case "text":
      return <pre className="ram-viewer-text">{item.textPreview}</pre>;
  }
}

/** The protected in-memory viewer of a view-only link: one item at a time, under a watermark, copy-proof. */
export function RamViewer({ screen }: { screen: ViewerScreen }) {
  const { viewerState, viewerBlurred, viewerSecondsLeft } = screen.state;
  const activeItem = viewerState?.items[viewerState.activeIndex];
  if (viewerState === null || activeItem === undefined) return null;

  const unlock = () => screen.patchState({ viewerBlurred: false });
  const unlockByKey = (event: KeyboardEvent) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    unlock();
  };

  return (
    <section className="card ram-viewer-card" aria-label="保護RAMビューア">
      <div className="ram-viewer-header">
        <span className="ram-viewer-badge">PC保存禁止 · 保護RAMビューア（ディスク・ゴミ箱書込 0 B · スクショ遮断中）</span>
        {countdownVisible(viewerSecondsLeft) && (
          <span className="ram-viewer-countdown">⚠️ 時限消滅まで残り {formatCountdown(viewerSecondsLeft)}</span>
        )}
        <button type="button" className="ram-viewer-close" onClick={() => wipeRamViewer(screen, viewerClosedMessage)}>
          閲覧を終了してRAMから完全消滅
        </button>
      </div>
      {viewerState.items.length > 1 && (
        <div className="ram-viewer-tabs">
          {viewerState.items.map((item, index) => (
            <button
              key={index}
              type="button"
              className={index === viewerState.activeIndex ? "ram-viewer-tab active" : "ram-viewer-tab"}
              aria-pressed={index === viewerState.activeIndex}
              onClick={() => selectViewerItem(screen, viewerState, index)}
            >
              {item.fileName}
            </button>
          ))}
        </div>
      )}
      {viewerBlurred ? (
        <div
          className="ram-viewer-blur"
          role="button"
          tabIndex={0}
          title="一時ぼかしロック作動中（データは消えていません）"
          onClick={unlock}
          onKeyDown={unlockByKey}
        >
          ウィンドウが背面化されたため画面を保護しています。ここをクリックすると続きから閲覧を再開できます。
        </div>
      ) : (
        <div className="ram-viewer-body" onContextMenu={preventDefault} onCopy={preventDefault}>
          <ViewerContent item={activeItem} />
          <div className="ram-viewer-watermark" aria-hidden="true">
            <span>{viewerState.watermarkLabel}</span>
          </div>
        </div>
      )}
    </section>
  );
}
