// The Sync page: one-way cloud backup of meeting files, and the team's shared folders.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { FolderPermission, SharedFolder } from "../gen/types";
import { commands } from "../lib/commands";
import { toast } from "../components/ui/Toaster";
import { useAuthStore } from "../stores/authStore";
import { useSyncStore } from "../stores/syncStore";
import { Group, PageHeader, Row, Switch } from "./blocks";

// The user's right on a shared folder; a folder the team keeps from the user says so, rather
// than passing for one the user may edit.
const PERMISSION_LABEL = {
  editor: "settings.sync.shared.editor",
  viewer: "settings.sync.shared.viewer",
  none: "settings.sync.shared.none",
} as const satisfies Record<FolderPermission, string>;

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function SharedFolders() {
  const { t } = useTranslation();
  const [folders, setFolders] = useState<SharedFolder[] | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      const r = await commands.getTeamSharedFolders();
      if (r.status === "error") throw new Error(String(r.error));
      setFolders(r.data);
    } catch (error) {
      console.error("Failed to read the shared folders:", error);
      setFolders([]);
    }
  }, []);
  useEffect(() => void load(), [load]);

  const syncNow = async () => {
    toast(t("settings.sync.shared.syncing"));
    const r = await commands.syncSharedFoldersNow().catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
    if (r.status === "error") toast.error(t("settings.sync.shared.syncFailed"), { description: String(r.error) });
  };

  const unshare = async (id: string) => {
    setConfirming(null);
    const r = await commands.unshareFolder(id).catch((e: unknown) => ({ status: "error" as const, error: errorText(e) }));
    if (r.status === "error") toast.error(t("settings.sync.shared.unshareFailed"), { description: String(r.error) });
    else {
      toast.success(t("settings.sync.shared.unshared"));
      await load();
    }
  };

  return (
    <Group
      title={t("settings.sync.shared.group")}
      action={
        <button type="button" onClick={() => void syncNow()}>
          {t("settings.sync.shared.syncNow")}
        </button>
      }
    >
      <p className="settings-muted">{t("settings.sync.shared.body")}</p>
      <div data-testid="shared-folders">
        {folders === null ? (
          <p>…</p>
        ) : folders.length === 0 ? (
          <p>{t("settings.sync.shared.empty")}</p>
        ) : (
          folders.map((f) => (
            <div key={f.id} className="settings-row">
              <span className="settings-row-name">{f.folder_path}</span>
              <span className="settings-muted">{t(PERMISSION_LABEL[f.permission ?? "none"])}</span>
              {confirming === f.id ? (
                <>
                  <button type="button" onClick={() => void unshare(f.id)}>
                    {t("settings.sync.shared.confirm")}
                  </button>
                  <button type="button" onClick={() => setConfirming(null)}>
                    {t("settings.sync.shared.cancel")}
                  </button>
                </>
              ) : (
                <button type="button" onClick={() => setConfirming(f.id)}>
                  {t("settings.sync.shared.unshare")}
                </button>
              )}
            </div>
          ))
        )}
      </div>
    </Group>
  );
}

export function SyncPage() {
  const { t } = useTranslation();
  const settings = useSyncStore((s) => s.settings);
  const status = useSyncStore((s) => s.status);
  const signedIn = useAuthStore((s) => s.isAuthenticated);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    const store = useSyncStore.getState();
    if (!store.settings) void store.initialize();
  }, []);

  const toggle = async (enabled: boolean) => {
    setBusy(true);
    try {
      await useSyncStore.getState().updateSettings(enabled, false);
    } catch (error) {
      console.error("Failed to change cloud sync:", error);
      toast.error(t("settings.updateFailed"), { description: errorText(error) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div data-testid="sync-page">
      <PageHeader title={t("settings.sync.title")} description={t("settings.sync.description")} />
      <div className="settings-info">
        <strong>{t("settings.sync.infoTitle")}</strong>
        <p>{t("settings.sync.infoBody")}</p>
      </div>
      <Group title={t("settings.sync.group")}>
        <Row name={t("settings.sync.enable")} description={t("settings.sync.enableDescription")}>
          <Switch checked={settings?.enabled === true} disabled={busy || settings === null} label={t("settings.sync.enable")} onChange={(v) => void toggle(v)} />
        </Row>
        {/* A backup that is on but cannot run says so here, where it was turned on: signed out, or
            the reason of its last failed pass. */}
        {settings?.enabled === true && !signedIn ? (
          <p className="settings-error" role="alert" data-testid="sync-not-running">
            {t("settings.sync.needsSignIn")}
          </p>
        ) : settings?.enabled === true && status?.state === "error" && status.error ? (
          <p className="settings-error" role="alert" data-testid="sync-not-running">
            {t("settings.sync.notRunning", { error: status.error })}
          </p>
        ) : null}
      </Group>
      <SharedFolders />
    </div>
  );
}
