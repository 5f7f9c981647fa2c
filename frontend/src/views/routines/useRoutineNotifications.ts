// The notices routine events raise anywhere in the main window, for its whole life: a result, a
// failed run, a run waiting for approval. Each is a toast with its way in; while the window is in
// the background it is also posted as a system notification. Answers and errors are outside
// input and go out as plain text only.
import { useEffect } from "react";
import { useTranslation } from "react-i18next";
import { toast } from "../../components/ui/Toaster";
import { subscription } from "../../lib/events";
import { notify } from "../../lib/notify";
import { useNavigationStore } from "../../stores/navigationStore";
import { approvalNoticeKey, plainText, shortClock } from "./runRules";

export const RESULT_NOTICE_MS = 12_000;
export const FAILED_NOTICE_MS = 15_000;
export const APPROVAL_NOTICE_MS = 30_000;
export const NOTICE_CHARS = 190;

const text = (payload: unknown, key: string): string | null => {
  if (payload === null || typeof payload !== "object") return null;
  const v = (payload as Record<string, unknown>)[key];
  return typeof v === "string" ? v : null;
};

export function useRoutineNotifications(): void {
  const { t, i18n } = useTranslation();
  useEffect(() => {
    const nav = () => useNavigationStore.getState();
    const post = (title: string, body: string) => {
      if (!document.hasFocus()) void notify(title, body);
    };
    const openRun = (payload: unknown) => {
      const runId = text(payload, "run_id");
      if (runId) nav().openRoutineTarget({ kind: "run", runId, routineId: text(payload, "routine_id") ?? "" });
    };
    const stops = [
      subscription("routines://result", ({ payload }) => {
        const name = text(payload, "routine_name") ?? t("routineRuns.deletedRoutine");
        const title = `${name} · ${shortClock(new Date(), i18n.language)}`;
        const body = plainText(text(payload, "answer") ?? "", NOTICE_CHARS);
        toast(title, {
          description: body,
          duration: RESULT_NOTICE_MS,
          action: { label: t("routineRuns.notify.openResult"), onClick: () => openRun(payload) },
        });
        post(title, body);
      }),
      subscription("routines://run", ({ payload }) => {
        if (text(payload, "state") !== "failed") return;
        const name = text(payload, "routine_name") ?? t("routineRuns.deletedRoutine");
        const title = t("routineRuns.notify.stopped", { name });
        const error = text(payload, "error");
        const body = error && error.trim() ? plainText(error, NOTICE_CHARS) : t("routineRuns.notify.noMessage");
        toast.error(title, {
          description: body,
          duration: FAILED_NOTICE_MS,
          action: { label: t("routineRuns.notify.review"), onClick: () => openRun(payload) },
          cancel: { label: t("routineRuns.notify.dismiss"), onClick: () => undefined },
        });
        post(title, body);
      }),
      subscription("routines://approval-needed", ({ payload }) => {
        const name = text(payload, "routine_name") ?? t("routineRuns.deletedRoutine");
        const title = t("routineRuns.notify.waiting", { name });
        const body = t("routineRuns.notify.needsYes", { what: t(approvalNoticeKey(text(payload, "tool"))) });
        toast(title, {
          description: body,
          duration: APPROVAL_NOTICE_MS,
          action: { label: t("routineRuns.notify.reviewIt"), onClick: () => nav().openRoutineTarget({ kind: "approvals" }) },
        });
        post(title, body);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [t, i18n]);
}
