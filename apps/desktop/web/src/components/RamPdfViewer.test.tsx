import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { RamPdfViewer } from "./RamPdfViewer";

// pdf.js 6.5 does not load under Node 20; a stand-in with its interface is enough to drive the component.
const pdfjs = vi.hoisted(() => {
  const state = {
    openedWith: [] as { data: Uint8Array; [option: string]: unknown }[],
    renderedScales: [] as number[],
    failLoad: null as Error | null,
    destroyed: 0,
  };
  return {
    state,
    module: {
      GlobalWorkerOptions: { workerSrc: "" },
      getDocument(options: { data: Uint8Array }) {
        state.openedWith.push({ ...options });
        const promise = state.failLoad !== null
          ? Promise.reject(state.failLoad)
          : Promise.resolve({
            numPages: 3,
            cleanup: async () => undefined,
            getPage: async () => ({
              getViewport: ({ scale }: { scale: number }) => ({ width: 612 * scale, height: 792 * scale }),
              render: ({ viewport }: { viewport: { width: number } }) => {
                state.renderedScales.push(viewport.width / 612);
                return { promise: Promise.resolve(), cancel: () => undefined };
              },
              cleanup: () => true,
            }),
          });
        return {
          promise,
          destroy: async () => {
            state.destroyed += 1;
          },
        };
      },
    },
  };
});

vi.mock("pdfjs-dist", () => pdfjs.module);

const pdfBytes = () => new TextEncoder().encode("%PDF-1.7 fake document");

beforeEach(() => {
  pdfjs.state.openedWith = [];
  pdfjs.state.renderedScales = [];
  pdfjs.state.failLoad = null;
  pdfjs.state.destroyed = 0;
});

describe("RamPdfViewer", () => {
  it("opens a private copy from memory with the embedded data files and no background fetching", async () => {
    const bytes = pdfBytes();
    render(<RamPdfViewer bytes={bytes} fileName="contract.pdf" />);
    expect(await screen.findByText("1 / 3 ページ")).toBeTruthy();

    const [options] = pdfjs.state.openedWith;
    expect(options).toMatchObject({
      cMapUrl: "/pdfjs/cmaps/",
      cMapPacked: true,
      standardFontDataUrl: "/pdfjs/standard_fonts/",
      useWasm: false,
      disableFontFace: true,
      disableAutoFetch: true,
      disableStream: true,
    });
    expect(options.data).toEqual(bytes);
    expect(options.data).not.toBe(bytes);
    expect(pdfjs.module.GlobalWorkerOptions.workerSrc).toMatch(/pdf\.worker\.min.*\.mjs$/);
    expect(screen.getByLabelText("contract.pdf ページ 1").tagName).toBe("CANVAS");
  });

  it("pages forward and back within the document", async () => {
    render(<RamPdfViewer bytes={pdfBytes()} fileName="a.pdf" />);
    await screen.findByText("1 / 3 ページ");
    const previous = screen.getByRole("button", { name: "◀ 前へ" }) as HTMLButtonElement;
    const next = screen.getByRole("button", { name: "次へ ▶" }) as HTMLButtonElement;
    expect(previous.disabled).toBe(true);

    fireEvent.click(next);
    fireEvent.click(next);
    expect(screen.getByText("3 / 3 ページ")).toBeTruthy();
    expect(next.disabled).toBe(true);
    fireEvent.click(previous);
    expect(screen.getByText("2 / 3 ページ")).toBeTruthy();
  });

  it("draws at the zoom's scale", async () => {
    render(<RamPdfViewer bytes={pdfBytes()} fileName="a.pdf" />);
    await screen.findByText("1 / 3 ページ");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "160%" }));
    });
    expect(pdfjs.state.renderedScales.at(0)).toBeCloseTo(1.25);
    expect(pdfjs.state.renderedScales.at(-1)).toBeCloseTo(2.05);
  });

  it("shows the load error with the library's message", async () => {
    pdfjs.state.failLoad = new Error("Invalid PDF structure.");
    render(<RamPdfViewer bytes={new Uint8Array([1, 2, 3])} fileName="broken.pdf" />);
    expect(
      await screen.findByText(
        "PDF のメモリ内描画に失敗しました（パスワード保護または破損PDFの可能性があります: Invalid PDF structure.）",
      ),
    ).toBeTruthy();
  });

  it("zero-fills its copy and destroys the loading task when removed", async () => {
    const { unmount } = render(<RamPdfViewer bytes={pdfBytes()} fileName="a.pdf" />);
    await screen.findByText("1 / 3 ページ");
    const privateCopy = pdfjs.state.openedWith[0].data;
    unmount();
    expect(privateCopy.every((byte) => byte === 0)).toBe(true);
    expect(pdfjs.state.destroyed).toBe(1);
  });
});
