// The Transcript tab of the meeting page's side panel: the meeting's turns, live while it records
// and final once processed, with search, a speaker filter, chapters, copying, the speaker card
// and the two maintenance actions, the cleanup review and reprocessing.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Copy, RefreshCw, Sparkles, Users } from "lucide-react";
import type { TranscriptSegment } from "../../../gen/types";
import { copyText } from "../../../components/copyText";
import { chapterTime } from "../../../meeting/sections";
import type { Chapter } from "../../../meeting/sections";
import { copiedText, fadeDelayMs, speakersInOrder, transcriptCounts, visibleSegments } from "../../../meeting/transcript";
import { useCleanupStore } from "../../../meeting/transcriptCleanupStore";
import type { CleanupRunner } from "../../../meeting/transcriptCleanupStore";
import { speakerLabel } from "../../../meeting/speakers";
import { CleanupDialog } from "./CleanupDialog";
import { SpeakerAvatar } from "./SpeakerAvatar";
import { WindowedList } from "./WindowedList";
import "./transcript.css";

export interface TranscriptTabProps {
  sessionId: string;
  segments: readonly TranscriptSegment[];
  // whether the segments are the page's session's transcript
  ownTranscript: boolean;
  header: string | null;
  recording: boolean;
  reprocessing: boolean;
  // status "finalizing", "processing" or "enhancing", or a reprocess running
  busy: boolean;
  canReprocess: boolean;
  reprocessError: string | null;
  onReprocess: (() => void) | null;
  // A change of this counter opens the speaker card in reassign mode.
  speakerCardOpens: number;
  chapters: Chapter[];
  onSeek: ((seconds: number) => void) | null;
  // The speaker card: in reassign mode while "Speakers" is pressed; `closeReassign` lifts it.
  speakerCard?: (reassign: boolean, closeReassign: () => void) => ReactNode;
  // The write of an approved cleanup, in the page's save queue.
  cleanupRunner?: CleanupRunner;
  onCleanupApplied?: (sessionId: string) => void;
}

const ALL = "";
// Rows shown this long after a transcript first appears belong to its first view.
const FIRST_VIEW_MS = 300;
const segmentKey = (s: TranscriptSegment) => s.id;

function TurnRow({ segment, fadeMs, onFaded }: { segment: TranscriptSegment; fadeMs: number | null; onFaded(): void }) {
  const { t } = useTranslation();
  // Decided once, when the row enters the document.
  const [fade] = useState(fadeMs);
  return (
    <div
      className={`tr-turn${fade !== null ? " tr-fade" : ""}`}
      style={fade !== null ? { animationDelay: `${fade}ms` } : undefined}
      onAnimationEnd={onFaded}
      data-testid="transcript-segment"
      data-segment-id={segment.id}
    >
      <SpeakerAvatar speaker={segment.speaker} />
      <div className="tr-turn-body">
        <div className="tr-turn-head">
          <span className="tr-speaker" data-testid="transcript-speaker">
            {speakerLabel(segment.speaker, t("meetingPage.transcript.you"))}
          </span>
          <span className="tr-time">{chapterTime(segment.start_time_ms)}</span>
        </div>
        <p className="tr-text" dir="auto" data-testid="transcript-text">
          {segment.text}
        </p>
      </div>
    </div>
  );
}

