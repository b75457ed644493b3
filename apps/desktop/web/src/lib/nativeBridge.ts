import type { Attachment, BridgeFile } from "./appRecords";
import { base64ToBytes, bytesToBase64 } from "./base64";
import type {
  BlindQorIdDto,
  InboxSignedConsumeHeadersDto,
  MultiFileInputDto,
  RendezvousJoinBundleDto,
  RendezvousSealRequest,
  RendezvousSessionDto,
  ReverseInboxDto,
  SealReverseInboxRequest,
  SealV2OneTimeRequest,
  SealedReverseInboxDropDto,
  SealedV2LinkDto,
  TeamCredentialDto,
  UnsealedPayloadDto,
  UnsealedV2PayloadDto,
  VaultSaveReportDto,
  ZeroFootprintStatusDto,
} from "./bridgeRecords";
import { trimmedOrNull } from "./text";

/** The object that the desktop shell injects into the page before any script of ours runs. */
export interface NativeHost {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

/** Global name under which the shell injects the host object. */
export const nativeHostGlobalName = "__QOR_ZELVAR_HOST__";

export const nativeHostMissingMessage =
  "暗号エンジンは Qor-Zelvar デスクトップアプリのネイティブホスト内でのみ動作します（ブラウザでは実行できません）。";

export const browserFallbackStatus: ZeroFootprintStatusDto = {
  localDbBytes: 0,
  historyEntries: 0,
  zeroizeEnforced: true,
  burnOnReceiveLocked: true,
  pqcSuite: "Wire v2 · ML-KEM-1024 + X25519 + Split-Key AES-256-GCM",
};

export function findInjectedNativeHost(scope: object): NativeHost | null {
  const candidate: unknown = Reflect.get(scope, nativeHostGlobalName);
  if (typeof candidate !== "object" || candidate === null) return null;
  const invoke: unknown = Reflect.get(candidate, "invoke");
  if (typeof invoke !== "function") return null;
  return { invoke: (command, args) => Promise.resolve(Reflect.apply(invoke, candidate, [command, args])) };
}

export interface SealV2OneTimeInput {
  payloadBytes: Uint8Array;
  mimeType: string;
  fileName: string | null;
  ttlSecs: number;
  receiverOrigin: string;
  pin?: string | null;
  duressPin?: string | null;
  burnOnReceive: boolean;
  viewOnlyNoSave: boolean;
  compressOffline: boolean;
  anonymizeFilename: boolean;
}

export interface UnsealV2Input {
  wireOrJsonB64: string;
  isBinaryV2: boolean;
  dkFragment: string;
  pin?: string | null;
  serverShardKsHex?: string | null;
}

export interface RendezvousSealInput {
  code: string;
  roomId: string;
  mlKemEkB64: string;
  x25519PkB64: string;
  authMacB64: string;
  payloadBytes: Uint8Array;
  mimeType: string;
  fileName: string | null;
  compressOffline?: boolean;
}

export interface ReverseInboxSealInput {
  inboxToken: string;
  payloadBytes: Uint8Array;
  mimeType: string;
  fileName: string | null;
  compressOffline?: boolean;
}

/** `unseal_v2_payload`'s record with the payload and every bundled file decoded into bytes. */
export interface UnsealedV2Payload {
  payloadBytes: Uint8Array;
  mimeType: string;
  fileName: string | null;
  sentAtUnix: number;
  sha256Verified: boolean;
  wasCompressed: boolean;
  burnOnReceive: boolean;
  viewOnlyNoSave: boolean;
  expiresAtUnix: number;
  bundledFiles: BridgeFile[];
  zeroizeEnforced: boolean;
}

/** `unseal_one_time_link_payload`'s record with the payload decoded into bytes. */
export interface UnsealedPayload {
  payloadBytes: Uint8Array;
  mimeType: string;
  fileName: string | null;
  sentAtUnix: number;
  sha256Verified: boolean;
  wasCompressed: boolean;
  zeroizeEnforced: boolean;
}

export interface NativeBridge {
  hasNativeHost(): boolean;
  /** The host object, or a failure with `nativeHostMissingMessage` outside the desktop host. */
  requireNativeHost(): NativeHost;
  zeroFootprintStatus(): Promise<ZeroFootprintStatusDto>;
  loadTeamCredential(): Promise<TeamCredentialDto | null>;
  saveTeamCredential(credential: TeamCredentialDto): Promise<boolean>;
  packMultiFilesRam(attachments: readonly Attachment[]): Promise<Uint8Array>;
  sealV2OneTimeLink(input: SealV2OneTimeInput): Promise<SealedV2LinkDto>;
  deriveUnsealProofV2(dkFragment: string, pinSaltB64url?: string | null, pin?: string | null): Promise<string>;
  unsealV2Payload(input: UnsealV2Input): Promise<UnsealedV2Payload>;
  unsealOneTimeLinkPayload(envelopeJson: string, dkFragment: string, pin?: string | null): Promise<UnsealedPayload>;
  generateRendezvousSession(ttlSecs: number, peerOnline: boolean): Promise<RendezvousSessionDto>;
  rendezvousInitKeypair(code: string): Promise<RendezvousJoinBundleDto>;
  rendezvousSealForPeer(input: RendezvousSealInput): Promise<string>;
  createReverseInboxToken(inboxId: string, ttlSecs: number): Promise<ReverseInboxDto>;
  sealForReverseInbox(input: ReverseInboxSealInput): Promise<SealedReverseInboxDropDto>;
  signInboxConsumeRequest(inboxId: string, dkFragment: string): Promise<InboxSignedConsumeHeadersDto>;
  computeBlindQorId(rawQorId: string): Promise<BlindQorIdDto>;
  pickVaultSaveDirectory(initialDir?: string | null): Promise<string | null>;
  saveRamFilesToVault(targetDir: string, files: readonly BridgeFile[]): Promise<VaultSaveReportDto>;
  pickLocalFileToShred(): Promise<string | null>;
  shredLocalFileZeroTrash(filePath: string): Promise<boolean>;
}

function toFileRecord(file: BridgeFile): MultiFileInputDto {
  return { fileName: file.fileName, mimeType: file.mimeType, bytesB64: bytesToBase64(file.bytes) };
}

function fromFileRecord(record: MultiFileInputDto): BridgeFile {
  return { fileName: record.fileName, mimeType: record.mimeType, bytes: base64ToBytes(record.bytesB64) };
}

/**
 * The wrappers of the native commands. The host is looked up on every call, so a page that runs outside the
 * desktop shell gets the fixed fallbacks or the host message instead of a crash.
 */
export function createNativeBridge(findHost: () => NativeHost | null): NativeBridge {
  function requireNativeHost(): NativeHost {
    const host = findHost();
    if (host === null) throw new Error(nativeHostMissingMessage);
    return host;
  }

  // The results are trusted to have the shape of the command's record: the native side writes them from one type.
  async function call<Result>(command: string, args: Record<string, unknown>): Promise<Result> {
    const host = requireNativeHost();
    return (await host.invoke(command, args)) as Result;
  }

  return {
    hasNativeHost: () => findHost() !== null,
    requireNativeHost,

    async zeroFootprintStatus() {
      const host = findHost();
      if (host === null) return { ...browserFallbackStatus };
      return (await host.invoke("zero_footprint_status", {})) as ZeroFootprintStatusDto;
    },

    async loadTeamCredential() {
      const host = findHost();
      if (host === null) return null;
      return ((await host.invoke("load_team_credential", {})) ?? null) as TeamCredentialDto | null;
    },

    async saveTeamCredential(credential) {
      const host = findHost();
      if (host === null) return false;
      const stored: TeamCredentialDto = {
        tenantHash: credential.tenantHash,
        defaultVaultDir: credential.defaultVaultDir,
      };
      await host.invoke("save_team_credential", { credential: stored });
      return true;
    },

    async packMultiFilesRam(attachments) {
      const host = requireNativeHost();
      const files = attachments.map((attachment) =>
        toFileRecord({ fileName: attachment.name, mimeType: attachment.mimeType, bytes: attachment.bytes }),
      );
      const bundleB64 = (await host.invoke("pack_multi_files_ram", { files })) as string;
      return base64ToBytes(bundleB64);
    },

    async sealV2OneTimeLink(input) {
      const host = requireNativeHost();
      const req: SealV2OneTimeRequest = {
        payloadBytesB64: bytesToBase64(input.payloadBytes),
        mimeType: input.mimeType,
        fileName: input.fileName,
        ttlSecs: input.ttlSecs,
        receiverOrigin: input.receiverOrigin,
        pin: trimmedOrNull(input.pin),
        duressPin: trimmedOrNull(input.duressPin),
        burnOnReceive: input.burnOnReceive,
        viewOnlyNoSave: input.viewOnlyNoSave,
        compressOffline: input.compressOffline,
        anonymizeFilename: input.anonymizeFilename,
      };
      return (await host.invoke("seal_v2_one_time_link", { req })) as SealedV2LinkDto;
    },

    deriveUnsealProofV2: (dkFragment, pinSaltB64url, pin) =>
      call<string>("derive_unseal_proof_v2", {
        dkFragment,
        pinSaltB64url: trimmedOrNull(pinSaltB64url),
        pin: trimmedOrNull(pin),
      }),

    async unsealV2Payload(input) {
      const record = await call<UnsealedV2PayloadDto>("unseal_v2_payload", {
        wireOrJsonB64: input.wireOrJsonB64,
        isBinaryV2: input.isBinaryV2,
        dkFragment: input.dkFragment,
        pin: trimmedOrNull(input.pin),
        serverShardKsHex: trimmedOrNull(input.serverShardKsHex),
      });
      return {
        payloadBytes: base64ToBytes(record.payloadBytesB64),
        mimeType: record.mimeType,
        fileName: record.fileName,
        sentAtUnix: record.sentAtUnix,
        sha256Verified: record.sha256Verified,
        wasCompressed: record.wasCompressed,
        burnOnReceive: record.burnOnReceive,
        viewOnlyNoSave: record.viewOnlyNoSave,
        expiresAtUnix: record.expiresAtUnix,
        bundledFiles: record.bundledFiles.map(fromFileRecord),
        zeroizeEnforced: record.zeroizeEnforced,
      };
    },

    async unsealOneTimeLinkPayload(envelopeJson, dkFragment, pin) {
      const record = await call<UnsealedPayloadDto>("unseal_one_time_link_payload", {
        envelopeJson,
        dkFragment,
        pin: trimmedOrNull(pin),
      });
      return {
        payloadBytes: base64ToBytes(record.payloadBytesB64),
        mimeType: record.mimeType,
        fileName: record.fileName,
        sentAtUnix: record.sentAtUnix,
        sha256Verified: record.sha256Verified,
        wasCompressed: record.wasCompressed,
        zeroizeEnforced: record.zeroizeEnforced,
      };
    },

    generateRendezvousSession: (ttlSecs, peerOnline) =>
      call<RendezvousSessionDto>("generate_rendezvous_session", { ttlSecs, peerOnline }),

    rendezvousInitKeypair: (code) => call<RendezvousJoinBundleDto>("rendezvous_init_keypair", { code }),

    async rendezvousSealForPeer(input) {
      const host = requireNativeHost();
      const req: RendezvousSealRequest = {
        code: input.code,
        roomId: input.roomId,
        mlKemEkB64: input.mlKemEkB64,
        x25519PkB64: input.x25519PkB64,
        authMacB64: input.authMacB64,
        payloadBytesB64: bytesToBase64(input.payloadBytes),
        mimeType: input.mimeType,
        fileName: input.fileName,
        compressOffline: input.compressOffline ?? true,
      };
      return (await host.invoke("rendezvous_seal_for_peer", { req })) as string;
    },

    createReverseInboxToken: (inboxId, ttlSecs) =>
      call<ReverseInboxDto>("create_reverse_inbox_token", { inboxId, ttlSecs }),

    async sealForReverseInbox(input) {
      const host = requireNativeHost();
      const req: SealReverseInboxRequest = {
        inboxToken: input.inboxToken,
        payloadBytesB64: bytesToBase64(input.payloadBytes),
        mimeType: input.mimeType,
        fileName: input.fileName,
        compressOffline: input.compressOffline ?? true,
      };
      return (await host.invoke("seal_for_reverse_inbox", { req })) as SealedReverseInboxDropDto;
    },

    signInboxConsumeRequest: (inboxId, dkFragment) =>
      call<InboxSignedConsumeHeadersDto>("sign_inbox_consume_request", { inboxId, dkFragment }),

    computeBlindQorId: (rawQorId) => call<BlindQorIdDto>("compute_blind_qor_id", { rawQorId }),

    async pickVaultSaveDirectory(initialDir) {
      const chosen = await call<string | null>("pick_vault_save_directory", { initialDir: trimmedOrNull(initialDir) });
      return chosen ?? null;
    },

    async saveRamFilesToVault(targetDir, files) {
      const host = requireNativeHost();
      return (await host.invoke("save_ram_files_to_vault", {
        targetDir,
        files: files.map(toFileRecord),
      })) as VaultSaveReportDto;
    },

    async pickLocalFileToShred() {
      const chosen = await call<string | null>("pick_local_file_to_shred", {});
      return chosen ?? null;
    },

    async shredLocalFileZeroTrash(filePath) {
      await call<unknown>("shred_local_file_zero_trash", { filePath });
      return true;
    },
  };
}

/** The bridge of the running page, reaching the host object that the shell injected into it. */
export const nativeBridge: NativeBridge = createNativeBridge(() => findInjectedNativeHost(globalThis));
