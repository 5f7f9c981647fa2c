// The templates section: a rail of four tabs listing the meeting bundles and the single-prompt
// templates, and an editor over a working copy of the one selected or being created.
import type { LucideIcon } from "lucide-react";
import { CalendarDaysIcon, MicIcon, PaletteIcon, ZapIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import type { KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { commands } from "../../lib/commands";
import type { MeetingTemplateBundle, ProcessingTemplate } from "../../gen/types";
import { useSettingsStore } from "../../stores/settingsStore";
import { askYesNo } from "../vault/dialogs";
import { KIND_STORAGE, TEMPLATE_KINDS, activeBundleId, newTemplateId, templatesOfKind } from "./templateKinds";
import type { TemplateKind } from "./templateKinds";
import "./templates.css";

interface WorkingCopy {
  kind: TemplateKind;
  id: string | null;
  name: string;
  description: string;
  isBuiltin: boolean;
  titlePrompt: string;
  summaryPrompt: string;
  actionItemsPrompt: string;
  bodyPrompt: string;
  bodySource: ProcessingTemplate | null;
}

type Detail = { mode: "empty" } | { mode: "new"; kind: TemplateKind } | { mode: "edit"; kind: TemplateKind; id: string };

interface Row {
  id: string;
  name: string;
  description: string;
  isBuiltin: boolean;
}

const ICONS: Record<TemplateKind, LucideIcon> = { meeting: CalendarDaysIcon, dictation: MicIcon, theme: PaletteIcon, action: ZapIcon };

const TabGlyph = ({ icon: Icon }: { icon: LucideIcon }) => <Icon size={15} aria-hidden="true" />;

const blank = (kind: TemplateKind): WorkingCopy => ({
  kind,
  id: null,
  name: "",
  description: "",
  isBuiltin: false,
  titlePrompt: "",
  summaryPrompt: "",
  actionItemsPrompt: "",
  bodyPrompt: "",
  bodySource: null,
});

const fromTemplate = (kind: TemplateKind, t: ProcessingTemplate): WorkingCopy => ({
  ...blank(kind),
  id: t.id,
  name: t.name,
  description: t.description,
  isBuiltin: t.is_builtin,
  bodyPrompt: t.system_prompt,
  bodySource: t,
});

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Whether the working copy still holds what was opened: nothing typed would be lost.
const sameText = (a: WorkingCopy, b: WorkingCopy) =>
  a.name === b.name &&
  a.description === b.description &&
  a.titlePrompt === b.titlePrompt &&
  a.summaryPrompt === b.summaryPrompt &&
  a.actionItemsPrompt === b.actionItemsPrompt &&
  a.bodyPrompt === b.bodyPrompt;

export function TemplatesView() {
  const { t } = useTranslation();
  const settings = useSettingsStore((s) => s.settings);
  const updateSetting = useSettingsStore((s) => s.updateSetting);
  const [tab, setTab] = useState<TemplateKind>("meeting");
  const [bundles, setBundles] = useState<MeetingTemplateBundle[]>([]);
  const [templates, setTemplates] = useState<ProcessingTemplate[]>([]);
  const [detail, setDetail] = useState<Detail>({ mode: "empty" });
  const [copy, setCopy] = useState<WorkingCopy | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [loading, setLoading] = useState(false);
  // The working copy as it was opened (or last saved), to tell typed changes from none.
  const opened = useRef<WorkingCopy | null>(null);
  const openCopy = (c: WorkingCopy | null) => {
    opened.current = c;
    setCopy(c);
  };

  const reload = useCallback(async () => {
    const [b, p] = await Promise.all([commands.listMeetingTemplateBundles(), commands.listProcessingTemplates(null)]);
    if (b.status === "ok") setBundles(b.data);
    if (p.status === "ok") setTemplates(p.data);
    return p.status === "ok" ? p.data : [];
  }, []);

  useEffect(() => {
    void reload();
    if (!useSettingsStore.getState().settings) void useSettingsStore.getState().refreshSettings();
  }, [reload]);

  const rows: Row[] =
    tab === "meeting"
      ? bundles.map((b) => ({ id: b.id, name: b.name, description: b.description, isBuiltin: b.is_builtin }))
      : templatesOfKind(templates, tab).map((p) => ({ id: p.id, name: p.name, description: p.description, isBuiltin: p.is_builtin }));

  const activeMeeting = activeBundleId(bundles, {
    title: settings?.default_meeting_title_template_id,
    summary: settings?.default_meeting_summary_template_id,
    actionItems: settings?.default_meeting_action_items_template_id,
  });
  const activeDictation = settings?.dictation_processing_template_id ?? null;
  const inUse = (row: Row) => (tab === "meeting" ? row.id === activeMeeting : tab === "dictation" ? row.id === activeDictation : false);

  const toggleInUse = async (row: Row) => {
    if (tab === "dictation") {
      await updateSetting("dictation_processing_template_id", row.id === activeDictation ? null : row.id);
    } else if (tab === "meeting") {
      const b = bundles.find((x) => x.id === row.id);
      if (!b) return;
      await updateSetting("default_meeting_title_template_id", b.title_template_id);
      await updateSetting("default_meeting_summary_template_id", b.summary_template_id);
      await updateSetting("default_meeting_action_items_template_id", b.action_items_template_id);
    }
  };

  const openMeeting = async (bundle: MeetingTemplateBundle) => {
    setDetail({ mode: "edit", kind: "meeting", id: bundle.id });
    openCopy({ ...blank("meeting"), id: bundle.id, name: bundle.name, description: bundle.description, isBuiltin: bundle.is_builtin });
    setError(null);
    setLoading(true);
    // A prompt that does not load is shown empty.
    const prompt = async (id: string) => {
      const r = await commands.getProcessingTemplate(id);
      return r.status === "ok" ? (r.data?.system_prompt ?? "") : "";
    };
    try {
      const [title, summary, actions] = await Promise.all([
        prompt(bundle.title_template_id),
        prompt(bundle.summary_template_id),
        prompt(bundle.action_items_template_id),
      ]);
      const prompts = { titlePrompt: title, summaryPrompt: summary, actionItemsPrompt: actions };
      if (opened.current?.id === bundle.id) opened.current = { ...opened.current, ...prompts };
      setCopy((c) => (c && c.id === bundle.id ? { ...c, ...prompts } : c));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const openRow = (kind: TemplateKind, id: string, list = templates, bundleList = bundles) => {
    setError(null);
    if (kind === "meeting") {
      const b = bundleList.find((x) => x.id === id);
      if (b) void openMeeting(b);
      return;
    }
    const p = list.find((x) => x.id === id);
    if (!p) return;
    setDetail({ mode: "edit", kind, id });
    openCopy(fromTemplate(kind, p));
  };

  // Another template, a new one or another tab would replace the working copy: what was typed
  // into it and not saved goes only when the person says so.
  const mayLeave = async () => {
    if (!copy || !opened.current || sameText(copy, opened.current)) return true;
    return askYesNo(t("settings.templates.editor.discardConfirm"), t("settings.templates.editor.discard"));
  };

  const chooseRow = async (id: string) => {
    if (await mayLeave()) openRow(tab, id);
  };

  const startNew = async () => {
    if (!(await mayLeave())) return;
    setDetail({ mode: "new", kind: tab });
    openCopy(blank(tab));
    setError(null);
  };

  const close = () => {
    setDetail({ mode: "empty" });
    openCopy(null);
    setError(null);
  };

  const switchTab = async (kind: TemplateKind) => {
    if (!(await mayLeave())) return;
    setTab(kind);
    close();
  };

  const save = async () => {
    if (!copy) return;
    if (!copy.name.trim()) {
      setError(t("settings.templates.editor.nameRequired"));
      return;
    }
    setSaving(true);
    setError(null);
    try {
      if (copy.kind === "meeting") {
        const r = await commands.saveMeetingTemplateBundle({
          id: copy.id,
          name: copy.name.trim(),
          description: copy.description.trim(),
          title_prompt: copy.titlePrompt.trim(),
          summary_prompt: copy.summaryPrompt.trim(),
          action_items_prompt: copy.actionItemsPrompt.trim(),
        });
        if (r.status === "error") return setError(r.error);
        await reload();
        await openMeeting(r.data);
        return;
      }
      const now = new Date().toISOString();
      const record: ProcessingTemplate = copy.bodySource
        ? { ...copy.bodySource, name: copy.name.trim(), description: copy.description.trim(), system_prompt: copy.bodyPrompt, updated_at: now }
        : {
            id: newTemplateId(copy.kind),
            name: copy.name.trim(),
            description: copy.description.trim(),
            system_prompt: copy.bodyPrompt,
            default_prompt: copy.bodyPrompt,
            json_schema: null,
            schema_name: "",
            extract_field: null,
            session_kinds: KIND_STORAGE[copy.kind].sessionKinds,
            output_type: KIND_STORAGE[copy.kind].outputType,
            is_builtin: false,
            sort_order: 100,
            created_at: now,
            updated_at: now,
          };
      const r = await commands.saveProcessingTemplate(record);
      if (r.status === "error") return setError(r.error);
      const list = await reload();
      openRow(copy.kind, record.id, list);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    if (!copy || copy.id === null || copy.isBuiltin) return;
    const yes = await askYesNo(t("settings.templates.editor.deleteConfirm", { name: copy.name }), t("settings.templates.editor.delete"));
    if (!yes) return;
    const inUseBefore = copy.kind === "meeting" ? copy.id === activeMeeting : copy.kind === "dictation" && copy.id === activeDictation;
    const r = copy.kind === "meeting" ? await commands.deleteMeetingTemplateBundle(copy.id) : await commands.deleteProcessingTemplate(copy.id);
    if (r.status === "error") return setError(r.error);
    // The settings must not go on naming prompts that are gone: every meeting after would get
    // no summary, title or action items, and every dictation no rewrite. The built-in bundle
    // takes over the meetings; dictation goes back to no template.
    if (inUseBefore && copy.kind === "dictation") await updateSetting("dictation_processing_template_id", null);
    if (inUseBefore && copy.kind === "meeting") {
      const builtin = bundles.find((b) => b.is_builtin && b.id !== copy.id);
      await updateSetting("default_meeting_title_template_id", builtin?.title_template_id ?? null);
      await updateSetting("default_meeting_summary_template_id", builtin?.summary_template_id ?? null);
      await updateSetting("default_meeting_action_items_template_id", builtin?.action_items_template_id ?? null);
    }
    await reload();
    close();
  };

  const reset = async () => {
    if (!copy || copy.id === null || !copy.isBuiltin || copy.kind === "meeting") return;
    const r = await commands.resetBuiltinTemplate(copy.id);
    if (r.status === "error") return setError(r.error);
    await reload();
    if (r.data) openCopy(fromTemplate(copy.kind, r.data));
  };

  const onRowKey = (e: KeyboardEvent, id: string) => {
    // Keys on the row's "Use" button are the button's.
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      void chooseRow(id);
    }
  };

  const selectedId = detail.mode === "edit" ? detail.id : null;
  const k = (key: string) => t(`settings.templates.${tab}.${key}`);

  return (
    <div className="templates-view" data-testid="templates-view">
      <aside className="templates-rail">
        <h1>{t("settings.templates.title")}</h1>
        <p className="templates-intro">{t("settings.templates.railIntro")}</p>
        <div className="templates-tabs" role="tablist">
          {TEMPLATE_KINDS.map((kind) => (
            <button
              key={kind}
              type="button"
              role="tab"
              aria-selected={tab === kind}
              data-testid={`templates-tab-${kind}`}
              onClick={() => void switchTab(kind)}
            >
              {t(`settings.templates.${kind}.tabLabel`)}
            </button>
          ))}
        </div>
        <div className="templates-toolbar">
          <span data-testid="templates-count">{t("settings.templates.count", { count: rows.length })}</span>
          <button type="button" title={k("new")} aria-label={k("new")} data-testid="templates-new" onClick={() => void startNew()}>
            {t("settings.templates.newButton")}
          </button>
        </div>
        {rows.length === 0 ? (
          <p className="templates-none">{t("settings.templates.none")}</p>
        ) : (
          <ul className="templates-rows">
            {rows.map((row) => (
              <li
                key={row.id}
                tabIndex={0}
                className={row.id === selectedId ? "templates-row selected" : "templates-row"}
                data-testid="templates-row"
                data-template-id={row.id}
                data-in-use={inUse(row) ? "true" : "false"}
                onClick={() => void chooseRow(row.id)}
                onKeyDown={(e) => onRowKey(e, row.id)}
              >
                <TabGlyph icon={ICONS[tab]} />
                <span className="templates-row-text">
                  <span className="templates-row-name">{row.name}</span>
                  <span className="templates-row-description">{row.description}</span>
                </span>
                {row.isBuiltin && <span className="templates-chip">{t("settings.templates.builtIn")}</span>}
                {(tab === "meeting" || tab === "dictation") && (
                  <button
                    type="button"
                    className={inUse(row) ? "templates-use active" : "templates-use"}
                    data-testid="templates-use"
                    title={inUse(row) ? t("settings.templates.inUse") : t("settings.templates.use")}
                    aria-label={inUse(row) ? t("settings.templates.inUse") : t("settings.templates.use")}
                    aria-pressed={inUse(row)}
                    onClick={(e) => {
                      e.stopPropagation();
                      void toggleInUse(row);
                    }}
                  >
                    {inUse(row) ? "●" : "○"}
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </aside>
      <section className="templates-detail">
        {!copy ? (
          <div data-testid="templates-empty">
            <h2>{t("settings.templates.empty.title")}</h2>
            <p>{t("settings.templates.empty.text")}</p>
          </div>
        ) : (
          <Editor
            copy={copy}
            isNew={detail.mode === "new"}
            error={error}
            saving={saving}
            loading={loading}
            onChange={(c) => setCopy(c)}
            onSave={save}
            onDelete={remove}
            onReset={reset}
            onCancel={close}
          />
        )}
      </section>
    </div>
  );
}

interface EditorProps {
  copy: WorkingCopy;
  isNew: boolean;
  error: string | null;
  saving: boolean;
  loading: boolean;
  onChange(copy: WorkingCopy): void;
  onSave(): void;
  onDelete(): void;
  onReset(): void;
  onCancel(): void;
}

type PromptField = "titlePrompt" | "summaryPrompt" | "actionItemsPrompt" | "bodyPrompt";

function Editor({ copy, isNew, error, saving, loading, onChange, onSave, onDelete, onReset, onCancel }: EditorProps) {
  const { t } = useTranslation();
  const k = (key: string) => t(`settings.templates.${copy.kind}.${key}`);
  const kicker = isNew ? k("newKicker") : copy.isBuiltin ? k("defaultKicker") : k("kicker");
  const fields: { field: PromptField; label: string; hint: string; placeholder: string }[] =
    copy.kind === "meeting"
      ? (["title", "summary", "actionItems"] as const).map((p) => ({
          field: `${p}Prompt` as PromptField,
          label: t(`settings.templates.meeting.${p}Label`),
          hint: t(`settings.templates.meeting.${p}Hint`),
          placeholder: t(`settings.templates.meeting.${p}Placeholder`),
        }))
      : [{ field: "bodyPrompt", label: k("promptLabel"), hint: k("promptHint"), placeholder: k("placeholder") }];

  return (
    <form
      className="templates-editor"
      data-testid="templates-editor"
      onSubmit={(e) => {
        e.preventDefault();
        onSave();
      }}
    >
      <div className="templates-kicker">{kicker}</div>
      <input
        data-testid="templates-name"
        value={copy.name}
        placeholder={k("namePlaceholder")}
        onChange={(e) => onChange({ ...copy, name: e.target.value })}
      />
      <input
        data-testid="templates-description"
        value={copy.description}
        placeholder={t("settings.templates.editor.descriptionPlaceholder")}
        onChange={(e) => onChange({ ...copy, description: e.target.value })}
      />
      {loading && <p className="templates-loading">{t("settings.templates.editor.loadingPrompts")}</p>}
      {fields.map((f) => (
        <label key={f.field} className="templates-prompt">
          <span className="templates-prompt-label">{f.label}</span>
          <span className="templates-prompt-hint">{f.hint}</span>
          <textarea
            rows={5}
            data-testid={`templates-${f.field}`}
            value={copy[f.field]}
            placeholder={f.placeholder}
            onChange={(e) => onChange({ ...copy, [f.field]: e.target.value })}
          />
        </label>
      ))}
      {error && (
        <p className="templates-error" role="alert" data-testid="templates-error">
          {error}
        </p>
      )}
      <div className="templates-footer">
        <div>
          {copy.id !== null && !copy.isBuiltin && (
            <button type="button" disabled={saving} data-testid="templates-delete" onClick={onDelete}>
              {t("settings.templates.editor.delete")}
            </button>
          )}
          {copy.isBuiltin && <span className="templates-note">{t("settings.templates.editor.builtinNote")}</span>}
          {copy.isBuiltin && copy.kind !== "meeting" && (
            <button type="button" disabled={saving} data-testid="templates-reset" onClick={onReset}>
              {t("settings.templates.editor.reset")}
            </button>
          )}
        </div>
        <div>
          <button type="button" disabled={saving} onClick={onCancel}>
            {t("settings.templates.editor.cancel")}
          </button>
          <button type="submit" className="primary" disabled={saving || loading} data-testid="templates-save">
            {saving ? t("settings.templates.editor.saving") : isNew ? t("settings.templates.editor.create") : t("settings.templates.editor.save")}
          </button>
        </div>
      </div>
    </form>
  );
}
