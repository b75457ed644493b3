import type { BridgeFile, RamViewerState } from "./appRecords";
import { sanitizeFileName } from "./fileNames";
import type { UnsealedV2Payload } from "./nativeBridge";
import { buildViewerItem, browserObjectUrls, openRamViewer, viewerWatermarkLabel, wipeRamViewer, type ObjectUrls } from "./ramViewer";
import { decodeStrictUtf8, groupDigits } from "./receivedPayloads";
import { burnWithRetry, openRelayConnection, relayBurnUrl, relayRequestDownload, type BurnOutcome } from "./relayClient";
import type { ScreenContext } from "./screenContext";
import { trimUnicodeWhiteSpace } from "./text";
import { stageDecryptedFiles } from "./vaultStaging";

export const linkParametersMissingMessage = "受取キー内の #id=...&dk=... が見つかりません。";

/** A received memo's name and type, in the staging panel and in the viewer. */
export const memoFileName = "confidential-memo.txt";
export const memoMimeType = "text/plain;charset=utf-8";

export interface OneTimeLinkParameters {
  id: string;
  dk: string;
  /** The PIN salt; null when the link has no "ps" (an empty one is sent as none by the bridge). */
  ps: string | null;
}

/**
 * Reads id, dk and ps from the part after the first "#" (or from the whole text when it holds none), in form
 * encoding; the scheme and anything else before the "#" are ignored.
 */
export function parseOneTimeLink(linkText: string): OneTimeLinkParameters {
  const hashAt = linkText.indexOf("#");
  const parameters = new URLSearchParams(hashAt >= 0 ? linkText.slice(hashAt + 1) : linkText);
  const id = trimUnicodeWhiteSpace(parameters.get("id") ?? "");
  const dk = trimUnicodeWhiteSpace(parameters.get("dk") ?? "");
  if (id.length === 0 || dk.length === 0) throw new Error(linkParametersMissingMessage);
  const ps = parameters.get("ps");
  return { id, dk, ps: ps === null ? null : trimUnicodeWhiteSpace(ps) };
}

export function canaryWarningText(count: number): string {
  return `⚠️ Ghost-Read カナリア検知: このリンクに対し、過去に完了しなかったダウンロード試行が ${count} 回記録されています。第三者による事前取得試行がないか送信者へ確認してください。`;
}

export function viewOnlyBanner(burned: boolean): string {
  return burned
    ? "PC保存禁止（RAM内閲覧専用）で復号完了 · サーバー上の鍵シャード ks と暗号文は完全消滅済み（ディスク・ゴミ箱書込 0 B）"
    : "PC保存禁止（RAM内閲覧専用）で復号完了 · 必須の時限消滅期限まで有効（ディスク・ゴミ箱書込 0 B）";
}

export function bundleBanner(fileCount: number, burned: boolean): string {
  const state = burned ? "サーバー上の鍵シャード ks・暗号文は完全消滅済み（復元不能）" : "必須期限まで保持中";
  return `複数ファイル（${fileCount} 件）を RAM 内に復号保持中 · ${state} — 下の保存パネルからPC内の安全なフォルダや内蔵・外部ストレージへ直接保存できます`;
}

function singlePayloadMark(wasCompressed: boolean, burned: boolean): string {
  const mark = wasCompressed ? "SHA-256 検証・自動展開" : "SHA-256 検証";
  const state = burned
    ? "サーバー鍵シャード ks・暗号文完全消滅完了（復元不能）"
    : "リース解放完了（必須の時限消滅期限で自動完全消滅）";
  return `RAM 内に復号保持中 · ${mark}・${state}`;
}

/** The banner of one received file; the size uses the locale's digit grouping. */
export function singleFileBanner(fileName: string, byteLength: number, wasCompressed: boolean, burned: boolean): string {
  return `${singlePayloadMark(wasCompressed, burned)}: ${fileName} (${groupDigits(byteLength)} B)`;
}

export function memoBanner(wasCompressed: boolean, burned: boolean): string {
  return singlePayloadMark(wasCompressed, burned);
}

/** The burn's audit receipt as the result panel prints it, or null when the answer carried none worth showing. */
export function burnReceiptText(auditReceipt: unknown): string | null {
  if (!auditReceipt) return null;
  return JSON.stringify(auditReceipt, null, 2);
}

function nonEmpty(text: string | null | undefined): string | null {
  return text !== null && text !== undefined && text.length > 0 ? text : null;
}

function zeroFillUnsealed(unsealed: UnsealedV2Payload): void {
  unsealed.payloadBytes.fill(0);
  for (const file of unsealed.bundledFiles) file.bytes.fill(0);
}

