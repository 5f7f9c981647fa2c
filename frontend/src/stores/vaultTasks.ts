// Ticking off open tasks in the text of a page or a meeting. A tick rewrites the whole text, so
// the ticks of one source run one after another on the latest text, and at most one save of
// that source is on its way: ticks made meanwhile are saved together by the next one.
import { tickTask } from "./vaultTree";
import type { OpenTask } from "./vaultTree";

export interface TaskSource {
  // Unique per source ("note:<id>", "session:<id>").
  key: string;
  read(): Promise<string>;
  save(text: string): Promise<void>;
}

interface Entry {
  // The text as this page last made it, while ticks of the source are under way.
  latest: string | null;
  steps: Promise<unknown>;
  pending: number;
  dirty: boolean;
  saving: Promise<void> | null;
  failed: boolean;
}

export class TaskTicker {
  private readonly entries = new Map<string, Entry>();

  // Resolves true once the text with this task ticked is saved, false when the task was no
  // longer there or a read or save failed.
  async tick(source: TaskSource, task: Pick<OpenTask, "index" | "line" | "raw" | "text">): Promise<boolean> {
    let entry = this.entries.get(source.key);
    if (!entry) {
      entry = { latest: null, steps: Promise.resolve(), pending: 0, dirty: false, saving: null, failed: false };
      this.entries.set(source.key, entry);
    }
    const e = entry;
    e.pending++;
    let changed = false;
    const step = e.steps.then(async () => {
      const base = e.latest ?? (await source.read());
      const next = tickTask(base, task);
      if (next === null) {
        e.latest = base;
        return;
      }
      e.latest = next;
      e.dirty = true;
      changed = true;
    });
    e.steps = step.catch(() => undefined);
    try {
      await step;
      if (changed) await this.flush(source, e);
      return changed && !e.failed;
    } catch (error) {
      console.error("[vault] ticking a task failed:", error);
      return false;
    } finally {
      e.pending--;
      if (e.pending === 0 && e.saving === null) this.entries.delete(source.key);
    }
  }

  private flush(source: TaskSource, e: Entry): Promise<void> {
    if (e.saving) return e.saving;
    e.saving = (async () => {
      try {
        while (e.dirty && e.latest !== null) {
          e.dirty = false;
          await source.save(e.latest);
        }
      } catch (error) {
        console.error("[vault] saving ticked tasks failed:", error);
        e.failed = true;
        e.latest = null;
      } finally {
        e.saving = null;
      }
    })();
    return e.saving;
  }
}
