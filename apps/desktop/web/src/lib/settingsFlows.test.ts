import { describe, expect, it } from "vitest";
import { createScreenHarness } from "../test/screenHarness";
import type { HostAnswer } from "../test/fakeHost";
import type { AppState } from "./appState";
import { defaultEdgeOrigin } from "./edgeConfig";
import {
  choosePreset,
  edgeEndpointPresets,
  endpointCaption,
  pickDefaultVaultDir,
  pickFileToShred,
  presetIsActive,
  saveDefaultVaultDir,
  shownEdgePresets,
  shredLocalFile,
  storeTeamCredential,
  toggleEndpointAdvanced,
} from "./settingsFlows";

const tenantHash = `th_${"5e".repeat(16)}`;
const never = () => new Promise<never>(() => {});

const harness = (state: Partial<AppState>, host: Record<string, HostAnswer> = {}) =>
  createScreenHarness({ state: { tenantHash, ...state }, host });

/** Lets the fire-and-forget credential write reach the fake host. */
const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("endpoint presets and caption", () => {
  it("offers the official endpoint and, in development builds only, the local relay on port 8787", () => {
    expect(edgeEndpointPresets).toStrictEqual([
      { id: "custom_domain", label: "公式エンドポイント (Cloud Armor)", edge: defaultEdgeOrigin, devOnly: false },
      { id: "local", label: "ローカル開発", edge: "http://127.0.0.1:8787", devOnly: true },
    ]);
    expect(shownEdgePresets(edgeEndpointPresets, false).map(({ id }) => id)).toStrictEqual(["custom_domain"]);
    expect(shownEdgePresets(edgeEndpointPresets, true).map(({ id }) => id)).toStrictEqual(["custom_domain", "local"]);
  });

  const official = "https://edge.example.com";
  it.each([
    ["the official origin", official, "公式エンドポイント（Cloud Armor WAF 保護）"],
    ["the official host with a path", "https://edge.example.com/v1/tenant?x=1", "公式エンドポイント（Cloud Armor WAF 保護）"],
    ["the official host with blanks", "  https://edge.example.com  ", "公式エンドポイント（Cloud Armor WAF 保護）"],
    ["localhost", "http://localhost:8787", "ローカル開発エンドポイント"],
    ["the loopback address", "http://127.0.0.1:8787/", "ローカル開発エンドポイント"],
    ["another https host", "https://relay-tokyo.example.net", "東京リージョン直結エンドポイント"],
    ["an empty field", "", "東京リージョン直結エンドポイント"],
  ])("captions %s", (_name, edgeUrl, caption) => {
    expect(endpointCaption(edgeUrl, official)).toBe(caption);
  });

  it.each([
    ["the official origin with blanks around it", ` ${defaultEdgeOrigin}\t`, "custom_domain", true],
    ["the official origin with a path", `${defaultEdgeOrigin}/v1`, "custom_domain", false],
    ["the local relay", "http://127.0.0.1:8787", "local", true],
    ["localhost instead of the loopback address", "http://localhost:8787", "local", false],
  ])("marks a pill active for %s: %s", (_name, edgeUrl, id, active) => {
    const preset = edgeEndpointPresets.find((candidate) => candidate.id === id)!;
    expect(presetIsActive(preset, edgeUrl)).toBe(active);
  });

  it("choosing a pill sets the endpoint and clears the error banner", () => {
    const h = harness({ edgeUrl: "https://typo", errorText: "Edge URL は https:// または localhost/127.0.0.1 のみ許可されます。" });
    choosePreset(h.screen, edgeEndpointPresets[1]!);
    expect(h.state.edgeUrl).toBe("http://127.0.0.1:8787");
    expect(h.state.errorText).toBeNull();
  });

  it("the advanced button opens and closes the presets", () => {
    const h = harness({});
    toggleEndpointAdvanced(h.screen);
    expect(h.state.endpointAdvancedOpen).toBe(true);
    toggleEndpointAdvanced(h.screen);
    expect(h.state.endpointAdvancedOpen).toBe(false);
  });
});

