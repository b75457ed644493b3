import { describe, expect, it } from "vitest";
import { applyPatch, initialAppState, navigationPatch } from "./appState";
import { drawTenantHash } from "./tenantHash";

describe("navigation", () => {
  it("clears the error and sets the view, keeping everything else", () => {
    const before = { ...initialAppState("th_x"), errorText: "Edge Relay 送信失敗 (HTTP 500: UNKNOWN)", memoText: "draft" };
    const after = applyPatch(before, navigationPatch("inbox"));
    expect(after).toStrictEqual({ ...before, view: "inbox", errorText: null });
  });
});

describe("drawTenantHash", () => {
  it("writes 16 random bytes as lower-case hex after th_", () => {
    const fixed = Uint8Array.from([0x00, 0x0f, 0xa0, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xbc]);
    const source = {
      getRandomValues<T extends ArrayBufferView | null>(array: T): T {
        if (array instanceof Uint8Array) array.set(fixed);
        return array;
      },
    };
    expect(drawTenantHash(source)).toBe("th_000fa0ff0102030405060708090a0bbc");
  });

  it("draws a different identifier each time from the secure source", () => {
    const first = drawTenantHash();
    expect(first).toMatch(/^th_[0-9a-f]{32}$/);
    expect(drawTenantHash()).not.toBe(first);
  });
});
