// The notice a user accepts once before the first recording: whenever the recording picker
// opens, the onboarding state is read until an acceptance is seen, and without one this modal
// stands in the picker's place.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../components/ui/Dialog";
import { commands } from "../lib/commands";
import { useFrameStore } from "../main/frame/frameStore";

let accepted = false;

// Also for the picker itself, which shows only once this holds.
export async function noticeAccepted(): Promise<boolean> {
  if (accepted) return true;
  const r = await commands.getOnboardingState().catch(() => null);
  // A state that cannot be read does not hold the user back.
  accepted = !r || r.status === "error" || r.data.notice_accepted_at !== null;
  return accepted;
}

export function MeetingNotice() {
  const { t } = useTranslation();
  const open = useFrameStore((s) => s.meetingPicker.open);
  const [needed, setNeeded] = useState(false);
  const [checked, setChecked] = useState(false);

  useEffect(() => {
    if (!open) {
      setNeeded(false);
      return;
    }
    let live = true;
    void noticeAccepted().then((ok) => live && setNeeded(!ok));
    return () => {
      live = false;
    };
  }, [open]);

  const proceed = async () => {
    const r = await commands.markNoticeAccepted().catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
    if (r.status === "error") console.error("Failed to record the recording notice:", r.error);
    accepted = true;
    setNeeded(false);
  };

  return (
    <Dialog
      open={open && needed}
      dismissible={false}
      onClose={() => useFrameStore.getState().closeMeetingPicker()}
      title={t("onboarding.notice.title")}
      actions={
        <>
          <button type="button" onClick={() => useFrameStore.getState().closeMeetingPicker()}>
            {t("onboarding.notice.cancel")}
          </button>
          <button type="button" className="tour-main" disabled={!checked} onClick={() => void proceed()}>
            {t("onboarding.notice.continue")}
          </button>
        </>
      }
    >
      <div data-tour="meeting-notice" data-testid="meeting-notice">
        <p>{t("onboarding.notice.body")}</p>
        <ul>
          {(["tell", "responsible", "local"] as const).map((k) => (
            <li key={k}>
              <strong>{t(`onboarding.notice.points.${k}.title`)}</strong> {t(`onboarding.notice.points.${k}.body`)}
            </li>
          ))}
        </ul>
        <label>
          <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} /> {t("onboarding.notice.check")}
        </label>
      </div>
    </Dialog>
  );
}
