import type { BridgeFile } from "./appRecords";

/**
 * Decodes received text; invalid UTF-8 fails with the decoder's own message. A leading byte order mark is
 * dropped unless the caller keeps it.
 */
export function decodeStrictUtf8(bytes: Uint8Array, { keepByteOrderMark = false } = {}): string {
  return new TextDecoder("utf-8", { fatal: true, ignoreBOM: keepByteOrderMark }).decode(bytes);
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
