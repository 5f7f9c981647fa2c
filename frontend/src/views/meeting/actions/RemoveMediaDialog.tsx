// The dialog that removes a finished meeting's local media to free space: a scope, a preview of
// what would go, and the files sync has not uploaded yet, which go only when the user says so.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { EvictReport, MediaScope, MeetingSession } from "../../../gen/types";
import { Dialog } from "../../../components/ui/Dialog";
import { commands } from "../../../lib/commands";
import { SCOPES, canConfirmRemoval, sizeText } from "./actionRules";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

const DESCRIPTION: Record<MediaScope, string> = { all: "description", videoOnly: "descriptionVideoOnly", superseded: "descriptionSuperseded" };
const NOTHING: Record<MediaScope, string> = { all: "nothingToRemove", videoOnly: "nothingToRemoveVideo", superseded: "nothingToRemoveSuperseded" };
const CONFIRM: Record<MediaScope, string> = { all: "confirm", videoOnly: "confirmVideoOnly", superseded: "confirmSuperseded" };
const SCOPE_LABEL: Record<MediaScope, string> = { all: "scopeAll", videoOnly: "scopeVideoOnly", superseded: "scopeSuperseded" };

export function RemoveMediaDialog({ open, sessionId, onClose, onRemoved }: { open: boolean; sessionId: string; onClose(): void; onRemoved(record: MeetingSession): void }) {
  const { t, i18n } = useTranslation();
  const [scope, setScope] = useState<MediaScope>("all");
  const [report, setReport] = useState<EvictReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [removing, setRemoving] = useState(false);
  const [override, setOverride] = useState(false);
  // Only the newest preview's answer is shown.
  const gen = useRef(0);

  const preview = useCallback(
    async (next: MediaScope) => {
      const mine = ++gen.current;
      setReport(null);
      setError(null);
      setLoading(true);
      try {
        const result = await commands.getEvictionPreview(sessionId, next);
        if (mine !== gen.current) return;
        if (result.status === "error") setError(result.error);
        else setReport(result.data);
      } catch (e) {
        if (mine === gen.current) setError(errorText(e));
      } finally {
        if (mine === gen.current) setLoading(false);
      }
    },
    [sessionId],
  );

  useEffect(() => {
    if (!open) return;
    setScope("all");
    setOverride(false);
    setRemoving(false);
    void preview("all");
  }, [open, preview]);

  // Stable for the dialog's lifetime (it keeps the focus while the scopes change); closing is
  // ignored while a removal runs.
  const removingRef = useRef(false);
  removingRef.current = removing;
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const close = useCallback(() => {
    if (!removingRef.current) closeRef.current();
  }, []);

  const remove = async () => {
    if (!canConfirmRemoval({ loading, removing, report, override })) return;
    setRemoving(true);
    setError(null);
    try {
      const result = await commands.evictSessionMedia(sessionId, override, scope);
      if (result.status === "error") {
        setError(result.error);
        return;
      }
      onClose();
      try {
        const record = await commands.getSession(sessionId);
        if (record.status === "ok" && record.data) onRemoved(record.data);
      } catch {
        // the page keeps the record it has
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRemoving(false);
    }
  };

  const blocked = report?.sync_blocked.length ?? 0;
  return (
    <Dialog
      open={open}
      title={t("meetingActions.removeMedia.title")}
      onClose={close}
      dismissible={!removing}
      actions={
        <>
          <button type="button" className="btn" disabled={removing} onClick={close}>
            {t("meetingActions.cancel")}
          </button>
          <button
            type="button"
            className="btn btn-danger"
            data-testid="remove-media-confirm"
            disabled={!canConfirmRemoval({ loading, removing, report, override })}
            onClick={() => void remove()}
          >
            {removing ? t("meetingActions.removeMedia.removing") : t(`meetingActions.removeMedia.${CONFIRM[scope]}`)}
          </button>
        </>
      }
    >
      <div className="ma-dialog" data-testid="remove-media-dialog" data-scope={scope}>
        <p className="dialog-description" data-testid="remove-media-description">
          {report ? t(`meetingActions.removeMedia.${DESCRIPTION[scope]}`, { size: sizeText(report.total_bytes, i18n.language) }) : t("meetingActions.removeMedia.loadingPreview")}
        </p>
        <fieldset className="ma-scopes" disabled={removing}>
          <legend>{t("meetingActions.removeMedia.scopeLabel")}</legend>
          {SCOPES.map((s) => (
            <label key={s} className="ma-radio">
              <input
                type="radio"
                name="remove-media-scope"
                value={s}
                data-testid={`remove-media-scope-${s}`}
                checked={scope === s}
                onChange={() => {
                  setScope(s);
                  void preview(s);
                }}
              />
              {t(`meetingActions.removeMedia.${SCOPE_LABEL[s]}`)}
            </label>
          ))}
        </fieldset>
        {report && report.files.length === 0 && blocked === 0 ? (
          <p className="ma-hint" data-testid="remove-media-nothing">
            {t(`meetingActions.removeMedia.${NOTHING[scope]}`)}
          </p>
        ) : null}
        {blocked > 0 ? (
          <div className="ma-warning" data-testid="remove-media-blocked">
            <p>{t("meetingActions.removeMedia.syncBlockedWarning", { count: blocked })}</p>
            <label className="ma-check">
              <input type="checkbox" data-testid="remove-media-override" checked={override} disabled={removing} onChange={(e) => setOverride(e.target.checked)} />
              {t("meetingActions.removeMedia.overrideCheckbox")}
            </label>
            {override ? <p className="ma-hint">{t("meetingActions.removeMedia.overrideSizeHint", { count: blocked })}</p> : null}
          </div>
        ) : null}
        {error ? (
          <p className="mp-error" role="alert" data-testid="remove-media-error">
            {error}
          </p>
        ) : null}
      </div>
    </Dialog>
  );
}
