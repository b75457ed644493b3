import { describe, expect, it } from "vitest";
import { createFakeHost, type HostAnswer } from "../test/fakeHost";
import type { ZeroFootprintStatusDto } from "./bridgeRecords";
import { browserFallbackStatus, createNativeBridge } from "./nativeBridge";
import { runStartup } from "./startup";

const drawn = "th_00112233445566778899aabbccddeeff";
const stored = "th_ffeeddccbbaa99887766554433221100";
const status: ZeroFootprintStatusDto = { ...browserFallbackStatus, localDbBytes: 12 };

function recordingHooks() {
  const adopted: { status?: ZeroFootprintStatusDto; tenantHash?: string; folder?: string } = {};
  return {
    adopted,
    hooks: {
      drawnTenantHash: () => drawn,
      showFootprintStatus: (shown: ZeroFootprintStatusDto) => {
        adopted.status = shown;
      },
      adoptStoredTenantHash: (tenantHash: string) => {
        adopted.tenantHash = tenantHash;
      },
      adoptDefaultVaultDir: (folder: string) => {
        adopted.folder = folder;
      },
    },
  };
}

async function startWith(loadAnswer: HostAnswer, saveAnswer: HostAnswer = true) {
  const { host, calls } = createFakeHost({
    zero_footprint_status: status,
    load_team_credential: loadAnswer,
    save_team_credential: saveAnswer,
  });
  const { adopted, hooks } = recordingHooks();
  await runStartup(createNativeBridge(() => host), hooks);
  const saves = calls.filter(({ command }) => command === "save_team_credential").map(({ args }) => args);
  return { adopted, saves, commands: calls.map(({ command }) => command) };
}

describe("the start-up effect", () => {
  it("asks for the status first, then for the credential", async () => {
    const { commands, adopted } = await startWith(null);
    expect(commands.slice(0, 2)).toEqual(["zero_footprint_status", "load_team_credential"]);
    expect(adopted.status).toEqual(status);
  });

  it.each([
    {
      behaviour: "without a record it stores the drawn identifier and no folder",
      record: null,
      saved: [{ credential: { tenantHash: drawn, defaultVaultDir: null } }],
      tenantHash: undefined,
      folder: undefined,
    },
    {
      behaviour: "a record with an empty tenantHash is rewritten with the drawn one, keeping its folder",
      record: { tenantHash: "", defaultVaultDir: "/Volumes/Vault" },
      saved: [{ credential: { tenantHash: drawn, defaultVaultDir: "/Volumes/Vault" } }],
      tenantHash: undefined,
      folder: "/Volumes/Vault",
    },
    {
      behaviour: "a record with an empty tenantHash and no folder is rewritten without one",
      record: { tenantHash: "", defaultVaultDir: null },
      saved: [{ credential: { tenantHash: drawn, defaultVaultDir: null } }],
      tenantHash: undefined,
      folder: undefined,
    },
    {
      behaviour: "a stored record replaces the drawn identifier and sets the folder, storing nothing",
      record: { tenantHash: stored, defaultVaultDir: "/media/usb/vault" },
      saved: [],
      tenantHash: stored,
      folder: "/media/usb/vault",
    },
    {
      behaviour: "a stored record with an empty folder leaves the folder alone",
      record: { tenantHash: stored, defaultVaultDir: "" },
      saved: [],
      tenantHash: stored,
      folder: undefined,
    },
  ])("$behaviour", async ({ record, saved, tenantHash, folder }) => {
    const { adopted, saves } = await startWith(record);
    expect(saves).toStrictEqual(saved);
    expect(adopted.tenantHash).toBe(tenantHash);
    expect(adopted.folder).toBe(folder);
  });

  it("keeps the drawn identifier unstored when the load fails", async () => {
    const { adopted, saves } = await startWith(() => Promise.reject("Permission denied (os error 13)"));
    expect(saves).toEqual([]);
    expect(adopted.tenantHash).toBeUndefined();
    expect(adopted.folder).toBeUndefined();
    expect(adopted.status).toEqual(status);
  });

  it("ignores a failing save", async () => {
    const { adopted, saves } = await startWith(null, () => Promise.reject("No space left on device (os error 28)"));
    expect(saves).toHaveLength(1);
    expect(adopted.tenantHash).toBeUndefined();
  });

  it("handles the credential even when the status fails", async () => {
    const { host } = createFakeHost({
      zero_footprint_status: () => Promise.reject("boom"),
      load_team_credential: { tenantHash: stored, defaultVaultDir: null },
    });
    const { adopted, hooks } = recordingHooks();
    await runStartup(createNativeBridge(() => host), hooks);
    expect(adopted.status).toBeUndefined();
    expect(adopted.tenantHash).toBe(stored);
  });

  it("outside the desktop host shows 0 bytes and stores nothing", async () => {
    const { adopted, hooks } = recordingHooks();
    await runStartup(createNativeBridge(() => null), hooks);
    expect(adopted.status?.localDbBytes).toBe(0);
    expect(adopted.tenantHash).toBeUndefined();
    expect(adopted.folder).toBeUndefined();
  });
});
