// Autosave of pages: one save in flight per page, the latest text waiting behind it, so that a
// slow save never lets an older text land after a newer one and nothing typed is lost. A page
// that another program saved meanwhile (a text editor, a sync tool) is merged with what the
// person typed, never written over.
import { owing } from "../../lib/owed";
import { mergeTexts } from "../../lib/mergeText";
import type { Note } from "../../gen/types";
import type { VaultState } from "../../stores/vaultStore";
import { isNoteGone } from "../../stores/vaultTree";

export type SaveStatus = "idle" | "saving" | "saved" | "error";

interface PageState {
  timer: ReturnType<typeof setTimeout> | null;
  latest: string;
  saved: string; // the text the file holds as far as the page knows: the base of a merge
  inFlight: Promise<void> | null;
  sending: string | null;
  // The texts this page saved lately: a file read back holding one of them (a read that
  // crossed a save) is the page's own writing, not another program's.
  own: string[];
}

// Hooks of the page's host into merges with another program's save.
export interface OutsideChanges {
  // The page's text as its file holds it now; null when it cannot be read.
  read(id: string): Promise<string | null>;
  // Hands an edit the editor still holds to change() at once, so that a merge includes it.
  collect(): void;
  // The page's text became `markdown` by a merge: the editor shows it.
  merged(id: string, markdown: string): void;
}

const OWN_KEPT = 8;
// Line ends and the blank lines at the end are no difference between two texts of a page.
const comparable = (text: string) => text.replace(/\r\n/g, "\n").replace(/\s+$/, "");

function ownText(page: PageState, text: string): boolean {
  const t = comparable(text);
  return (
    t === comparable(page.saved) ||
    t === comparable(page.latest) ||
    (page.sending !== null && t === comparable(page.sending)) ||
    page.own.some((o) => comparable(o) === t)
  );
}

export class NoteSaver {
  private pages = new Map<string, PageState>();
  // Owed while some page's edit waits or its save travels: the program's end writes it first.
  private mark = owing(() => this.flushAll());

  constructor(
    private save: (id: string, markdown: string) => Promise<unknown>,
    // `reason`: the program's words for a failed save, said beside the page's save state.
    private onStatus: (id: string, status: SaveStatus, reason?: string) => void,
    private delayMs = 800,
    private outsideChanges: OutsideChanges | null = null,
  ) {}

  // The text the page holds on disk, known when it opens.
  open(id: string, markdown: string): void {
    const page = this.pages.get(id);
    if (page) {
      if (!page.timer && !page.inFlight) page.saved = page.latest = markdown;
      return;
    }
    this.pages.set(id, { timer: null, latest: markdown, saved: markdown, inFlight: null, sending: null, own: [] });
  }

  // The page's file read again holds `markdown`. Returns the text the page now shows when that
  // is another program's save: that text itself when the page has nothing unsaved, else the
  // page's text merged with it (saved in the queue's turn); null when nothing changed.
  outside(id: string, markdown: string): string | null {
    const page = this.pages.get(id);
    if (!page || ownText(page, markdown)) return null;
    if (!page.timer && !page.inFlight && page.latest === page.saved) {
      page.saved = page.latest = markdown;
      this.note();
      return markdown;
    }
    page.latest = mergeTexts(page.saved, page.latest, markdown);
    // A save on its way writes over the new file; the merge saved after it puts it back.
    if (page.inFlight) {
      void page.inFlight.then(() => {
        if (page.latest !== page.saved && !page.timer && !page.inFlight) void this.run(id).then(() => this.note());
      });
    } else {
      page.saved = markdown;
      if (!page.timer) this.change(id, page.latest);
    }
    this.note();
    return page.latest;
  }

  // Whether the page holds text its file does not: waiting, on its way, or left by a failed save.
  holds(id: string): boolean {
    const page = this.pages.get(id);
    return !!page && (page.timer !== null || page.inFlight !== null || page.latest !== page.saved);
  }

  change(id: string, markdown: string): void {
    const page = this.pages.get(id) ?? { timer: null, latest: markdown, saved: "", inFlight: null, sending: null, own: [] };
    this.pages.set(id, page);
    page.latest = markdown;
    if (page.timer) clearTimeout(page.timer);
    page.timer = null;
    if (markdown === page.saved) return this.note();
    page.timer = setTimeout(() => {
      page.timer = null;
      void this.run(id).then(() => this.note());
    }, this.delayMs);
    this.note();
  }

