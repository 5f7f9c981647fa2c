// Test build only: the Transcript tab with a long synthetic transcript, against a plain list of
// the same texts, for bench/frontend/transcript. `window.__transcriptBench(kind, count, steps)`
// renders one of them and scrolls it from top to bottom in `steps` jumps, one frame each, and
// answers the time to the first painted frame and the time of the scroll (with the jumps to the
// end that rows measured on the way make necessary).
import "../../../src/i18n";
import "../../../src/styles/base.css";
import "../../../src/views/meeting/meeting.css";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import type { TranscriptSegment } from "../../../src/gen/types";
import { TranscriptTab } from "../../../src/views/meeting/transcript/TranscriptTab";

const WORDS = "so we should look at the budget again before friday because the numbers from marketing are not final yet and the team wants a clear plan".split(" ");
const SPEAKERS = ["SPEAKER_0", "SPEAKER_1", "Ann Lee", "me"];

function segments(count: number): TranscriptSegment[] {
  const out: TranscriptSegment[] = [];
  for (let i = 0; i < count; i++) {
    const length = 6 + ((i * 7) % 23);
    const text = Array.from({ length }, (_, w) => WORDS[(i * 3 + w) % WORDS.length]).join(" ");
    out.push({ id: `seg-${i}`, session_id: "bench", speaker: SPEAKERS[i % SPEAKERS.length]!, text, start_time_ms: i * 4000, end_time_ms: i * 4000 + 3500, confidence: null, channel: null, is_final: true, created_at: "", words: null });
  }
  return out;
}

function Plain({ list }: { list: readonly TranscriptSegment[] }) {
  return (
    <div data-testid="plain-list" style={{ height: "100%", overflowY: "auto" }}>
      {list.map((s) => (
        <p key={s.id}>{s.text}</p>
      ))}
    </div>
  );
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

async function run(kind: "tab" | "plain", count: number, steps: number): Promise<{ renderMs: number; scrollMs: number; rows: number }> {
  const host = document.getElementById("root")!;
  // The side panel's size (the page's policy refuses style attributes in its markup).
  Object.assign(host.style, { height: "700px", width: "380px", display: "flex", flexDirection: "column" });
  const list = segments(count);
  const root = createRoot(host);
  await frame();
  const t0 = performance.now();
  flushSync(() =>
    root.render(
      kind === "tab" ? (
        <TranscriptTab sessionId="bench" segments={list} ownTranscript header={null} recording={false} reprocessing={false} busy={false} canReprocess={false} reprocessError={null} onReprocess={null} speakerCardOpens={0} chapters={[]} onSeek={null} />
      ) : (
        <Plain list={list} />
      ),
    ),
  );
  const scroller = host.querySelector<HTMLElement>(kind === "tab" ? "[data-testid=transcript-list]" : "[data-testid=plain-list]")!;
  void scroller.scrollHeight;
  await frame();
  const t1 = performance.now();
  for (let n = 1; n <= steps; n++) {
    scroller.scrollTop = ((scroller.scrollHeight - scroller.clientHeight) * n) / steps;
    await frame();
  }
  // Rows measured on the way may have moved the end: jump again until it is reached.
  const atEnd = () => scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < 2;
  for (let extra = 0; extra < 20 && !atEnd(); extra++) {
    scroller.scrollTop = scroller.scrollHeight;
    await frame();
  }
  const t2 = performance.now();
  const rows = host.querySelectorAll(kind === "tab" ? "[data-testid=transcript-segment]" : "p").length;
  root.unmount();
  if (!atEnd()) throw new Error("the scroll did not reach the end");
  return { renderMs: t1 - t0, scrollMs: t2 - t1, rows };
}

Object.assign(window, { __transcriptBench: run });
