// The events the frame follows while it is shown: navigation, toasts and dialogs from the back
// end, the shortcuts and the other windows. Unsubscribed when the frame goes away.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { toast } from "../../components/ui/Toaster";
import { emit, subscription } from "../../lib/events";
import { useNavigationStore } from "../../stores/navigationStore";
import { useProcessingStore } from "../../stores/processingStore";
import { useVaultStore } from "../../stores/vaultStore";
import { useSpeakerReviewQueue } from "../../stores/speakerReviewQueue";
import { useFrameStore } from "../../stores/frameStore";
import { openNote, openSession } from "../../stores/openMeeting";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));
const text = (value: unknown) => (typeof value === "string" ? value : value == null ? "" : String(value));

// "Summary failed — <message>": the label of a processing kind.
export function processingLabelKey(kind: string): string {
  if (kind === "summary") return "processing.label.summary";
  if (kind === "title") return "processing.label.title";
  if (kind === "action_items") return "processing.label.actionItems";
  if (kind === "transcript_cleanup" || kind.startsWith("template:")) return "processing.label.template";
  return "processing.label.processing";
}

function processingLabel(t: TFunction, kind: string): string {
  switch (processingLabelKey(kind)) {
    case "processing.label.summary":
      return t("processing.label.summary");
    case "processing.label.title":
      return t("processing.label.title");
    case "processing.label.actionItems":
      return t("processing.label.actionItems");
    case "processing.label.template":
      return t("processing.label.template");
    default:
      return t("processing.label.processing");
  }
}

// The page's own reload, a seam for the tests of the scope switch.
export const pageReload = { reload: () => window.location.reload() };

const field = (payload: unknown, key: string): unknown =>
  payload !== null && typeof payload === "object" ? (payload as Record<string, unknown>)[key] : undefined;

export function useFrameListeners(): void {
  const { t } = useTranslation();

  useEffect(() => {
    const nav = () => useNavigationStore.getState();
    const frame = () => useFrameStore.getState();
    const stops = [
      subscription("session-lifecycle", ({ payload }) => {
        const state = field(payload, "runtime_state");
        if (state === "active") nav().setCurrentSection("meetings");
        const pending = frame().pendingRecording;
        if (state === "inactive" && pending && pending.sessionId === field(payload, "session_id")) {
          frame().setPendingRecording(null);
          const noteId = pending.folderPath.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";
          toast.success(t("recording.savedToast", "Recording saved — transcribing now"), {
            action: {
              label: t("recording.openNote"),
              onClick: () => void openNote(noteId),
            },
          });
        }
      }),
      subscription("open-recording-flow", () => frame().openMeetingPicker("")),
      // The tray's "Settings…".
      subscription("open-settings", () => nav().setCurrentSection("settings")),
      subscription("shortcut:start-meeting", () => {
        emit("open-recording-flow").catch((error: unknown) => toast.error(errorText(error)));
      }),
      subscription("shortcut:new-note", () => {
        nav().setCurrentSection("vault");
        useVaultStore.getState().openNewPagePrompt();
      }),
      subscription("shortcut:new-recording", () => frame().setRecordingSheetOpen(true)),
      subscription("quickask://open", ({ payload }) => {
        const kind = text(field(payload, "kind"));
        const id = text(field(payload, "id"));
        const opening = kind === "note" ? openNote(id) : openSession(id);
        opening.catch((error: unknown) => toast.error(errorText(error)));
      }),
      subscription("meeting-stt-unavailable", ({ payload }) => {
        // A cloud provider without its key is named as such, not blamed on a local model.
        const key = field(payload, "missing_key") ? "meeting.sttKeyMissing" : "meeting.sttUnavailable";
        toast.warning(t(key, { reason: text(field(payload, "reason")) }), { duration: 12_000 });
      }),
      subscription("session-processing-failed", ({ payload }) => {
        const message = text(field(payload, "message"));
        toast.error(
          t("processing.failedToast", {
            label: processingLabel(t, text(field(payload, "kind"))),
            reason: message ? ` — ${message}` : "",
          }),
        );
      }),
      subscription("recording-error", ({ payload }) => {
        toast.error(t("errors.recordingFailed", { error: text(payload) }));
      }),
      subscription("transcription-error", ({ payload }) => {
        toast.error(t("errors.transcriptionFailed", { error: text(payload) }));
      }),
      subscription("model-state-changed", ({ payload }) => {
        if (field(payload, "event_type") !== "loading_failed") return;
        const model = text(field(payload, "model_name")) || t("errors.unknownModel");
        const error = text(field(payload, "error"));
        toast.error(t("errors.modelLoadFailed", { model }), error ? { description: error } : undefined);
      }),
      subscription("auth-scope-rebinding", () => frame().setRebinding(true)),
      subscription("user-scope-changed", () => pageReload.reload()),
      subscription("session-speakers-need-review", ({ payload }) => {
        const id = field(payload, "session_id");
        if (typeof id === "string" && id) useSpeakerReviewQueue.getState().markNeedsReview(id);
      }),
      subscription("session-processing-state", ({ payload }) => {
        useProcessingStore.getState().apply(payload);
      }),
    ];
    return () => {
      for (const stop of stops) stop();
    };
  }, [t]);
}

