import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RamViewerState, ViewerItem } from "./appRecords";
import { applyPatch, initialAppState, type AppState, type StatePatch } from "./appState";
import {
  buildViewerItem,
  formatCountdown,
  isPdfPayload,
  secondsUntilExpiry,
  startRamViewerWatch,
  viewerWatermarkLabel,
  wipeRamViewer,
  type ObjectUrls,
  type ViewerWatchHost,
} from "./ramViewer";

const ascii = (text: string) => new TextEncoder().encode(text);

function fakeObjectUrls() {
  const created: { bytes: number[]; mimeType: string }[] = [];
  const revoked: string[] = [];
  const urls: ObjectUrls = {
    create: (bytes, mimeType) => {
      created.push({ bytes: [...bytes], mimeType });
      return `blob:viewer/${created.length}`;
    },
    revoke: (url) => revoked.push(url),
  };
  return { urls, created, revoked };
}

// Valid UTF-8 of the given length that no MIME type names as text.
function utf8Filler(length: number): Uint8Array {
  return new Uint8Array(length).fill(0x61);
}

const unsupportedLines = (fileName: string, mimeType: string) =>
  `このファイル形式（${fileName} / ${mimeType}）は「PC保存禁止（見るだけ）」専用ビューアの直接描画対象外です。\n` +
  "\n" +
  "・「見るだけ」モード対応形式：PDF（.pdf）、画像（PNG / JPG / WebP / GIF 等）、テキスト / CSV / JSON\n" +
  "・Word / Excel / PowerPoint / CAD 等を「見るだけ」で共有する場合は、送信側で PDF に書き出してからお送りください（通常の保存許可モードであれば全ファイル形式をそのまま受け渡しできます）。";

describe("isPdfPayload", () => {
  it.each([
    ["the PDF MIME type", "scan", "application/pdf", ascii("not a pdf"), true],
    ["a .pdf name in any case", "Contract.PDF", "application/octet-stream", ascii("junk"), true],
    ["the %PDF- signature", null, null, ascii("%PDF-1.7"), true],
    ["exactly the five signature bytes", "", "", ascii("%PDF-"), true],
    ["four signature bytes", "", "", ascii("%PDF"), false],
    ["a MIME type in other letter case", "scan", "Application/PDF", ascii("x"), false],
    ["a name that only contains .pdf", "a.pdf.txt", "text/plain", ascii("x"), false],
  ])("%s gives %s", (_label, name, mimeType, bytes, expected) => {
    expect(isPdfPayload(name, mimeType, bytes)).toBe(expected);
  });
});