  // Saves every waiting edit at once; resolves when all of them are on disk.
  async flushAll(): Promise<void> {
    await Promise.all([...this.pages.keys()].map((id) => this.flush(id)));
  }

  // A text not on disk yet is owed: waiting, on its way, or left by a save that failed.
  private note(): void {
    this.mark([...this.pages.values()].some((p) => p.timer !== null || p.inFlight !== null || p.latest !== p.saved));
  }

  // Saves a waiting edit at once (leaving the page); resolves when the page's text is on disk.
  // A text whose last save failed is tried again.
  async flush(id: string): Promise<void> {
    const page = this.pages.get(id);
    if (!page) return;
    if (page.timer) {
      clearTimeout(page.timer);
      page.timer = null;
      await this.run(id);
    } else if (page.inFlight) {
      await page.inFlight;
    } else if (page.latest !== page.saved) {
      await this.run(id);
    }
    this.note();
  }

  // Runs another write of the same page in the queue's turn: after the save in flight and any
  // waiting edit have landed, and before a save asked for meanwhile, which then goes next with
  // the latest text. So neither write can land over the other.
  async exclusive<T>(id: string, work: () => Promise<T>): Promise<T> {
    const page = this.pages.get(id);
    if (!page) return work();
    for (;;) {
      if (page.timer) {
        clearTimeout(page.timer);
        page.timer = null;
        await this.run(id);
      } else if (page.inFlight) {
        await page.inFlight;
      } else {
        break;
      }
    }
    const result = work();
    const turn = result.then(
      () => undefined,
      () => undefined,
    );
    // An edit made meanwhile has its own save waiting on this turn.
    page.inFlight = turn.finally(() => {
      page.inFlight = null;
      this.note();
    });
    this.note();
    return result;
  }

  private async run(id: string): Promise<void> {
    const page = this.pages.get(id)!;
    if (page.inFlight) {
      await page.inFlight;
      // The save that just ended may already carry the latest text.
      if (page.latest === page.saved || (page.inFlight as Promise<void> | null) !== null || page.timer) return;
    }
    let text = page.latest;
    if (text === page.saved) return;
    this.onStatus(id, "saving");
    page.inFlight = (async () => {
      try {
        // Another program's save since the page last read or wrote the file is merged in
        // first (the page's reading of the vault's changes may not have come yet).
        const outside = this.outsideChanges;
        const onDisk = outside ? await outside.read(id).catch(() => null) : null;
        if (outside && onDisk !== null && !ownText(page, onDisk)) {
          outside.collect();
          page.latest = mergeTexts(page.saved, page.latest, onDisk);
          page.saved = onDisk;
          if (page.timer) clearTimeout(page.timer);
          page.timer = null;
          outside.merged(id, page.latest);
        }
        text = page.latest;
        page.sending = text;
        await this.save(id, text);
        page.saved = text;
        page.own = [text, ...page.own].slice(0, OWN_KEPT);
        this.onStatus(id, "saved");
      } catch (error) {
        console.error("Failed to save the page:", error);
        this.onStatus(id, "error", error instanceof Error ? error.message : String(error));
      } finally {
        page.sending = null;
        page.inFlight = null;
        this.note();
      }
    })();
    this.note();
    await page.inFlight;
    // Typing went on during a save that succeeded and its pause already ended: save the newer
    // text now (after a failure the next edit tries again).
    if (page.saved === text && page.latest !== page.saved && !page.timer) await this.run(id);
  }
}

export interface SaveNoteDeps {
  store: Pick<VaultState, "updateNote" | "selectNote" | "refreshLoaded">;
  createNote(folder: string, title: string): Promise<Note>;
  shown(): string; // the id of the page on screen
}

// Saves a page's text. When another program deleted or moved the page's file while the page
// held unsaved text, the page is written anew in its folder under its title, so that what was
// typed is kept; the window then shows it under the new file's id.
export async function saveNote(id: string, markdown: string, place: { folder: string; title: string } | null, deps: SaveNoteDeps): Promise<Note> {
  try {
    return await deps.store.updateNote(id, markdown, null);
  } catch (error) {
    if (!isNoteGone(error) || !place) throw error;
    const made = await deps.createNote(place.folder, place.title);
    const saved = await deps.store.updateNote(made.id, markdown, null);
    if (made.id !== id && deps.shown() === id) void deps.store.selectNote(made.id);
    void deps.store.refreshLoaded();
    return saved;
  }
}
