import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { createFakeFetch } from "../test/fakeRelayFetch";
import { renderScreen } from "../test/renderScreen";
import { unsealedV2Record } from "../test/unsealedRecords";
import { ReceiveView } from "./ReceiveView";

const envelopeId = "fedcba9876543210fedcba9876543210";
const origin = "https://edge.example.test";
const wire = new Uint8Array([0x51, 0x4f, 0x52, 0x5a, 0x02, 0x01]);

const unsealed = unsealedV2Record({
  payloadBytesB64: Buffer.from("hello vault").toString("base64"),
  mimeType: "text/plain",
  fileName: "greeting.txt",
});

function renderReceive(deriveProof: () => Promise<string> | string = () => "cd".repeat(32)) {
  const fake = createFakeFetch({
    [`POST ${origin}/v1/envelopes/${envelopeId}/download`]: {
      headers: {
        "content-type": "application/octet-stream",
        "x-qor-lease-token": "lease-9",
        "x-qor-incomplete-leases": "3",
      },
      bytes: wire,
    },
    [`POST ${origin}/v1/envelopes/${envelopeId}/burn`]: { json: { burned: true, auditReceipt: { receipt: "r1" } } },
  });
  const rendered = renderScreen((context) => <ReceiveView screen={context} />, {
    state: { view: "receive", edgeUrl: origin },
    fetchFn: fake.fetchFn,
    host: { derive_unseal_proof_v2: deriveProof, unseal_v2_payload: unsealed },
  });
  return { rendered, fake };
}

describe("ReceiveView", () => {
  it("receives a pasted link into the staging panel, warning of earlier unfinished leases", async () => {
    let releaseProof: (proof: string) => void = () => undefined;
    const proofGate = new Promise<string>((resolve) => {
      releaseProof = resolve;
    });
    const { rendered, fake } = renderReceive(() => proofGate);

    fireEvent.change(screen.getByPlaceholderText("qorzelvar://unseal#id=...&dk=..."), {
      target: { value: `qorzelvar://unseal#id=${envelopeId}&dk=fragment` },
    });
    fireEvent.change(screen.getByPlaceholderText("任意"), { target: { value: "1357" } });
    fireEvent.click(screen.getByRole("button", { name: "復号して開く" }));

    const busyButton = (await screen.findByRole("button", { name: "復号・完全性検証中..." })) as HTMLButtonElement;
    expect(busyButton.disabled).toBe(true);
    releaseProof("cd".repeat(32));

    expect(
      await screen.findByText(
        "RAM 内に復号保持中 · SHA-256 検証・サーバー鍵シャード ks・暗号文完全消滅完了（復元不能）: greeting.txt (11 B)",
      ),
    ).toBeTruthy();
    expect(rendered.hostCalls.find((call) => call.command === "derive_unseal_proof_v2")?.args).toEqual({
      dkFragment: "fragment",
      pinSaltB64url: null,
      pin: "1357",
    });
    expect(fake.requests).toHaveLength(2);
    expect(screen.getByRole("alert").textContent).toBe(
      "⚠️ Ghost-Read カナリア検知: このリンクに対し、過去に完了しなかったダウンロード試行が 3 回記録されています。第三者による事前取得試行がないか送信者へ確認してください。",
    );
    expect(document.querySelector(".vault-staging-list code")?.textContent).toBe("greeting.txt");
    expect(screen.getByText("物理消滅監査証明書（Ed25519 · サーバー非保持）を表示・印刷")).toBeTruthy();
    expect((screen.getByRole("button", { name: "復号して開く" }) as HTMLButtonElement).disabled).toBe(false);
    expect(rendered.state.linkText).toBe(`qorzelvar://unseal#id=${envelopeId}&dk=fragment`);
  });

  it("lays out the parts under the input card in order", async () => {
    renderReceive();
    fireEvent.change(screen.getByPlaceholderText("qorzelvar://unseal#id=...&dk=..."), {
      target: { value: `#id=${envelopeId}&dk=fragment` },
    });
    fireEvent.click(screen.getByRole("button", { name: "復号して開く" }));
    await waitFor(() => expect(document.querySelector(".vault-staging-card")).not.toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "保存せず RAM から消去" }));

    const order = [".receive-input-card", ".canary-warning-banner", ".result-panel", ".info-banner", ".tips-card", ".receive-closing-note"].map(
      (selector) => document.querySelector(selector),
    );
    expect(order.every((element) => element !== null)).toBe(true);
    for (let index = 1; index < order.length; index += 1) {
      const earlier = order[index - 1] as Element;
      expect(earlier.compareDocumentPosition(order[index] as Element) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
    expect(screen.getByText("Security Tips — 受信・スクショ遮断・安全な保存の要点")).toBeTruthy();
  });

  it("shows the failure in the error text and keeps the fields", async () => {
    const { rendered } = renderReceive();
    fireEvent.change(screen.getByPlaceholderText("qorzelvar://unseal#id=...&dk=..."), {
      target: { value: "qorzelvar://unseal#dk=only" },
    });
    fireEvent.click(screen.getByRole("button", { name: "復号して開く" }));
    await waitFor(() => expect(rendered.state.errorText).toBe("受取キー内の #id=...&dk=... が見つかりません。"));
    expect(rendered.state.linkText).toBe("qorzelvar://unseal#dk=only");
    expect(rendered.state.busy).toBe(false);
  });

  it("switches between the one-time link and the rendezvous input", () => {
    const { rendered } = renderReceive();
    const tabs = screen.getByRole("group", { name: "受信方式" });
    const [linkTab, codeTab] = [...tabs.querySelectorAll("button")];
    expect([linkTab.textContent, codeTab.textContent]).toEqual(["受取キー", "PAKEコード"]);
    expect(linkTab.getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(codeTab);
    expect(rendered.state.receiveMode).toBe("rendezvous");
    expect(document.querySelector(".receive-input-card")).toBeNull();
    expect(codeTab.getAttribute("aria-pressed")).toBe("true");

    fireEvent.click(linkTab);
    expect(rendered.state.receiveMode).toBe("one_time_link");
    expect(screen.getByText("受取キー（qorzelvar://unseal#...）")).toBeTruthy();
    expect(screen.getByText("PIN（送信者から指定された場合のみ）")).toBeTruthy();
    expect((screen.getByPlaceholderText("任意") as HTMLInputElement).type).toBe("password");
  });
});
