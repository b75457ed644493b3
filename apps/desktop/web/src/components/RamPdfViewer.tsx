import { useEffect, useRef, useState } from "react";
import { errorMessage } from "../lib/actions";
import {
  isRenderingCancelled,
  loadPdfLibrary,
  pdfDocumentOptions,
  pdfRenderScale,
  pdfZoomLevels,
  type PdfLibrary,
  type PdfZoomLevel,
} from "../lib/pdfLibrary";

type PdfDocument = Awaited<ReturnType<PdfLibrary["getDocument"]>["promise"]>;
type PdfRenderTask = ReturnType<Awaited<ReturnType<PdfDocument["getPage"]>>["render"]>;

export interface RamPdfViewerProps {
  bytes: Uint8Array;
  fileName: string;
}

// Resizing a canvas discards its bitmap, so no pixel of the page outlives the document.
function clearCanvas(canvas: HTMLCanvasElement | null): void {
  if (canvas === null) return;
  canvas.width = 0;
  canvas.height = 0;
}

/** Draws one PDF held in memory page by page into a canvas: a bitmap only, nothing selectable or followable. */
export function RamPdfViewer({ bytes, fileName }: RamPdfViewerProps) {
  const [pageCount, setPageCount] = useState(0);
  const [page, setPage] = useState(1);
  const [zoomId, setZoomId] = useState<PdfZoomLevel["id"]>("100");
  const [loading, setLoading] = useState(true);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [renderCounter, setRenderCounter] = useState(0);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const documentRef = useRef<PdfDocument | null>(null);
  const renderTaskRef = useRef<PdfRenderTask | null>(null);

  useEffect(() => {
    let cancelled = false;
    const privateCopy = bytes.slice();
    let loadingTask: ReturnType<PdfLibrary["getDocument"]> | null = null;
    setLoading(true);
    setErrorText(null);
    setPage(1);
    setPageCount(0);

    void (async () => {
      try {
        const library = await loadPdfLibrary();
        if (cancelled) return;
        loadingTask = library.getDocument(pdfDocumentOptions(privateCopy));
        const openedDocument = await loadingTask.promise;
        if (cancelled) {
          void openedDocument.cleanup().catch(() => undefined);
          void loadingTask.destroy().catch(() => undefined);
          return;
        }
        documentRef.current = openedDocument;
        setPageCount(openedDocument.numPages);
        setPage(1);
        setRenderCounter((counter) => counter + 1);
        setLoading(false);
      } catch (failure) {
        if (cancelled) return;
        setErrorText(
          `PDF のメモリ内描画に失敗しました（パスワード保護または破損PDFの可能性があります: ${errorMessage(failure)}）`,
        );
        setLoading(false);
      }
    })();

    return () => {
      cancelled = true;
      privateCopy.fill(0);
      renderTaskRef.current?.cancel();
      renderTaskRef.current = null;
      clearCanvas(canvasRef.current);
      const shownDocument = documentRef.current;
      documentRef.current = null;
      if (shownDocument !== null) void shownDocument.cleanup().catch(() => undefined);
      if (loadingTask !== null) void loadingTask.destroy().catch(() => undefined);
    };
  }, [bytes, fileName]);

  useEffect(() => {
    const shownDocument = documentRef.current;
    const canvas = canvasRef.current;
    if (shownDocument === null || canvas === null || pageCount < 1) return;
    let cancelled = false;
    const pageNumber = Math.min(Math.max(page, 1), pageCount);
    const zoom = pdfZoomLevels.find((level) => level.id === zoomId) ?? pdfZoomLevels[0];
    renderTaskRef.current?.cancel();

    void (async () => {
      try {
        const pdfPage = await shownDocument.getPage(pageNumber);
        if (cancelled) return;
        const viewport = pdfPage.getViewport({ scale: pdfRenderScale(zoom.scale, window.devicePixelRatio) });
        canvas.width = Math.max(1, Math.floor(viewport.width));
        canvas.height = Math.max(1, Math.floor(viewport.height));
        const task = pdfPage.render({ canvas, viewport });
        renderTaskRef.current = task;
        await task.promise;
        if (!cancelled) pdfPage.cleanup();
      } catch (failure) {
        if (cancelled || isRenderingCancelled(failure)) return;
        setErrorText("PDF ページの描画中にエラーが発生しました。");
      }
    })();

    return () => {
      cancelled = true;
    };
  }, [renderCounter, pageCount, page, zoomId]);

  const noPages = pageCount === 0;
  return (
    <div className="pdf-viewer">
      <div className="pdf-toolbar">
        <button type="button" disabled={loading || page <= 1} onClick={() => setPage((shown) => Math.max(1, shown - 1))}>
          ◀ 前へ
        </button>
        <span className="pdf-page-indicator">{pageCount > 0 ? `${page} / ${pageCount} ページ` : "PDF 読込中..."}</span>
        <button
          type="button"
          disabled={loading || noPages || page >= pageCount}
          onClick={() => setPage((shown) => Math.min(pageCount, shown + 1))}
        >
          次へ ▶
        </button>
        {pdfZoomLevels.map((level) => (
          <button
            key={level.id}
            type="button"
            className={level.id === zoomId ? "pdf-zoom active" : "pdf-zoom"}
            aria-pressed={level.id === zoomId}
            disabled={loading || noPages}
            onClick={() => setZoomId(level.id)}
          >
            {level.label}
          </button>
        ))}
      </div>
      {errorText !== null ? (
        <div className="warning-box">{errorText}</div>
      ) : (
        <div className={`pdf-stage zoom-${zoomId}`}>
          {loading && <p className="pdf-loading">メモリ内で PDF を安全に展開しています（ディスク書込 0 B）...</p>}
          <canvas ref={canvasRef} className="pdf-canvas" aria-label={`${fileName} ページ ${page}`} />
        </div>
      )}
    </div>
  );
}
