// The send screen's flows: the composer (attachments and memo), the payload that every kind of send seals, the
// one-time link send with its upload, and the emergency destruction of the last link.
import type { Attachment, DispatchPayload } from "./appRecords";
import type { AppState, SendResult, StatePatch } from "./appState";
import { base64ToBytes } from "./base64";
import { isPdfPayload } from "./ramViewer";
import { groupDigits } from "./receivedPayloads";
import { openRelayConnection, relayPanicBurn, uploadSealedEnvelope } from "./relayClient";
import type { ScreenContext } from "./screenContext";
import { trimUnicodeWhiteSpace } from "./text";

export const nothingToSendMessage = "送信するファイルを選択するか、機密メモを入力してください。";
export const duressWithoutPinMessage =
  "緊急抹消 PIN（Duress PIN）を設定する場合は、通常の受取 PIN も設定してください。";

export const bundleMimeType = "application/x-qor-bundle";
export const memoMimeType = "text/plain;charset=utf-8";
/** What an attachment's type is when the web view reports none. */
export const unknownMimeType = "application/octet-stream";
/** Links open in the desktop application's receive screen, never in a browser. */
export const oneTimeLinkReceiverOrigin = "qorzelvar://unseal";

export function bundleFileName(fileCount: number): string {
  return `qor-zelvar-${fileCount}-files.qorbundle`;
}

// ---- composer ------------------------------------------------------------------------------------------------

export function zeroFillAttachments(attachments: readonly Attachment[]): void {
  for (const attachment of attachments) attachment.bytes.fill(0);
}

/**
 * Wipes and drops the attachment list. The wipe runs on the list as it stands when the change is applied, not on
 * the one a caller saw earlier, so a list chosen meanwhile is not left unwiped (wiping twice is harmless).
 */
export function clearAttachments(patchState: (patch: StatePatch) => void): void {
  patchState((state) => {
    zeroFillAttachments(state.attachments);
    return { attachments: [] };
  });
}

/** One chosen file read wholly into a buffer of its own. */
export async function readAttachment(file: File): Promise<Attachment> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  return { name: file.name, mimeType: file.type.length > 0 ? file.type : unknownMimeType, bytes };
}

/**
 * Replaces the attachment list by the given files; an empty selection changes nothing. The earlier list is wiped
 * before reading starts, so a file that cannot be read leaves no list at all (and nothing is reported).
 */
export async function loadAttachments(
  files: ArrayLike<File>,
  patchState: (patch: StatePatch) => void,
): Promise<void> {
  const chosen = Array.from(files);
  if (chosen.length === 0) return;
  clearAttachments(patchState);
  const loaded: Attachment[] = [];
  try {
    for (const file of chosen) loaded.push(await readAttachment(file));
  } catch {
    zeroFillAttachments(loaded);
    return;
  }
  patchState((state) => {
    zeroFillAttachments(state.attachments);
    return { attachments: loaded };
  });
}

/** The drop zone's line: the one file's name or the count of files, and the summed size. */
export function attachmentSummary(attachments: readonly Attachment[]): { title: string; size: string } {
  const totalBytes = attachments.reduce((sum, attachment) => sum + attachment.bytes.length, 0);
  const title = attachments.length === 1 ? attachments[0].name : `${attachments.length} 件のファイルを一括暗号化パック`;
  return { title, size: `(${groupDigits(totalBytes)} B)` };
}

export interface ComposedContent {
  attachments: readonly Attachment[];
  memoText: string;
}

type PayloadBridge = Pick<ScreenContext["bridge"], "packMultiFilesRam">;

/**
 * What a send seals, in a buffer that the caller owns and zero-fills: several files as one bundle, one file as a
 * copy, or else the trimmed memo. Attachments win over a typed memo.
 */
export async function buildDispatchPayload(content: ComposedContent, bridge: PayloadBridge): Promise<DispatchPayload> {
  const { attachments } = content;
  if (attachments.length >= 2) {
    const bundle = await bridge.packMultiFilesRam(attachments);
    return { bytes: bundle, mimeType: bundleMimeType, fileName: bundleFileName(attachments.length) };
  }
  if (attachments.length === 1) {
    const [only] = attachments;
    return { bytes: only.bytes.slice(), mimeType: only.mimeType, fileName: only.name };
  }
  const memo = trimUnicodeWhiteSpace(content.memoText);
  if (memo.length === 0) throw new Error(nothingToSendMessage);
  return { bytes: new TextEncoder().encode(memo), mimeType: memoMimeType, fileName: null };
}

/** The send screen's composer steps that the rendezvous and inbox seals use. */
export interface ComposerSteps {
  /** The payload of the attachments or the memo in a buffer of its own; the caller zero-fills it. */
  buildDispatchPayload(): Promise<DispatchPayload>;
  clearAttachments(): void;
}

/** The composer steps as the rendezvous and inbox flows take them, bound to the screen as it was when pressed. */
export function composerSteps(screen: Pick<ScreenContext, "state" | "patchState" | "bridge">): ComposerSteps {
  const pressed = { attachments: screen.state.attachments, memoText: screen.state.memoText };
  return {
    buildDispatchPayload: () => buildDispatchPayload(pressed, screen.bridge),
    clearAttachments: () => clearAttachments(screen.patchState),
  };
}

