import type { UnsealedV2PayloadDto } from "../lib/bridgeRecords";

/** An unseal command's answer for a one-time link: a verified, burn-on-receive PDF unless overridden. */
export function unsealedV2Record(overrides: Partial<UnsealedV2PayloadDto> = {}): UnsealedV2PayloadDto {
  return {
    payloadBytesB64: Buffer.from("%PDF-1.7 contract").toString("base64"),
    mimeType: "application/pdf",
    fileName: "contract.pdf",
    sentAtUnix: 1_766_000_000,
    sha256Verified: true,
    wasCompressed: false,
    burnOnReceive: true,
    viewOnlyNoSave: false,
    expiresAtUnix: 1_766_100_000,
    bundledFiles: [],
    zeroizeEnforced: true,
    ...overrides,
  };
}
