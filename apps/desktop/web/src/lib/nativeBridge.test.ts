import { afterEach, describe, expect, it } from "vitest";
import { createFakeHost } from "../test/fakeHost";
import {
  browserFallbackStatus,
  createNativeBridge,
  nativeBridge,
  nativeHostGlobalName,
  nativeHostMissingMessage,
  type NativeBridge,
} from "./nativeBridge";

const b64 = (bytes: number[]) => Buffer.from(bytes).toString("base64");
const payload = [0x00, 0x01, 0xfe, 0xff, 0x51];

interface WrapperCase {
  name: string;
  run(bridge: NativeBridge): Promise<unknown>;
  command: string;
  args: Record<string, unknown>;
  answer: unknown;
  result: unknown;
}

const wrapperCases: WrapperCase[] = [
  {
    name: "zeroFootprintStatus",
    run: (bridge) => bridge.zeroFootprintStatus(),
    command: "zero_footprint_status",
    args: {},
    answer: { ...browserFallbackStatus, localDbBytes: 7, historyEntries: 1 },
    result: { ...browserFallbackStatus, localDbBytes: 7, historyEntries: 1 },
  },
  {
    name: "loadTeamCredential with a stored record",
    run: (bridge) => bridge.loadTeamCredential(),
    command: "load_team_credential",
    args: {},
    answer: { tenantHash: "th_0123", defaultVaultDir: null },
    result: { tenantHash: "th_0123", defaultVaultDir: null },
  },
  {
    name: "loadTeamCredential without a record",
    run: (bridge) => bridge.loadTeamCredential(),
    command: "load_team_credential",
    args: {},
    answer: null,
    result: null,
  },
  {
    name: "saveTeamCredential sends the folder unchanged",
    run: (bridge) => bridge.saveTeamCredential({ tenantHash: "th_ab", defaultVaultDir: " /Volumes/Vault " }),
    command: "save_team_credential",
    args: { credential: { tenantHash: "th_ab", defaultVaultDir: " /Volumes/Vault " } },
    answer: true,
    result: true,
  },
  {
    name: "packMultiFilesRam names each file after its attachment",
    run: (bridge) =>
      bridge.packMultiFilesRam([
        { name: " a.pdf", mimeType: "application/pdf", bytes: Uint8Array.from(payload) },
        { name: "b.txt", mimeType: "text/plain", bytes: new Uint8Array(0) },
      ]),
    command: "pack_multi_files_ram",
    args: {
      files: [
        { fileName: " a.pdf", mimeType: "application/pdf", bytesB64: b64(payload) },
        { fileName: "b.txt", mimeType: "text/plain", bytesB64: "" },
      ],
    },
    answer: b64([0x51, 0x4f, 0x52]),
    result: Uint8Array.from([0x51, 0x4f, 0x52]),
  },
  {
    name: "sealV2OneTimeLink trims the PINs and sends the rest unchanged",
    run: (bridge) =>
      bridge.sealV2OneTimeLink({
        payloadBytes: Uint8Array.from(payload),
        mimeType: "application/pdf",
        fileName: " scan .pdf",
        ttlSecs: 3600,
        receiverOrigin: "qorzelvar://unseal",
        pin: " 2468 ",
        duressPin: "\u3000",
        burnOnReceive: true,
        viewOnlyNoSave: false,
        compressOffline: true,
        anonymizeFilename: false,
      }),
    command: "seal_v2_one_time_link",
    args: {
      req: {
        payloadBytesB64: b64(payload),
        mimeType: "application/pdf",
        fileName: " scan .pdf",
        ttlSecs: 3600,
        receiverOrigin: "qorzelvar://unseal",
        pin: "2468",
        duressPin: null,
        burnOnReceive: true,
        viewOnlyNoSave: false,
        compressOffline: true,
        anonymizeFilename: false,
      },
    },
    answer: { envelopeIdHex: "ab", shareUrl: "qorzelvar://unseal#id=ab&dk=cd" },
    result: { envelopeIdHex: "ab", shareUrl: "qorzelvar://unseal#id=ab&dk=cd" },
  },
  {
    name: "sealV2OneTimeLink sends a memo without a file name and without PINs",
    run: (bridge) =>
      bridge.sealV2OneTimeLink({
        payloadBytes: Uint8Array.from([0x68, 0x69]),
        mimeType: "text/plain;charset=utf-8",
        fileName: null,
        ttlSecs: 60,
        receiverOrigin: "qorzelvar://unseal",
        burnOnReceive: false,
        viewOnlyNoSave: true,
        compressOffline: false,
        anonymizeFilename: true,
      }),
    command: "seal_v2_one_time_link",
    args: {
      req: {
        payloadBytesB64: "aGk=",
        mimeType: "text/plain;charset=utf-8",
        fileName: null,
        ttlSecs: 60,
        receiverOrigin: "qorzelvar://unseal",
        pin: null,
        duressPin: null,
        burnOnReceive: false,
        viewOnlyNoSave: true,
        compressOffline: false,
        anonymizeFilename: true,
      },
    },
    answer: { envelopeIdHex: "cd" },
    result: { envelopeIdHex: "cd" },
  },
  {
    name: "deriveUnsealProofV2 trims the salt and the PIN",
    run: (bridge) => bridge.deriveUnsealProofV2(" dk-fragment ", " c2FsdA ", "  "),
    command: "derive_unseal_proof_v2",
    args: { dkFragment: " dk-fragment ", pinSaltB64url: "c2FsdA", pin: null },
    answer: "9f".repeat(32),
    result: "9f".repeat(32),
  },
  {
    name: "deriveUnsealProofV2 without salt and PIN",
    run: (bridge) => bridge.deriveUnsealProofV2("dk"),
    command: "derive_unseal_proof_v2",
    args: { dkFragment: "dk", pinSaltB64url: null, pin: null },
    answer: "00".repeat(32),
    result: "00".repeat(32),
  },
  {
    name: "unsealV2Payload decodes the payload and the bundled files",
    run: (bridge) =>
      bridge.unsealV2Payload({
        wireOrJsonB64: "UU9SWgI=",
        isBinaryV2: true,
        dkFragment: "dk",
        pin: " 1357\n",
        serverShardKsHex: " ab12 ",
      }),
    command: "unseal_v2_payload",
    args: { wireOrJsonB64: "UU9SWgI=", isBinaryV2: true, dkFragment: "dk", pin: "1357", serverShardKsHex: "ab12" },
    answer: {
      payloadBytesB64: b64(payload),
      mimeType: "application/x-qor-bundle",
      fileName: "qor-zelvar-2-files.qorbundle",
      sentAtUnix: 1733100000,
      sha256Verified: true,
      wasCompressed: true,
      burnOnReceive: true,
      viewOnlyNoSave: false,
      expiresAtUnix: 1733103600,
      bundledFiles: [
        { fileName: "a.pdf", mimeType: "application/pdf", bytesB64: b64([1, 2, 3]) },
        { fileName: "b.txt", mimeType: "text/plain", bytesB64: "" },
      ],
      zeroizeEnforced: true,
    },
    result: {
      payloadBytes: Uint8Array.from(payload),
      mimeType: "application/x-qor-bundle",
      fileName: "qor-zelvar-2-files.qorbundle",
      sentAtUnix: 1733100000,
      sha256Verified: true,
      wasCompressed: true,
      burnOnReceive: true,
      viewOnlyNoSave: false,
      expiresAtUnix: 1733103600,
      bundledFiles: [
        { fileName: "a.pdf", mimeType: "application/pdf", bytes: Uint8Array.from([1, 2, 3]) },
        { fileName: "b.txt", mimeType: "text/plain", bytes: new Uint8Array(0) },
      ],
      zeroizeEnforced: true,
    },
  },
  {
    name: "unsealV2Payload sends a blank PIN and shard as none",
    run: (bridge) =>
      bridge.unsealV2Payload({ wireOrJsonB64: "{}", isBinaryV2: false, dkFragment: "dk", pin: "", serverShardKsHex: null }),
    command: "unseal_v2_payload",
    args: { wireOrJsonB64: "{}", isBinaryV2: false, dkFragment: "dk", pin: null, serverShardKsHex: null },
    answer: {
      payloadBytesB64: "aGk=",
      mimeType: "text/plain;charset=utf-8",
      fileName: null,
      sentAtUnix: 1,
      sha256Verified: true,
      wasCompressed: false,
      burnOnReceive: false,
      viewOnlyNoSave: false,
      expiresAtUnix: 0,
      bundledFiles: [],
      zeroizeEnforced: true,
    },
    result: {
      payloadBytes: Uint8Array.from([0x68, 0x69]),
      mimeType: "text/plain;charset=utf-8",
      fileName: null,
      sentAtUnix: 1,
      sha256Verified: true,
      wasCompressed: false,
      burnOnReceive: false,
      viewOnlyNoSave: false,
      expiresAtUnix: 0,
      bundledFiles: [],
      zeroizeEnforced: true,
    },
  },
  {
    name: "unsealOneTimeLinkPayload decodes the payload",
    run: (bridge) => bridge.unsealOneTimeLinkPayload('{"version":1}', "dk", undefined),
    command: "unseal_one_time_link_payload",
    args: { envelopeJson: '{"version":1}', dkFragment: "dk", pin: null },
    answer: {
      payloadBytesB64: b64(payload),
      mimeType: "image/png",
      fileName: "x.png",
      sentAtUnix: 5,
      sha256Verified: true,
      wasCompressed: false,
      zeroizeEnforced: true,
    },
    result: {
      payloadBytes: Uint8Array.from(payload),
      mimeType: "image/png",
      fileName: "x.png",
      sentAtUnix: 5,
      sha256Verified: true,
      wasCompressed: false,
      zeroizeEnforced: true,
    },
  },
  {
    name: "generateRendezvousSession",
    run: (bridge) => bridge.generateRendezvousSession(300, true),
    command: "generate_rendezvous_session",
    args: { ttlSecs: 300, peerOnline: true },
    answer: { code: "AB2C-123456", roomId: "ff" },
    result: { code: "AB2C-123456", roomId: "ff" },
  },
  {
    name: "rendezvousInitKeypair sends the code unchanged",
    run: (bridge) => bridge.rendezvousInitKeypair("AB2C-123456"),
    command: "rendezvous_init_keypair",
    args: { code: "AB2C-123456" },
    answer: { roomId: "ff", dkFragment: "dk" },
    result: { roomId: "ff", dkFragment: "dk" },
  },
  {
    name: "rendezvousSealForPeer compresses when the caller gives no choice",
    run: (bridge) =>
      bridge.rendezvousSealForPeer({
        code: "AB2C-123456",
        roomId: "ff",
        mlKemEkB64: "ek",
        x25519PkB64: "pk",
        authMacB64: "mac",
        payloadBytes: Uint8Array.from(payload),
        mimeType: "application/pdf",
        fileName: "a.pdf",
      }),
    command: "rendezvous_seal_for_peer",
    args: {
      req: {
        code: "AB2C-123456",
        roomId: "ff",
        mlKemEkB64: "ek",
        x25519PkB64: "pk",
        authMacB64: "mac",
        payloadBytesB64: b64(payload),
        mimeType: "application/pdf",
        fileName: "a.pdf",
        compressOffline: true,
      },
    },
    answer: '{"envelope_id":"ab"}',
    result: '{"envelope_id":"ab"}',
  },
  {
    name: "rendezvousSealForPeer passes an explicit choice",
    run: (bridge) =>
      bridge.rendezvousSealForPeer({
        code: "c",
        roomId: "r",
        mlKemEkB64: "e",
        x25519PkB64: "x",
        authMacB64: "m",
        payloadBytes: new Uint8Array(0),
        mimeType: "text/plain;charset=utf-8",
        fileName: null,
        compressOffline: false,
      }),
    command: "rendezvous_seal_for_peer",
    args: {
      req: {
        code: "c",
        roomId: "r",
        mlKemEkB64: "e",
        x25519PkB64: "x",
        authMacB64: "m",
        payloadBytesB64: "",
        mimeType: "text/plain;charset=utf-8",
        fileName: null,
        compressOffline: false,
      },
    },
    answer: "{}",
    result: "{}",
  },
  {
    name: "createReverseInboxToken sends the label untrimmed",
    run: (bridge) => bridge.createReverseInboxToken(" medical-referral-desk ", 3600),
    command: "create_reverse_inbox_token",
    args: { inboxId: " medical-referral-desk ", ttlSecs: 3600 },
    answer: { inboxId: "ed25519_ab", fragmentToken: "t" },
    result: { inboxId: "ed25519_ab", fragmentToken: "t" },
  },
  {
    name: "sealForReverseInbox compresses when the caller gives no choice",
    run: (bridge) =>
      bridge.sealForReverseInbox({
        inboxToken: "qorzelvar://inbox#inbox=abc",
        payloadBytes: Uint8Array.from(payload),
        mimeType: "application/pdf",
        fileName: "a.pdf",
      }),
    command: "seal_for_reverse_inbox",
    args: {
      req: {
        inboxToken: "qorzelvar://inbox#inbox=abc",
        payloadBytesB64: b64(payload),
        mimeType: "application/pdf",
        fileName: "a.pdf",
        compressOffline: true,
      },
    },
    answer: { inboxId: "ed25519_ab", envelopeJson: "{}", ttlSecs: 60, ciphertextBytes: 9 },
    result: { inboxId: "ed25519_ab", envelopeJson: "{}", ttlSecs: 60, ciphertextBytes: 9 },
  },
  {
    name: "signInboxConsumeRequest",
    run: (bridge) => bridge.signInboxConsumeRequest("ed25519_ab", "dk"),
    command: "sign_inbox_consume_request",
    args: { inboxId: "ed25519_ab", dkFragment: "dk" },
    answer: { inboxId: "ed25519_ab", timestampUnix: 10, signatureHex: "aa" },
    result: { inboxId: "ed25519_ab", timestampUnix: 10, signatureHex: "aa" },
  },
  {
    name: "computeBlindQorId sends the identifier as typed",
    run: (bridge) => bridge.computeBlindQorId(" @Partner.Clinic "),
    command: "compute_blind_qor_id",
    args: { rawQorId: " @Partner.Clinic " },
    answer: { normalizedId: "partner.clinic", blindedHash: "h", epochBucket: 481416 },
    result: { normalizedId: "partner.clinic", blindedHash: "h", epochBucket: 481416 },
  },
  {
    name: "pickVaultSaveDirectory trims the initial folder",
    run: (bridge) => bridge.pickVaultSaveDirectory("  /Volumes/Vault\t"),
    command: "pick_vault_save_directory",
    args: { initialDir: "/Volumes/Vault" },
    answer: "/Volumes/Vault/incoming",
    result: "/Volumes/Vault/incoming",
  },
  {
    name: "pickVaultSaveDirectory without a folder, cancelled",
    run: (bridge) => bridge.pickVaultSaveDirectory(""),
    command: "pick_vault_save_directory",
    args: { initialDir: null },
    answer: null,
    result: null,
  },
  {
    name: "saveRamFilesToVault encodes the staged files",
    run: (bridge) =>
      bridge.saveRamFilesToVault("/Volumes/Vault", [
        { fileName: "a.pdf", mimeType: "application/pdf", bytes: Uint8Array.from(payload) },
      ]),
    command: "save_ram_files_to_vault",
    args: { targetDir: "/Volumes/Vault", files: [{ fileName: "a.pdf", mimeType: "application/pdf", bytesB64: b64(payload) }] },
    answer: { savedPaths: ["/Volumes/Vault/a.pdf"], totalBytes: 5, permissionsOctal: "0600", bypassedDownloadsFolder: true },
    result: { savedPaths: ["/Volumes/Vault/a.pdf"], totalBytes: 5, permissionsOctal: "0600", bypassedDownloadsFolder: true },
  },
  {
    name: "pickLocalFileToShred",
    run: (bridge) => bridge.pickLocalFileToShred(),
    command: "pick_local_file_to_shred",
    args: {},
    answer: "/home/u/secret.docx",
    result: "/home/u/secret.docx",
  },
  {
    name: "pickLocalFileToShred, cancelled",
    run: (bridge) => bridge.pickLocalFileToShred(),
    command: "pick_local_file_to_shred",
    args: {},
    answer: null,
    result: null,
  },
  {
    name: "shredLocalFileZeroTrash sends the path unchanged",
    run: (bridge) => bridge.shredLocalFileZeroTrash("/home/u/secret.docx"),
    command: "shred_local_file_zero_trash",
    args: { filePath: "/home/u/secret.docx" },
    answer: true,
    result: true,
  },
];

