// Spreading a whole payload into String.fromCharCode would overflow the argument limit; 32 KiB slices stay far below it.
const bytesPerSlice = 32_768;

/** Standard padded base64, the form in which bytes cross the command bridge. */
export function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let offset = 0; offset < bytes.length; offset += bytesPerSlice) {
    binary += String.fromCharCode(...bytes.subarray(offset, offset + bytesPerSlice));
  }
  return btoa(binary);
}

/** Decodes standard base64; fails with the web view's own decoder error. */
export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}
