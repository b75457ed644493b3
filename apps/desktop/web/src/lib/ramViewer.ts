import type { RamViewerState, ViewerItem } from "./appRecords";
import type { ResolvedDeps } from "./deps";
import { sanitizeFileName } from "./fileNames";
import { decodeStrictUtf8 } from "./receivedPayloads";
import type { ScreenContext } from "./screenContext";

/** Files up to this size are tried as text even when their MIME type names no text format. */
export const textPreviewMaxBytes = 262_144;
/** The countdown shows once the envelope's expiry is this close. */
export const countdownVisibleSecs = 300;
export const viewerTickMs = 1_000;

export const viewerClosedMessage = "保護 RAM ビューアを閉じ、メモリ上の復号データを完全ゼロ消去（0x00）しました。";
export const viewerExpiredMessage =
  "必須の時限消滅期限に到達したため、RAM 内の閲覧データを完全ゼロ消去（0x00）しました。";

/** Where image items keep their second copy: a blob behind an object URL, revoked when the viewer closes. */
export interface ObjectUrls {
  create(bytes: Uint8Array, mimeType: string): string;
  revoke(url: string): void;
}

// Looked up at call time, so a test can stand in for the web view's URL functions.
export const browserObjectUrls: ObjectUrls = {
  create: (bytes, mimeType) => URL.createObjectURL(new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mimeType })),
  revoke: (url) => URL.revokeObjectURL(url),
};

const pdfMagic = [0x25, 0x50, 0x44, 0x46, 0x2d]; // "%PDF-"

export function isPdfPayload(name: string | null | undefined, mimeType: string | null | undefined, bytes: Uint8Array): boolean {
  if (mimeType === "application/pdf") return true;
  if ((name ?? "").toLowerCase().endsWith(".pdf")) return true;
  return bytes.length >= pdfMagic.length && pdfMagic.every((byte, index) => bytes[index] === byte);
}

function unsupportedExplanation(fileName: string, mimeType: string): string {
  return [
    `このファイル形式（${fileName} / ${mimeType}）は「PC保存禁止（見るだけ）」専用ビューアの直接描画対象外です。`,
    "",
    "・「見るだけ」モード対応形式：PDF（.pdf）、画像（PNG / JPG / WebP / GIF 等）、テキスト / CSV / JSON",
    "・Word / Excel / PowerPoint / CAD 等を「見るだけ」で共有する場合は、送信側で PDF に書き出してからお送りください（通常の保存許可モードであれば全ファイル形式をそのまま受け渡しできます）。",
  ].join("\n");
}

function looksLikeText(mimeType: string, byteLength: number): boolean {
  return (
    mimeType.startsWith("text/") ||
    mimeType.includes("json") ||
    mimeType.includes("xml") ||
    mimeType.includes("csv") ||
    byteLength <= textPreviewMaxBytes
  );
}

function decodeStrictUtf8DroppingBom(bytes: Uint8Array): string | null {
  try {
    return decodeStrictUtf8(bytes);
  } catch {
    return null;
  }
}

/** One file of a view-only link as the viewer shows it; the item owns a copy, the caller keeps its own buffer. */
export function buildViewerItem(
  name: string | null | undefined,
  mimeType: string | null | undefined,
  bytes: Uint8Array,
  objectUrls: ObjectUrls = browserObjectUrls,
): ViewerItem {
  const fileName = sanitizeFileName(name);
  const copy = bytes.slice();
  const givenMimeType = mimeType === null || mimeType === undefined || mimeType.length === 0 ? "application/octet-stream" : mimeType;
  const loweredMimeType = givenMimeType.toLowerCase();

  if (isPdfPayload(fileName, loweredMimeType, copy)) {
    return { kind: "pdf", fileName, mimeType: "application/pdf", bytes: copy, textPreview: null, objectUrl: null };
  }
  if (loweredMimeType.startsWith("image/")) {
    const objectUrl = objectUrls.create(copy, loweredMimeType);
    return { kind: "image", fileName, mimeType: loweredMimeType, bytes: copy, textPreview: null, objectUrl };
  }
  if (looksLikeText(loweredMimeType, copy.length)) {
    const text = decodeStrictUtf8DroppingBom(copy);
    if (text !== null) {
      return { kind: "text", fileName, mimeType: loweredMimeType, bytes: copy, textPreview: text, objectUrl: null };
    }
  }
  return {
    kind: "unsupported",
    fileName,
    mimeType: loweredMimeType,
    bytes: copy,
    textPreview: unsupportedExplanation(fileName, loweredMimeType),
    objectUrl: null,
  };
}

