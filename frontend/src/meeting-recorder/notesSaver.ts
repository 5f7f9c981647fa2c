// Scratchpad saves. Every edit (re)starts a one-second timer; when it fires the text is sent for
// the recording it was typed in. At most one save per recording is in flight: edits that come
// while one travels wait, and only the latest of them is sent when it returns, so an older text
// can never land after a newer one. Leaving the page sends what is pending at once.

import { owing } from "../lib/owed";

export type SaveStatus = "idle" | "saving" | "saved" | "error";

export type SaveFn = (sessionId: string, notes: string) => Promise<void>;
export type StatusFn = (sessionId: string, status: SaveStatus, error: string | null) => void;

export const SAVE_DELAY_MS = 1000;

interface Lane {
  // Text typed and not yet sent.
  pending: string | null;
  inFlight: boolean;
}

export class NotesSaver {
  private lanes = new Map<string, Lane>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private timerSession: string | null = null;
  // The saves on their way; with a pending text they are owed: the program's end writes them.
  private travelling = new Set<Promise<void>>();
  private mark = owing(() => this.settle());

  constructor(
    private readonly save: SaveFn,
    private readonly status: StatusFn,
  ) {}

  private lane(sessionId: string): Lane {
    let lane = this.lanes.get(sessionId);
    if (!lane) {
      lane = { pending: null, inFlight: false };
      this.lanes.set(sessionId, lane);
    }
    return lane;
  }

  private cancelTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.timerSession = null;
  }

  // An edit of the scratchpad of `sessionId`.
  edit(sessionId: string, notes: string): void {
    // A timer still running for another recording sends that one's text now.
    if (this.timerSession !== null && this.timerSession !== sessionId) this.flush(this.timerSession);
    this.lane(sessionId).pending = notes;
    this.cancelTimer();
    this.timerSession = sessionId;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.timerSession = null;
      this.flush(sessionId);
    }, SAVE_DELAY_MS);
    this.mark(true);
  }

  // Sends every pending text now and resolves once every save on its way has returned.
  async settle(): Promise<void> {
    this.cancelTimer();
    for (const [sessionId, lane] of this.lanes) if (lane.pending !== null) this.flush(sessionId);
    while (this.travelling.size > 0) await Promise.allSettled([...this.travelling]);
    this.note();
  }

  private note(): void {
    this.mark(this.timer !== null || this.travelling.size > 0 || [...this.lanes.values()].some((l) => l.pending !== null));
  }

  private send(sessionId: string, notes: string): Promise<void> {
    const saved = this.save(sessionId, notes);
    const sent = saved.then(
      () => undefined,
      () => undefined,
    );
    this.travelling.add(sent);
    void sent.then(() => {
      this.travelling.delete(sent);
      this.note();
    });
    return saved;
  }

  // Sends the pending text of `sessionId` now (or as soon as its save in flight returns).
  flush(sessionId: string): void {
    if (this.timerSession === sessionId) this.cancelTimer();
    const lane = this.lane(sessionId);
    if (lane.inFlight || lane.pending === null) return;
    const notes = lane.pending;
    lane.pending = null;
    lane.inFlight = true;
    this.status(sessionId, "saving", null);
    void this.send(sessionId, notes).then(
      () => this.settled(sessionId, null),
      (error: unknown) => this.settled(sessionId, error instanceof Error ? error.message : String(error)),
    );
  }

  private settled(sessionId: string, error: string | null): void {
    const lane = this.lane(sessionId);
    lane.inFlight = false;
    if (lane.pending !== null) {
      // Newer text came meanwhile: it goes out now, and its outcome is the one shown.
      this.flush(sessionId);
      return;
    }
    this.status(sessionId, error === null ? "saved" : "error", error);
  }

  hasPending(sessionId: string): boolean {
    return this.lanes.get(sessionId)?.pending != null;
  }

  // Nothing of `sessionId` waits to be sent or is on its way.
  idle(sessionId: string): boolean {
    const lane = this.lanes.get(sessionId);
    return !lane || (lane.pending === null && !lane.inFlight);
  }

  // The page is going away: every pending text is sent at once, even beside a save in flight.
  unload(): void {
    this.cancelTimer();
    for (const [sessionId, lane] of this.lanes) {
      if (lane.pending === null) continue;
      const notes = lane.pending;
      lane.pending = null;
      void this.send(sessionId, notes).catch(() => undefined);
    }
  }

  dispose(): void {
    this.cancelTimer();
  }
}