describe("storeTeamCredential", () => {
  it.each([
    ["the current values, folder trimmed", {}, { defaultVaultDir: " /Volumes/SSD/Vault " }, { tenantHash, defaultVaultDir: "/Volumes/SSD/Vault" }],
    ["a blank folder as null", {}, { defaultVaultDir: " \t" }, { tenantHash, defaultVaultDir: null }],
    ["values given by the caller", { tenantHash: "th_given", defaultVaultDir: "/given " }, { defaultVaultDir: "/state" }, { tenantHash: "th_given", defaultVaultDir: "/given" }],
  ])("stores %s", async (_name, given, state, credential) => {
    const h = harness(state, { save_team_credential: true });
    storeTeamCredential(h.screen, given);
    await settle();
    expect(h.hostCalls).toStrictEqual([{ command: "save_team_credential", args: { credential } }]);
  });

  it("neither waits for the write nor reports its failure", async () => {
    const pending = harness({}, { save_team_credential: never });
    expect(storeTeamCredential(pending.screen)).toBeUndefined();

    const failing = harness({}, {
      save_team_credential: () => {
        throw "disk full";
      },
    });
    storeTeamCredential(failing.screen);
    await settle();
    expect(failing.commands()).toStrictEqual(["save_team_credential"]);
    expect(failing.state.errorText).toBeNull();
  });
});

describe("pickDefaultVaultDir", () => {
  it("adopts the chosen folder, stores it and writes the vault banner, without busy", async () => {
    const h = harness(
      { defaultVaultDir: " /Users/me/Secure ", errorText: "old", settingsMessage: "earlier" },
      { pick_vault_save_directory: "/Volumes/ExternalSSD/Vault", save_team_credential: true },
    );
    expect(await pickDefaultVaultDir(h.screen)).toBe(true);
    await settle();
    expect(h.hostCalls).toStrictEqual([
      { command: "pick_vault_save_directory", args: { initialDir: "/Users/me/Secure" } },
      { command: "save_team_credential", args: { credential: { tenantHash, defaultVaultDir: "/Volumes/ExternalSSD/Vault" } } },
    ]);
    expect(h.state).toMatchObject({
      defaultVaultDir: "/Volumes/ExternalSSD/Vault",
      vaultMessage: "既定の保存先フォルダを設定しました: /Volumes/ExternalSSD/Vault",
      settingsMessage: "earlier",
      errorText: null,
    });
    expect(h.busyChanges).toStrictEqual([]);
  });

  it("starts the chooser without a folder when the field is empty", async () => {
    const h = harness({ defaultVaultDir: "" }, { pick_vault_save_directory: null });
    await pickDefaultVaultDir(h.screen);
    expect(h.hostCalls).toStrictEqual([{ command: "pick_vault_save_directory", args: { initialDir: null } }]);
  });

  it("changes nothing when the chooser is cancelled", async () => {
    const h = harness({ defaultVaultDir: "/keep", vaultMessage: "before" }, { pick_vault_save_directory: null });
    const before = h.state;
    expect(await pickDefaultVaultDir(h.screen)).toBe(true);
    await settle();
    expect(h.commands()).toStrictEqual(["pick_vault_save_directory"]);
    expect(h.state).toStrictEqual(before);
  });

  it("shows a failure of the chooser in the banner", async () => {
    const h = harness({}, {
      pick_vault_save_directory: () => {
        throw "dialog portal unavailable";
      },
    });
    expect(await pickDefaultVaultDir(h.screen)).toBe(false);
    expect(h.state.errorText).toBe("dialog portal unavailable");
    expect(h.state.defaultVaultDir).toBe("");
  });

  it("runs while a busy action waits", async () => {
    const h = harness({ busy: true }, { pick_vault_save_directory: "/v", save_team_credential: true });
    await pickDefaultVaultDir(h.screen);
    expect(h.state.defaultVaultDir).toBe("/v");
    expect(h.state.busy).toBe(true);
  });
});