/** Whole seconds until the envelope expires, or null when it has no expiry. */
export function secondsUntilExpiry(expiresAtUnix: number, deps: Pick<ResolvedDeps, "nowMs">): number | null {
  if (expiresAtUnix <= 0) return null;
  return Math.floor(expiresAtUnix - deps.nowMs() / 1000);
}

export function formatCountdown(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function countdownVisible(secondsLeft: number | null): secondsLeft is number {
  return secondsLeft !== null && secondsLeft <= countdownVisibleSecs;
}

export type ViewerContext = Pick<ScreenContext, "patchState" | "viewerRef">;

/** Closes the viewer: every item's bytes become zeros and image URLs are revoked; the message, if any, is shown. */
export function wipeRamViewer(context: ViewerContext, message?: string, objectUrls: ObjectUrls = browserObjectUrls): void {
  const shown = context.viewerRef.current;
  if (shown !== null) {
    for (const item of shown.items) {
      item.bytes.fill(0);
      if (item.objectUrl !== null) objectUrls.revoke(item.objectUrl);
    }
  }
  context.viewerRef.current = null;
  context.patchState({
    viewerState: null,
    viewerBlurred: false,
    viewerSecondsLeft: null,
    ...(message !== undefined ? { receiveBanner: message } : {}),
  });
}

/** Opens the viewer on the given state; the reference follows at once so that a wipe reaches the new items. */
export function openRamViewer(context: ViewerContext, viewerState: RamViewerState): void {
  context.viewerRef.current = viewerState;
  context.patchState({ viewerState, viewerBlurred: false, viewerSecondsLeft: null });
}

export function selectViewerItem(context: ViewerContext, viewerState: RamViewerState, activeIndex: number): void {
  const selected: RamViewerState = { ...viewerState, activeIndex };
  context.viewerRef.current = selected;
  context.patchState({ viewerState: selected });
}

/** The watermark fixed when a view-only link opens: the envelope id's start and the minute in UTC. */
export function viewerWatermarkLabel(envelopeId: string, nowMs: number): string {
  const minute = new Date(nowMs).toISOString().slice(0, 16);
  return `QOR-ZELVAR RAM-ONLY · NO-DISK · ID ${envelopeId.slice(0, 8)} · ${minute}Z`;
}

/** One tick of the open viewer: the countdown, or the timed wipe once the expiry has come. */
export function tickRamViewer(
  context: ViewerContext & { deps: Pick<ResolvedDeps, "nowMs"> },
  expiresAtUnix: number,
  objectUrls: ObjectUrls = browserObjectUrls,
): void {
  const secondsLeft = secondsUntilExpiry(expiresAtUnix, context.deps);
  if (secondsLeft === null) context.patchState({ viewerSecondsLeft: null });
  else if (secondsLeft <= 0) wipeRamViewer(context, viewerExpiredMessage, objectUrls);
  else context.patchState({ viewerSecondsLeft: secondsLeft });
}

/** What the watch listens to and times with: the window and its document in the application. */
export interface ViewerWatchHost {
  window: Pick<Window, "addEventListener" | "removeEventListener" | "setInterval" | "clearInterval">;
  document: Pick<Document, "addEventListener" | "removeEventListener" | "visibilityState">;
}

/**
 * Watches an open viewer: losing focus or visibility locks it behind the blur overlay (coming back does not
 * unlock it), and a tick at once and every second runs the countdown and the timed wipe. Returns the stop function.
 */
export function startRamViewerWatch(
  context: ViewerContext & { deps: Pick<ResolvedDeps, "nowMs"> },
  viewerState: RamViewerState,
  host: ViewerWatchHost,
  objectUrls: ObjectUrls = browserObjectUrls,
): () => void {
  const lock = () => context.patchState({ viewerBlurred: true });
  const lockWhenHidden = () => {
    if (host.document.visibilityState === "hidden") lock();
  };
  host.window.addEventListener("blur", lock);
  host.document.addEventListener("visibilitychange", lockWhenHidden);
  const tick = () => tickRamViewer(context, viewerState.expiresAtUnix, objectUrls);
  const timer = host.window.setInterval(tick, viewerTickMs);
  tick();
  return () => {
    host.window.removeEventListener("blur", lock);
    host.document.removeEventListener("visibilitychange", lockWhenHidden);
    host.window.clearInterval(timer);
  };
}
