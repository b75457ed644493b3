import type { Attachment } from "../lib/appRecords";
import type { SealedV2LinkDto } from "../lib/bridgeRecords";
import { createScreenHarness, type ScreenHarnessOptions } from "./screenHarness";

export const testEdgeUrl = "https://edge.example.test";
export const testTenantHash = `th_${"5a".repeat(16)}`;

/** A version 2 wire as the seal command would return it: "QORZ", version 2, then body bytes. */
export const sampleWire = Uint8Array.from([0x51, 0x4f, 0x52, 0x5a, 0x02, 0x00, 0x10, 0xff, 0x7e, 0x01]);

export function sealedLink(overrides: Partial<SealedV2LinkDto> = {}): SealedV2LinkDto {
  return {
    envelopeIdHex: "0123456789abcdef0123456789abcdef",
    wireBytesB64: Buffer.from(sampleWire).toString("base64"),
    ciphertextSha256Hex: "ab".repeat(32),
    dkFragment: "dk".repeat(64),
    shareUrl: `qorzelvar://unseal#id=0123456789abcdef0123456789abcdef&dk=${"dk".repeat(64)}`,
    chunkCount: 1,
    ciphertextBytes: sampleWire.length,
    originalBytes: 3,
    compressed: false,
    compressedBodyBytes: 3,
    pinProtected: false,
    duressPinConfigured: false,
    burnOnReceive: true,
    viewOnlyNoSave: false,
    expiresAtUnix: 1_800_000_000,
    serverShardKsHex: "cd".repeat(32),
    unsealVerifierHex: "11".repeat(32),
    duressVerifierHex: "22".repeat(32),
    panicBurnTokenHex: "33".repeat(32),
    panicVerifierHex: "44".repeat(32),
    zeroizeEnforced: true,
    elapsedMicros: 4321,
    ...overrides,
  };
}

export function attachment(name: string, mimeType: string, bytes: number[]): Attachment {
  return { name, mimeType, bytes: Uint8Array.from(bytes) };
}

export type SendHarnessOptions = Omit<ScreenHarnessOptions, "nowMs" | "wrapBridge">;

/**
 * The shared screen harness set up for the send screen. The payload buffers handed to the seal are kept, so tests
 * can see that they were wiped.
 */
export function createSendHarness(options: SendHarnessOptions = {}) {
  const sealedPayloads: Uint8Array[] = [];
  const harness = createScreenHarness({
    ...options,
    state: { tenantHash: testTenantHash, edgeUrl: testEdgeUrl, ...options.state },
    nowMs: () => Date.UTC(2026, 11, 19, 8, 0, 0),
    wrapBridge: (realBridge) => ({
      ...realBridge,
      sealV2OneTimeLink: (input) => {
        sealedPayloads.push(input.payloadBytes);
        return realBridge.sealV2OneTimeLink(input);
      },
    }),
  });
  return Object.assign(harness, { sealedPayloads });
}