describe("buildViewerItem", () => {
  interface ItemCase {
    label: string;
    name: string | null;
    mimeType: string | null;
    bytes: Uint8Array;
    kind: ViewerItem["kind"];
    fileName: string;
    itemMimeType: string;
    textPreview?: string | null;
  }
  const cases: ItemCase[] = [
    {
      label: "a PDF named so, whatever its MIME type",
      name: "contract.pdf",
      mimeType: "application/octet-stream",
      bytes: ascii("broken"),
      kind: "pdf",
      fileName: "contract.pdf",
      itemMimeType: "application/pdf",
      textPreview: null,
    },
    {
      label: "a nameless, typeless file that starts with %PDF-",
      name: null,
      mimeType: null,
      bytes: ascii("%PDF-1.4 body"),
      kind: "pdf",
      fileName: "qor-zelvar-payload.bin",
      itemMimeType: "application/pdf",
      textPreview: null,
    },
    {
      label: "a 200,000-byte octet stream of valid UTF-8",
      name: "notes.bin",
      mimeType: "application/octet-stream",
      bytes: utf8Filler(200_000),
      kind: "text",
      fileName: "notes.bin",
      itemMimeType: "application/octet-stream",
      textPreview: "a".repeat(200_000),
    },
    {
      label: "exactly 262,144 bytes without a text MIME type",
      name: "edge.dat",
      mimeType: "application/x-thing",
      bytes: utf8Filler(262_144),
      kind: "text",
      fileName: "edge.dat",
      itemMimeType: "application/x-thing",
    },
    {
      label: "a 300,000-byte octet stream of valid UTF-8",
      name: "notes.bin",
      mimeType: "application/octet-stream",
      bytes: utf8Filler(300_000),
      kind: "unsupported",
      fileName: "notes.bin",
      itemMimeType: "application/octet-stream",
      textPreview: unsupportedLines("notes.bin", "application/octet-stream"),
    },
    {
      label: "262,145 bytes without any MIME type",
      name: "edge.dat",
      mimeType: "",
      bytes: utf8Filler(262_145),
      kind: "unsupported",
      fileName: "edge.dat",
      itemMimeType: "application/octet-stream",
      textPreview: unsupportedLines("edge.dat", "application/octet-stream"),
    },
    {
      label: "a large CSV, by its MIME type",
      name: "table.csv",
      mimeType: "Text/CSV",
      bytes: utf8Filler(300_000),
      kind: "text",
      fileName: "table.csv",
      itemMimeType: "text/csv",
    },
    {
      label: "large JSON, by a MIME type that contains json",
      name: "data",
      mimeType: "application/vnd.api+json",
      bytes: utf8Filler(300_000),
      kind: "text",
      fileName: "data",
      itemMimeType: "application/vnd.api+json",
    },
    {
      label: "text after a byte-order mark",
      name: "memo.txt",
      mimeType: "text/plain;charset=utf-8",
      bytes: new Uint8Array([0xef, 0xbb, 0xbf, 0x68, 0x69]),
      kind: "text",
      fileName: "memo.txt",
      itemMimeType: "text/plain;charset=utf-8",
      textPreview: "hi",
    },
    {
      label: "text that is not valid UTF-8",
      name: "latin1.txt",
      mimeType: "text/plain",
      bytes: new Uint8Array([0x63, 0x61, 0x66, 0xe9]),
      kind: "unsupported",
      fileName: "latin1.txt",
      itemMimeType: "text/plain",
      textPreview: unsupportedLines("latin1.txt", "text/plain"),
    },
    {
      label: "a Word document under a name to quarantine",
      name: "macro.docm.exe",
      mimeType: "application/msword",
      bytes: new Uint8Array(300_000).fill(0xd0),
      kind: "unsupported",
      fileName: "macro.docm.exe.quarantined",
      itemMimeType: "application/msword",
      textPreview: unsupportedLines("macro.docm.exe.quarantined", "application/msword"),
    },
  ];

  it.each(cases)("shows $label as $kind", (testCase) => {
    const objectUrls = fakeObjectUrls();
    const item = buildViewerItem(testCase.name, testCase.mimeType, testCase.bytes, objectUrls.urls);
    expect(item.kind).toBe(testCase.kind);
    expect(item.fileName).toBe(testCase.fileName);
    expect(item.mimeType).toBe(testCase.itemMimeType);
    expect(item.objectUrl).toBeNull();
    expect(objectUrls.created).toEqual([]);
    // Plain comparisons: deep equality over 300,000 elements would dominate the run.
    if (testCase.textPreview !== undefined) expect(item.textPreview === testCase.textPreview).toBe(true);
    expect(Buffer.from(item.bytes).equals(Buffer.from(testCase.bytes))).toBe(true);
  });

  it("gives an image a blob URL of a further copy under its lower-cased MIME type", () => {
    const objectUrls = fakeObjectUrls();
    const original = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
    const item = buildViewerItem("photo.png", "IMAGE/PNG", original, objectUrls.urls);
    expect(item).toMatchObject({ kind: "image", fileName: "photo.png", mimeType: "image/png", textPreview: null });
    expect(item.objectUrl).toBe("blob:viewer/1");
    expect(objectUrls.created).toEqual([{ bytes: [0x89, 0x50, 0x4e, 0x47], mimeType: "image/png" }]);
  });

  it("owns a copy: the caller may zero-fill its buffer right after", () => {
    const original = ascii("private memo");
    const item = buildViewerItem("memo.txt", "text/plain", original, fakeObjectUrls().urls);
    original.fill(0);
    expect(new TextDecoder().decode(item.bytes)).toBe("private memo");
    expect(item.bytes).not.toBe(original);
  });
});

