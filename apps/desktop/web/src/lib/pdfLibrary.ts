// The worker is an asset of its own; only its URL enters the application module.
import pdfWorkerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

export type PdfLibrary = typeof import("pdfjs-dist");
export type PdfDocumentOptions = Parameters<PdfLibrary["getDocument"]>[0];

/** Loads pdf.js on first use (its own chunk) and points it at its embedded worker. */
export async function loadPdfLibrary(): Promise<PdfLibrary> {
  const library = await import("pdfjs-dist");
  library.GlobalWorkerOptions.workerSrc = pdfWorkerUrl;
  return library;
}

/**
 * How a document is opened from memory: the embedded CMaps and standard fonts, nothing fetched in the background,
 * no WebAssembly, and no font faces (the policy allows no generated code and only our own style sheet).
 */
export function pdfDocumentOptions(data: Uint8Array): PdfDocumentOptions {
  return {
    data,
    cMapUrl: "/pdfjs/cmaps/",
    cMapPacked: true,
    standardFontDataUrl: "/pdfjs/standard_fonts/",
    useWasm: false,
    disableFontFace: true,
    disableAutoFetch: true,
    disableStream: true,
  };
}

export interface PdfZoomLevel {
  id: "100" | "130" | "160";
  label: string;
  scale: number;
}

export const pdfZoomLevels: readonly PdfZoomLevel[] = [
  { id: "100", label: "標準", scale: 1.25 },
  { id: "130", label: "130%", scale: 1.65 },
  { id: "160", label: "160%", scale: 2.05 },
];

const maxDevicePixelRatio = 2.25;

/** The drawing scale: the zoom's scale times the device pixel ratio, capped so large screens stay affordable. */
export function pdfRenderScale(zoomScale: number, devicePixelRatio: number | undefined): number {
  const ratio = devicePixelRatio !== undefined && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return zoomScale * Math.min(ratio, maxDevicePixelRatio);
}

export function isRenderingCancelled(failure: unknown): boolean {
  return typeof failure === "object" && failure !== null && Reflect.get(failure, "name") === "RenderingCancelledException";
}
