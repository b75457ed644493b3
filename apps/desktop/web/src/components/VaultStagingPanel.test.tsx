import { fireEvent, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { inboxStagingBadge, receiveStagingBadge } from "../lib/vaultStaging";
import { stagedFile } from "../test/screenHarness";
import { renderScreen } from "../test/renderScreen";
import { ReceiveResultPanel } from "./ReceiveResultPanel";
import { VaultBanner, VaultStagingPanel } from "./VaultStagingPanel";

const chooseButton = "保存先フォルダを選択して保存（PC内 ／ 外部ストレージ）";
const defaultButton = "既定の保存先フォルダへ即保存";
const discardButton = "保存せず RAM から消去";

function renderStaging(options: Parameters<typeof renderScreen>[1] = {}, badge = receiveStagingBadge) {
  const files = [stagedFile("contract.pdf", new Array(12_345).fill(1), "application/pdf"), stagedFile("memo.txt", [1, 2])];
  const rendered = renderScreen(
    (context) => (
      <>
        <VaultStagingPanel screen={context} badge={badge} />
        <VaultBanner screen={context} />
      </>
    ),
    { ...options, state: { stagedFiles: files, ...options.state } },
  );
  rendered.screen.stagedRef.current = files;
  return { rendered, files };
}

describe("VaultStagingPanel", () => {
  it("shows nothing while no file is staged", () => {
    const { container } = renderScreen((context) => <VaultStagingPanel screen={context} badge={receiveStagingBadge} />);
    expect(container.innerHTML).toBe("");
  });

  it.each([
    ["receive", receiveStagingBadge, "PC内の安全なフォルダ・内蔵／外部ストレージへ直接保存（Downloads 非経由 · fsync 確定書込）"],
    ["inbox", inboxStagingBadge, "回収ファイルの安全保存（PC内の安全なフォルダ ／ 内蔵・外部ストレージ · Downloads 非経由）"],
  ])("lists the staged files with their sizes under the %s badge", (_screen, badge, badgeText) => {
    renderStaging({}, badge);
    expect(screen.getByText(badgeText)).toBeTruthy();
    const rows = [...document.querySelectorAll(".vault-staging-list li")].map((row) => [
      row.querySelector("code")?.textContent,
      row.querySelector(".vault-staging-size")?.textContent,
    ]);
    expect(rows).toEqual([
      ["contract.pdf", "12,345 B"],
      ["memo.txt", "2 B"],
    ]);
  });

  it.each([
    ["", false],
    ["  \u3000", false],
    ["/Volumes/Vault", true],
  ])("with the default folder %j shows the direct-save button: %s", (defaultVaultDir, shown) => {
    renderStaging({ state: { defaultVaultDir } });
    expect(screen.queryByRole("button", { name: defaultButton }) !== null).toBe(shown);
    expect(screen.getByRole("button", { name: chooseButton })).toBeTruthy();
  });

  it("disables every button while busy", () => {
    renderStaging({ state: { busy: true, defaultVaultDir: "/Volumes/Vault" } });
    for (const name of [chooseButton, defaultButton, discardButton]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
  });

  it("zero-fills the files when discarded and says so", () => {
    const { rendered, files } = renderStaging();
    fireEvent.click(screen.getByRole("button", { name: discardButton }));
    expect(document.querySelector(".vault-staging-card")).toBeNull();
    expect(screen.getByText("保存せず RAM 上の復号済みファイルバッファを 0x00 完全消去しました。")).toBeTruthy();
    for (const file of files) expect(file.bytes.every((byte) => byte === 0)).toBe(true);
    expect(rendered.state.stagedFiles).toEqual([]);
  });

  it("saves into the default folder and shows one pill per saved path", async () => {
    const { rendered } = renderStaging({
      state: { defaultVaultDir: "/Volumes/Vault" },
      host: {
        save_ram_files_to_vault: {
          savedPaths: ["/Volumes/Vault/contract.pdf", "/Volumes/Vault/memo.txt"],
          totalBytes: 12_347,
          permissionsOctal: "0600",
          bypassedDownloadsFolder: true,
        },
      },
    });
    fireEvent.click(screen.getByRole("button", { name: defaultButton }));
    await waitFor(() => expect(document.querySelector(".vault-staging-card")).toBeNull());
    expect([...document.querySelectorAll(".path-pill")].map((pill) => pill.textContent)).toEqual([
      "/Volumes/Vault/contract.pdf",
      "/Volumes/Vault/memo.txt",
    ]);
    expect(rendered.hostCalls.map((call) => call.command)).toEqual(["save_ram_files_to_vault"]);
  });

  it("keeps the files and explains when the folder choice is cancelled", async () => {
    renderStaging({ host: { pick_vault_save_directory: null } });
    fireEvent.click(screen.getByRole("button", { name: chooseButton }));
    expect(
      await screen.findByText(
        "保存はまだ完了していません（キャンセルされました）。外部ストレージ等の接続を確認してから再度「保存先フォルダを選択して保存」を実行してください（データは RAM 内に安全保持中です）。",
      ),
    ).toBeTruthy();
    expect(document.querySelectorAll(".vault-staging-list li")).toHaveLength(2);
    expect(document.querySelector(".path-pill")).toBeNull();
  });
});

describe("ReceiveResultPanel", () => {
  const receipt = '{\n  "sig": "ed25519:9f"\n}';

  it("shows the banner, the memo and a printable burn receipt", () => {
    const print = vi.fn();
    renderScreen((context) => <ReceiveResultPanel screen={context} showBurnReceipt print={print} />, {
      state: { receiveBanner: "RAM 内に復号保持中", shownText: "会議は 15 時", burnReceipt: receipt },
    });
    expect(screen.getByText("RAM 内に復号保持中")).toBeTruthy();
    expect(document.querySelector(".result-shown-text")?.textContent).toBe("会議は 15 時");
    const disclosure = document.querySelector("details.burn-receipt") as HTMLDetailsElement;
    expect(disclosure.open).toBe(false);
    expect(disclosure.querySelector("summary")?.textContent).toBe("物理消滅監査証明書（Ed25519 · サーバー非保持）を表示・印刷");
    expect(disclosure.querySelector("pre")?.textContent).toBe(receipt);
    fireEvent.click(screen.getByRole("button", { name: "消滅証明書を印刷 / PDF保存", hidden: true }));
    expect(print).toHaveBeenCalledTimes(1);
  });

  it("leaves the receipt out where the screen does not offer it", () => {
    renderScreen((context) => <ReceiveResultPanel screen={context} showBurnReceipt={false} />, {
      state: { receiveBanner: "回収完了", burnReceipt: receipt },
    });
    expect(screen.getByText("回収完了")).toBeTruthy();
    expect(document.querySelector(".burn-receipt")).toBeNull();
  });

  it("shows nothing while there is no banner, even with a receipt", () => {
    const { container } = renderScreen((context) => <ReceiveResultPanel screen={context} showBurnReceipt />, {
      state: { burnReceipt: receipt },
    });
    expect(container.innerHTML).toBe("");
  });
});
