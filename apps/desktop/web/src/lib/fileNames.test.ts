import { describe, expect, it } from "vitest";
import { sanitizeFileName } from "./fileNames";

describe("sanitizeFileName", () => {
  it.each([
    ["no name gives the fallback", undefined, "qor-zelvar-payload.bin"],
    ["null gives the fallback", null, "qor-zelvar-payload.bin"],
    ["an empty name gives the fallback", "", "qor-zelvar-payload.bin"],
    ["only dots and blanks give the fallback", " . .. \u3000. ", "qor-zelvar-payload.bin"],
    ["only control characters give the fallback", "\u0000\u001f\u0085", "qor-zelvar-payload.bin"],
    ["slashes and backslashes become underscores", "a/b\\c.txt", "a_b_c.txt"],
    ["runs of dots become one dot", "report..final...pdf", "report.final.pdf"],
    ["a quarantined extension is kept and marked", "setup.EXE", "setup.EXE.quarantined"],
    ["the longest listed extension is quarantined", "run.applescript", "run.applescript.quarantined"],
    ["a shell script is quarantined", "install.sh", "install.sh.quarantined"],
    ["an ordinary extension is left alone", "scan.pdf", "scan.pdf"],
    ["an extension that only starts like a listed one is left alone", "notes.exe1", "notes.exe1"],
    ["a leading dot is stripped", ".bashrc", "bashrc"],
    ["a stripped leading dot leaves no extension to quarantine", ".sh", "sh"],
    ["trailing dots and blanks are stripped", "memo.txt. . ", "memo.txt"],
    ["Unicode white space is stripped at both ends", "\u00a0\u2003memo.txt\u3000\u2029", "memo.txt"],
    ["inner blanks stay", "my file.txt", "my file.txt"],
    ["control characters are removed", "in\u0007voice\u009b.pdf", "invoice.pdf"],
    ["bidirectional overrides cannot disguise an extension", "photo\u202egpj.exe", "photogpj.exe.quarantined"],
    ["isolates and marks are removed", "\u2066a\u2069\u200e\u200f.txt", "a.txt"],
    ["removed characters can expose a run of dots", "a.\u200e.exe", "a.exe.quarantined"],
  ])("%s", (_behaviour, name, expected) => {
    expect(sanitizeFileName(name)).toBe(expected);
  });

  it("keeps the first 180 UTF-16 units", () => {
    const result = sanitizeFileName(`${"a".repeat(200)}.pdf`);
    expect(result).toBe("a".repeat(180));
  });

  it("does not quarantine a name whose 180-unit cut ends in a dot", () => {
    expect(sanitizeFileName(`${"x".repeat(179)}.exe`)).toBe(`${"x".repeat(179)}.`);
  });

  it("quarantines after the cut, so the result may exceed 180 units", () => {
    const result = sanitizeFileName(`${"y".repeat(176)}.exe`);
    expect(result).toBe(`${"y".repeat(176)}.exe.quarantined`);
    expect(result.length).toBe(192);
  });

  it("counts UTF-16 units, not code points", () => {
    const result = sanitizeFileName("😀".repeat(100));
    expect(result.length).toBe(180);
  });
});
