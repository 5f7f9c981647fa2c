// The meeting banner's page: the card the back end shows when a call or a calendar meeting may be
// recorded. Its prompt face lets the user name the meeting, pick the folder and start or dismiss;
// its recording face (the back end started by itself) offers stop, and undo for the first ten
// seconds, which stops the recording and deletes the meeting it made. Every action empties the
// card at once; failures go to the console only, and hiding the window is the back end's work.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CardPayload, Folder } from "../gen/types";
import { LogoMark, XIcon } from "../components/SatelliteIcons";
import { commands } from "../lib/commands";
import { useEvent } from "../lib/events";
import { folderOptions, UNDO_TICK_MS, undoSecondsLeft } from "./bannerLogic";

function isCard(value: unknown): value is CardPayload {
  if (!value || typeof value !== "object") return false;
  const c = value as Record<string, unknown>;
  return typeof c.token === "string" && (c.mode === "prompt" || c.mode === "recording");
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function MeetingBanner() {
  const { t, i18n } = useTranslation();
  const [card, setCard] = useState<CardPayload | null>(null);
  const [title, setTitle] = useState("");
  const [folder, setFolder] = useState("");
  const [undoLeft, setUndoLeft] = useState(0);
  const countdown = useRef<ReturnType<typeof setInterval> | null>(null);
  // A card pushed while the start-up query was out is at least as new as its answer.
  const pushed = useRef(false);

  const stopCountdown = useCallback(() => {
    if (countdown.current !== null) clearInterval(countdown.current);
    countdown.current = null;
  }, []);

  const apply = useCallback(
    (next: CardPayload) => {
      setCard(next);
      setTitle(text(next.title));
      setFolder(text(next.folder));
      stopCountdown();
      if (next.mode !== "recording") {
        setUndoLeft(0);
        return;
      }
      const start = Date.now();
      setUndoLeft(undoSecondsLeft(0));
      countdown.current = setInterval(() => {
        const left = undoSecondsLeft(Date.now() - start);
        setUndoLeft(left);
        if (left === 0) stopCountdown();
      }, UNDO_TICK_MS);
    },
    [stopCountdown],
  );

  useEffect(() => stopCountdown, [stopCountdown]);

  useEvent("autorecord://show-card", (payload) => {
    if (!isCard(payload)) return;
    pushed.current = true;
    apply(payload);
  });

  // A card raised before this page loaded waits in the back end.
  useEffect(() => {
    void commands
      .autorecordPendingCard()
      .then((result) => {
        if (result.status === "ok" && isCard(result.data) && !pushed.current) apply(result.data);
      })
      .catch((error: unknown) => console.error("[MeetingBanner] pending card failed:", error));
  }, [apply]);

  const clear = () => {
    setCard(null);
    stopCountdown();
    setUndoLeft(0);
  };

  const accept = () => {
    if (!card) return;
    const { token } = card;
    const chosenTitle = title;
    const chosenFolder = folder;
    clear();
    commands.autorecordStart(token, chosenTitle, chosenFolder).then(
      (result) => {
        if (result.status === "error") console.error("[MeetingBanner] start rejected:", result.error);
      },
      (error: unknown) => console.error("[MeetingBanner] start failed:", error),
    );
  };

  const dismiss = () => {
    if (!card) return;
    const { token } = card;
    clear();
    commands.autorecordDismiss(token).then(
      (result) => {
        if (result.status === "error") console.error("[MeetingBanner] dismiss failed:", result.error);
      },
      (error: unknown) => console.error("[MeetingBanner] dismiss failed:", error),
    );
  };

  const stop = () => {
    clear();
    commands.stopMeetingRecording().then(
      (result) => {
        if (result.status === "error") console.error("[MeetingBanner] stop failed:", result.error);
      },
      (error: unknown) => console.error("[MeetingBanner] stop failed:", error),
    );
  };

  const undo = async () => {
    clear();
    let folderId: string | null = null;
    try {
      const result = await commands.stopMeetingRecording();
      if (result.status === "error") {
        console.error("[MeetingBanner] undo could not stop:", result.error);
        return;
      }
      folderId = result.data?.folder_id ?? null;
    } catch (error) {
      console.error("[MeetingBanner] undo could not stop:", error);
      return;
    }
    if (!folderId) return;
    try {
      const result = await commands.deleteMeetingFolder(folderId);
      if (result.status === "error") console.error("[MeetingBanner] undo could not delete:", result.error);
    } catch (error) {
      console.error("[MeetingBanner] undo could not delete:", error);
    }
  };

  const recordingFace = card?.mode === "recording";
  const heading = recordingFace
    ? t("meetingBanner.recording")
    : card && text(card.heading) !== ""
      ? t("meetingBanner.headingWithApp", { app: card.heading })
      : t("meetingBanner.heading");

  return (
    <div className="banner-root" data-page="meeting-banner" dir={i18n.dir()}>
      <div
        className={card ? "banner-card visible" : "banner-card"}
        data-testid="banner"
        data-face={card ? card.mode : "none"}
        data-drag-region=""
      >
        {card ? (
          <>
            <header className="banner-header">
              <LogoMark size={18} />
              <span className="banner-heading" title={heading} data-testid="banner-heading">
                {heading}
              </span>
              <button
                type="button"
                className="banner-close"
                data-testid="banner-close"
                aria-label={t("meetingBanner.dismiss")}
                title={t("meetingBanner.dismiss")}
                onClick={recordingFace ? stop : dismiss}
              >
                <XIcon size={14} />
              </button>
            </header>
            {recordingFace ? (
              <>
                <div className="banner-summary">
                  <span className="banner-title" data-testid="banner-title">
                    {title}
                  </span>
                  <span className="banner-folder">
                    <span className="banner-dot" />
                    {folder}
                  </span>
                </div>
                <div className="banner-actions">
                  <button type="button" className="banner-button banner-primary" data-testid="banner-stop" onClick={stop}>
                    {t("meetingBanner.stop")}
                  </button>
                  {undoLeft > 0 ? (
                    <button type="button" className="banner-button" data-testid="banner-undo" onClick={() => void undo()}>
                      {`${t("meetingBanner.undo")} (${undoLeft})`}
                    </button>
                  ) : null}
                </div>
              </>
            ) : (
              <>
                <label className="banner-field">
                  <span className="banner-label">{t("meetingBanner.titleLabel")}</span>
                  <input
                    className="banner-input"
                    data-testid="banner-title-input"
                    value={title}
                    placeholder={t("meetingBanner.titleLabel")}
                    onChange={(e) => setTitle(e.target.value)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                        e.preventDefault();
                        accept();
                      }
                    }}
                  />
                </label>
                <label className="banner-field">
                  <span className="banner-label">{t("meetingBanner.folderLabel")}</span>
                  <FolderPicker value={folder} onChange={setFolder} />
                </label>
                <div className="banner-actions">
                  <button type="button" className="banner-button banner-primary" data-testid="banner-accept" onClick={accept}>
                    <span className="banner-dot" />
                    {t("meetingBanner.accept")}
                  </button>
                  <button type="button" className="banner-button" data-testid="banner-dismiss" onClick={dismiss}>
                    {t("meetingBanner.dismiss")}
                  </button>
                </div>
              </>
            )}
          </>
        ) : null}
      </div>
    </div>
  );
}

function FolderPicker({ value, onChange }: { value: string; onChange: (id: string) => void }) {
  const [folders, setFolders] = useState<Folder[]>([]);
  useEffect(() => {
    let live = true;
    commands.listFolders().then(
      (result) => {
        if (live && result.status === "ok" && Array.isArray(result.data)) setFolders(result.data);
      },
      (error: unknown) => console.error("[MeetingBanner] list folders failed:", error),
    );
    return () => {
      live = false;
    };
  }, []);
  return (
    <select className="banner-input" data-testid="banner-folder" value={value} onChange={(e) => onChange(e.target.value)}>
      {folderOptions(folders, value).map((o) => (
        <option key={o.value} value={o.value}>
          {/* Leading spaces of an option's text would collapse. */}
          {o.label.replace(/^ +/, (lead) => "\u00a0".repeat(lead.length))}
        </option>
      ))}
    </select>
  );
}
