import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { App } from "../App";
import type { AppState } from "../lib/appState";
import { defaultEdgeOrigin } from "../lib/edgeConfig";
import { browserFallbackStatus, createNativeBridge, nativeHostGlobalName } from "../lib/nativeBridge";
import { createFakeHost, type HostAnswer } from "../test/fakeHost";
import { emptyAnswer, jsonAnswer, scriptedFetch } from "../test/fakeRelayFetch";
import { attachment, sealedLink } from "../test/sendHarness";
import { StatefulSendScreen } from "../test/StatefulSendScreen";
import { SendView, viewOnlyWarningText } from "./SendView";

let latest: AppState;
const clipboardWrites: string[] = [];

function renderSendView(state: Partial<AppState> = {}, host: Record<string, HostAnswer> = {}) {
  const fake = createFakeHost(host);
  render(
    <StatefulSendScreen state={state} bridge={createNativeBridge(() => fake.host)} onState={(current) => (latest = current)}>
      {(screenContext) => <SendView screen={screenContext} />}
    </StatefulSendScreen>,
  );
  return fake;
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

beforeEach(() => {
  clipboardWrites.length = 0;
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: {
      writeText: async (text: string) => {
        clipboardWrites.push(text);
      },
    },
  });
});

afterEach(() => {
  Reflect.deleteProperty(navigator, "clipboard");
  Reflect.deleteProperty(globalThis, nativeHostGlobalName);
});

