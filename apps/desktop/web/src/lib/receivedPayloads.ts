import type { BridgeFile } from "./appRecords";

/** Decodes a received memo; invalid UTF-8 fails with the decoder's own message. */
export function decodeStrictUtf8(bytes: Uint8Array): string {
  return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
}

/** A byte count written with the locale's digit grouping, as the banners show sizes. */
export function groupDigits(count: number): string {
  return count.toLocaleString();
}

/** A copy of a received file whose bytes the caller owns and must zero-fill. */
export function copyReceivedFile(fileName: string, mimeType: string, bytes: Uint8Array): BridgeFile {
  return { fileName, mimeType, bytes: bytes.slice() };
}

export function zeroFillFiles(files: readonly BridgeFile[]): void {
  for (const file of files) file.bytes.fill(0);
}
