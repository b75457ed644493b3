import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { RendezvousJoinBundleDto, RendezvousSessionDto } from "../../lib/bridgeRecords";
import { emptyAnswer, jsonAnswer, scriptedFetch } from "../../test/fakeRelayFetch";
import { renderScreen } from "../../test/renderScreen";
import { RendezvousReceivePanel } from "./RendezvousReceivePanel";
import { RendezvousSendPanel } from "./RendezvousSendPanel";

const origin = "https://relay.example.test";
const roomId = "4c".repeat(32);
const session: RendezvousSessionDto = {
  code: "Q8ZP-305511",
  roomId,
  maskedHint: "Q8ZP-******",
  transportChannel: "webrtc_p2p_direct",
  estimatedEgressYen: 0,
};
const receiverBundle = { mlKemEkB64: "ek", x25519PkB64: "pk", authMacB64: "mac" };
const b64 = (bytes: number[]) => Buffer.from(bytes).toString("base64");

const issueLabel = "スロット分離型PAKEコードを発行";
const sealLabel = "相手へ暗号化送信";
const reissueLabel = "コードを再発行";

describe("RendezvousSendPanel", () => {
  it("offers only the issue button before a code exists", () => {
    renderScreen((context) => <RendezvousSendPanel screen={context} />);
    expect(screen.getAllByRole("button").map((button) => button.textContent)).toEqual([issueLabel]);
    expect(document.getElementById("rendezvous-code-val")).toBeNull();
  });

  it("issuing shows the code with its copy button, the waiting status and the seal and reissue buttons", async () => {
    const relay = scriptedFetch([emptyAnswer(201)]);
    const rendered = renderScreen((context) => <RendezvousSendPanel screen={context} />, {
      state: { edgeUrl: origin },
      host: { generate_rendezvous_session: session },
      fetchFn: relay.fetchFn,
    });
    fireEvent.click(screen.getByRole("button", { name: issueLabel }));

    const code = await waitFor(() => {
      const element = document.getElementById("rendezvous-code-val");
      expect(element).not.toBeNull();
      return element!;
    });
    expect(code.textContent).toBe("Q8ZP-305511");
    expect(code.className).toBe("six-digit-code");
    expect(screen.getByText("対面・電話共有コード（5分間有効 · レインボーテーブル耐性）")).toBeTruthy();
    expect(screen.getByText("受信側がランデブーコード（XXXX-DDDDDD）を入力するのを待機しています。")).toBeTruthy();
    const copy = screen.getByRole("button", { name: "PAKEコードをコピー" });
    expect([copy.textContent, copy.getAttribute("command"), copy.getAttribute("commandfor")]).toEqual([
      "コピー",
      "--copy",
      "rendezvous-code-val",
    ]);
    expect(screen.getByRole("button", { name: sealLabel })).toBeTruthy();
    expect(screen.getByRole("button", { name: reissueLabel })).toBeTruthy();
    expect(rendered.state.busy).toBe(false);
  });

  it("while busy both buttons read and stay disabled", () => {
    renderScreen((context) => <RendezvousSendPanel screen={context} />, { state: { busy: true, rendezvousSession: session } });
    const [primary, reissue] = screen.getAllByRole("button").filter((button) => button.textContent !== "コピー");
    expect([primary.textContent, (primary as HTMLButtonElement).disabled]).toEqual(["処理中...", true]);
    expect([reissue.textContent, (reissue as HTMLButtonElement).disabled]).toEqual([reissueLabel, true]);
  });

  it("the seal button seals the attached file, then empties the composer and shows the sent status", async () => {
    const fileBytes = [0x25, 0x50, 0x44, 0x46, 0x2d];
    const relay = scriptedFetch([jsonAnswer({ stage: "receiver_joined", receiverBundle }), emptyAnswer(200)]);
    const rendered = renderScreen((context) => <RendezvousSendPanel screen={context} />, {
      state: {
        edgeUrl: origin,
        rendezvousSession: session,
        attachments: [{ name: "referral.pdf", mimeType: "application/pdf", bytes: Uint8Array.from(fileBytes) }],
        memoText: "ignored",
      },
      host: { rendezvous_seal_for_peer: '{"v":1}' },
      fetchFn: relay.fetchFn,
    });
    const attached = rendered.state.attachments[0];
    fireEvent.click(screen.getByRole("button", { name: sealLabel }));

    await waitFor(() =>
      expect(screen.getByText("PAKE 認証通過 — 受信者の一時 ML-KEM-1024 鍵へ暗号化送信を完了しました。")).toBeTruthy(),
    );
    expect(rendered.hostCalls[0].args.req).toMatchObject({
      code: session.code,
      payloadBytesB64: b64(fileBytes),
      fileName: "referral.pdf",
      compressOffline: true,
    });
    expect(rendered.state).toMatchObject({ attachments: [], memoText: "", errorText: null });
    expect(Array.from(attached.bytes)).toEqual([0, 0, 0, 0, 0]);
    // The code stays shown after a successful send.
    expect(document.getElementById("rendezvous-code-val")?.textContent).toBe(session.code);
  });
});

describe("RendezvousReceivePanel", () => {
  const joinBundle: RendezvousJoinBundleDto = { roomId, dkFragment: "dk", ...receiverBundle };

  it("edits the code field and joins with what was typed", async () => {
    const memo = Array.from(new TextEncoder().encode("届きました"));
    const relay = scriptedFetch([emptyAnswer(200), jsonAnswer({ stage: "sealed_ready" }), jsonAnswer({ envelopeJson: "{}" })]);
    const rendered = renderScreen((context) => <RendezvousReceivePanel screen={context} />, {
      state: { edgeUrl: origin },
      host: {
        rendezvous_init_keypair: joinBundle,
        unseal_one_time_link_payload: {
          payloadBytesB64: b64(memo),
          mimeType: "text/plain;charset=utf-8",
          fileName: null,
          sentAtUnix: 1,
          sha256Verified: true,
          wasCompressed: false,
          zeroizeEnforced: true,
        },
      },
      fetchFn: relay.fetchFn,
    });
    expect(screen.getByText("送信者から伝えられた PAKE コード（例: K7M2-482917）")).toBeTruthy();
    const field = screen.getByLabelText("送信者から伝えられた PAKE コード（例: K7M2-482917）") as HTMLInputElement;
    expect(field.placeholder).toBe("例: K7M2-482917");
    fireEvent.change(field, { target: { value: "q8zp-305511 " } });
    expect(rendered.state.rendezvousCodeInput).toBe("q8zp-305511 ");

    fireEvent.click(screen.getByRole("button", { name: "PAKE 鍵交換で受信" }));
    await waitFor(() => expect(rendered.state.shownText).toBe("届きました"));
    expect(rendered.hostCalls[0]).toEqual({ command: "rendezvous_init_keypair", args: { code: "q8zp-305511" } });
    // The field is never emptied by the program.
    expect(field.value).toBe("q8zp-305511 ");
  });

  it("while busy the button reads that it waits and is disabled", () => {
    renderScreen((context) => <RendezvousReceivePanel screen={context} />, { state: { busy: true } });
    const button = screen.getByRole("button") as HTMLButtonElement;
    expect([button.textContent, button.disabled]).toEqual(["待機・復号中...", true]);
  });
});
