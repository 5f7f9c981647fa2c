// Saves of the meeting page's body as compare-and-swap: each save names the body it was edited
// from, and the back end refuses it when the file holds a newer one (automatic processing wrote
// a summary, action items or a routine's section meanwhile). The page then merges its own text
// over the newer body and saves again, so that neither side's writing is lost.
import { mergeOverNewer } from "../../meeting/sections";

// The back end's answer to one save.
export type SaveAnswer = { ok: true; body: string } | { ok: false; stale: boolean; error: string };

export interface BodyStore {
  // Saves `text` as the body edited from `base`; answers the body as it now reads.
  save(text: string, base: string): Promise<SaveAnswer>;
  // The body as the file holds it now.
  read(): Promise<string>;
}

// The back end's text for a refused save over a newer body.
export const STALE_BODY = "The meeting page changed since this edit began";

export function isStale(error: string): boolean {
  return error.startsWith(STALE_BODY);
}

export interface Saved {
  sent: string; // the text that was stored (the merge of the page's text, when one was needed)
  stored: string; // the body as it now reads: the base of the next save
}

// Saves `text`, edited from `base`. A refused save is merged over the newer body and tried
// again, a few times at most (the back end writes only now and then, never in a loop).
export async function saveOverBase(store: BodyStore, text: string, base: string, attempts = 5): Promise<Saved> {
  let sending = text;
  let from = base;
  for (let attempt = 0; attempt < attempts; attempt++) {
    const answer = await store.save(sending, from);
    if (answer.ok) return { sent: sending, stored: answer.body };
    if (!answer.stale) throw new Error(answer.error);
    const newer = await store.read();
    sending = mergeOverNewer(sending, from, newer);
    from = newer;
  }
  throw new Error(STALE_BODY);
}
