// The two style menus of the meeting header: the summary rewritten as the live text, the
// standard write-up or one of the user's template bundles; and the action items rebuilt with
// the default or another action-items template.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Check, ChevronDown, LayoutTemplate, Sparkles } from "lucide-react";
import type { MeetingTemplateBundle, ProcessingTemplate } from "../../../gen/types";
import { toast } from "../../../components/ui/Toaster";
import { commands } from "../../../lib/commands";
import { useProcessingStore } from "../../../stores/processingStore";
import { useSettingsStore } from "../../../stores/settingsStore";
import { actionItemOptions, summaryOptions } from "./actionRules";
import type { StyleOption } from "./actionRules";
import { Popover, below } from "./Popover";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// A call whose failure (an error answer or a thrown one) leaves its step out.
async function quietly<T>(call: () => Promise<{ status: "ok"; data: T } | { status: "error"; error: string }>): Promise<T | null> {
  try {
    const result = await call();
    return result.status === "ok" ? result.data : null;
  } catch {
    return null;
  }
}

interface MenuProps {
  sessionId: string;
  disabled: boolean;
  onApplied(): void;
}

function OptionRow({ option, group, current, onChoose }: { option: StyleOption; group: string; current: boolean; onChoose(): void }) {
  const { t } = useTranslation();
  const label = "key" in option.label ? t(`meetingActions.${group}.${option.label.key}`) : option.label.name;
  return (
    <button type="button" role="menuitemradio" aria-checked={current} className="menu-item ma-option" data-testid="style-option" data-value={option.value} onClick={onChoose}>
      {option.template ? <LayoutTemplate size={14} aria-hidden="true" /> : null}
      <span className="ma-option-text">
        <span className="ma-option-label">{label}</span>
        {option.description ? <span className="ma-option-desc">{t(`meetingActions.${group}.${option.description}`)}</span> : null}
      </span>
      {current ? option.template ? <span className="ma-meta">{t("meetingActions.summaryStyle.applied")}</span> : <Check size={14} aria-label={t("meetingActions.summaryStyle.applied")} /> : null}
    </button>
  );
}

function StyleMenuFrame(props: {
  testId: string;
  group: "summaryStyle" | "actionItemsStyle";
  triggerText: string;
  disabled: boolean;
  options: StyleOption[];
  current: string | null;
  heading: string;
  footnote: string;
  templatesHeading: string;
  onChoose(value: string): void;
}) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const fixed = props.options.filter((o) => !o.template);
  const templates = props.options.filter((o) => o.template);
  const choose = (value: string) => {
    setAt(null);
    props.onChoose(value);
  };
  return (
    <>
      <button
        type="button"
        className="btn ma-trigger"
        data-testid={props.testId}
        aria-haspopup="menu"
        aria-expanded={at !== null}
        disabled={props.disabled}
        onClick={(e) => setAt(at ? null : below(e))}
      >
        <Sparkles size={14} aria-hidden="true" />
        <span>{props.triggerText}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      <Popover at={at} width={308} label={props.triggerText} testId={`${props.testId}-menu`} onClose={() => setAt(null)}>
        <div className="ma-heading">{props.heading}</div>
        {fixed.map((o) => (
          <OptionRow key={o.value} option={o} group={props.group} current={props.current === o.value} onChoose={() => choose(o.value)} />
        ))}
        {templates.length > 0 ? (
          <>
            <div className="menu-separator" role="separator" />
            <div className="ma-heading">{props.templatesHeading}</div>
            {templates.map((o) => (
              <OptionRow key={o.value} option={o} group={props.group} current={props.current === o.value} onChoose={() => choose(o.value)} />
            ))}
          </>
        ) : null}
        <div className="ma-footnote">{props.footnote}</div>
      </Popover>
    </>
  );
}