describe("secondsUntilExpiry", () => {
  it.each([
    ["no expiry", 0, 1_000_000, null],
    ["a negative expiry", -5, 1_000_000, null],
    ["301 seconds ahead", 1_301, 1_000_000, 301],
    ["a part second rounds down", 1_301, 1_000_001, 300],
    ["half a second left", 1_001, 1_000_500, 0],
    ["the expiry itself", 1_000, 1_000_000, 0],
    ["a passed expiry", 1_000, 1_003_000, -3],
  ])("%s", (_label, expiresAtUnix, nowMs, expected) => {
    expect(secondsUntilExpiry(expiresAtUnix, { nowMs: () => nowMs })).toBe(expected);
  });
});

describe("formatCountdown", () => {
  it.each([
    [300, "5:00"],
    [59, "0:59"],
    [61.9, "1:01"],
    [0, "0:00"],
    [-4, "0:00"],
    [3_600, "60:00"],
  ])("%s seconds read %s", (seconds, text) => {
    expect(formatCountdown(seconds)).toBe(text);
  });
});

describe("viewerWatermarkLabel", () => {
  it("names the first eight characters of the id and the minute in UTC", () => {
    expect(viewerWatermarkLabel("0123456789abcdef", Date.UTC(2026, 11, 19, 7, 5, 42, 900))).toBe(
      "QOR-ZELVAR RAM-ONLY · NO-DISK · ID 01234567 · 2026-12-19T07:05Z",
    );
  });
});

function viewerWith(expiresAtUnix: number) {
  const objectUrls = fakeObjectUrls();
  const items = [
    buildViewerItem("a.png", "image/png", new Uint8Array([1, 2, 3]), objectUrls.urls),
    buildViewerItem("b.txt", "text/plain", ascii("secret"), objectUrls.urls),
  ];
  const viewerState: RamViewerState = { expiresAtUnix, items, activeIndex: 1, watermarkLabel: "wm" };
  let state: AppState = {
    ...initialAppState("th_00"),
    viewerState,
    viewerBlurred: true,
    viewerSecondsLeft: 12,
    receiveBanner: "earlier",
  };
  const patches: Partial<AppState>[] = [];
  const context = {
    viewerRef: { current: viewerState as RamViewerState | null },
    patchState: (patch: StatePatch) => {
      patches.push(typeof patch === "function" ? patch(state) : patch);
      state = applyPatch(state, patch);
    },
    deps: { nowMs: () => Date.now() },
  };
  return { context, items, viewerState, objectUrls, patches, state: () => state };
}

describe("wipeRamViewer", () => {
  it.each([
    ["with a message", "保護 RAM ビューアを閉じ、メモリ上の復号データを完全ゼロ消去（0x00）しました。", "保護 RAM ビューアを閉じ、メモリ上の復号データを完全ゼロ消去（0x00）しました。"],
    ["without a message", undefined, "earlier"],
  ])("zero-fills every item, revokes image URLs and closes the viewer %s", (_label, message, banner) => {
    const viewer = viewerWith(0);
    wipeRamViewer(viewer.context, message, viewer.objectUrls.urls);
    for (const item of viewer.items) expect(item.bytes.every((byte) => byte === 0)).toBe(true);
    expect(viewer.objectUrls.revoked).toEqual(["blob:viewer/1"]);
    expect(viewer.context.viewerRef.current).toBeNull();
    expect(viewer.state()).toMatchObject({
      viewerState: null,
      viewerBlurred: false,
      viewerSecondsLeft: null,
      receiveBanner: banner,
    });
  });
});

