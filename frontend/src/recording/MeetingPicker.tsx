// The meeting picker: title, recording mode, transcription engine and folder of a new meeting
// recording. Shown while the picker store is open and the recording notice has been accepted;
// the store runs the start itself.
import { useEffect, useMemo, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../components/ui/Dialog";
import type { ModelInfo } from "../gen/types";
import { sizeText, speechInUse } from "../settings/models";
import { meetingModelToDownload, useModelsStore } from "../stores/modelsStore";
import { useSettingsStore } from "../stores/settingsStore";
import { useVaultStore } from "../stores/vaultStore";
import { Glyph, PageIcon } from "../components/Glyph";
import { useMeetingPickerStore } from "../stores/meetingPickerStore";
import {
  folderRows,
  initialFolder,
  parseChoice,
  readRecordVideo,
  rowIndent,
  sameNamedFolder,
  titlePlaceholder,
  transcriptionGroups,
  writeRecordVideo,
} from "./pickerChoices";
import "./recording.css";

// How long a start runs before the picker says it is taking long.
export const SLOW_START_MS = 4_000;

const storage = (): Storage | null => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// One function for the dialog's life: the dialog takes the focus again whenever its close changes.
const closePicker = () => useMeetingPickerStore.getState().close();

function useModelName(): (m: Pick<ModelInfo, "id" | "name">) => string {
  const { t } = useTranslation();
  return (m) => t(`onboarding.models.${m.id}.name`, { defaultValue: m.name });
}

function TranscriptionSelect({ value, onChange }: { value: string; onChange(v: string): void }) {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const models = useModelsStore((s) => s.models);
  const current = useModelsStore((s) => s.currentModel);
  const name = useModelName();
  const groups = useMemo(() => transcriptionGroups(settings, models), [settings, models]);
  const inUse = settings ? speechInUse(settings, "meetings", models, current) : null;
  const defaultLabel = inUse
    ? t("recordingFlow.picker.transcriptionDefaultNamed", {
        model: `${inUse.label ?? t("settings.models.modes.local")} · ${inUse.localModel ? name(inUse.localModel) : inUse.model}`,
      })
    : t("recordingFlow.picker.transcriptionDefaultHint");
  const sections: [string, { value: string; label: string }[]][] = [
    [t("recordingFlow.picker.transcriptionGroupCloud"), groups.cloud],
    [t("recordingFlow.picker.transcriptionGroupLocal"), groups.local.map((o) => ({ ...o, label: name({ id: parseChoice(o.value)!.modelId, name: o.label }) }))],
    [t("recordingFlow.picker.transcriptionGroupByok"), groups.byok],
  ];
  return (
    <select
      id="picker-transcription"
      data-testid="picker-transcription"
      value={value}
      disabled={sections.every(([, options]) => options.length === 0)}
      onChange={(e) => onChange(e.target.value)}
    >
      <option value="">{defaultLabel}</option>
      {sections
        .filter(([, options]) => options.length > 0)
        .map(([label, options]) => (
          <optgroup key={label} label={label}>
            {options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </optgroup>
        ))}
    </select>
  );
}

function MissingModel() {
  const { t, i18n } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const models = useModelsStore((s) => s.models);
  const downloading = useModelsStore((s) => s.downloading);
  const extracting = useModelsStore((s) => s.extracting);
  const progress = useModelsStore((s) => s.progress);
  const name = useModelName();
  const model = settings ? meetingModelToDownload(settings, models) : null;
  if (!model) return null;
  const busy = downloading[model.id] === true || extracting[model.id] === true;
  return (
    <div className="picker-missing" role="status" data-testid="picker-missing-model">
      <strong>{t("recordingFlow.picker.modelMissingTitle")}</strong>
      <p>{t("recordingFlow.picker.modelMissingBody")}</p>
      {busy ? (
        <span className="picker-progress">
          <span className="picker-spinner" aria-hidden="true" /> {Math.round(progress[model.id]?.percentage ?? 0)}%
        </span>
      ) : (
        <button type="button" className="btn" onClick={() => void useModelsStore.getState().downloadModel(model.id)}>
          {t("recordingFlow.picker.modelMissingDownload", { name: name(model), size: sizeText(model.size_mb, i18n.language) })}
        </button>
      )}
    </div>
  );
}

function FolderChooser({ selected, onSelect }: { selected: string | null; onSelect(id: string): void }) {
  const { t, i18n } = useTranslation();
  const folders = useVaultStore((s) => s.folders);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set(["Inbox"]));
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const rows = useMemo(() => folderRows(folders, expanded, i18n.language), [folders, expanded, i18n.language]);

  const toggle = (id: string) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const create = async () => {
    const wanted = name.trim();
    if (wanted === "" || creating) return;
    setCreating(true);
    try {
      const folder = await useVaultStore.getState().createFolder(null, wanted);
      onSelect(folder.id);
      setName("");
    } catch (e) {
      const existing = sameNamedFolder(useVaultStore.getState().folders, wanted);
      if (existing) {
        onSelect(existing.id);
        setName("");
      } else setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="picker-field" data-tour="meeting-picker">
      <span className="picker-label" id="picker-folder-label">
        {t("recordingFlow.picker.folderLabel")}
      </span>
      <p className="picker-hint">{t("recordingFlow.picker.folderHint")}</p>
      <ul className="picker-tree" role="tree" aria-labelledby="picker-folder-label" data-testid="picker-folders">
        {rows.map(({ folder, depth, hasChildren }) => (
          <li
            key={folder.id}
            role="treeitem"
            aria-selected={selected === folder.id}
            aria-expanded={hasChildren ? expanded.has(folder.id) : undefined}
            className={selected === folder.id ? "picker-row selected" : "picker-row"}
            style={{ paddingLeft: rowIndent(depth) }}
            data-folder-id={folder.id}
            tabIndex={0}
            onClick={() => onSelect(folder.id)}
            onKeyDown={(e) => {
              // Keys on the row's expand toggle are the toggle's.
              if (e.target !== e.currentTarget) return;
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                onSelect(folder.id);
              }
            }}
          >
            {hasChildren ? (
              <button
                type="button"
                className={expanded.has(folder.id) ? "picker-toggle open" : "picker-toggle"}
                aria-label={expanded.has(folder.id) ? t("recordingFlow.picker.collapse") : t("recordingFlow.picker.expand")}
                onClick={(e) => {
                  e.stopPropagation();
                  toggle(folder.id);
                }}
              >
                <Glyph name="chevron" />
              </button>
            ) : (
              <span className="picker-toggle-space" />
            )}
            <PageIcon icon={folder.icon?.kind === "emoji" ? folder.icon : null} fallback="folder" />
            <span className="picker-row-name">{folder.name}</span>
          </li>
        ))}
      </ul>
      <div className="picker-new-folder">
        <input
          type="text"
          data-testid="picker-new-folder"
          value={name}
          placeholder={t("recordingFlow.picker.newFolderPlaceholder")}
          aria-label={t("recordingFlow.picker.newFolderPlaceholder")}
          onChange={(e) => {
            setName(e.target.value);
            setError(null);
          }}
          onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void create();
            }
          }}
        />
        <button type="button" className="btn" disabled={name.trim() === "" || creating} onClick={() => void create()}>
          {t("recordingFlow.picker.create")}
        </button>
      </div>
      {error !== null && (
        <p className="picker-field-error" role="alert" data-testid="picker-new-folder-error">
          {error}
        </p>
      )}
    </div>
  );
}