// Strict: a memo that is not UTF-8 fails the receive with the decoder's own message.
function decodeMemo(bytes: Uint8Array): string {
  return decodeStrictUtf8(bytes, { keepByteOrderMark: true });
}

export type ReceiveContext = Pick<
  ScreenContext,
  "state" | "patchState" | "runAction" | "deps" | "bridge" | "viewerRef" | "stagedRef"
>;

/**
 * Opens a one-time link: proof, download with lease, burn, unseal, then the viewer (view-only), the staging panel
 * (files and memos) and the result banner. Every decrypted buffer this flow holds is zero-filled when it ends.
 */
export async function receiveOneTimeLink(
  screen: ReceiveContext,
  objectUrls: ObjectUrls = browserObjectUrls,
): Promise<boolean> {
  const { linkText, receivePin, edgeUrl, tenantHash } = screen.state;
  const { deps, bridge } = screen;
  return screen.runAction(true, async () => {
    screen.patchState({ receiveBanner: null, shownText: null, canaryLeaseCount: 0, burnReceipt: null });
    wipeRamViewer(screen, undefined, objectUrls);
    let unsealed: UnsealedV2Payload | null = null;
    try {
      const relay = openRelayConnection(edgeUrl, tenantHash, deps.fetchFn);
      const link = parseOneTimeLink(linkText);
      const proof = await bridge.deriveUnsealProofV2(link.dk, link.ps, receivePin);
      const download = await relayRequestDownload(relay, link.id, proof);
      if (download.priorIncompleteLeases > 0) screen.patchState({ canaryLeaseCount: download.priorIncompleteLeases });

      const burn = await burnWithRetry({
        fetchFn: deps.fetchFn,
        burnUrl: relayBurnUrl(relay.origin, link.id),
        leaseToken: download.leaseToken,
      });
      const receipt = burnReceiptText(burn.auditReceipt);
      if (receipt !== null) screen.patchState({ burnReceipt: receipt });

      unsealed = await bridge.unsealV2Payload({
        wireOrJsonB64: download.envelopeText,
        isBinaryV2: download.isBinaryV2,
        dkFragment: link.dk,
        pin: receivePin,
        serverShardKsHex: nonEmpty(burn.serverShardKsHex) ?? nonEmpty(download.serverShardKsHex),
      });
      routeUnsealed(screen, unsealed, burn, link.id, objectUrls);
    } finally {
      if (unsealed !== null) zeroFillUnsealed(unsealed);
    }
  });
}

function routeUnsealed(
  screen: ReceiveContext,
  unsealed: UnsealedV2Payload,
  burn: BurnOutcome,
  envelopeId: string,
  objectUrls: ObjectUrls,
): void {
  const { burned } = burn;
  const fileName = nonEmpty(unsealed.fileName);

  if (unsealed.viewOnlyNoSave) {
    const items =
      unsealed.bundledFiles.length > 0
        ? unsealed.bundledFiles.map((file) => buildViewerItem(file.fileName, file.mimeType, file.bytes, objectUrls))
        : [buildViewerItem(fileName ?? memoFileName, unsealed.mimeType, unsealed.payloadBytes, objectUrls)];
    zeroFillUnsealed(unsealed);
    const viewerState: RamViewerState = {
      expiresAtUnix: unsealed.expiresAtUnix,
      items,
      activeIndex: 0,
      watermarkLabel: viewerWatermarkLabel(envelopeId, screen.deps.nowMs()),
    };
    openRamViewer(screen, viewerState);
    screen.patchState({ receiveBanner: viewOnlyBanner(burned) });
    return;
  }

  if (unsealed.bundledFiles.length > 0) {
    stageDecryptedFiles(screen, unsealed.bundledFiles);
    zeroFillUnsealed(unsealed);
    screen.patchState({ receiveBanner: bundleBanner(unsealed.bundledFiles.length, burned) });
    return;
  }

  const byteLength = unsealed.payloadBytes.length;
  if (fileName !== null) {
    const single: BridgeFile = { fileName, mimeType: unsealed.mimeType, bytes: unsealed.payloadBytes };
    stageDecryptedFiles(screen, [single]);
    zeroFillUnsealed(unsealed);
    screen.patchState({
      receiveBanner: singleFileBanner(sanitizeFileName(fileName), byteLength, unsealed.wasCompressed, burned),
    });
    return;
  }

  const memo = decodeMemo(unsealed.payloadBytes);
  screen.patchState({ shownText: memo });
  stageDecryptedFiles(screen, [{ fileName: memoFileName, mimeType: memoMimeType, bytes: unsealed.payloadBytes }]);
  zeroFillUnsealed(unsealed);
  screen.patchState({ receiveBanner: memoBanner(unsealed.wasCompressed, burned) });
}