describe("SendView", () => {
  it("switches between the one-time link and the rendezvous mode and keeps the composer in both", () => {
    renderSendView();
    const tabs = within(screen.getByRole("tablist", { name: "送信方式" })).getAllByRole("tab");
    expect(tabs.map((tab) => [tab.textContent, tab.getAttribute("aria-selected")])).toEqual([
      ["ワンタイム受取キー", "true"],
      ["PAKEコード", "false"],
    ]);
    expect(screen.getByRole("region", { name: "時限消滅期限設定" })).toBeTruthy();
    expect(button("暗号化して送信")).toBeTruthy();

    fireEvent.click(tabs[1]);
    expect(latest.sendMode).toBe("rendezvous");
    expect(screen.queryByRole("region", { name: "時限消滅期限設定" })).toBeNull();
    expect(screen.queryByRole("button", { name: "暗号化して送信" })).toBeNull();
    expect(screen.queryByRole("button", { name: /自動圧縮/ })).toBeNull();
    expect(document.querySelector(".attach-strip")).not.toBeNull();
    expect(screen.getByPlaceholderText("機密メモを入力（ファイルを添付しない場合）")).toBeTruthy();
    expect(screen.getByText("Security Tips — 完全消滅・スクショ遮断・安全な保存の要点")).toBeTruthy();
  });

  it("loads chosen files, summarises them and clears them", async () => {
    renderSendView();
    const strip = document.querySelector(".attach-strip") as HTMLElement;
    expect(strip.textContent).toBe("ファイルをドロップまたは複数選択（PDF / DICOM / 契約書）選択");
    const input = strip.querySelector('input[type="file"]') as HTMLInputElement;
    expect(input.multiple).toBe(true);

    fireEvent.change(input, {
      target: { files: [new File([new Uint8Array(1500)], "a.pdf", { type: "application/pdf" }), new File(["xy"], "b.txt")] },
    });
    expect(await screen.findByText("2 件のファイルを一括暗号化パック")).toBeTruthy();
    expect(screen.getByText(`(${(1502).toLocaleString()} B)`)).toBeTruthy();
    const loaded = latest.attachments;
    expect(loaded.map(({ name, mimeType }) => [name, mimeType])).toEqual([
      ["a.pdf", "application/pdf"],
      ["b.txt", "application/octet-stream"],
    ]);

    fireEvent.click(button("解除"));
    expect(latest.attachments).toEqual([]);
    expect(loaded.every((file) => file.bytes.every((byte) => byte === 0))).toBe(true);
    expect(screen.getByText("ファイルをドロップまたは複数選択（PDF / DICOM / 契約書）")).toBeTruthy();
  });

  it("marks a drag over the drop zone and loads a dropped file", async () => {
    renderSendView();
    const strip = document.querySelector(".attach-strip") as HTMLElement;
    expect(fireEvent.dragOver(strip)).toBe(false);
    expect(strip.classList.contains("drag-over")).toBe(true);
    fireEvent.dragLeave(strip);
    expect(strip.classList.contains("drag-over")).toBe(false);
    fireEvent.dragOver(strip);
    const dropped = fireEvent.drop(strip, { dataTransfer: { files: [new File(["%PDF-1.7"], "紹介状.pdf", { type: "application/pdf" })] } });
    expect(dropped).toBe(false);
    expect(strip.classList.contains("drag-over")).toBe(false);
    expect(await screen.findByText("紹介状.pdf")).toBeTruthy();
    expect(screen.getByText("(8 B)")).toBeTruthy();
  });

  it("a drop without files changes nothing but the drag mark", () => {
    const kept = attachment("kept.pdf", "application/pdf", [1]);
    renderSendView({ attachments: [kept], dragOver: true });
    fireEvent.drop(document.querySelector(".attach-strip") as HTMLElement, { dataTransfer: { files: [] } });
    expect(latest.dragOver).toBe(false);
    expect(latest.attachments).toEqual([kept]);
  });

  it("edits the memo and the PIN, and offers the duress PIN only while a PIN is set", () => {
    renderSendView();
    fireEvent.change(screen.getByPlaceholderText("機密メモを入力（ファイルを添付しない場合）"), { target: { value: "至急" } });
    expect(latest.memoText).toBe("至急");

    const pin = screen.getByLabelText("2要素 PIN") as HTMLInputElement;
    expect(pin.type).toBe("password");
    expect(pin.placeholder).toBe("PIN（任意）");
    expect(screen.queryByText("脅迫対策「緊急抹消 PIN（Duress PIN）」を設定（任意）")).toBeNull();
    fireEvent.change(pin, { target: { value: " \u3000" } });
    expect(screen.queryByLabelText("緊急抹消 Duress PIN")).toBeNull();
    fireEvent.change(pin, { target: { value: "2468" } });
    const disclosure = screen.getByText("脅迫対策「緊急抹消 PIN（Duress PIN）」を設定（任意）").closest("details") as HTMLDetailsElement;
    expect(disclosure.open).toBe(false);
    const duress = within(disclosure).getByLabelText("緊急抹消 Duress PIN") as HTMLInputElement;
    expect([duress.type, duress.placeholder]).toEqual(["password", "強制開示時に打ち込むダミーPIN"]);
    fireEvent.change(duress, { target: { value: "0000" } });
    fireEvent.change(pin, { target: { value: "" } });
    expect(screen.queryByLabelText("緊急抹消 Duress PIN")).toBeNull();
    expect(latest.duressPin).toBe("0000");
  });

  it("flips each policy toggle and shows the texts of its current state", () => {
    renderSendView();
    const burn = button("DL後に即消滅: オン");
    expect(burn.classList.contains("enabled")).toBe(true);
    const burnTip = document.getElementById("tip-burn-on-dl") as HTMLElement;
    expect(burnTip.hidden).toBe(true);
    fireEvent.mouseEnter(burn.parentElement as HTMLElement);
    expect(burnTip.hidden).toBe(false);
    expect(burnTip.textContent).toContain("1回受信された瞬間に、クラウド上から完全消滅（1対1向け・推奨）");
    expect(burnTip.textContent).toContain("保存自体も禁止したい場合のみ隣の「PC保存禁止」をオン");

    fireEvent.click(burn);
    expect(latest.burnOnReceive).toBe(false);
    const burnOff = button("DL後消滅: オフ（期限まで保持）");
    expect(burnOff.classList.contains("enabled")).toBe(false);
    expect(burnTip.textContent).toContain("必須の時限消滅まで、複数回ダウンロード可能（チーム共有向け）");
    expect(burnTip.textContent).toContain("※ 期限到達と同時にクラウド上のデータ・鍵・履歴は100%復元不能に完全消滅します。");
    fireEvent.mouseLeave(burnOff.parentElement as HTMLElement);
    expect(burnTip.hidden).toBe(true);

    fireEvent.click(button("PC保存禁止: オフ"));
    expect(latest.viewOnlyNoSave).toBe(true);
    expect(button("PC保存禁止（RAM閲覧）: オン").classList.contains("enabled")).toBe(true);
    expect(document.getElementById("tip-view-only")?.classList.contains("align-right")).toBe(true);

    fireEvent.click(button("自動圧縮: オン"));
    expect(latest.compressOffline).toBe(false);
    expect(document.getElementById("tip-compress")?.textContent).toContain("4 KB境界パディング");

    fireEvent.click(button("元ファイル名を維持"));
    expect(latest.anonymizeFilename).toBe(true);
    expect(button("ファイル名匿名化: オン").getAttribute("aria-describedby")).toBe("tip-anon-name");
  });

  it("opens a tooltip while keyboard focus is inside its wrapper", () => {
    renderSendView();
    const tip = document.getElementById("tip-mandatory-ttl") as HTMLElement;
    expect(tip.hidden).toBe(true);
    expect(tip.textContent).toContain("無期限の消し忘れを防ぐ必須オート消滅");
    const mark = screen.getByText("時限消滅（必須）").querySelector(".help-mark") as HTMLElement;
    act(() => mark.focus());
    expect(tip.hidden).toBe(false);
    act(() => mark.blur());
    expect(tip.hidden).toBe(true);
  });

  it.each<[string, Partial<AppState>, boolean]>([
    ["view-only with a Word file", { viewOnlyNoSave: true, attachments: [attachment("a.docx", "application/msword", [1])] }, true],
    ["view-only with PDF and CSV", { viewOnlyNoSave: true, attachments: [attachment("a.pdf", "application/pdf", []), attachment("b.csv", "", [])] }, false],
    ["saving allowed with a Word file", { viewOnlyNoSave: false, attachments: [attachment("a.docx", "application/msword", [1])] }, false],
  ])("the view-only warning: %s", (_name, state, shown) => {
    renderSendView(state);
    const banner = document.querySelector(".canary-warning-banner");
    expect(banner?.textContent ?? null).toBe(shown ? viewOnlyWarningText : null);
  });

  it("shows the send button busy and disabled while an action runs", () => {
    renderSendView({ busy: true });
    const send = button("耐量子暗号化・送信中...");
    expect(send.disabled).toBe(true);
    expect(send.classList.contains("send-button")).toBe(true);
  });

  it("shows the last link with its copy control, notice, burn button and receipt", () => {
    const sealed = sealedLink({ pinProtected: true, elapsedMicros: 51234, ciphertextBytes: 20480 });
    renderSendView({ sendResult: { sealed, ttlSecs: 900 }, sendReceipt: '{\n  "sig": "ab"\n}' });
    const panel = document.querySelector(".result-panel") as HTMLElement;
    expect(within(panel).getByText(`送信完了 · Wire v2 · 51234 μs · ${(20480).toLocaleString()} B · PIN保護`)).toBeTruthy();
    const code = document.getElementById("onetime-share-url") as HTMLElement;
    expect(code.tagName).toBe("CODE");
    expect(code.textContent).toBe(sealed.shareUrl);
    const copy = within(panel).getByRole("button", { name: "ワンタイム受取キーをコピー" });
    expect([copy.textContent, copy.getAttribute("command"), copy.getAttribute("commandfor")]).toEqual(["コピー", "--copy", "onetime-share-url"]);
    expect(within(panel).getByText(/相手は無料の Qor-Zelvar デスクトップアプリ/)).toBeTruthy();
    const receipt = within(panel).getByText("送達監査証明書（Ed25519 · 消滅前のみ一時発行）").closest("details") as HTMLDetailsElement;
    expect(receipt.open).toBe(false);
    expect(receipt.querySelector("pre")?.textContent).toBe('{\n  "sig": "ab"\n}');
  });

  it("keeps the notice button usable while busy but not the emergency button", () => {
    renderSendView({ busy: true, sendResult: { sealed: sealedLink(), ttlSecs: 60 } });
    expect(button("相手への案内文をコピー（PIN分離）").disabled).toBe(false);
    expect(button("緊急消滅（即時破棄）").disabled).toBe(true);
  });

  it("after an emergency burn shows only the emergency label", () => {
    renderSendView({ sendResult: { sealed: sealedLink(), ttlSecs: 60 }, panicBurned: true, sendReceipt: null });
    const panel = document.querySelector(".result-panel") as HTMLElement;
    expect(panel.textContent).toBe("緊急消滅完了 · サーバー上の揮発鍵シャード ks・暗号文・墓標ログ 0 B（100%復元不能）");
  });
});

