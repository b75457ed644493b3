import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useCallback, useState } from "react";
import { describe, expect, it } from "vitest";
import { runUserAction } from "../lib/actions";
import { applyPatch, initialAppState, type AppState, type StatePatch } from "../lib/appState";
import type { FetchFn } from "../lib/deps";
import { defaultEdgeOrigin } from "../lib/edgeConfig";
import { createNativeBridge } from "../lib/nativeBridge";
import type { ScreenContext } from "../lib/screenContext";
import { createFakeHost, type HostAnswer } from "../test/fakeHost";
import { SettingsView } from "./SettingsView";

const tenantHash = `th_${"7a".repeat(16)}`;
const noNetwork: FetchFn = async (url) => {
  throw new Error(`unexpected request to ${url}`);
};

/** Mounts the screen over React state the way App does, with the real bridge wrappers talking to a fake host. */
function renderSettings(initial: Partial<AppState> = {}, answers: Record<string, HostAnswer> = {}) {
  const fake = createFakeHost(answers);
  const bridge = createNativeBridge(() => fake.host);
  const latest: { state: AppState | null } = { state: null };
  function Harness() {
    const [state, setState] = useState<AppState>(() => ({ ...initialAppState(tenantHash), view: "settings", ...initial }));
    latest.state = state;
    const patchState = useCallback((patch: StatePatch) => setState((current) => applyPatch(current, patch)), []);
    const context: ScreenContext = {
      state,
      patchState,
      runAction: (holdsBusy, body) =>
        runUserAction(
          { setErrorText: (errorText) => patchState({ errorText }), setBusy: (busy) => patchState({ busy }) },
          { holdsBusy },
          body,
        ),
      deps: { nowMs: () => 0, fetchFn: noNetwork },
      bridge,
      viewerRef: { current: null },
      stagedRef: { current: [] },
    };
    return <SettingsView screen={context} />;
  }
  render(<Harness />);
  return { calls: fake.calls, state: () => latest.state! };
}

const button = (name: string) => screen.getByRole("button", { name });

