// The notice a user accepts once before the first meeting recording. The recording flow asks
// `noticeAccepted` each time the meeting picker opens and shows this modal in the picker's place
// until an acceptance is on record.
import { HandIcon, LockIcon, SpeechIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../components/ui/Dialog";
import { commands } from "../lib/commands";

let accepted = false;

export async function noticeAccepted(): Promise<boolean> {
  if (accepted) return true;
  const r = await commands.getOnboardingState().catch(() => null);
  // A state that cannot be read does not hold the user back.
  accepted = !r || r.status === "error" || r.data.notice_accepted_at !== null;
  return accepted;
}

const BULLETS = ["tellParty", "responsibility", "localFirst"] as const;

export function MeetingNotice({ open, onContinue, onCancel }: { open: boolean; onContinue(): void; onCancel(): void }) {
  const { t } = useTranslation();
  const [checked, setChecked] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!open) setChecked(false);
  }, [open]);

  const proceed = async () => {
    setSaving(true);
    try {
      const r = await commands.markNoticeAccepted();
      // Only a stored acceptance counts: a failed save asks again next time.
      if (r.status === "error") console.error("Failed to persist notice acceptance:", r.error);
      else accepted = true;
    } catch (error) {
      console.error("Failed to persist notice acceptance:", error);
    } finally {
      setSaving(false);
    }
    onContinue();
  };

  return (
    <Dialog
      open={open}
      dismissible={false}
      onClose={onCancel}
      title={t("recordingFlow.notice.title")}
      actions={
        <>
          <button type="button" className="btn" onClick={onCancel}>
            {t("recordingFlow.notice.cancel")}
          </button>
          <button type="button" className="btn btn-primary tour-main" disabled={!checked || saving} onClick={() => void proceed()}>
            {t("recordingFlow.notice.continue")}
          </button>
        </>
      }
    >
      <div className="recording-notice" data-tour="meeting-notice" data-testid="meeting-notice">
        <p>{t("recordingFlow.notice.description")}</p>
        <ul className="recording-notice-points">
          {BULLETS.map((k) => (
            <li key={k}>
              <span className="recording-notice-icon" aria-hidden="true">
                {k === "tellParty" ? <SpeechIcon size={16} /> : k === "responsibility" ? <HandIcon size={16} /> : <LockIcon size={16} />}
              </span>
              <span>
                <strong>{t(`recordingFlow.notice.bullets.${k}.title`)}</strong> {t(`recordingFlow.notice.bullets.${k}.body`)}
              </span>
            </li>
          ))}
        </ul>
        <label className="recording-notice-check">
          <input type="checkbox" checked={checked} onChange={(e) => setChecked(e.target.checked)} /> {t("recordingFlow.notice.acknowledge")}
        </label>
      </div>
    </Dialog>
  );
}
