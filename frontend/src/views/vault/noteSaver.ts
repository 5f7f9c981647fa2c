// Autosave of pages: one save in flight per page, the latest text waiting behind it, so that a
// slow save never lets an older text land after a newer one and nothing typed is lost.
import { owing } from "../../lib/owed";

export type SaveStatus = "idle" | "saving" | "saved" | "error";

interface PageState {
  timer: ReturnType<typeof setTimeout> | null;
  latest: string;
  saved: string;
  inFlight: Promise<void> | null;
}

export class NoteSaver {
  private pages = new Map<string, PageState>();
  // Owed while some page's edit waits or its save travels: the program's end writes it first.
  private mark = owing(() => this.flushAll());

  constructor(
    private save: (id: string, markdown: string) => Promise<unknown>,
    private onStatus: (id: string, status: SaveStatus) => void,
    private delayMs = 800,
  ) {}

  // The text the page holds on disk, known when it opens.
  open(id: string, markdown: string): void {
    const page = this.pages.get(id);
    if (page) {
      if (!page.timer && !page.inFlight) page.saved = page.latest = markdown;
      return;
    }
    this.pages.set(id, { timer: null, latest: markdown, saved: markdown, inFlight: null });
  }

  change(id: string, markdown: string): void {
    const page = this.pages.get(id) ?? { timer: null, latest: markdown, saved: "", inFlight: null };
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
    const text = page.latest;
    if (text === page.saved) return;
    this.onStatus(id, "saving");
    page.inFlight = (async () => {
      try {
        await this.save(id, text);
        page.saved = text;
        this.onStatus(id, "saved");
      } catch (error) {
        console.error("Failed to save the page:", error);
        this.onStatus(id, "error");
      } finally {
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