describe("saveDefaultVaultDir", () => {
  it.each([
    [
      "a folder, trimmed",
      " /Volumes/ExternalSSD/Vault ",
      "/Volumes/ExternalSSD/Vault",
      "既定の保存先フォルダ（/Volumes/ExternalSSD/Vault）をローカル保護領域（0600）へ保存しました。",
    ],
    ["a blank field, as no folder", "   ", null, "既定の保存先フォルダ設定をクリアしました（受信時に毎回フォルダを選択します）。"],
  ])("stores %s and confirms before the write has finished", async (_name, folder, stored, message) => {
    const h = harness({ defaultVaultDir: folder }, { save_team_credential: never });
    expect(await saveDefaultVaultDir(h.screen)).toBe(true);
    expect(h.state.settingsMessage).toBe(message);
    await settle();
    expect(h.hostCalls).toStrictEqual([{ command: "save_team_credential", args: { credential: { tenantHash, defaultVaultDir: stored } } }]);
    expect(h.busyChanges).toStrictEqual([]);
  });

  it("confirms even when the write fails", async () => {
    const h = harness({ defaultVaultDir: "/v" }, {
      save_team_credential: () => {
        throw "Permission denied (os error 13)";
      },
    });
    await saveDefaultVaultDir(h.screen);
    await settle();
    expect(h.state.settingsMessage).toBe("既定の保存先フォルダ（/v）をローカル保護領域（0600）へ保存しました。");
    expect(h.state.errorText).toBeNull();
  });
});

describe("pickFileToShred", () => {
  it("takes the chosen file and clears the banner and the last shred message", async () => {
    const h = harness({ errorText: "old", shredMessage: "done before" }, { pick_local_file_to_shred: "/Users/me/draft.pdf" });
    expect(await pickFileToShred(h.screen)).toBe(true);
    expect(h.hostCalls).toStrictEqual([{ command: "pick_local_file_to_shred", args: {} }]);
    expect(h.state).toMatchObject({ shredPath: "/Users/me/draft.pdf", shredMessage: null, errorText: null });
    expect(h.busyChanges).toStrictEqual([]);
  });

  it("keeps the path when the chooser is cancelled", async () => {
    const h = harness({ shredPath: "/keep.txt" }, { pick_local_file_to_shred: null });
    await pickFileToShred(h.screen);
    expect(h.state.shredPath).toBe("/keep.txt");
  });

  it("shows a failure of the chooser in the banner", async () => {
    const h = harness({}, {
      pick_local_file_to_shred: () => {
        throw "no display";
      },
    });
    expect(await pickFileToShred(h.screen)).toBe(false);
    expect(h.state.errorText).toBe("no display");
  });
});

describe("shredLocalFile", () => {
  it("refuses a blank path with its text and nothing else", async () => {
    const h = harness({ shredPath: " \t ", shredMessage: "earlier" }, { shred_local_file_zero_trash: true });
    expect(await shredLocalFile(h.screen)).toBe(false);
    expect(h.state.errorText).toBe("「ファイルを選択」ボタンから完全消滅させる元ファイルを選択してください。");
    expect(h.state.shredMessage).toBe("earlier");
    expect(h.hostCalls).toStrictEqual([]);
    expect(h.busyChanges).toStrictEqual([]);
  });

  it("shreds the trimmed path under busy, then reports and empties the field", async () => {
    const h = harness({ shredPath: " /Users/me/draft.pdf ", errorText: "old" }, { shred_local_file_zero_trash: true });
    expect(await shredLocalFile(h.screen)).toBe(true);
    expect(h.hostCalls).toStrictEqual([{ command: "shred_local_file_zero_trash", args: { filePath: "/Users/me/draft.pdf" } }]);
    expect(h.state).toMatchObject({
      shredPath: "",
      shredMessage: "対象ファイルを CSPRNG 暗号乱数で物理上書き＋fsync のうえ直接 unlink しました（ゴミ箱には残りません）。",
      errorText: null,
      busy: false,
    });
    expect(h.busyChanges).toStrictEqual([true, false]);
  });

  it("keeps the path and shows the native error when the shred fails", async () => {
    const h = harness(
      { shredPath: "/Users/me/locked.pdf", shredMessage: "earlier" },
      {
        shred_local_file_zero_trash: () => {
          throw "Permission denied (os error 13)";
        },
      },
    );
    expect(await shredLocalFile(h.screen)).toBe(false);
    expect(h.state).toMatchObject({
      shredPath: "/Users/me/locked.pdf",
      shredMessage: null,
      errorText: "Permission denied (os error 13)",
      busy: false,
    });
    expect(h.busyChanges).toStrictEqual([true, false]);
  });
});