describe("startRamViewerWatch", () => {
  const start = Date.UTC(2026, 11, 19, 8, 0, 0);
  const startSecs = start / 1000;

  function fakeHost() {
    const windowTarget = new EventTarget();
    const documentTarget = Object.assign(new EventTarget(), { visibilityState: "visible" as DocumentVisibilityState });
    const host: ViewerWatchHost = {
      window: Object.assign(windowTarget, {
        setInterval: (handler: () => void, ms: number) => setInterval(handler, ms),
        clearInterval: (id: number | undefined) => clearInterval(id),
      }) as unknown as ViewerWatchHost["window"],
      document: documentTarget as unknown as ViewerWatchHost["document"],
    };
    return { host, windowTarget, documentTarget };
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(start);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("counts down every second from the first tick", () => {
    const viewer = viewerWith(startSecs + 302);
    const { host } = fakeHost();
    startRamViewerWatch(viewer.context, viewer.viewerState, host, viewer.objectUrls.urls);
    expect(viewer.state().viewerSecondsLeft).toBe(302);
    vi.advanceTimersByTime(1_000);
    expect(viewer.state().viewerSecondsLeft).toBe(301);
    vi.advanceTimersByTime(1_000);
    expect(viewer.state().viewerSecondsLeft).toBe(300);
  });

  it("wipes the viewer with the expiry message when the expiry arrives", () => {
    const viewer = viewerWith(startSecs + 2);
    const { host } = fakeHost();
    startRamViewerWatch(viewer.context, viewer.viewerState, host, viewer.objectUrls.urls);
    vi.advanceTimersByTime(1_000);
    expect(viewer.state().viewerState).not.toBeNull();
    vi.advanceTimersByTime(1_000);
    expect(viewer.state()).toMatchObject({
      viewerState: null,
      viewerSecondsLeft: null,
      receiveBanner: "必須の時限消滅期限に到達したため、RAM 内の閲覧データを完全ゼロ消去（0x00）しました。",
    });
    for (const item of viewer.items) expect(item.bytes.every((byte) => byte === 0)).toBe(true);
  });

  it("wipes at once a viewer whose expiry has already passed", () => {
    const viewer = viewerWith(startSecs - 1);
    startRamViewerWatch(viewer.context, viewer.viewerState, fakeHost().host, viewer.objectUrls.urls);
    expect(viewer.state().viewerState).toBeNull();
  });

  it("shows no countdown and never wipes without an expiry", () => {
    const viewer = viewerWith(0);
    startRamViewerWatch(viewer.context, viewer.viewerState, fakeHost().host, viewer.objectUrls.urls);
    expect(viewer.state().viewerSecondsLeft).toBeNull();
    vi.advanceTimersByTime(3_600_000);
    expect(viewer.state().viewerState).toBe(viewer.viewerState);
    expect(viewer.items[1].bytes).toEqual(ascii("secret"));
  });

  it("locks on blur and on a hidden page, and regaining focus or visibility does not unlock", () => {
    const viewer = viewerWith(0);
    const { host, windowTarget, documentTarget } = fakeHost();
    startRamViewerWatch(viewer.context, viewer.viewerState, host, viewer.objectUrls.urls);
    viewer.context.patchState({ viewerBlurred: false });

    windowTarget.dispatchEvent(new Event("focus"));
    documentTarget.dispatchEvent(new Event("visibilitychange"));
    expect(viewer.state().viewerBlurred).toBe(false);

    windowTarget.dispatchEvent(new Event("blur"));
    expect(viewer.state().viewerBlurred).toBe(true);

    viewer.context.patchState({ viewerBlurred: false });
    documentTarget.visibilityState = "hidden";
    documentTarget.dispatchEvent(new Event("visibilitychange"));
    expect(viewer.state().viewerBlurred).toBe(true);

    documentTarget.visibilityState = "visible";
    documentTarget.dispatchEvent(new Event("visibilitychange"));
    windowTarget.dispatchEvent(new Event("focus"));
    expect(viewer.state().viewerBlurred).toBe(true);
  });

  it("stops listening and ticking once stopped", () => {
    const viewer = viewerWith(startSecs + 5);
    const { host, windowTarget } = fakeHost();
    const stop = startRamViewerWatch(viewer.context, viewer.viewerState, host, viewer.objectUrls.urls);
    viewer.context.patchState({ viewerBlurred: false });
    stop();
    const patchesBefore = viewer.patches.length;
    windowTarget.dispatchEvent(new Event("blur"));
    vi.advanceTimersByTime(10_000);
    expect(viewer.patches.length).toBe(patchesBefore);
    expect(viewer.state().viewerState).toBe(viewer.viewerState);
  });
});
