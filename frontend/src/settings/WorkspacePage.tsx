// The Workspace page: the vault's identity (icon, name, accent colour), shared with anyone the
// vault is synced to. Every save sends the whole record and adopts it on success.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import type { WorkspaceIdentity } from "../gen/types";
import { commands } from "../lib/commands";
import { toast } from "../components/ui/Toaster";
import { AvatarPicker } from "./AvatarPicker";
import { avatarText, parseAvatar } from "./avatar";
import { Group, PageHeader, Row } from "./blocks";
import { workspaceIdentitySaved } from "./workspaceIdentity";

const DEFAULT_ACCENT = "#6366f1";

export function WorkspacePage() {
  const { t } = useTranslation();
  const [identity, setIdentity] = useState<WorkspaceIdentity | null>(null);
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    void commands.getWorkspaceIdentity().then(
      (r) => {
        if (r.status === "error") throw new Error(String(r.error));
        setIdentity(r.data);
        setName(r.data.name ?? "");
      },
      (e) => console.error("Failed to read the workspace identity:", e),
    ).catch((e: unknown) => console.error("Failed to read the workspace identity:", e));
  }, []);

  const save = async (change: Partial<WorkspaceIdentity>) => {
    const next: WorkspaceIdentity = { name: "", avatar: "", accent_color: null, ...identity, ...change };
    setSaving(true);
    try {
      const r = await commands.setWorkspaceIdentity(next);
      if (r.status === "error") throw new Error(String(r.error));
      setIdentity(next);
      workspaceIdentitySaved(next);
    } catch (error) {
      console.error("Failed to save the workspace identity:", error);
      toast.error(t("settings.workspace.saveFailed"), { description: error instanceof Error ? error.message : String(error) });
      setName(identity?.name ?? "");
    } finally {
      setSaving(false);
    }
  };

  const current = identity ?? {};
  return (
    <div data-testid="workspace-page">
      <PageHeader title={t("settings.workspace.title")} description={t("settings.workspace.description")} />
      <Group title={t("settings.workspace.identity")}>
        <Row name={t("settings.workspace.icon")}>
          <AvatarPicker
            value={parseAvatar(current.avatar)}
            name={name}
            shape="rounded"
            emptyInitials="W"
            disabled={saving || identity === null}
            onChange={(v) => void save({ avatar: avatarText(v) })}
          />
        </Row>
        <Row name={t("settings.workspace.name")} labelFor="workspace-name">
          <input
            id="workspace-name"
            className="settings-input"
            placeholder={t("settings.workspace.namePlaceholder")}
            value={name}
            disabled={identity === null}
            onChange={(e) => setName(e.target.value)}
            onBlur={() => {
              if (identity && name !== (identity.name ?? "")) void save({ name });
            }}
          />
        </Row>
        <Row name={t("settings.workspace.accent")} labelFor="workspace-accent">
          <input
            id="workspace-accent"
            type="color"
            value={current.accent_color ?? DEFAULT_ACCENT}
            disabled={identity === null}
            onChange={(e) => void save({ accent_color: e.target.value })}
          />
        </Row>
      </Group>
    </div>
  );
}
