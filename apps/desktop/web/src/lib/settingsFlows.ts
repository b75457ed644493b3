// The settings screen's operations: the relay endpoint (memory only), the default save folder (kept in the
// settings file) and the shredding of a local file.
import { defaultEdgeOrigin } from "./edgeConfig";
import type { ScreenContext } from "./screenContext";
import { trimmedOrNull, trimUnicodeWhiteSpace } from "./text";

export interface EdgeEndpointPreset {
  id: string;
  label: string;
  edge: string;
  /** Shown only in development builds. */
  devOnly: boolean;
}

export const localDevEdgeOrigin = "http://127.0.0.1:8787";

export const edgeEndpointPresets: readonly EdgeEndpointPreset[] = [
  { id: "custom_domain", label: "公式エンドポイント (Cloud Armor)", edge: defaultEdgeOrigin, devOnly: false },
  { id: "local", label: "ローカル開発", edge: localDevEdgeOrigin, devOnly: true },
];

export const shredPathMissingMessage = "「ファイルを選択」ボタンから完全消滅させる元ファイルを選択してください。";
export const shredDoneMessage =
  "対象ファイルを CSPRNG 暗号乱数で物理上書き＋fsync のうえ直接 unlink しました（ゴミ箱には残りません）。";
export const vaultDirClearedMessage = "既定の保存先フォルダ設定をクリアしました（受信時に毎回フォルダを選択します）。";

export function shownEdgePresets(
  presets: readonly EdgeEndpointPreset[],
  isDevelopmentBuild: boolean,
): EdgeEndpointPreset[] {
  return presets.filter((preset) => isDevelopmentBuild || !preset.devOnly);
}

export function presetIsActive(preset: EdgeEndpointPreset, edgeUrl: string): boolean {
  return trimUnicodeWhiteSpace(edgeUrl) === preset.edge;
}

/** The endpoint bar's caption; it reads the raw text, so any text naming the official host counts as official. */
export function endpointCaption(edgeUrl: string, officialOrigin: string = defaultEdgeOrigin): string {
  if (edgeUrl.includes(new URL(officialOrigin).hostname)) return "公式エンドポイント（Cloud Armor WAF 保護）";
  if (edgeUrl.includes("127.0.0.1") || edgeUrl.includes("localhost")) return "ローカル開発エンドポイント";
  return "東京リージョン直結エンドポイント";
}

export function choosePreset(screen: Pick<ScreenContext, "patchState">, preset: EdgeEndpointPreset): void {
  screen.patchState({ edgeUrl: preset.edge, errorText: null });
}

export function toggleEndpointAdvanced(screen: Pick<ScreenContext, "patchState">): void {
  screen.patchState((state) => ({ endpointAdvancedOpen: !state.endpointAdvancedOpen }));
}

/** Writes the credential record without waiting; a failed write is deliberately not reported. */
export function storeTeamCredential(
  screen: Pick<ScreenContext, "state" | "bridge">,
  given: { tenantHash?: string; defaultVaultDir?: string } = {},
): void {
  const credential = {
    tenantHash: given.tenantHash ?? screen.state.tenantHash,
    defaultVaultDir: trimmedOrNull(given.defaultVaultDir ?? screen.state.defaultVaultDir),
  };
  try {
    void screen.bridge.saveTeamCredential(credential).catch(() => undefined);
  } catch {
    // A bridge that fails before returning its promise is as unreported as one that rejects.
  }
}

export function pickDefaultVaultDir(screen: ScreenContext): Promise<boolean> {
  const { state } = screen;
  return screen.runAction(false, async () => {
    const chosen = await screen.bridge.pickVaultSaveDirectory(state.defaultVaultDir === "" ? null : state.defaultVaultDir);
    if (chosen === null) return;
    screen.patchState({ defaultVaultDir: chosen, vaultMessage: `既定の保存先フォルダを設定しました: ${chosen}` });
    storeTeamCredential(screen, { tenantHash: state.tenantHash, defaultVaultDir: chosen });
  });
}

/** "保存": stores the folder and confirms at once, before the write has finished. */
export function saveDefaultVaultDir(screen: ScreenContext): Promise<boolean> {
  const { state } = screen;
  return screen.runAction(false, () => {
    storeTeamCredential(screen, { tenantHash: state.tenantHash, defaultVaultDir: state.defaultVaultDir });
    const folder = trimmedOrNull(state.defaultVaultDir);
    screen.patchState({
      settingsMessage:
        folder === null ? vaultDirClearedMessage : `既定の保存先フォルダ（${folder}）をローカル保護領域（0600）へ保存しました。`,
    });
  });
}

export function pickFileToShred(screen: ScreenContext): Promise<boolean> {
  return screen.runAction(false, async () => {
    screen.patchState({ shredMessage: null });
    const chosen = await screen.bridge.pickLocalFileToShred();
    if (chosen !== null) screen.patchState({ shredPath: chosen });
  });
}

/** Overwrites and unlinks the chosen file without passing it through the Trash; there is no confirmation step. */
export async function shredLocalFile(screen: ScreenContext): Promise<boolean> {
  const filePath = trimmedOrNull(screen.state.shredPath);
  if (filePath === null) {
    screen.patchState({ errorText: shredPathMissingMessage });
    return false;
  }
  return screen.runAction(true, async () => {
    screen.patchState({ shredMessage: null });
    await screen.bridge.shredLocalFileZeroTrash(filePath);
    screen.patchState({ shredMessage: shredDoneMessage, shredPath: "" });
  });
}
