import { describe, expect, it } from "vitest";
import { base64ToBytes, bytesToBase64 } from "./base64";
import { trimUnicodeWhiteSpace, trimmedOrNull } from "./text";

describe("trimUnicodeWhiteSpace", () => {
  it.each([
    ["ASCII blanks and line breaks", " \t\r\n pin \u000b\u000c", "pin"],
    ["next line, no-break and ideographic spaces", "\u0085\u00a0\u3000pin\u202f\u205f\u1680", "pin"],
    ["the en quad to hair space range", "\u2000\u200apin\u2005", "pin"],
    ["line and paragraph separators", "\u2028pin\u2029", "pin"],
    ["inner white space stays", " a b ", "a b"],
  ])("removes %s", (_what, text, expected) => {
    expect(trimUnicodeWhiteSpace(text)).toBe(expected);
  });

  it.each([
    ["the byte-order mark", "\ufeffpin\ufeff"],
    ["the zero-width space", "\u200bpin\u200b"],
    ["the Mongolian vowel separator", "\u180epin"],
  ])("keeps %s, which is no White_Space character", (_what, text) => {
    expect(trimUnicodeWhiteSpace(text)).toBe(text);
  });
});

describe("trimmedOrNull", () => {
  it.each([
    [undefined, null],
    [null, null],
    ["", null],
    [" \u3000 ", null],
    [" 1234 ", "1234"],
  ])("turns %j into %j", (text, expected) => {
    expect(trimmedOrNull(text)).toBe(expected);
  });
});

describe("bytes as standard base64", () => {
  it.each([0, 1, 2, 3, 32_767, 32_768, 32_769, 100_000])("round-trips %i bytes as Node's encoder writes them", (length) => {
    const bytes = Uint8Array.from({ length }, (_, index) => (index * 131 + 7) & 0xff);
    const encoded = bytesToBase64(bytes);
    expect(encoded).toBe(Buffer.from(bytes).toString("base64"));
    expect(base64ToBytes(encoded)).toEqual(bytes);
  });

  it("refuses text outside the alphabet", () => {
    expect(() => base64ToBytes("not*base64")).toThrow();
  });
});
