/** A fresh installation identifier: "th_" and 16 bytes from the secure random source as lower-case hex. */
export function drawTenantHash(randomSource: Pick<Crypto, "getRandomValues"> = globalThis.crypto): string {
  const bytes = randomSource.getRandomValues(new Uint8Array(16));
  return `th_${Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("")}`;
}
