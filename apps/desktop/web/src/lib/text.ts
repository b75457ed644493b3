// Exactly the characters with the Unicode White_Space property. JavaScript's trim() differs: it also strips
// U+FEFF and keeps U+0085, and the native side trims by this same set.
const unicodeWhiteSpace = new Set<number>([
  0x0009, 0x000a, 0x000b, 0x000c, 0x000d, 0x0020, 0x0085, 0x00a0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

export function isUnicodeWhiteSpace(character: string): boolean {
  return character.length === 1 && unicodeWhiteSpace.has(character.charCodeAt(0));
}

/** Removes Unicode white space at both ends (every White_Space character is one UTF-16 unit). */
export function trimUnicodeWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && unicodeWhiteSpace.has(text.charCodeAt(start))) start += 1;
  while (end > start && unicodeWhiteSpace.has(text.charCodeAt(end - 1))) end -= 1;
  return text.slice(start, end);
}

/** An optional text as the native commands take it: trimmed, or null when absent or blank. */
export function trimmedOrNull(text: string | null | undefined): string | null {
  if (text === null || text === undefined) return null;
  const trimmed = trimUnicodeWhiteSpace(text);
  return trimmed.length > 0 ? trimmed : null;
}
