// The dialog that redoes a meeting's transcript with a stated number of people on the call.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../../components/ui/Dialog";
import { PEOPLE_MAX, PEOPLE_MIN, initialPeopleText, readPeople } from "./actionRules";
import { useRedoStore } from "./redoStore";
import type { RedoHooks } from "./redoStore";

// Stable, so that the dialog keeps its focus while the field is typed in.
const close = () => useRedoStore.getState().closeRedo();

export function RedoDialog({ sessionId, hooks }: { sessionId: string; hooks: RedoHooks }) {
  const { t } = useTranslation();
  const dialog = useRedoStore((s) => s.dialog);
  const running = useRedoStore((s) => s.reprocessing !== null);
  const open = dialog !== null && dialog.sessionId === sessionId;
  const [text, setText] = useState("");

  useEffect(() => {
    if (open) setText(initialPeopleText(dialog?.stated));
  }, [open, dialog?.stated]);

  const people = readPeople(text);
  return (
    <Dialog
      open={open}
      title={t("meetingActions.redo.title")}
      onClose={close}
      dismissible={!running}
      actions={
        <>
          <button type="button" className="btn" disabled={running} onClick={close}>
            {t("meetingActions.cancel")}
          </button>
          <button
            type="button"
            className="btn btn-primary"
            data-testid="redo-confirm"
            aria-busy={running}
            disabled={running || people.outOfRange}
            onClick={() => void useRedoStore.getState().runRedo(people.count, hooks)}
          >
            {t("meetingActions.redo.confirm")}
          </button>
        </>
      }
    >
      <div className="ma-dialog" data-testid="redo-dialog">
        <p className="dialog-description">{t("meetingActions.redo.description")}</p>
        <label className="ma-field">
          <span>{t("meetingActions.redo.peopleLabel")}</span>
          <input
            type="number"
            data-testid="redo-people"
            min={PEOPLE_MIN}
            max={PEOPLE_MAX}
            step={1}
            placeholder={t("meetingActions.redo.peoplePlaceholder")}
            value={text}
            disabled={running}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
        {people.outOfRange ? (
          <p className="mp-error" role="alert" data-testid="redo-range">
            {t("meetingActions.redo.peopleRange", { min: PEOPLE_MIN, max: PEOPLE_MAX })}
          </p>
        ) : null}
        <p className="ma-hint">{t("meetingActions.redo.peopleHint")}</p>
      </div>
    </Dialog>
  );
}
