import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { RamViewerState, ViewerItem } from "../lib/appRecords";
import { buildViewerItem, type ObjectUrls } from "../lib/ramViewer";
import { renderScreen } from "../test/renderScreen";
import { RamViewer, useRamViewerWatch } from "./RamViewer";
import { ReceiveResultPanel } from "./ReceiveResultPanel";

// pdf.js does not load under Node 20; a document that never finishes opening is enough to show the renderer.
vi.mock("pdfjs-dist", () => ({
  GlobalWorkerOptions: { workerSrc: "" },
  getDocument: () => ({ promise: new Promise(() => undefined), destroy: async () => undefined }),
}));

const objectUrls: ObjectUrls = { create: () => "blob:viewer/photo", revoke: () => undefined };
const utf8 = (text: string) => new TextEncoder().encode(text);

function viewerOf(items: ViewerItem[], overrides: Partial<RamViewerState> = {}): RamViewerState {
  return { expiresAtUnix: 0, items, activeIndex: 0, watermarkLabel: "QOR-ZELVAR RAM-ONLY · NO-DISK · ID 01234567 · 2026-12-19T07:41Z", ...overrides };
}

const textItem = () => buildViewerItem("notes.txt", "text/plain", utf8("line one\nline two"), objectUrls);
const imageItem = () => buildViewerItem("photo.png", "image/png", new Uint8Array([0x89, 0x50]), objectUrls);
const pdfItem = () => buildViewerItem("contract.pdf", "application/pdf", utf8("%PDF-1.7"), objectUrls);

function WatchedViewer({ screen: context }: { screen: Parameters<typeof RamViewer>[0]["screen"] }) {
  useRamViewerWatch(context);
  return (
    <>
      <RamViewer screen={context} />
      <ReceiveResultPanel screen={context} showBurnReceipt />
    </>
  );
}

afterEach(() => {
  vi.useRealTimers();
});

