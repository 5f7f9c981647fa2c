// The Document tab's PDF, one page at a time on a canvas. The renderer runs in its worker; its
// character maps and standard fonts are the copies the build puts under "/pdfjs/".
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { GlobalWorkerOptions, getDocument } from "pdfjs-dist";
import type { PDFDocumentProxy, RenderTask } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { rangeTransport, PDF_CHUNK } from "./pdfSource";

GlobalWorkerOptions.workerSrc = workerUrl;

const dataUrl = (folder: string) => new URL(`/pdfjs/${folder}/`, window.location.href).href;

export interface PdfViewerProps {
  // The document's asset address.
  url: string;
  onOpenExternally(): void;
}

export function PdfViewer({ url, onOpenExternally }: PdfViewerProps) {
  const { t } = useTranslation();
  const [doc, setDoc] = useState<PDFDocumentProxy | null>(null);
  const [failed, setFailed] = useState(false);
  const [page, setPage] = useState(1);
  const [rendered, setRendered] = useState(0);
  const canvas = useRef<HTMLCanvasElement>(null);

  useEffect(() => {
    const abort = new AbortController();
    let loading: { destroy(): Promise<void> } | null = null;
    setDoc(null);
    setFailed(false);
    setPage(1);
    void (async () => {
      try {
        const range = await rangeTransport(url, abort.signal);
        const task = getDocument({
          range,
          rangeChunkSize: PDF_CHUNK,
          disableAutoFetch: true,
          disableStream: true,
          cMapUrl: dataUrl("cmaps"),
          cMapPacked: true,
          standardFontDataUrl: dataUrl("standard_fonts"),
        });
        loading = task;
        if (abort.signal.aborted) return void task.destroy();
        const opened = await task.promise;
        if (abort.signal.aborted) return;
        setDoc(opened);
      } catch (error) {
        if (abort.signal.aborted) return;
        console.error("[capture] the document could not be shown", error);
        setFailed(true);
      }
    })();
    return () => {
      abort.abort();
      void loading?.destroy();
    };
  }, [url]);

  useEffect(() => {
    if (!doc || !canvas.current) return;
    let task: RenderTask | null = null;
    let cancelled = false;
    void (async () => {
      try {
        const p = await doc.getPage(page);
        if (cancelled || !canvas.current) return;
        const scale = Math.min(2, Math.max(1, window.devicePixelRatio || 1));
        const viewport = p.getViewport({ scale });
        const el = canvas.current;
        el.width = Math.floor(viewport.width);
        el.height = Math.floor(viewport.height);
        el.style.width = `${Math.floor(viewport.width / scale)}px`;
        task = p.render({ canvas: el, viewport });
        await task.promise;
        if (!cancelled) setRendered(page);
      } catch (error) {
        if (cancelled) return;
        console.error("[capture] a page could not be drawn", error);
        setFailed(true);
      }
    })();
    return () => {
      cancelled = true;
      task?.cancel();
    };
  }, [doc, page]);

  if (failed) {
    return (
      <div className="capture-pdf capture-pdf-failed" data-testid="capture-pdf" data-state="failed">
        <p>{t("capturePage.pdfFailed")}</p>
        <button type="button" className="btn" onClick={onOpenExternally}>
          {t("capturePage.openExternally")}
        </button>
      </div>
    );
  }
  const total = doc?.numPages ?? 0;
  return (
    <div className="capture-pdf" data-testid="capture-pdf" data-state={doc ? (rendered === page ? "ready" : "drawing") : "loading"} data-page={page}>
      {doc ? null : <p className="capture-muted">{t("capturePage.loadingDocument")}</p>}
      {doc ? (
        <div className="capture-pdf-nav">
          <button type="button" className="btn" disabled={page <= 1} onClick={() => setPage((n) => n - 1)}>
            {t("capturePage.previous")}
          </button>
          <span data-testid="capture-pdf-position">{t("capturePage.pageOf", { page, total })}</span>
          <button type="button" className="btn" disabled={page >= total} onClick={() => setPage((n) => n + 1)}>
            {t("capturePage.next")}
          </button>
        </div>
      ) : null}
      <canvas ref={canvas} className="capture-pdf-canvas" data-testid="capture-pdf-canvas" hidden={!doc} />
    </div>
  );
}
