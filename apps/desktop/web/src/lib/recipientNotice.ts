// The text a sender passes on with a one-time link. It carries the link and how it vanishes, never the PIN: the
// PIN must travel by another channel.
import type { SendResult } from "./appState";
import { ttlLabel } from "./expiry";

/** The product's web page, where recipients get the free desktop application; no trailing slash. */
export const productPageUrl = "https://qorzelvar.app";

/** How the link vanishes, by precedence: view-only, then burn on receive, then the expiry it was sealed with. */
export function recipientNoticeCondition(sendResult: SendResult): string {
  const { sealed, ttlSecs } = sendResult;
  if (sealed.viewOnlyNoSave) return "PC保存禁止（RAM内閲覧専用）";
  if (sealed.burnOnReceive) return "ダウンロード完了と同時に即完全消滅";
  return `有効期限（${ttlLabel(ttlSecs)}）到達で完全消滅`;
}

export function buildRecipientNotice(sendResult: SendResult, pageUrl: string = productPageUrl): string {
  const lines = [
    "【Qor-Zelvar 耐量子暗号（ML-KEM-1024）機密送付のご案内】",
    `消滅条件: ${recipientNoticeCondition(sendResult)}（消滅後はサーバー・端末ともに100%復元不能）`,
    "受取キー（※クリックではなく、下の文字列をコピーして無料デスクトップアプリ Qor-Zelvar の「受信」欄へ貼り付けてください）:",
    sendResult.sealed.shareUrl,
    `無料PCアプリ入手先（アカウント登録不要・ずっと無料 ¥0）: ${pageUrl}/`,
  ];
  if (sendResult.sealed.pinProtected) {
    lines.push("", "※ 受取用 PIN はセキュリティ保護のため別経路（電話・別チャット等）でお伝えします。");
  }
  return lines.join("\n");
}

/**
 * Writes the notice of the last link to the clipboard. The button gives no feedback either way, so a refused
 * clipboard is dropped here rather than reaching the error banner.
 */
export async function copyRecipientNotice(
  sendResult: SendResult | null,
  writeClipboardText: (text: string) => Promise<void>,
): Promise<void> {
  if (sendResult === null) return;
  try {
    await writeClipboardText(buildRecipientNotice(sendResult));
  } catch {
    // Deliberately silent: see above.
  }
}