describe("RamViewer", () => {
  it("shows nothing while no viewer is open", () => {
    const { container } = renderScreen((context) => <RamViewer screen={context} />);
    expect(container.innerHTML).toBe("");
  });

  it("shows a text item under the watermark, without tabs for a single item", () => {
    const viewerState = viewerOf([textItem()]);
    renderScreen((context) => <RamViewer screen={context} />, { state: { viewerState } });
    expect(screen.getByText("PC保存禁止 · 保護RAMビューア（ディスク・ゴミ箱書込 0 B · スクショ遮断中）")).toBeTruthy();
    const text = document.querySelector(".ram-viewer-body pre");
    expect(text?.textContent).toBe("line one\nline two");
    const watermark = document.querySelector(".ram-viewer-watermark");
    expect(watermark?.getAttribute("aria-hidden")).toBe("true");
    expect(watermark?.textContent).toBe(viewerState.watermarkLabel);
    expect(screen.queryByRole("button", { name: "notes.txt" })).toBeNull();
  });

  it.each([
    ["an image", imageItem, () => {
      const image = screen.getByRole("img", { name: "photo.png" }) as HTMLImageElement;
      expect(image.getAttribute("src")).toBe("blob:viewer/photo");
      expect(image.getAttribute("draggable")).toBe("false");
    }],
    ["an unsupported file", () => buildViewerItem("sheet.xlsx", "application/vnd.ms-excel", new Uint8Array(300_000).fill(0xd0), objectUrls), () => {
      expect(document.querySelector(".ram-viewer-body .warning-box")?.textContent).toMatch(
        /^このファイル形式（sheet\.xlsx \/ application\/vnd\.ms-excel）は/,
      );
    }],
    ["a PDF", pdfItem, () => {
      expect(screen.getByLabelText("contract.pdf ページ 1").tagName).toBe("CANVAS");
    }],
  ])("shows %s by its kind", (_label, makeItem, check) => {
    renderScreen((context) => <RamViewer screen={context} />, { state: { viewerState: viewerOf([makeItem()]) } });
    check();
  });

  it("switches items with one tab per file, marking the shown one", () => {
    const viewerState = viewerOf([pdfItem(), imageItem(), textItem()]);
    const rendered = renderScreen((context) => <RamViewer screen={context} />, { state: { viewerState } });
    const tabs = ["contract.pdf", "photo.png", "notes.txt"].map((name) => screen.getByRole("button", { name }));
    expect(tabs.map((tab) => tab.getAttribute("aria-pressed"))).toEqual(["true", "false", "false"]);

    fireEvent.click(tabs[2]);
    expect(document.querySelector(".ram-viewer-body pre")?.textContent).toBe("line one\nline two");
    expect(rendered.state.viewerState?.activeIndex).toBe(2);
    expect(rendered.screen.viewerRef.current).toBe(rendered.state.viewerState);
    expect(screen.getByRole("button", { name: "notes.txt" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("blocks the context menu and copying inside the body", () => {
    renderScreen((context) => <RamViewer screen={context} />, { state: { viewerState: viewerOf([textItem()]) } });
    const body = document.querySelector(".ram-viewer-body") as HTMLElement;
    expect(fireEvent.contextMenu(body)).toBe(false);
    expect(fireEvent.copy(body.querySelector("pre") as HTMLElement)).toBe(false);
  });

  it.each([
    [301, null],
    [300, "⚠️ 時限消滅まで残り 5:00"],
    [59, "⚠️ 時限消滅まで残り 0:59"],
  ])("with %s seconds left shows the countdown %s", (secondsLeft, text) => {
    renderScreen((context) => <RamViewer screen={context} />, {
      state: { viewerState: viewerOf([textItem()]), viewerSecondsLeft: secondsLeft },
    });
    expect(document.querySelector(".ram-viewer-countdown")?.textContent ?? null).toBe(text);
  });

  it.each([
    ["a click", (overlay: HTMLElement) => fireEvent.click(overlay)],
    ["Enter", (overlay: HTMLElement) => fireEvent.keyDown(overlay, { key: "Enter" })],
    ["Space", (overlay: HTMLElement) => fireEvent.keyDown(overlay, { key: " " })],
  ])("hides the content behind the blur lock until %s on it", (_label, lift) => {
    const rendered = renderScreen((context) => <RamViewer screen={context} />, {
      state: { viewerState: viewerOf([textItem()]), viewerBlurred: true },
    });
    const overlay = screen.getByRole("button", {
      name: "ウィンドウが背面化されたため画面を保護しています。ここをクリックすると続きから閲覧を再開できます。",
    });
    expect(overlay.getAttribute("title")).toBe("一時ぼかしロック作動中（データは消えていません）");
    expect(overlay.tabIndex).toBe(0);
    expect(document.querySelector(".ram-viewer-body")).toBeNull();

    fireEvent.keyDown(overlay, { key: "a" });
    expect(rendered.state.viewerBlurred).toBe(true);
    lift(overlay);
    expect(rendered.state.viewerBlurred).toBe(false);
    expect(document.querySelector(".ram-viewer-body pre")?.textContent).toBe("line one\nline two");
  });

  it("closes with zero-filled items and the closing message", () => {
    const item = textItem();
    const viewerState = viewerOf([item]);
    const rendered = renderScreen((context) => <WatchedViewer screen={context} />, { state: { viewerState } });
    fireEvent.click(screen.getByRole("button", { name: "閲覧を終了してRAMから完全消滅" }));
    expect(document.querySelector(".ram-viewer-card")).toBeNull();
    expect(item.bytes.every((byte) => byte === 0)).toBe(true);
    expect(rendered.screen.viewerRef.current).toBeNull();
    expect(screen.getByText("保護 RAM ビューアを閉じ、メモリ上の復号データを完全ゼロ消去（0x00）しました。")).toBeTruthy();
  });
});

describe("useRamViewerWatch", () => {
  it("locks on window blur and counts down to the timed wipe", async () => {
    vi.useFakeTimers();
    const start = Date.UTC(2026, 11, 19, 8, 0, 0);
    vi.setSystemTime(start);
    const item = textItem();
    const rendered = renderScreen((context) => <WatchedViewer screen={context} />, {
      state: { viewerState: viewerOf([item], { expiresAtUnix: start / 1000 + 301 }) },
    });
    expect(document.querySelector(".ram-viewer-countdown")).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(document.querySelector(".ram-viewer-countdown")?.textContent).toBe("⚠️ 時限消滅まで残り 5:00");

    act(() => {
      window.dispatchEvent(new Event("blur"));
    });
    expect(rendered.state.viewerBlurred).toBe(true);
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(rendered.state.viewerBlurred).toBe(true);

    await act(async () => {
      vi.advanceTimersByTime(300_000);
    });
    expect(document.querySelector(".ram-viewer-card")).toBeNull();
    expect(item.bytes.every((byte) => byte === 0)).toBe(true);
    expect(
      screen.getByText("必須の時限消滅期限に到達したため、RAM 内の閲覧データを完全ゼロ消去（0x00）しました。"),
    ).toBeTruthy();
  });
});
