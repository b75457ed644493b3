import { describe, expect, it } from "vitest";
import { createScreenHarness, stagedFile } from "../test/screenHarness";
import type { VaultSaveReportDto } from "./bridgeRecords";
import { discardStagedFiles, saveStagedFilesToVault, stageDecryptedFiles } from "./vaultStaging";

const b64 = (bytes: number[]) => Buffer.from(bytes).toString("base64");

function report(overrides: Partial<VaultSaveReportDto> = {}): VaultSaveReportDto {
  return {
    savedPaths: ["/Volumes/Vault/a.pdf", "/Volumes/Vault/b.txt"],
    totalBytes: 5,
    permissionsOctal: "0600",
    bypassedDownloadsFolder: true,
    ...overrides,
  };
}

function withStaged(options: Parameters<typeof createScreenHarness>[0] = {}) {
  const files = [stagedFile("a.pdf", [1, 2, 3], "application/pdf"), stagedFile("b.txt", [4, 5], "text/plain")];
  const harness = createScreenHarness({ ...options, state: { stagedFiles: files, ...options.state } });
  harness.screen.stagedRef.current = files;
  return { harness, files };
}

describe("stageDecryptedFiles", () => {
  it("stages cleaned names over copies of the bytes and zero-fills what was staged before", () => {
    const { harness, files: earlier } = withStaged({
      state: { vaultMessage: "previous", vaultReport: report() },
    });
    const incoming = [
      { fileName: "../etc/passwd", mimeType: "text/plain", bytes: new Uint8Array([9, 9]) },
      { fileName: "setup.EXE", mimeType: "application/x-msdownload", bytes: new Uint8Array([7]) },
      { fileName: "", mimeType: "application/octet-stream", bytes: new Uint8Array([6]) },
    ];
    stageDecryptedFiles(harness.screen, incoming);

    expect(harness.state.stagedFiles.map((file) => file.fileName)).toEqual([
      "_etc_passwd",
      "setup.EXE.quarantined",
      "qor-zelvar-payload.bin",
    ]);
    expect(harness.state.stagedFiles.map((file) => file.mimeType)).toEqual([
      "text/plain",
      "application/x-msdownload",
      "application/octet-stream",
    ]);
    expect(harness.screen.stagedRef.current).toBe(harness.state.stagedFiles);
    expect(harness.state.vaultMessage).toBeNull();
    expect(harness.state.vaultReport).toBeNull();
    for (const file of earlier) expect([...file.bytes].every((byte) => byte === 0)).toBe(true);

    // The caller wipes its own buffers afterwards; the staged copies must survive that.
    for (const file of incoming) file.bytes.fill(0);
    expect([...harness.state.stagedFiles[0].bytes]).toEqual([9, 9]);
  });
});

describe("discardStagedFiles", () => {
  it.each([
    ["without a message", undefined, "kept"],
    ["with a message", "保存せず RAM 上の復号済みファイルバッファを 0x00 完全消去しました。", "保存せず RAM 上の復号済みファイルバッファを 0x00 完全消去しました。"],
  ])("zero-fills and empties the list %s", (_label, message, expectedMessage) => {
    const { harness, files } = withStaged({ state: { vaultMessage: "kept" } });
    discardStagedFiles(harness.screen, message);
    expect(harness.state.stagedFiles).toEqual([]);
    expect(harness.screen.stagedRef.current).toEqual([]);
    expect(harness.state.vaultMessage).toBe(expectedMessage);
    for (const file of files) expect([...file.bytes].every((byte) => byte === 0)).toBe(true);
  });
});