describe("SendView in App", () => {
  function injectHost(answers: Record<string, HostAnswer>) {
    const fake = createFakeHost({
      zero_footprint_status: { ...browserFallbackStatus },
      load_team_credential: null,
      save_team_credential: true,
      ...answers,
    });
    Reflect.set(globalThis, nativeHostGlobalName, fake.host);
    return fake;
  }

  it("sends a memo, copies its notice with the expiry it was sealed with, and destroys it", async () => {
    const sealed = sealedLink({ burnOnReceive: false, viewOnlyNoSave: false });
    const fake = injectHost({ seal_v2_one_time_link: sealed });
    const { fetchFn, requests } = scriptedFetch([
      jsonAnswer({ uploadUrl: "https://store.example.test/p", requiredPutHeaders: {}, commitToken: "c" }),
      emptyAnswer(200),
      jsonAnswer({ auditReceipt: { sig: "ed25519:00" } }),
      jsonAnswer({ code: "GONE" }, 410),
    ]);
    render(<App deps={{ fetchFn }} />);

    fireEvent.change(screen.getByPlaceholderText("機密メモを入力（ファイルを添付しない場合）"), { target: { value: "患者A 紹介状" } });
    fireEvent.click(screen.getByRole("button", { name: "DL後に即消滅: オン" }));
    fireEvent.click(screen.getByRole("button", { name: "15分" }));
    fireEvent.click(screen.getByRole("button", { name: "暗号化して送信" }));

    expect(await screen.findByText(sealed.shareUrl)).toBeTruthy();
    expect(requests[0].url).toBe(`${defaultEdgeOrigin}/v1/envelopes/direct/init`);
    expect(requests[1].headers).toEqual({});
    const seal = fake.calls.find((call) => call.command === "seal_v2_one_time_link");
    expect(seal?.args.req).toMatchObject({ ttlSecs: 900, burnOnReceive: false, payloadBytesB64: Buffer.from("患者A 紹介状").toString("base64") });
    expect((screen.getByPlaceholderText("機密メモを入力（ファイルを添付しない場合）") as HTMLTextAreaElement).value).toBe("");
    expect(screen.getByText("送達監査証明書（Ed25519 · 消滅前のみ一時発行）")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "1時間" }));
    fireEvent.click(screen.getByRole("button", { name: "相手への案内文をコピー（PIN分離）" }));
    await waitFor(() => expect(clipboardWrites).toHaveLength(1));
    expect(clipboardWrites[0].split("\n")[1]).toBe("消滅条件: 有効期限（15分）到達で完全消滅（消滅後はサーバー・端末ともに100%復元不能）");
    expect(clipboardWrites[0].split("\n")[3]).toBe(sealed.shareUrl);

    fireEvent.click(screen.getByRole("button", { name: "緊急消滅（即時破棄）" }));
    expect(await screen.findByText("緊急消滅完了 · サーバー上の揮発鍵シャード ks・暗号文・墓標ログ 0 B（100%復元不能）")).toBeTruthy();
    expect(requests[3].url).toBe(`${defaultEdgeOrigin}/v1/envelopes/${sealed.envelopeIdHex}/panic-burn`);
    expect(screen.queryByText(sealed.shareUrl)).toBeNull();
    expect(screen.queryByText("送達監査証明書（Ed25519 · 消滅前のみ一時発行）")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("shows a failed send in the error banner and keeps the memo", async () => {
    injectHost({ seal_v2_one_time_link: sealedLink() });
    const { fetchFn } = scriptedFetch([jsonAnswer({ code: "TENANT_BLOCKED" }, 403)]);
    render(<App deps={{ fetchFn }} />);
    fireEvent.change(screen.getByPlaceholderText("機密メモを入力（ファイルを添付しない場合）"), { target: { value: "memo" } });
    fireEvent.click(screen.getByRole("button", { name: "暗号化して送信" }));
    expect((await screen.findByRole("alert")).textContent).toBe("アップロード初期化失敗 (HTTP 403: TENANT_BLOCKED)");
    expect((screen.getByPlaceholderText("機密メモを入力（ファイルを添付しない場合）") as HTMLTextAreaElement).value).toBe("memo");
    expect(document.querySelector(".result-panel")).toBeNull();
    expect(screen.getByRole("button", { name: "暗号化して送信" })).toBeTruthy();
  });

  it("a refused clipboard reaches no banner", async () => {
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: vi.fn(() => Promise.reject(new DOMException("denied", "NotAllowedError"))) },
    });
    injectHost({ seal_v2_one_time_link: sealedLink() });
    const { fetchFn } = scriptedFetch([jsonAnswer({}, 503), jsonAnswer({})]);
    render(<App deps={{ fetchFn }} />);
    fireEvent.change(screen.getByPlaceholderText("機密メモを入力（ファイルを添付しない場合）"), { target: { value: "m" } });
    fireEvent.click(screen.getByRole("button", { name: "暗号化して送信" }));
    fireEvent.click(await screen.findByRole("button", { name: "相手への案内文をコピー（PIN分離）" }));
    await waitFor(() => expect(navigator.clipboard.writeText).toHaveBeenCalledTimes(1));
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