export function MeetingPicker() {
  const { t } = useTranslation();
  const initialTitle = useMeetingPickerStore((s) => s.initialTitle);
  const submitting = useMeetingPickerStore((s) => s.submitting);
  const error = useMeetingPickerStore((s) => s.error);
  const [title, setTitle] = useState(initialTitle);
  const [placeholder] = useState(() => titlePlaceholder(new Date()));
  const [recordVideo, setRecordVideo] = useState(() => readRecordVideo(storage()));
  const [transcription, setTranscription] = useState("");
  // undefined until the folder list has loaded and the Inbox rule has been applied.
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  const chosen = useRef(false);
  const [slow, setSlow] = useState(false);

  useEffect(() => {
    let live = true;
    void useVaultStore
      .getState()
      .loadFolders()
      .then(() => {
        if (live && !chosen.current) setFolder(initialFolder(useVaultStore.getState().folders));
      });
    const models = useModelsStore.getState();
    if (models.models.length === 0) void models.loadModels();
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!submitting || error !== null) {
      setSlow(false);
      return;
    }
    const timer = setTimeout(() => setSlow(true), SLOW_START_MS);
    return () => clearTimeout(timer);
  }, [submitting, error]);

  const choose = (id: string) => {
    chosen.current = true;
    setFolder(id);
  };
  const chooseMode = (video: boolean) => {
    setRecordVideo(video);
    writeRecordVideo(storage(), video);
  };
  // Start waits for the folder list: before it the Inbox rule has not chosen the folder the
  // dialog is about to show, and the meeting would be filed elsewhere.
  const ready = folder !== undefined;
  const start = () => {
    if (submitting || !ready) return;
    void useMeetingPickerStore.getState().confirm(folder ?? "", title.trim(), recordVideo, parseChoice(transcription));
  };

  return (
    <Dialog
      open
      onClose={closePicker}
      title={t("recordingFlow.picker.title")}
      actions={
        <div className="picker-footer">
          {error !== null && (
            <p className="picker-error" role="alert" aria-live="assertive" data-testid="picker-error">
              {error}
            </p>
          )}
          {slow && (
            <p className="picker-slow" role="status" data-testid="picker-slow">
              {t("recordingFlow.picker.slowStartHint")}
            </p>
          )}
          <div className="picker-buttons">
            <button type="button" className="btn" data-testid="picker-cancel" onClick={closePicker}>
              {t("recordingFlow.picker.cancel")}
            </button>
            <button type="button" className="btn btn-primary" data-testid="picker-start" disabled={submitting || !ready} onClick={start}>
              {submitting ? t("recordingFlow.picker.starting") : t("recordingFlow.picker.start")}
            </button>
          </div>
        </div>
      }
    >
      <div className="picker" data-testid="meeting-picker" data-submitting={submitting || undefined}>
        <div className="picker-field">
          <label className="picker-label" htmlFor="picker-title">
            {t("recordingFlow.picker.titleLabel")}
          </label>
          <input
            id="picker-title"
            data-testid="picker-title"
            type="text"
            value={title}
            placeholder={placeholder}
            onChange={(e) => setTitle(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                start();
              }
            }}
          />
          <p className="picker-hint">{t("recordingFlow.picker.titlePlaceholder")}</p>
        </div>

        <fieldset className="picker-field picker-modes">
          <legend className="picker-label">{t("recordingFlow.picker.captureModeLabel")}</legend>
          {([true, false] as const).map((video) => (
            <label key={String(video)} className={recordVideo === video ? "picker-mode selected" : "picker-mode"}>
              <input
                type="radio"
                name="picker-mode"
                data-testid={video ? "picker-mode-video" : "picker-mode-audio"}
                checked={recordVideo === video}
                onChange={() => chooseMode(video)}
              />
              {video ? t("recordingFlow.picker.modeAudioVideo") : t("recordingFlow.picker.modeAudioOnly")}
            </label>
          ))}
          {recordVideo && <p className="picker-hint picker-warning">{t("recordingFlow.picker.audioVideoWarning")}</p>}
        </fieldset>

        <div className="picker-field">
          <label className="picker-label" htmlFor="picker-transcription">
            {t("recordingFlow.picker.transcriptionLabel")}
          </label>
          <TranscriptionSelect value={transcription} onChange={setTranscription} />
          <MissingModel />
        </div>

        <FolderChooser selected={folder ?? null} onSelect={choose} />
      </div>
    </Dialog>
  );
}
