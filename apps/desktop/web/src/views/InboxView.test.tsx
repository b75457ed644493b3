import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { ReverseInboxDto } from "../lib/bridgeRecords";
import { emptyAnswer, scriptedFetch } from "../test/fakeRelayFetch";
import { renderScreen, type RenderScreenOptions } from "../test/renderScreen";
import { InboxView } from "./InboxView";

const ownInbox: ReverseInboxDto = {
  inboxId: `ed25519_${"7e".repeat(32)}`,
  fingerprintHex: "00112233aabbccdd",
  fragmentToken: "eyJ2ZXJzaW9uIjoyfQ",
  dkFragment: "dk",
  expiresAtUnix: 1766800000,
};
const manageTab = "自分のポスト発行・回収";
const dropTab = "相手ポストへ投函（¥0）";
const issueLabel = "ポストキーを発行";
const collectLabel = "届いたファイルを一括回収（所有者署名で復号）";
const dropLabel = "受取ポストへ暗号化投函（¥0）";

const renderInbox = (options: RenderScreenOptions = {}) => renderScreen((context) => <InboxView screen={context} />, options);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("InboxView", () => {
  it("shows its header and switches between its two modes with the tab bar", () => {
    const rendered = renderInbox();
    expect(screen.getByRole("heading", { name: "受取ポスト" })).toBeTruthy();
    expect(
      screen.getByText("外部の取引先・医療機関から安全にファイルを受け取る Ed25519 所有者署名付きポスト（発行／暗号化投函・永久 ¥0）"),
    ).toBeTruthy();
    const tabs = within(screen.getByRole("group", { name: "受取ポスト機能" })).getAllByRole("button");
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-pressed")])).toEqual([
      [manageTab, "true"],
      [dropTab, "false"],
    ]);
    expect(screen.queryByRole("button", { name: dropLabel })).toBeNull();

    fireEvent.click(button(dropTab));
    expect(rendered.state.inboxMode).toBe("drop");
    expect(screen.getByRole("button", { name: dropLabel })).toBeTruthy();
    expect(screen.queryByRole("button", { name: issueLabel })).toBeNull();
  });

  it("issues a key from the typed label and shows the key text with its copy button and the collect button", async () => {
    const rendered = renderInbox({ host: { create_reverse_inbox_token: ownInbox } });
    const label = screen.getByLabelText("ポスト識別ラベル（内部で Ed25519 公開鍵 ID を自動束縛）") as HTMLInputElement;
    expect([label.value, label.placeholder]).toEqual(["medical-referral-desk", "medical-referral-desk"]);
    fireEvent.change(label, { target: { value: "ed25519_front-desk" } });
    fireEvent.click(button(issueLabel));

    await waitFor(() => expect(document.getElementById("reverse-inbox-url")).not.toBeNull());
    expect(rendered.hostCalls[0]).toEqual({
      command: "create_reverse_inbox_token",
      args: { inboxId: "ed25519_front-desk", ttlSecs: 3600 },
    });
    expect(document.getElementById("reverse-inbox-url")?.textContent).toBe("qorzelvar://inbox#inbox=eyJ2ZXJzaW9uIjoyfQ");
    expect(
      screen.getByText("受取専用ポストキー（相手の無料 Qor-Zelvar アプリ内で ML-KEM-1024 暗号化投函 · 回収時は Ed25519 署名必須）"),
    ).toBeTruthy();
    const copy = button("受取専用ポストキーをコピー");
    expect([copy.textContent, copy.getAttribute("command"), copy.getAttribute("commandfor")]).toEqual([
      "コピー",
      "--copy",
      "reverse-inbox-url",
    ]);
    expect(button(collectLabel).disabled).toBe(false);
  });

  it("while busy the collect button is disabled but issuing a key stays possible", () => {
    renderInbox({ state: { busy: true, ownInbox } });
    expect(button(collectLabel).disabled).toBe(true);
    expect(button(issueLabel).disabled).toBe(false);
  });

  it("collecting an empty inbox shows the result panel with the empty-inbox line", async () => {
    const relay = scriptedFetch([new Response(JSON.stringify({ drops: [] }), { status: 200 })]);
    renderInbox({
      state: { ownInbox, edgeUrl: "https://relay.example.test" },
      host: { sign_inbox_consume_request: { inboxId: ownInbox.inboxId, timestampUnix: 1, signatureHex: "00" } },
      fetchFn: relay.fetchFn,
    });
    fireEvent.click(button(collectLabel));
    await waitFor(() => expect(screen.getByText("ポスト内に未回収ファイルはありません（サーバー残存 0 B）。")).toBeTruthy());
  });

  it("shows collected files in the staging panel under the inbox badge and the vault banner", () => {
    renderInbox({
      state: {
        receiveBanner: "2 件の暗号投函を受信",
        shownText: "メモ本文",
        burnReceipt: '{"receipt":1}',
        stagedFiles: [{ fileName: "scan.pdf", mimeType: "application/pdf", bytes: new Uint8Array(1500) }],
        vaultMessage: "保存済み",
      },
    });
    expect(screen.getByText("2 件の暗号投函を受信")).toBeTruthy();
    expect(screen.getByText("メモ本文").tagName).toBe("PRE");
    // The inbox shows no burn receipt.
    expect(screen.queryByText("物理消滅監査証明書（Ed25519 · サーバー非保持）を表示・印刷")).toBeNull();
    expect(
      screen.getByText("回収ファイルの安全保存（PC内の安全なフォルダ ／ 内蔵・外部ストレージ · Downloads 非経由）"),
    ).toBeTruthy();
    expect(screen.getByText("scan.pdf")).toBeTruthy();
    expect(screen.getByText("保存済み")).toBeTruthy();
  });

  it("drop mode: the key field, the composer's drop texts and the drop with its status line", async () => {
    const relay = scriptedFetch([emptyAnswer(201)]);
    const rendered = renderInbox({
      state: { inboxMode: "drop", edgeUrl: "https://relay.example.test" },
      host: {
        seal_for_reverse_inbox: { inboxId: ownInbox.inboxId, envelopeJson: "{}", ttlSecs: 600, ciphertextBytes: 4096 },
      },
      fetchFn: relay.fetchFn,
    });
    const key = screen.getByLabelText("相手の受取専用ポストキー（qorzelvar://inbox#inbox=...）") as HTMLInputElement;
    expect(key.placeholder).toBe("qorzelvar://inbox#inbox=...");
    expect(screen.getByText("投函するファイルをドロップまたは選択（PDF / DICOM / 書類）")).toBeTruthy();
    expect(document.querySelector(".attach-clip")).toBeNull();
    const memo = screen.getByPlaceholderText("投函メッセージを入力（ファイルを添付しない場合）");
    fireEvent.change(key, { target: { value: "qorzelvar://inbox#inbox=eyJ4IjoxfQ" } });
    fireEvent.change(memo, { target: { value: "  検査結果をお送りします  " } });
    fireEvent.click(button(dropLabel));

    await waitFor(() =>
      expect(
        screen.getByText("相手の受取専用ポスト（ed25519_7e7e7e7e…）へ ML-KEM-1024 暗号化投函を完了しました（4,096 B · アカウント不要・¥0）。"),
      ).toBeTruthy(),
    );
    const req = rendered.hostCalls[0].args.req as Record<string, unknown>;
    expect(req.inboxToken).toBe("qorzelvar://inbox#inbox=eyJ4IjoxfQ");
    expect(Buffer.from(String(req.payloadBytesB64), "base64").toString("utf8")).toBe("検査結果をお送りします");
    expect(req.fileName).toBeNull();
    expect(rendered.state.memoText).toBe("");
    expect(key.value).toBe("qorzelvar://inbox#inbox=eyJ4IjoxfQ");
  });

  it("drop mode shows attached files with their total and clears them with 解除", () => {
    const rendered = renderInbox({
      state: {
        inboxMode: "drop",
        attachments: [
          { name: "a.pdf", mimeType: "application/pdf", bytes: new Uint8Array(1000) },
          { name: "b.dcm", mimeType: "application/dicom", bytes: new Uint8Array(234) },
        ],
      },
    });
    expect(screen.getByText("2 件のファイルを一括暗号化パック")).toBeTruthy();
    expect(screen.getByText("(1,234 B)")).toBeTruthy();
    fireEvent.click(button("解除"));
    expect(rendered.state.attachments).toEqual([]);
  });

  it("while busy the drop button reads that it seals and is disabled", () => {
    renderInbox({ state: { inboxMode: "drop", busy: true } });
    const dropping = button("ML-KEM-1024 暗号化・投函中...");
    expect(dropping.disabled).toBe(true);
  });

  it("the collapsed blind identifier section derives and shows the blinded hash", async () => {
    renderInbox({
      host: { compute_blind_qor_id: { normalizedId: "partner.clinic-tokyo", blindedHash: "Zm9vYmFy".repeat(5) + "abc", epochBucket: 1 } },
    });
    const section = screen.getByText("無記名 @Qor ID ブラインド識別子を生成").closest("details")!;
    expect(section.open).toBe(false);
    const field = within(section).getByRole("textbox") as HTMLInputElement;
    expect(field.placeholder).not.toBe(field.value);
    fireEvent.click(within(section).getByRole("button", { name: "生成" }));
    await waitFor(() => expect(within(section).getByText("Zm9vYmFy".repeat(5) + "abc")).toBeTruthy());
  });
});