describe("NativeBridge inside the desktop host", () => {
  it.each(wrapperCases)("$name", async ({ run, command, args, answer, result }) => {
    const { host, calls } = createFakeHost({ [command]: answer });
    const bridge = createNativeBridge(() => host);
    await expect(run(bridge)).resolves.toStrictEqual(result);
    expect(calls).toStrictEqual([{ command, args }]);
  });

  it("passes a command's rejection text through unchanged", async () => {
    const { host } = createFakeHost({ compute_blind_qor_id: () => Promise.reject("qor id must be 3 to 64 characters") });
    const bridge = createNativeBridge(() => host);
    await expect(bridge.computeBlindQorId("x")).rejects.toBe("qor id must be 3 to 64 characters");
  });

  it("reports a host", () => {
    const { host } = createFakeHost({});
    const bridge = createNativeBridge(() => host);
    expect(bridge.hasNativeHost()).toBe(true);
    expect(bridge.requireNativeHost()).toBe(host);
  });
});

describe("NativeBridge outside the desktop host", () => {
  const bridge = createNativeBridge(() => null);

  it("has no host and requireNativeHost fails with the host message", () => {
    expect(bridge.hasNativeHost()).toBe(false);
    expect(() => bridge.requireNativeHost()).toThrow(nativeHostMissingMessage);
  });

  it("answers the status with the fixed record", async () => {
    await expect(bridge.zeroFootprintStatus()).resolves.toStrictEqual({
      localDbBytes: 0,
      historyEntries: 0,
      zeroizeEnforced: true,
      burnOnReceiveLocked: true,
      pqcSuite: "Wire v2 · ML-KEM-1024 + X25519 + Split-Key AES-256-GCM",
    });
  });

  it("loads no credential and stores none", async () => {
    await expect(bridge.loadTeamCredential()).resolves.toBeNull();
    await expect(bridge.saveTeamCredential({ tenantHash: "th_00", defaultVaultDir: null })).resolves.toBe(false);
  });

  const failingCases = wrapperCases.filter(
    ({ command }) => !["zero_footprint_status", "load_team_credential", "save_team_credential"].includes(command),
  );

  it("has a failing case for every other command", () => {
    expect(new Set(failingCases.map(({ command }) => command)).size).toBe(16);
  });

  it.each(failingCases)("$name fails with the host message", async ({ run }) => {
    await expect(run(bridge)).rejects.toThrow(nativeHostMissingMessage);
  });
});

describe("the page's NativeBridge", () => {
  afterEach(() => {
    Reflect.deleteProperty(globalThis, nativeHostGlobalName);
  });

  it("finds the host object that the shell injected and calls it as a method", async () => {
    const calls: unknown[] = [];
    const injected = {
      marker: "host",
      invoke(this: { marker: string }, command: string, args: Record<string, unknown>) {
        calls.push([this.marker, command, args]);
        return Promise.resolve("th_ok");
      },
    };
    Reflect.set(globalThis, nativeHostGlobalName, injected);
    expect(nativeBridge.hasNativeHost()).toBe(true);
    await expect(nativeBridge.computeBlindQorId("partner")).resolves.toBe("th_ok");
    expect(calls).toEqual([["host", "compute_blind_qor_id", { rawQorId: "partner" }]]);
  });

  it.each([
    ["no object", undefined],
    ["an object without invoke", {}],
    ["a non-function invoke", { invoke: "x" }],
  ])("treats %s as no host", async (_what, injected) => {
    Reflect.set(globalThis, nativeHostGlobalName, injected);
    expect(nativeBridge.hasNativeHost()).toBe(false);
    await expect(nativeBridge.pickLocalFileToShred()).rejects.toThrow(nativeHostMissingMessage);
  });
});