describe("saveStagedFilesToVault", () => {
  it("does nothing at all when no file is staged", async () => {
    const harness = createScreenHarness({ host: { save_ram_files_to_vault: report() } });
    await saveStagedFilesToVault(harness.screen, false);
    expect(harness.hostCalls).toEqual([]);
    expect(harness.busyChanges).toEqual([]);
  });

  it.each([
    {
      name: "the default folder, trimmed, without asking",
      useDefaultFolder: true,
      defaultVaultDir: "  /Volumes/Vault\u3000",
      picked: "/never",
      pickerArgs: null,
      targetDir: "/Volumes/Vault",
    },
    {
      name: "a chosen folder even when a default is set",
      useDefaultFolder: false,
      defaultVaultDir: " /Volumes/Vault ",
      picked: "/Volumes/USB",
      pickerArgs: { initialDir: "/Volumes/Vault" },
      targetDir: "/Volumes/USB",
    },
    {
      name: "a chosen folder when the default is blank",
      useDefaultFolder: true,
      defaultVaultDir: "   ",
      picked: "/Users/me/Secure",
      pickerArgs: { initialDir: null },
      targetDir: "/Users/me/Secure",
    },
  ])("writes the staged files into $name and then discards them", async (testCase) => {
    const { harness, files } = withStaged({
      state: { defaultVaultDir: testCase.defaultVaultDir },
      host: { pick_vault_save_directory: testCase.picked, save_ram_files_to_vault: report() },
    });
    await saveStagedFilesToVault(harness.screen, testCase.useDefaultFolder);

    const picker = harness.hostCalls.filter((call) => call.command === "pick_vault_save_directory");
    expect(picker.map((call) => call.args)).toEqual(testCase.pickerArgs === null ? [] : [testCase.pickerArgs]);
    const save = harness.hostCalls.find((call) => call.command === "save_ram_files_to_vault");
    expect(save?.args).toEqual({
      targetDir: testCase.targetDir,
      files: [
        { fileName: "a.pdf", mimeType: "application/pdf", bytesB64: b64([1, 2, 3]) },
        { fileName: "b.txt", mimeType: "text/plain", bytesB64: b64([4, 5]) },
      ],
    });
    expect(harness.state.stagedFiles).toEqual([]);
    expect(harness.state.vaultReport).toEqual(report());
    for (const file of files) expect([...file.bytes].every((byte) => byte === 0)).toBe(true);
    expect(harness.busyChanges).toEqual([true, false]);
  });

  it.each([
    [true, "指定フォルダ（PC内／内蔵・外部ストレージ）へ安全に書き出し完了（POSIX権限 0600 · fsync 確定 · Downloads フォルダ非経由）後、RAM 上の平文バッファを 0x00 ゼロ消去しました。"],
    [false, "指定フォルダ（PC内／内蔵・外部ストレージ）へ安全に書き出し完了（POSIX権限 0600 · fsync 確定 · 指定フォルダ直書）後、RAM 上の平文バッファを 0x00 ゼロ消去しました。"],
  ])("reports the save with bypassedDownloadsFolder %s", async (bypassed, message) => {
    const { harness } = withStaged({
      state: { defaultVaultDir: "/Volumes/Vault" },
      host: { save_ram_files_to_vault: report({ bypassedDownloadsFolder: bypassed }) },
    });
    await saveStagedFilesToVault(harness.screen, true);
    expect(harness.state.vaultMessage).toBe(message);
  });

  it("keeps every staged file when the folder choice is cancelled", async () => {
    const { harness, files } = withStaged({ host: { pick_vault_save_directory: null } });
    await saveStagedFilesToVault(harness.screen, false);
    expect(harness.state.vaultMessage).toBe(
      "保存はまだ完了していません（キャンセルされました）。外部ストレージ等の接続を確認してから再度「保存先フォルダを選択して保存」を実行してください（データは RAM 内に安全保持中です）。",
    );
    expect(harness.hostCalls.map((call) => call.command)).toEqual(["pick_vault_save_directory"]);
    expect(harness.state.stagedFiles).toBe(files);
    expect([...files[0].bytes]).toEqual([1, 2, 3]);
    expect(harness.state.errorText).toBeNull();
    expect(harness.state.busy).toBe(false);
  });

  it("shows the native error and keeps the staged files and the earlier vault banner when the save fails", async () => {
    const failure = "選択された保存先フォルダが存在しないかアクセスできません（外部ストレージ未接続の可能性があります）。";
    const { harness, files } = withStaged({
      state: { defaultVaultDir: "/Volumes/Gone", vaultMessage: "earlier" },
      host: {
        save_ram_files_to_vault: () => {
          throw failure;
        },
      },
    });
    await saveStagedFilesToVault(harness.screen, true);
    expect(harness.state.errorText).toBe(failure);
    expect(harness.state.stagedFiles).toBe(files);
    expect(harness.screen.stagedRef.current).toBe(files);
    expect([...files[1].bytes]).toEqual([4, 5]);
    expect(harness.state.vaultMessage).toBe("earlier");
    expect(harness.state.vaultReport).toBeNull();
    expect(harness.busyChanges).toEqual([true, false]);
  });

  it("clears an earlier error before it starts", async () => {
    const { harness } = withStaged({
      state: { defaultVaultDir: "/Volumes/Vault", errorText: "old failure" },
      host: { save_ram_files_to_vault: report() },
    });
    await saveStagedFilesToVault(harness.screen, true);
    expect(harness.state.errorText).toBeNull();
  });
});
