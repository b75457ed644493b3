// The records that cross the command bridge, one type each, with the native side's lowerCamelCase keys.
// u64 and u128 values arrive as JSON numbers.

export interface MultiFileInputDto {
  fileName: string;
  mimeType: string;
  bytesB64: string;
}

export interface TeamCredentialDto {
  tenantHash: string;
  defaultVaultDir: string | null;
}

export interface SealV2OneTimeRequest {
  payloadBytesB64: string;
  mimeType: string;
  fileName: string | null;
  ttlSecs: number;
  receiverOrigin: string;
  pin: string | null;
  duressPin: string | null;
  burnOnReceive: boolean;
  viewOnlyNoSave: boolean;
  compressOffline: boolean;
  anonymizeFilename: boolean;
}

export interface SealReverseInboxRequest {
  inboxToken: string;
  payloadBytesB64: string;
  mimeType: string;
  fileName: string | null;
  compressOffline: boolean;
}

export interface RendezvousSealRequest {
  code: string;
  roomId: string;
  mlKemEkB64: string;
  x25519PkB64: string;
  authMacB64: string;
  payloadBytesB64: string;
  mimeType: string;
  fileName: string | null;
  compressOffline: boolean;
}

export interface SealedV2LinkDto {
  envelopeIdHex: string;
  wireBytesB64: string;
  ciphertextSha256Hex: string;
  dkFragment: string;
  shareUrl: string;
  chunkCount: number;
  ciphertextBytes: number;
  originalBytes: number;
  compressed: boolean;
  compressedBodyBytes: number;
  pinProtected: boolean;
  duressPinConfigured: boolean;
  burnOnReceive: boolean;
  viewOnlyNoSave: boolean;
  expiresAtUnix: number;
  serverShardKsHex: string | null;
  unsealVerifierHex: string;
  duressVerifierHex: string;
  panicBurnTokenHex: string;
  panicVerifierHex: string;
  zeroizeEnforced: boolean;
  elapsedMicros: number;
}

export interface SealedOneTimeLinkDto {
  envelopeIdHex: string;
  envelopeJson: string;
  dkFragment: string;
  shareUrl: string;
  chunkCount: number;
  ciphertextBytes: number;
  originalBytes: number;
  compressed: boolean;
  compressedBodyBytes: number;
  pinProtected: boolean;
  zeroizeEnforced: boolean;
  elapsedMicros: number;
}

export interface UnsealedPayloadDto {
  payloadBytesB64: string;
  mimeType: string;
  fileName: string | null;
  sentAtUnix: number;
  sha256Verified: boolean;
  wasCompressed: boolean;
  zeroizeEnforced: boolean;
}

export interface UnsealedV2PayloadDto {
  payloadBytesB64: string;
  mimeType: string;
  fileName: string | null;
  sentAtUnix: number;
  sha256Verified: boolean;
  wasCompressed: boolean;
  burnOnReceive: boolean;
  viewOnlyNoSave: boolean;
  expiresAtUnix: number;
  bundledFiles: MultiFileInputDto[];
  zeroizeEnforced: boolean;
}

export interface SealVerificationDto {
  envelopeIdHex: string;
  modeId: number;
  chunkCount: number;
  ciphertextBytes: number;
  ledgerActiveBytesAfterBurn: number;
  roundtripVerified: boolean;
  zeroizeEnforced: boolean;
  elapsedMicros: number;
}

export interface SealedReverseInboxDropDto {
  inboxId: string;
  envelopeJson: string;
  ttlSecs: number;
  ciphertextBytes: number;
}

export interface ReverseInboxDto {
  inboxId: string;
  fingerprintHex: string;
  fragmentToken: string;
  dkFragment: string;
  expiresAtUnix: number;
}

export interface InboxSignedConsumeHeadersDto {
  inboxId: string;
  timestampUnix: number;
  signatureHex: string;
}

export interface RendezvousJoinBundleDto {
  roomId: string;
  dkFragment: string;
  mlKemEkB64: string;
  x25519PkB64: string;
  authMacB64: string;
}

export interface RendezvousSessionDto {
  code: string;
  roomId: string;
  maskedHint: string;
  transportChannel: string;
  estimatedEgressYen: number;
}

export interface BlindQorIdDto {
  normalizedId: string;
  blindedHash: string;
  epochBucket: number;
}

export interface VerifiedQorPreKeyDto {
  identityX25519PkB64url: string;
  keyRevision: number;
  signedPreKeyId: number;
  pqPreKeyId: number;
  mlKemEkB64url: string;
  spkX25519PkB64url: string;
  safetyFingerprintHex: string;
}

export interface VaultSaveReportDto {
  savedPaths: string[];
  totalBytes: number;
  permissionsOctal: string;
  bypassedDownloadsFolder: boolean;
}

export interface ZeroFootprintStatusDto {
  localDbBytes: number;
  historyEntries: number;
  zeroizeEnforced: boolean;
  burnOnReceiveLocked: boolean;
  pqcSuite: string;
}