describe("SettingsView", () => {
  it("shows the header and the three sections in order", () => {
    renderSettings();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("設定・プラン");
    expect(screen.getAllByRole("heading", { level: 2 }).map((heading) => heading.textContent)).toStrictEqual([
      "接続先",
      "既定の保存先フォルダ（PC内の安全なフォルダ ／ 内蔵・外部ストレージ · Downloads 非経由）",
      "ローカル元ファイルの完全消滅（ゴミ箱不使用 · CSPRNG上書き＋直接 unlink）",
    ]);
    expect(screen.getByText("保護されたゼロ知識中継基盤に接続中")).toBeTruthy();
    expect(screen.getByText("公式エンドポイント（Cloud Armor WAF 保護）")).toBeTruthy();
  });

  it("opens the presets and the endpoint field, and closes them again", () => {
    renderSettings();
    expect(button("上級者向け設定").getAttribute("aria-expanded")).toBe("false");
    expect(screen.queryByRole("textbox", { name: "Edge 中継サーバー（情シス・管理者用）" })).toBeNull();

    fireEvent.click(button("上級者向け設定"));
    expect(button("詳細を閉じる").getAttribute("aria-expanded")).toBe("true");
    const field = screen.getByRole("textbox", { name: "Edge 中継サーバー（情シス・管理者用）" }) as HTMLInputElement;
    expect(field.value).toBe(defaultEdgeOrigin);
    // Tests run as a development build, so the local preset is shown too.
    expect(button("公式エンドポイント (Cloud Armor)").getAttribute("aria-pressed")).toBe("true");
    expect(button("ローカル開発").getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(button("詳細を閉じる"));
    expect(screen.queryByRole("button", { name: "ローカル開発" })).toBeNull();
  });

  it("a pill sets the endpoint and clears the banner; typed text is kept as typed and recaptions the bar", () => {
    const view = renderSettings({ endpointAdvancedOpen: true, errorText: "stale failure" });
    fireEvent.click(button("ローカル開発"));
    expect(view.state().edgeUrl).toBe("http://127.0.0.1:8787");
    expect(view.state().errorText).toBeNull();
    expect(button("ローカル開発").getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByText("ローカル開発エンドポイント")).toBeTruthy();

    const field = screen.getByRole("textbox", { name: "Edge 中継サーバー（情シス・管理者用）" });
    fireEvent.change(field, { target: { value: "  https://relay-tokyo.example.net/x " } });
    expect(view.state().edgeUrl).toBe("  https://relay-tokyo.example.net/x ");
    expect(screen.getByText("東京リージョン直結エンドポイント")).toBeTruthy();
    expect(button("ローカル開発").getAttribute("aria-pressed")).toBe("false");
  });

  it("marks the official pill active for the official origin with blanks around it", () => {
    renderSettings({ endpointAdvancedOpen: true, edgeUrl: `  ${defaultEdgeOrigin} ` });
    expect(button("公式エンドポイント (Cloud Armor)").getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the folder field with its placeholder and the note with ~/Downloads as code", () => {
    renderSettings({ defaultVaultDir: "/Volumes/Vault" });
    const field = screen.getByRole("textbox", { name: "既定の保存先フォルダ" }) as HTMLInputElement;
    expect(field.value).toBe("/Volumes/Vault");
    expect(field.placeholder).toBe("/Users/.../SecureDocs または /Volumes/ExternalSSD/...");
    const code = screen.getByText("~/Downloads");
    expect(code.tagName).toBe("CODE");
    expect(code.parentElement!.textContent).toBe(
      "よく使う PC 内の安全な管理フォルダや外付け SSD・USB・暗号化ドライブ（Vault 等）を指定しておくと、受信時にワンクリックで平文を ~/Downloads に残さず直接保存できます。",
    );
  });

  it("保存 stores the typed folder and shows the confirmation as an info banner", async () => {
    const view = renderSettings({}, { save_team_credential: true });
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.change(screen.getByRole("textbox", { name: "既定の保存先フォルダ" }), { target: { value: " /Volumes/SSD " } });
    await act(async () => fireEvent.click(button("保存")));
    expect(screen.getByRole("status").textContent).toBe(
      "既定の保存先フォルダ（/Volumes/SSD）をローカル保護領域（0600）へ保存しました。",
    );
    expect(view.calls).toStrictEqual([
      { command: "save_team_credential", args: { credential: { tenantHash, defaultVaultDir: "/Volumes/SSD" } } },
    ]);
  });

  it("a chosen folder fills the field and goes to the vault banner, not to this screen", async () => {
    const view = renderSettings({}, { pick_vault_save_directory: "/Volumes/ExternalSSD/Vault", save_team_credential: true });
    await act(async () => fireEvent.click(button("フォルダを選択")));
    expect((screen.getByRole("textbox", { name: "既定の保存先フォルダ" }) as HTMLInputElement).value).toBe(
      "/Volumes/ExternalSSD/Vault",
    );
    expect(view.state().vaultMessage).toBe("既定の保存先フォルダを設定しました: /Volumes/ExternalSSD/Vault");
    expect(screen.queryByText(/既定の保存先フォルダを設定しました/)).toBeNull();
  });

  it("keeps 完全消滅 disabled while the path holds only blanks", () => {
    renderSettings();
    const field = screen.getByPlaceholderText("「ファイルを選択」から消去したい元ファイルを選択");
    expect((button("完全消滅") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "   " } });
    expect((button("完全消滅") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "/Users/me/a.txt" } });
    expect((button("完全消滅") as HTMLButtonElement).disabled).toBe(false);
  });

  it("shreds the chosen file: both buttons wait while it runs, then the green message shows and the field empties", async () => {
    let finishShred: (value: boolean) => void = () => {};
    const view = renderSettings(
      {},
      {
        pick_local_file_to_shred: "/Users/me/draft.pdf",
        shred_local_file_zero_trash: () => new Promise<boolean>((resolve) => (finishShred = resolve)),
      },
    );
    await act(async () => fireEvent.click(button("ファイルを選択")));
    const field = screen.getByPlaceholderText("「ファイルを選択」から消去したい元ファイルを選択") as HTMLInputElement;
    expect(field.value).toBe("/Users/me/draft.pdf");

    await act(async () => fireEvent.click(button("完全消滅")));
    expect(view.state().busy).toBe(true);
    expect((button("完全消滅") as HTMLButtonElement).disabled).toBe(true);
    expect((button("ファイルを選択") as HTMLButtonElement).disabled).toBe(true);
    expect((button("フォルダを選択") as HTMLButtonElement).disabled).toBe(false);

    await act(async () => finishShred(true));
    expect(view.state().busy).toBe(false);
    expect(field.value).toBe("");
    const shredSection = screen.getByRole("region", { name: "ローカル元ファイルの完全消滅（ゴミ箱不使用 · CSPRNG上書き＋直接 unlink）" });
    expect(within(shredSection).getByRole("status").textContent).toBe(
      "対象ファイルを CSPRNG 暗号乱数で物理上書き＋fsync のうえ直接 unlink しました（ゴミ箱には残りません）。",
    );
    expect(view.calls.map(({ command }) => command)).toStrictEqual(["pick_local_file_to_shred", "shred_local_file_zero_trash"]);
  });
});
