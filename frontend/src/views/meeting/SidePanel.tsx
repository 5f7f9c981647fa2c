// The panel right of the meeting's notes: collapsed, a rail of buttons; open, the tabs
// Transcript, Ask, Audio and History.
import { ListTodoIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import type { TranscriptSegment } from "../../gen/types";
import type { Chapter } from "../../meeting/sections";
import type { CleanupRunner } from "../../meeting/transcriptCleanupStore";
import { AskTab } from "./AskTab";
import { HistoryTab } from "./HistoryTab";
import { segmentBadge } from "./meetingRules";
import type { Media } from "./useMeetingMedia";
import { ASSET_UNAVAILABLE } from "./useMeetingMedia";
import { TranscriptTab } from "./transcript/TranscriptTab";
import type { TranscriptTabProps } from "./transcript/TranscriptTab";

export type PanelTab = "transcript" | "ask" | "audio" | "history";

export interface SidePanelProps {
  open: boolean;
  tab: PanelTab;
  onOpen(tab: PanelTab): void;
  onCollapse(): void;
  sessionId: string;
  folderId: string;
  recording: boolean;
  segments: TranscriptSegment[];
  header: string | null;
  chapters: Chapter[];
  onSeek: ((seconds: number) => void) | null;
  openActions: number;
  hasAudio: boolean;
  evicted: boolean;
  audio: Media;
  onRestored(): void;
  // The Transcript tab's own inputs beyond the ones above; each has a default.
  transcript?: TranscriptExtras;
}

export type TranscriptExtras = Partial<Pick<TranscriptTabProps, "ownTranscript" | "busy" | "reprocessing" | "canReprocess" | "reprocessError" | "onReprocess" | "speakerCardOpens" | "speakerCard" | "onCleanupApplied">> & {
  cleanupRunner?: CleanupRunner;
};

function AudioTab({ hasAudio, evicted, audio }: Pick<SidePanelProps, "hasAudio" | "evicted" | "audio">) {
  const { t } = useTranslation();
  let content;
  if (!hasAudio)
    content = (
      <>
        <strong>{t("meetingPage.audio.noneTitle")}</strong>
        <p className="mp-muted">{t("meetingPage.audio.noneBody")}</p>
      </>
    );
  else if (evicted)
    content = (
      <>
        <strong>{t("meetingPage.media.removedTitle")}</strong>
        <p className="mp-muted">{t("meetingPage.media.removedHint")}</p>
      </>
    );
  else if (audio.error) content = <p className="mp-error">{audio.error === ASSET_UNAVAILABLE ? t("meetingPage.media.unavailable") : audio.error}</p>;
  else if (audio.url)
    content = (
      <>
        <strong>{t("meetingPage.audio.recorded")}</strong>
        <audio src={audio.url} controls preload="metadata" data-testid="meeting-audio" className="mp-audio" />
      </>
    );
  else content = <p className="mp-muted">{t("meetingPage.audio.loading")}</p>;
  return <div className="mp-audio-tab">{content}</div>;
}

const TABS: PanelTab[] = ["transcript", "ask", "audio", "history"];

export function SidePanel(props: SidePanelProps) {
  const { t } = useTranslation();
  const { open, tab, onOpen, recording, segments, openActions } = props;
  const count = recording ? t("meetingPage.panel.live") : segments.length > 0 ? segmentBadge(segments.length) : null;
  const label = (k: PanelTab) => t(`meetingPage.panel.${k}`);
  return (
    <aside className={`mp-panel${open ? " is-open" : ""}`} data-testid="meeting-panel" data-open={open ? "true" : "false"} data-tab={tab}>
      <div className="mp-rail" hidden={open}>
        {TABS.map((k) => (
          <button key={k} type="button" className="mp-rail-button" data-testid={`rail-${k}`} aria-label={label(k)} title={label(k)} tabIndex={open ? -1 : 0} onClick={() => onOpen(k)}>
            {label(k).slice(0, 1)}
            {k === "transcript" && recording ? <span className="mp-live-dot" /> : null}
            {k === "transcript" && !recording && segments.length > 0 ? <span className="mp-badge">{segmentBadge(segments.length)}</span> : null}
          </button>
        ))}
        {openActions > 0 ? (
          <button
            type="button"
            className="mp-rail-button mp-rail-actions"
            aria-label={t("meetingPage.panel.openActionsLabel")}
            title={t("meetingPage.panel.openActions", { count: openActions })}
            tabIndex={open ? -1 : 0}
            onClick={() => onOpen("transcript")}
          >
            <ListTodoIcon size={16} aria-hidden="true" />
            <span className="mp-badge">{openActions}</span>
          </button>
        ) : null}
      </div>
      {open ? (
        <div className="mp-panel-body">
          <div className="mp-panel-tabs">
            {/* The tab list holds only its tabs; the collapse button sits beside it. */}
            <div className="mp-panel-tablist" role="tablist">
              {TABS.map((k) => (
                <button key={k} type="button" role="tab" aria-selected={tab === k} data-testid={`panel-tab-${k}`} onClick={() => onOpen(k)}>
                  {label(k)}
                  {k === "transcript" && count ? <span className="mp-badge">{count}</span> : null}
                </button>
              ))}
            </div>
            <button type="button" className="mp-icon-button" aria-label={t("meetingPage.panel.collapse")} title={t("meetingPage.panel.collapse")} onClick={props.onCollapse}>
              ›
            </button>
          </div>
          <div className="mp-panel-content">
            {tab === "transcript" ? (
              <TranscriptTab
                sessionId={props.sessionId}
                segments={segments}
                header={props.header}
                chapters={props.chapters}
                onSeek={props.onSeek}
                recording={recording}
                ownTranscript={props.transcript?.ownTranscript ?? true}
                busy={props.transcript?.busy ?? false}
                reprocessing={props.transcript?.reprocessing ?? false}
                canReprocess={props.transcript?.canReprocess ?? false}
                reprocessError={props.transcript?.reprocessError ?? null}
                onReprocess={props.transcript?.onReprocess ?? null}
                speakerCardOpens={props.transcript?.speakerCardOpens ?? 0}
                speakerCard={props.transcript?.speakerCard}
                cleanupRunner={props.transcript?.cleanupRunner}
                onCleanupApplied={props.transcript?.onCleanupApplied}
              />
            ) : null}
            {tab === "ask" ? <AskTab sessionId={props.sessionId} /> : null}
            {tab === "audio" ? <AudioTab hasAudio={props.hasAudio} evicted={props.evicted} audio={props.audio} /> : null}
            {tab === "history" ? <HistoryTab folderId={props.folderId} onRestored={props.onRestored} /> : null}
          </div>
        </div>
      ) : null}
    </aside>
  );
}