export function SummaryStyleMenu({ sessionId, disabled, onApplied }: MenuProps) {
  const { t } = useTranslation();
  const defaultId = useSettingsStore((s) => s.settings?.default_meeting_summary_template_id ?? null);
  // When the meeting's summary was last written (by its processing or a rewrite): the page may
  // have been open since before, so the applied style and the live text are read again then.
  const summaryWritten = useProcessingStore((s) => s.states[sessionId]?.stages.find((stage) => stage.id === "summary")?.ended_at ?? null);
  const [options, setOptions] = useState<StyleOption[]>(() => summaryOptions({ rawSummary: null, defaultTemplateId: null, templates: null, bundles: null }));
  const [current, setCurrent] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);

  useEffect(() => {
    let live = true;
    void (async () => {
      const [raw, templates, bundles, variant] = await Promise.all([
        quietly<string | null>(() => commands.getRawSummary(sessionId)),
        quietly<ProcessingTemplate[]>(() => commands.listProcessingTemplates(null)),
        quietly<MeetingTemplateBundle[]>(() => commands.listMeetingTemplateBundles()),
        quietly<string | null>(() => commands.getSummaryVariant(sessionId)),
      ]);
      if (!live) return;
      setOptions(summaryOptions({ rawSummary: raw, defaultTemplateId: defaultId, templates, bundles }));
      setCurrent(variant);
    })();
    return () => {
      live = false;
    };
  }, [sessionId, defaultId, summaryWritten]);

  const choose = async (value: string) => {
    if (applying) return;
    setApplying(true);
    try {
      const result = await commands.applySummaryVariant(sessionId, value);
      if (result.status === "error") throw new Error(result.error);
      // Whichever template wrote it, the summary is in: a run that ended with it failed no
      // longer says so.
      useProcessingStore.getState().settle(sessionId, "summary");
      setCurrent(value);
      onApplied();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setApplying(false);
    }
  };

  const chosen = options.find((o) => o.value === current);
  const label = applying
    ? t("meetingActions.summaryStyle.applying")
    : chosen
      ? "key" in chosen.label
        ? t(`meetingActions.summaryStyle.${chosen.label.key}`)
        : chosen.label.name
      : t("meetingActions.summaryStyle.button");
  return (
    <StyleMenuFrame
      testId="summary-style"
      group="summaryStyle"
      triggerText={label}
      disabled={disabled || applying}
      options={options}
      current={current}
      heading={t("meetingActions.summaryStyle.heading")}
      templatesHeading={t("meetingActions.summaryStyle.templates")}
      footnote={t("meetingActions.summaryStyle.footnote")}
      onChoose={(v) => void choose(v)}
    />
  );
}

export function ActionItemsStyleMenu({ sessionId, disabled, onApplied }: MenuProps) {
  const { t } = useTranslation();
  const defaultId = useSettingsStore((s) => s.settings?.default_meeting_action_items_template_id ?? null);
  const [templates, setTemplates] = useState<ProcessingTemplate[] | null>(null);
  const [applying, setApplying] = useState(false);

  useEffect(() => {
    let live = true;
    void quietly<ProcessingTemplate[]>(() => commands.listProcessingTemplates("meeting")).then((list) => live && setTemplates(list));
    return () => {
      live = false;
    };
  }, [sessionId]);

  const choose = async (value: string) => {
    if (applying) return;
    setApplying(true);
    try {
      const result = await commands.applyActionItemsVariant(sessionId, value);
      if (result.status === "error") throw new Error(result.error);
      // The action items are in: the step the run planned for them no longer says it failed.
      const planned = useSettingsStore.getState().settings?.default_meeting_action_items_template_id?.trim();
      if (planned) useProcessingStore.getState().settle(sessionId, `template:${planned}`);
      onApplied();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setApplying(false);
    }
  };

  return (
    <StyleMenuFrame
      testId="action-items-style"
      group="actionItemsStyle"
      triggerText={applying ? t("meetingActions.actionItemsStyle.applying") : t("meetingActions.actionItemsStyle.button")}
      disabled={disabled || applying}
      options={actionItemOptions({ defaultTemplateId: defaultId, templates })}
      current={null}
      heading={t("meetingActions.actionItemsStyle.heading")}
      templatesHeading={t("meetingActions.actionItemsStyle.templates")}
      footnote={t("meetingActions.actionItemsStyle.footnote")}
      onChoose={(v) => void choose(v)}
    />
  );
}
