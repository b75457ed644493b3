import { describe, expect, it } from "vitest";
import { sealedLink } from "../test/sendHarness";
import type { SendResult } from "./appState";
import { buildRecipientNotice, copyRecipientNotice, productPageUrl } from "./recipientNotice";

const shareUrl = "qorzelvar://unseal#id=00ff&dk=abc&ps=AAAAAAAAAAAAAAAAAAAAAA";

function sent(flags: Partial<SendResult["sealed"]>, ttlSecs: number): SendResult {
  return { sealed: sealedLink({ shareUrl, ...flags }), ttlSecs };
}

describe("buildRecipientNotice", () => {
  it("writes the whole notice of a link that burns on receipt, without a PIN line", () => {
    expect(buildRecipientNotice(sent({ burnOnReceive: true }, 3600), "https://product.example")).toBe(
      [
        "【Qor-Zelvar 耐量子暗号（ML-KEM-1024）機密送付のご案内】",
        "消滅条件: ダウンロード完了と同時に即完全消滅（消滅後はサーバー・端末ともに100%復元不能）",
        "受取キー（※クリックではなく、下の文字列をコピーして無料デスクトップアプリ Qor-Zelvar の「受信」欄へ貼り付けてください）:",
        shareUrl,
        "無料PCアプリ入手先（アカウント登録不要・ずっと無料 ¥0）: https://product.example/",
      ].join("\n"),
    );
  });

  it("ends with an empty line and the PIN line when the link has a PIN, and never holds the PIN", () => {
    const notice = buildRecipientNotice(sent({ pinProtected: true }, 3600));
    expect(notice.endsWith(
      `: ${productPageUrl}/\n\n※ 受取用 PIN はセキュリティ保護のため別経路（電話・別チャット等）でお伝えします。`,
    )).toBe(true);
    expect(notice.split("\n")).toHaveLength(7);
  });

  it.each<[string, Partial<SendResult["sealed"]>, number, string]>([
    ["view-only wins over burn on receipt", { viewOnlyNoSave: true, burnOnReceive: true }, 60, "PC保存禁止（RAM内閲覧専用）"],
    ["view-only alone", { viewOnlyNoSave: true, burnOnReceive: false }, 60, "PC保存禁止（RAM内閲覧専用）"],
    ["burn on receipt", { viewOnlyNoSave: false, burnOnReceive: true }, 60, "ダウンロード完了と同時に即完全消滅"],
    ["the expiry of 15 minutes", { viewOnlyNoSave: false, burnOnReceive: false }, 900, "有効期限（15分）到達で完全消滅"],
    ["the expiry of three days", { viewOnlyNoSave: false, burnOnReceive: false }, 259_200, "有効期限（3日間）到達で完全消滅"],
    ["the expiry of 1:30:05", { viewOnlyNoSave: false, burnOnReceive: false }, 5405, "有効期限（1時間30分5秒）到達で完全消滅"],
  ])("names the condition: %s", (_name, flags, ttlSecs, condition) => {
    const lines = buildRecipientNotice(sent(flags, ttlSecs)).split("\n");
    expect(lines[1]).toBe(`消滅条件: ${condition}（消滅後はサーバー・端末ともに100%復元不能）`);
  });

  it("the product page is written without a trailing slash", () => {
    expect(productPageUrl.endsWith("/")).toBe(false);
    expect(new URL(productPageUrl).protocol).toBe("https:");
  });
});

describe("copyRecipientNotice", () => {
  it("writes the notice of the last link to the clipboard", async () => {
    const written: string[] = [];
    const result = sent({ burnOnReceive: false, viewOnlyNoSave: false }, 21_600);
    await copyRecipientNotice(result, async (text) => {
      written.push(text);
    });
    expect(written).toEqual([buildRecipientNotice(result)]);
    expect(written[0]).toContain("有効期限（6時間）到達で完全消滅");
  });

  it("does nothing without a sent link", async () => {
    const written: string[] = [];
    await copyRecipientNotice(null, async (text) => {
      written.push(text);
    });
    expect(written).toEqual([]);
  });

  it("swallows a refused clipboard", async () => {
    await expect(copyRecipientNotice(sent({}, 60), () => Promise.reject(new DOMException("denied", "NotAllowedError")))).resolves.toBeUndefined();
  });
});