// ---- view-only warning ---------------------------------------------------------------------------------------

const previewableNameEndings = ["txt", "md", "csv", "tsv", "json", "xml", "yaml", "yml", "log"].map((ending) => `.${ending}`);
// "xml" as a type or a suffix ("application/xml", "image/svg+xml"), with or without parameters after it.
const xmlMimeType = /(?:^|[/+])xml(?:;|$)/;

/** Whether the protected viewer is expected to show the attachment (checked before sending a view-only link). */
export function isViewOnlyPreviewable(attachment: Attachment): boolean {
  const mimeType = (attachment.mimeType ?? "").toLowerCase();
  const name = (attachment.name ?? "").toLowerCase();
  return (
    isPdfPayload(name, mimeType, attachment.bytes) ||
    mimeType.startsWith("image/") ||
    mimeType.startsWith("text/") ||
    mimeType.includes("json") ||
    mimeType.includes("csv") ||
    xmlMimeType.test(mimeType) ||
    previewableNameEndings.some((ending) => name.endsWith(ending))
  );
}

export function showsViewOnlyWarning(state: Pick<AppState, "viewOnlyNoSave" | "attachments">): boolean {
  return state.viewOnlyNoSave && state.attachments.some((attachment) => !isViewOnlyPreviewable(attachment));
}

// ---- one-time link -------------------------------------------------------------------------------------------

export type SendContext = Pick<ScreenContext, "state" | "patchState" | "runAction" | "deps" | "bridge">;

/** The audit receipt as the result panel shows it; a missing or empty receipt shows none. */
export function receiptText(receipt: unknown): string | null {
  if (!receipt) return null;
  return JSON.stringify(receipt, null, 2) ?? null;
}

function isBlank(text: string): boolean {
  return trimUnicodeWhiteSpace(text).length === 0;
}

/**
 * Seals the composed payload into a one-time link and uploads it. Works on the screen as it was when the button
 * was pressed; the payload and wire buffers are zero-filled however it ends. Resolves to whether it succeeded.
 */
export async function sendOneTimeLink(screen: SendContext): Promise<boolean> {
  const pressed = screen.state;
  return screen.runAction(true, async () => {
    screen.patchState({ sendResult: null, panicBurned: false, sendReceipt: null });
    let payload: DispatchPayload | null = null;
    let wire: Uint8Array | null = null;
    try {
      if (!isBlank(pressed.duressPin) && isBlank(pressed.sendPin)) throw new Error(duressWithoutPinMessage);
      const relay = openRelayConnection(pressed.edgeUrl, pressed.tenantHash, screen.deps.fetchFn);
      payload = await buildDispatchPayload(pressed, screen.bridge);
      const sealed = await screen.bridge.sealV2OneTimeLink({
        payloadBytes: payload.bytes,
        mimeType: payload.mimeType,
        fileName: payload.fileName,
        ttlSecs: pressed.sendTtlSecs,
        receiverOrigin: oneTimeLinkReceiverOrigin,
        pin: pressed.sendPin,
        duressPin: pressed.duressPin,
        burnOnReceive: pressed.burnOnReceive,
        viewOnlyNoSave: pressed.viewOnlyNoSave,
        compressOffline: pressed.compressOffline,
        anonymizeFilename: pressed.anonymizeFilename,
      });
      wire = base64ToBytes(sealed.wireBytesB64);
      const receipt = await uploadSealedEnvelope(relay, sealed, wire, pressed.sendTtlSecs);
      const sendResult: SendResult = { sealed, ttlSecs: pressed.sendTtlSecs };
      screen.patchState({ sendResult, sendReceipt: receiptText(receipt) });
      clearAttachments(screen.patchState);
      screen.patchState({ memoText: "", duressPin: "" });
    } finally {
      payload?.bytes.fill(0);
      wire?.fill(0);
    }
  });
}

/**
 * Destroys the last sent link on the service at once. An envelope that is already gone counts as destroyed; the
 * result stays shown, reduced to the emergency label, until the next send begins.
 */
export async function panicBurnLink(screen: SendContext): Promise<boolean> {
  const { sendResult, panicBurned, edgeUrl, tenantHash } = screen.state;
  if (sendResult === null || panicBurned) return false;
  return screen.runAction(true, async () => {
    const relay = openRelayConnection(edgeUrl, tenantHash, screen.deps.fetchFn);
    await relayPanicBurn(relay, sendResult.sealed.envelopeIdHex, sendResult.sealed.panicBurnTokenHex);
    screen.patchState({ panicBurned: true, sendReceipt: null });
  });
}

export const panicBurnedLabel =
  "緊急消滅完了 · サーバー上の揮発鍵シャード ks・暗号文・墓標ログ 0 B（100%復元不能）";

/** The result panel's first line. */
export function sendResultLabel(sendResult: SendResult, panicBurned: boolean): string {
  if (panicBurned) return panicBurnedLabel;
  const { sealed } = sendResult;
  let label = `送信完了 · Wire v2 · ${sealed.elapsedMicros} μs · ${groupDigits(sealed.ciphertextBytes)} B`;
  if (sealed.pinProtected) label += " · PIN保護";
  if (sealed.viewOnlyNoSave) label += " · PC保存禁止";
  return label;
}
