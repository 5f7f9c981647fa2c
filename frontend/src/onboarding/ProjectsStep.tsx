// "Set up your projects": a starting point or folders of the user's own, beside the Inbox every
// vault has, created in one call when the user goes on.
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { PageIconView } from "../components/page/PageIconView";
import { toast } from "../components/ui/Toaster";
import { commands } from "../lib/commands";
import { useVaultStore } from "../stores/vaultStore";
import { ensureCatalogue, startDefaultDownload } from "./actions";
import { FOLDER_ICONS, FOLDER_TINTS, STARTING_POINTS, folderNameProblem, folderSpecs, intentFor, missingFolders, startingFolders } from "./flow";
import type { FolderChoice, StepProps } from "./flow";
import type { IconTint } from "../gen/types";

function Chip({ folder, onRemove }: { folder: FolderChoice; onRemove?: () => void }) {
  const { t } = useTranslation();
  return (
    <span className="ob-chip" data-testid="onboarding-folder" data-icon={folder.icon} data-tint={folder.tint}>
      <span className={`ob-dot tint-${folder.tint}`} aria-hidden="true" />
      {folder.name}
      {onRemove ? (
        <button type="button" className="ob-chip-remove" aria-label={t("onboarding.projects.remove", { name: folder.name })} onClick={onRemove}>
          ×
        </button>
      ) : null}
    </span>
  );
}

// Top-level folder names the vault holds now; null when they could not be read.
async function topLevelNames(): Promise<string[] | null> {
  const r = await commands.listFolders().catch(() => null);
  if (!r || r.status === "error") return null;
  return r.data.filter((f) => f.parent_id === null).map((f) => f.name);
}

export function ProjectsStep({ complete, skip }: StepProps) {
  const { t } = useTranslation();
  const [folders, setFolders] = useState<FolderChoice[]>([]);
  const [style, setStyle] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [icon, setIcon] = useState<string>("folder");
  const [tint, setTint] = useState<IconTint>("blue");
  const [pickerOpen, setPickerOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const chose = useRef(false);

  const choose = (id: string) => {
    const point = STARTING_POINTS.find((p) => p.id === id);
    if (!point) return;
    setStyle(id);
    setFolders(startingFolders(point, (key) => t(key)));
    void commands
      .setOnboardingIntent(intentFor(id))
      .then((r) => r.status === "error" && console.error("Failed to store onboarding intent:", r.error))
      .catch((e: unknown) => console.error("Failed to store onboarding intent:", e));
    if (!chose.current) {
      chose.current = true;
      // Failures here are quiet: the proof step retries and says what went wrong.
      void ensureCatalogue().then(() => startDefaultDownload());
    }
  };

  const add = () => {
    const problem = folderNameProblem(name, folders);
    if (problem) {
      toast.error(t(problem.key, problem.params ?? {}));
      return;
    }
    setFolders((list) => [...list, { name: name.trim(), icon, tint }]);
    setName("");
  };

  const save = async () => {
    if (folders.length === 0) {
      complete();
      return;
    }
    setSaving(true);
    const r = await commands.setupWorkspaceFolders(folderSpecs(folders)).catch((e: unknown) => ({ status: "error" as const, error: String(e) }));
    let failed = r.status === "error";
    if (failed) console.error("Failed to create workspace folders:", r.status === "error" ? r.error : "");
    else {
      // The count the program answers with leaves out names it refused: ask the vault instead.
      const names = await topLevelNames();
      const missing = names ? missingFolders(folders, names) : [];
      if (missing.length > 0) {
        failed = true;
        console.error("Folders not created:", missing.map((m) => m.name).join(", "));
      }
    }
    if (failed) toast.error(t("onboarding.projects.createFailed"));
    void useVaultStore.getState().refreshFolders();
    setSaving(false);
    complete();
  };

  return (
    <section className="ob-projects" data-testid="onboarding-projects">
      <div className="ob-projects-main">
        <p className="ob-eyebrow">{t("onboarding.projects.eyebrow")}</p>
        <h1>{t("onboarding.projects.title")}</h1>
        <p className="ob-subtitle">{t("onboarding.projects.subtitle")}</p>

        <div className="ob-styles" role="group" aria-label={t("onboarding.projects.startingPoints")}>
          {STARTING_POINTS.map((p) => (
            <button key={p.id} type="button" className="ob-style" aria-pressed={style === p.id} data-style={p.id} onClick={() => choose(p.id)}>
              <PageIconView icon={{ kind: "lucide", name: p.glyph, tint: "default" }} size={16} fallback={null} /> {t(`onboarding.projects.styles.${p.id}`)}
            </button>
          ))}
        </div>

        <h2>{t("onboarding.projects.yourFolders")}</h2>
        <div className="ob-chips">
          <Chip folder={{ name: "Inbox", icon: "inbox", tint: "blue" }} />
          {folders.map((folder, i) => (
            <Chip key={folder.name} folder={folder} onRemove={() => setFolders((list) => list.filter((_, j) => j !== i))} />
          ))}
        </div>

        <div className="ob-composer">
          <button
            type="button"
            className="ob-icon-button"
            aria-label={t("onboarding.projects.chooseIcon")}
            aria-expanded={pickerOpen}
            data-icon={icon}
            data-tint={tint}
            onClick={() => setPickerOpen((o) => !o)}
          >
            <span className={`ob-dot tint-${tint}`} aria-hidden="true" />
          </button>
          <input
            type="text"
            value={name}
            placeholder={t("onboarding.projects.placeholder")}
            aria-label={t("onboarding.projects.placeholder")}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                add();
              }
            }}
          />
          <button type="button" onClick={add}>
            {t("onboarding.projects.add")}
          </button>
        </div>
        {pickerOpen ? (
          <div className="ob-picker" data-testid="onboarding-icon-picker">
            <div className="ob-picker-icons">
              {FOLDER_ICONS.map((i) => (
                <button key={i} type="button" aria-pressed={icon === i} data-icon={i} title={t(`onboarding.projects.icons.${i}`)} onClick={() => setIcon(i)}>
                  {t(`onboarding.projects.icons.${i}`)}
                </button>
              ))}
            </div>
            <div className="ob-picker-tints">
              {FOLDER_TINTS.map((c) => (
                <button key={c} type="button" aria-pressed={tint === c} data-tint={c} aria-label={t(`onboarding.projects.tints.${c}`)} className={`ob-dot tint-${c}`} onClick={() => setTint(c)} />
              ))}
            </div>
          </div>
        ) : null}
      </div>

      <aside className="ob-rail" aria-label={t("onboarding.projects.rail")}>
        <h3>{t("onboarding.projects.rail")}</h3>
        <ul data-testid="onboarding-rail">
          <li>Inbox</li>
          {folders.map((folder) => (
            <li key={folder.name}>{folder.name}</li>
          ))}
        </ul>
      </aside>

      <footer className="ob-footer">
        <button type="button" disabled={saving} onClick={skip}>
          {t("onboarding.skip")}
        </button>
        <button type="button" className="ob-primary" disabled={saving} onClick={() => void save()}>
          {saving ? t("onboarding.projects.creating") : folders.length === 0 ? t("onboarding.projects.continueInbox") : t("onboarding.projects.create")}
        </button>
      </footer>
    </section>
  );
}
