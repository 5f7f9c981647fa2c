// Sharing a vault folder with the team: everyone or chosen members, as viewers or editors.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../../components/ui/Dialog";
import { toast } from "../../components/ui/Toaster";
import { commands, unwrap } from "../../lib/commands";
import type { Folder, TeamMember } from "../../gen/types";
import { useTeamFoldersStore } from "../../stores/vaultTeamFolders";

type Audience = "team" | "members_subset";
type Permission = "viewer" | "editor";

export function TeamShareDialog({ folder, onClose }: { folder: Folder | null; onClose: () => void }) {
  const { t } = useTranslation();
  const [audience, setAudience] = useState<Audience>("team");
  const [permission, setPermission] = useState<Permission>("viewer");
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  // None until the roster has been answered: an answered empty roster is said, not waited on.
  const [roster, setRoster] = useState<TeamMember[] | null>(null);
  const [rosterAsked, setRosterAsked] = useState(false);
  const [rosterError, setRosterError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  // Each opening starts from everyone, viewers, nobody chosen.
  useEffect(() => {
    setAudience("team");
    setPermission("viewer");
    setChosen(new Set());
    setBusy(false);
  }, [folder?.id]);

  const choosePeople = () => {
    setAudience("members_subset");
    if (rosterAsked) return;
    setRosterAsked(true);
    setRosterError(null);
    // A roster that cannot be had is said in place of the list (which would otherwise read "…"
    // for ever), and choosing people again asks once more.
    const failed = (error: string) => {
      console.error("[vault] team roster:", error);
      setRosterError(error);
      setRosterAsked(false);
    };
    void commands
      .getTeamRoster()
      .then((r) => (r.status === "ok" ? setRoster(r.data) : failed(r.error)))
      .catch((e: unknown) => failed(e instanceof Error ? e.message : String(e)));
  };

  const share = async () => {
    if (!folder || busy) return;
    if (audience === "members_subset" && chosen.size === 0) {
      toast.error(t("teamShare.noPeopleSelected"));
      return;
    }
    setBusy(true);
    try {
      const shared = unwrap(await commands.shareFolder(folder.id, audience, permission));
      if (audience === "members_subset") {
        for (const userId of chosen) unwrap(await commands.setFolderMemberPermission(shared.id, userId, permission));
      }
      toast.success(t("teamShare.shared"));
      void useTeamFoldersStore.getState().refresh();
      onClose();
    } catch (error) {
      toast.error(t("teamShare.shareFailed"), { description: error instanceof Error ? error.message : String(error) });
    } finally {
      setBusy(false);
    }
  };

  if (!folder) return null;
  return (
    <Dialog
      open
      onClose={onClose}
      title={
        <span className="team-share-title">
          <span>{t("teamShare.dialogTitle", { name: folder.name })}</span>
          <button type="button" className="team-share-close" aria-label={t("teamShare.close")} onClick={onClose}>
            ×
          </button>
        </span>
      }
      actions={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t("teamShare.cancel")}
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void share()}>
            {busy ? t("teamShare.sharing") : t("teamShare.confirmShare")}
          </button>
        </>
      }
    >
      <div className="team-share-id">{folder.id}</div>
      <fieldset className="team-share-group">
        <legend>{t("teamShare.whoLabel")}</legend>
        <label>
          <input type="radio" name="team-share-who" checked={audience === "team"} onChange={() => setAudience("team")} />
          {t("teamShare.audienceEveryone")}
        </label>
        <label>
          <input type="radio" name="team-share-who" checked={audience === "members_subset"} onChange={choosePeople} />
          {t("teamShare.audiencePeople")}
        </label>
        {audience === "members_subset" ? (
          <div className="team-share-roster">
            {rosterError !== null && !roster?.length ? (
              <p className="team-share-error" role="alert" data-testid="team-roster-error">
                {rosterError}
              </p>
            ) : roster === null ? (
              "…"
            ) : roster.length === 0 ? (
              <p className="team-share-empty" data-testid="team-roster-empty">
                {t("teamShare.rosterEmpty")}
              </p>
            ) : (
              roster.map((m) => (
                <label key={m.user_id}>
                  <input
                    type="checkbox"
                    checked={chosen.has(m.user_id)}
                    onChange={(e) => {
                      const next = new Set(chosen);
                      if (e.target.checked) next.add(m.user_id);
                      else next.delete(m.user_id);
                      setChosen(next);
                    }}
                  />
                  {m.email ?? m.user_id}
                </label>
              ))
            )}
          </div>
        ) : null}
      </fieldset>
      <fieldset className="team-share-group">
        <legend>{t("teamShare.accessLevelLabel")}</legend>
        <label>
          <input type="radio" name="team-share-access" checked={permission === "viewer"} onChange={() => setPermission("viewer")} />
          {t("teamShare.accessView")}
        </label>
        <label>
          <input type="radio" name="team-share-access" checked={permission === "editor"} onChange={() => setPermission("editor")} />
          {t("teamShare.accessEdit")}
        </label>
      </fieldset>
    </Dialog>
  );
}
