import { isUnicodeWhiteSpace, trimUnicodeWhiteSpace } from "./text";

const fallbackFileName = "qor-zelvar-payload.bin";
const maxFileNameUnits = 180;

/** Lower-case extensions after which a shown or staged name gets ".quarantined" (the front end's own list). */
export const quarantinedExtensions: ReadonlySet<string> = new Set([
  "exe", "scr", "bat", "cmd", "com", "msi", "vbs", "vbe", "js", "jse", "wsf", "wsh", "ps1", "hta", "lnk", "pif",
  "cpl", "reg", "jar", "app", "command", "action", "workflow", "pkg", "dmg", "iso", "img", "vhd", "vhdx", "apk",
  "deb", "rpm", "sh", "zsh", "bash", "applescript",
]);

// Control characters and the bidirectional marks and overrides that can make "gpj.exe" read as "exe.jpg".
const invisibleCharacters = /[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

function stripDotsAndWhiteSpace(text: string): string {
  const strippable = (character: string) => character === "." || isUnicodeWhiteSpace(character);
  let start = 0;
  let end = text.length;
  while (start < end && strippable(text.charAt(start))) start += 1;
  while (end > start && strippable(text.charAt(end - 1))) end -= 1;
  return text.slice(start, end);
}

/** A received file's name made safe to show and to save under; names sent to the native seals never pass here. */
export function sanitizeFileName(name: string | null | undefined): string {
  if (name === null || name === undefined || name.length === 0) return fallbackFileName;
  let cleaned = name
    .replace(invisibleCharacters, "")
    .replace(/[/\\]/g, "_")
    .replace(/\.{2,}/g, ".");
  cleaned = trimUnicodeWhiteSpace(stripDotsAndWhiteSpace(cleaned));
  if (cleaned.length === 0) return fallbackFileName;
  cleaned = cleaned.slice(0, maxFileNameUnits);
  const lastDot = cleaned.lastIndexOf(".");
  if (lastDot > 0 && lastDot < cleaned.length - 1) {
    const extension = cleaned.slice(lastDot + 1).toLowerCase();
    if (quarantinedExtensions.has(extension)) cleaned += ".quarantined";
  }
  return cleaned;
}
