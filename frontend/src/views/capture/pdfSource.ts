// A PDF read through the shell's asset protocol a byte range at a time: the renderer asks for
// the ranges it needs, so a long document is never held whole in the page. Each request carries
// a Range header and one answer is at most a chunk.
import { PDFDataRangeTransport } from "pdfjs-dist";

export const PDF_CHUNK = 65_536;

export interface RangeRead {
  bytes: Uint8Array;
  // The whole file's size, from the answer's Content-Range.
  total: number;
}

// One range [first, last] of `url`. A server that ignores the range (200) is refused: the
// answer would be the whole file.
export async function readRange(url: string, first: number, last: number, signal?: AbortSignal): Promise<RangeRead> {
  const r = await fetch(url, { headers: { Range: `bytes=${first}-${last}` }, signal });
  if (r.status !== 206) throw new Error(`range ${first}-${last} of the document: HTTP ${r.status}`);
  const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.headers.get("content-range") ?? "");
  if (!range || Number(range[1]) !== first) throw new Error("the document's answer has no usable Content-Range");
  return { bytes: new Uint8Array(await r.arrayBuffer()), total: Number(range[3]) };
}

// The renderer's source for the document at `url`: the first chunk and the size from one
// request, every later range on demand.
export async function rangeTransport(url: string, signal: AbortSignal): Promise<PDFDataRangeTransport> {
  const head = await readRange(url, 0, PDF_CHUNK - 1, signal);
  const transport = new PDFDataRangeTransport(head.total, head.bytes);
  transport.requestDataRange = (begin: number, end: number) => {
    // `end` is exclusive; longer asks are split so that no answer is more than a chunk.
    void (async () => {
      for (let at = begin; at < end; at += PDF_CHUNK) {
        const last = Math.min(end, at + PDF_CHUNK) - 1;
        try {
          const part = await readRange(url, at, last, signal);
          transport.onDataRange(at, part.bytes);
        } catch (error) {
          if (!signal.aborted) console.error("[capture] reading the document", error);
          return;
        }
      }
    })();
  };
  return transport;
}