export function TranscriptTab(props: TranscriptTabProps) {
  const { t } = useTranslation();
  const { sessionId, segments, chapters, onSeek } = props;
  const [search, setSearch] = useState("");
  const [speaker, setSpeaker] = useState<string>(ALL);
  const [reassign, setReassign] = useState(false);
  const cleanupOpenHere = useCleanupStore((s) => s.open && s.sessionId === sessionId);
  const propose = useCleanupStore((s) => s.propose);

  // The page's counter switches the card on whenever it changes, not when the tab mounts.
  const opens = useRef(props.speakerCardOpens);
  useEffect(() => {
    if (opens.current === props.speakerCardOpens) return;
    opens.current = props.speakerCardOpens;
    setReassign(true);
  }, [props.speakerCardOpens]);

  const speakers = useMemo(() => speakersInOrder(segments), [segments]);
  const filter = speakers.length >= 2 && speaker !== ALL && speakers.includes(speaker) ? speaker : null;
  const shown = useMemo(() => visibleSegments(segments, search, filter), [segments, search, filter]);
  const narrowed = search.trim() !== "" || filter !== null;
  const counts = transcriptCounts(segments, shown, narrowed);

  // Rows fade in with the first view of a transcript and when they arrive later, never when
  // scrolling brings a row of the list back into the document.
  const fades = useRef(new Map<string, number>());
  const firstViewAt = useRef(0);
  const known = useRef(new Set<string>());
  useMemo(() => {
    const before = known.current;
    if (before.size === 0) firstViewAt.current = performance.now();
    else {
      let position = 0;
      for (const s of segments) if (!before.has(s.id)) fades.current.set(s.id, fadeDelayMs(position++));
    }
    known.current = new Set(segments.map((s) => s.id));
  }, [segments]);
  const renderRow = useCallback((s: TranscriptSegment, index: number) => {
    const fadeMs = fades.current.get(s.id) ?? (performance.now() - firstViewAt.current < FIRST_VIEW_MS ? fadeDelayMs(index) : null);
    return <TurnRow segment={s} fadeMs={fadeMs} onFaded={() => fades.current.delete(s.id)} />;
  }, []);

  const canClean = props.ownTranscript && segments.length > 0 && !props.reprocessing && !cleanupOpenHere;
  const reprocessTitle = props.reprocessing ? t("transcript.reprocess.running") : props.canReprocess ? t("transcript.reprocess.title") : t("transcript.reprocess.unavailable");

  const copy = () => void copyText(copiedText(shown));

  return (
    <div className="tr-tab" data-testid="meeting-transcript">
      <div className="tr-head">
        <p className="mp-transcript-head tr-head-label" data-testid="transcript-header">
          {props.header ?? t("transcript.label")}
        </p>
        <div className="tr-head-actions">
          <button type="button" className="tr-tool" data-testid="transcript-clean-up" disabled={!canClean} title={t("transcript.cleanUp.title")} onClick={() => void propose(sessionId)}>
            <Sparkles size={14} aria-hidden="true" /> {t("transcript.cleanUp.label")}
          </button>
          <button
            type="button"
            className="tr-tool"
            data-testid="transcript-speakers"
            aria-pressed={reassign}
            disabled={segments.length === 0}
            title={t("transcript.speakers.title")}
            onClick={() => setReassign((on) => !on)}
          >
            <Users size={14} aria-hidden="true" /> {t("transcript.speakers.label")}
          </button>
          <button type="button" className="tr-tool" data-testid="transcript-reprocess" disabled={!props.canReprocess || !props.onReprocess} title={reprocessTitle} onClick={() => props.onReprocess?.()}>
            <RefreshCw size={14} aria-hidden="true" className={props.reprocessing ? "tr-spin" : undefined} /> {props.reprocessing ? t("transcript.reprocess.running") : t("transcript.reprocess.label")}
          </button>
        </div>
      </div>
      {props.reprocessError ? (
        <p className="mp-error" role="alert" data-testid="transcript-reprocess-error">
          {props.reprocessError}
        </p>
      ) : null}
      {segments.length > 0 ? (
        <div className="tr-find">
          <input type="search" className="tr-search" data-testid="transcript-search" placeholder={t("transcript.search")} aria-label={t("transcript.search")} value={search} onChange={(e) => setSearch(e.target.value)} />
          {speakers.length >= 2 ? (
            <select className="tr-filter" data-testid="transcript-speaker-filter" aria-label={t("transcript.filter.label")} title={t("transcript.filter.label")} value={filter ?? ALL} onChange={(e) => setSpeaker(e.target.value)}>
              <option value={ALL}>{t("transcript.filter.all")}</option>
              {speakers.map((name) => (
                <option key={name} value={name}>
                  {speakerLabel(name, t("meetingPage.transcript.you"))}
                </option>
              ))}
            </select>
          ) : null}
        </div>
      ) : null}
      {props.speakerCard ? props.speakerCard(reassign, () => setReassign(false)) : null}
      {chapters.length > 0 ? (
        <div className="tr-chapters">
          <p className="tr-section-label">{t("transcript.chapters")}</p>
          <ol className="mp-chapters">
            {chapters.map((c, i) => (
              <li key={`${i}-${c.startMs}`}>
                <button type="button" className="mp-chapter" disabled={!onSeek} onClick={() => onSeek?.(c.startMs / 1000)}>
                  <span className="mp-muted">{chapterTime(c.startMs)}</span> {c.title}
                </button>
              </li>
            ))}
          </ol>
        </div>
      ) : null}
      {segments.length === 0 ? (
        props.busy ? null : (
          <div className="tr-empty" data-testid="transcript-empty">
            <strong>{t("transcript.empty.title")}</strong>
            <p className="mp-muted">{t("transcript.empty.body")}</p>
          </div>
        )
      ) : shown.length === 0 ? (
        <p className="mp-muted tr-empty" data-testid="transcript-no-match">
          {t("transcript.noMatch")}
        </p>
      ) : (
        <WindowedList items={shown} keyOf={segmentKey} renderRow={renderRow} className="tr-list" testId="transcript-list" followEnd={props.recording} />
      )}
      {segments.length > 0 ? (
        <div className="tr-footer">
          <span data-testid="transcript-counts">
            {t("transcript.footer.turns", { count: counts.turns })} · {t("transcript.footer.speakers", { count: counts.speakers })}
            {counts.matching !== null ? ` · ${t("transcript.footer.matching", { count: counts.matching })}` : null}
          </span>
          <button type="button" className="tr-tool" data-testid="transcript-copy" disabled={shown.length === 0} onClick={copy}>
            <Copy size={14} aria-hidden="true" /> {t("transcript.copy")}
          </button>
        </div>
      ) : null}
      <CleanupDialog runner={props.cleanupRunner} onApplied={props.onCleanupApplied} />
    </div>
  );
}
