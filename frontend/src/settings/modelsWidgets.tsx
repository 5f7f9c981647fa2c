// The building blocks the two tabs of the Models page share: tab rows, the role and mode rows,
// the explainer, the "Models in use" bar, the own-key field and the model combobox.
import type { LucideIcon } from "lucide-react";
import { CloudIcon, HardDriveIcon, KeyRoundIcon } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import type { ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { keyToSave } from "./models";
import type { InUse, Mode, Role } from "./models";
import { sortOptions } from "./modelCatalogue";
import type { ModelOption } from "./modelCatalogue";

export function Tabs<T extends string>({ value, options, onChange, label }: { value: T; options: [NoInfer<T>, string][]; onChange(v: NoInfer<T>): void; label: string }) {
  return (
    <div className="settings-tabs" role="tablist" aria-label={label}>
      {options.map(([key, text]) => (
        <button key={key} type="button" role="tab" aria-selected={value === key} className={value === key ? "active" : ""} onClick={() => onChange(key)}>
          {text}
        </button>
      ))}
    </div>
  );
}

// The role row (meetings, dictation) over the mode row (cloud, local, own key) each tab opens with.
export function RoleModeTabs({ role, onRole, mode, onMode }: { role: Role; onRole(role: Role): void; mode: Mode; onMode(mode: Mode): void }) {
  const { t } = useTranslation();
  return (
    <>
      <Tabs
        label={t("settings.models.roleTabs")}
        value={role}
        onChange={onRole}
        options={[["meetings", t("settings.models.roles.meetings")], ["dictation", t("settings.models.roles.dictation")]]}
      />
      <Tabs
        label={t("settings.models.modeTabs")}
        value={mode}
        onChange={onMode}
        options={[["cloud", t("settings.models.modes.cloud")], ["local", t("settings.models.modes.local")], ["byok", t("settings.models.modes.byok")]]}
      />
    </>
  );
}

const MODE_ICONS: Record<Mode, LucideIcon> = { cloud: CloudIcon, local: HardDriveIcon, byok: KeyRoundIcon };

export const ModeIcon = ({ mode }: { mode: Mode }) => {
  const Icon = MODE_ICONS[mode];
  return (
    <span className="settings-model-mode" data-mode={mode} aria-hidden="true">
      <Icon size={16} />
    </span>
  );
};

// "What is …?": folded until asked, the body and one line per mode.
export function Explainer({ kind }: { kind: "speech" | "intelligence" }) {
  const { t } = useTranslation();
  return (
    <details className="settings-model-explainer" data-testid={`explainer-${kind}`}>
      <summary>{t(`settings.models.explainer.${kind}.title`)}</summary>
      <p>{t(`settings.models.explainer.${kind}.body`)}</p>
      <ul>
        {(["cloud", "local", "byok"] as const).map((mode) => (
          <li key={mode}>
            <ModeIcon mode={mode} /> <strong>{t(`settings.models.explainer.modes.${mode}.label`)}</strong>{" "}
            {t(`settings.models.explainer.modes.${mode}.line`)}
          </li>
        ))}
      </ul>
    </details>
  );
}

// Two entries, one per role; clicking one selects that role.
export function InUseBar({
  entries,
  role,
  onRole,
}: {
  entries: { role: Role; title: string; inUse: InUse | null; model: string }[];
  role: Role;
  onRole(role: Role): void;
}) {
  const { t } = useTranslation();
  return (
    <section className="settings-model-inuse" data-testid="models-in-use" aria-label={t("settings.models.activeBar.title")}>
      <h3>{t("settings.models.activeBar.title")}</h3>
      <div className="settings-model-inuse-entries">
        {entries.map((e) => (
          <button
            key={e.role}
            type="button"
            data-testid={`in-use-${e.role}`}
            aria-pressed={role === e.role}
            className={role === e.role ? "active" : ""}
            onClick={() => onRole(e.role)}
          >
            <span className="settings-model-inuse-title">{e.title}</span>
            {e.inUse ? (
              <span className="settings-model-inuse-value">
                <ModeIcon mode={e.inUse.mode} /> {e.inUse.label ?? t("settings.models.modes.local")} · {e.model}
              </span>
            ) : (
              <span className="settings-muted">{t("settings.models.activeBar.none")}</span>
            )}
          </button>
        ))}
      </div>
    </section>
  );
}

// A secret key field. The stored key is never put back into it: the field starts empty, a key
// typed and left is saved (trimmed) and the field empties again; "key set" tells that one is kept.
export function KeyField({ keySet, onSave, label }: { keySet: boolean; onSave(key: string): Promise<void> | void; label?: string }) {
  const { t } = useTranslation();
  const id = useId();
  const [typed, setTyped] = useState("");
  const save = () => {
    const key = keyToSave(typed);
    setTyped("");
    if (key !== null) void onSave(key);
  };
  return (
    <div className="settings-model-field">
      <label htmlFor={id}>{label ?? t("settings.models.key.label")}</label>
      <input
        id={id}
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={typed}
        placeholder={t("settings.models.key.placeholder")}
        onChange={(e) => setTyped(e.target.value)}
        onBlur={save}
        onKeyDown={(e) => {
          if (e.key === "Enter") e.currentTarget.blur();
        }}
      />
      {keySet ? (
        <button type="button" onClick={() => void onSave("")}>
          {t("settings.models.key.remove")}
        </button>
      ) : null}
    </div>
  );
}

// Picks a model from a list or takes any typed name. The list opens under the button with a
// search field; Enter takes the first match, or the typed name when nothing matches.
export function ModelCombobox({
  value,
  options,
  onChange,
  label,
  disabled,
  action,
}: {
  value: string;
  options: readonly ModelOption[];
  onChange(value: string): void;
  label: string;
  disabled?: boolean;
  action?: ReactNode;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", away);
    return () => document.removeEventListener("mousedown", away);
  }, [open]);
  const q = query.trim();
  const sorted = sortOptions(options);
  const shown = q ? sorted.filter((o) => `${o.value} ${o.label ?? ""}`.toLowerCase().includes(q.toLowerCase())) : sorted;
  const exact = sorted.some((o) => o.value === q);
  const pick = (v: string) => {
    const next = v.trim();
    setOpen(false);
    setQuery("");
    if (next && next !== value) onChange(next);
  };
  const current = options.find((o) => o.value === value);
  return (
    <div className="settings-combobox" ref={box}>
      <button
        type="button"
        role="combobox"
        aria-label={label}
        aria-expanded={open}
        aria-haspopup="listbox"
        disabled={disabled}
        onClick={() => setOpen((o) => !o)}
      >
        {current?.label ?? (value || t("settings.models.combobox.placeholder"))}
      </button>
      {action}
      {open ? (
        <div className="settings-combobox-popup">
          <input
            autoFocus
            value={query}
            placeholder={t("settings.models.combobox.search")}
            aria-label={t("settings.models.combobox.search")}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Escape") {
                e.stopPropagation();
                setOpen(false);
              } else if (e.key === "Enter") {
                e.preventDefault();
                pick(shown.length && !q ? shown[0].value : exact || !shown.length ? q : shown[0].value);
              }
            }}
          />
          <ul role="listbox" aria-label={label}>
            {shown.map((o) => (
              <li key={o.value} role="option" aria-selected={o.value === value} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(o.value)}>
                <span>{o.label ?? o.value}</span>
                {o.description ? <span className="settings-muted"> {o.description}</span> : null}
              </li>
            ))}
            {shown.length === 0 ? <li className="settings-muted">{t("settings.models.combobox.none")}</li> : null}
            {q && !exact ? (
              <li role="option" aria-selected={false} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(q)}>
                {t("settings.models.combobox.useTyped", { name: q })}
              </li>
            ) : null}
          </ul>
        </div>
      ) : null}
    </div>
  );
}
