// The building blocks of every settings page (and of onboarding): page header, group, row,
// toggle, select, slider and reset. Controls bound to a setting key are disabled while the key
// is being written, and for a key no command can store.
import type { ReactNode } from "react";
import { useId } from "react";
import { useTranslation } from "react-i18next";
import type { AppSettings } from "../gen/types";
import { canStoreSetting, useSettingsStore } from "../stores/settingsStore";

export function PageHeader({ title, description }: { title: string; description?: string }) {
  return (
    <header className="settings-page-header">
      <h1>{title}</h1>
      {description ? <p>{description}</p> : null}
    </header>
  );
}

export function Group({ title, action, children, anchor }: { title: string; action?: ReactNode; children: ReactNode; anchor?: string }) {
  return (
    <section className="settings-group" data-tour={anchor} aria-label={title}>
      <div className="settings-group-head">
        <h2>{title.toUpperCase()}</h2>
        {action}
      </div>
      <div className="settings-group-body">{children}</div>
    </section>
  );
}

export interface RowProps {
  name: string;
  description?: string;
  descriptionMode?: "inline" | "tooltip";
  stacked?: boolean;
  disabled?: boolean;
  labelFor?: string;
  children?: ReactNode;
}

export function Row({ name, description, descriptionMode = "inline", stacked, disabled, labelFor, children }: RowProps) {
  const tooltip = descriptionMode === "tooltip" ? description : undefined;
  return (
    <div className={`settings-row${stacked ? " stacked" : ""}${disabled ? " disabled" : ""}`} data-disabled={disabled ? "" : undefined}>
      <div className="settings-row-text" title={tooltip}>
        {labelFor ? (
          <label htmlFor={labelFor} className="settings-row-name">
            {name}
          </label>
        ) : (
          <span className="settings-row-name">{name}</span>
        )}
        {description && descriptionMode === "inline" ? <p className="settings-row-description">{description}</p> : null}
      </div>
      <div className="settings-row-control">{children}</div>
    </div>
  );
}

export function Switch({ checked, disabled, label, onChange }: { checked: boolean; disabled?: boolean; label: string; onChange(next: boolean): void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      className={`settings-switch${checked ? " on" : ""}`}
      onClick={() => onChange(!checked)}
    >
      <span className="settings-switch-thumb" />
    </button>
  );
}

type Key = keyof AppSettings;

// Whether a control bound to `key` takes input now.
export function useSettingBusy(key: Key): boolean {
  const updating = useSettingsStore((s) => s.isUpdating[key] === true);
  return updating || !canStoreSetting(key);
}

export interface ToggleRowProps extends Omit<RowProps, "children"> {
  settingKey: Key;
  // The value shown while the record lacks the key.
  fallback?: boolean;
  reset?: boolean;
}

export function ToggleRow({ settingKey, fallback = false, reset, ...row }: ToggleRowProps) {
  const value = useSettingsStore((s) => s.settings?.[settingKey]);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy(settingKey);
  const checked = typeof value === "boolean" ? value : fallback;
  return (
    <Row {...row} disabled={row.disabled || !canStoreSetting(settingKey)}>
      <Switch
        checked={checked}
        disabled={busy || row.disabled}
        label={row.name}
        onChange={(next) => void update(settingKey, next as never)}
      />
      {reset ? <ResetButton settingKey={settingKey} /> : null}
    </Row>
  );
}

export interface SelectOption {
  value: string;
  label: string;
  detail?: string;
}

export interface SelectProps {
  value: string;
  options: readonly SelectOption[];
  onChange(value: string): void;
  disabled?: boolean;
  placeholder?: string;
  label: string;
  id?: string;
  // Re-reads the options each time the list is opened.
  onOpen?(): void;
}

export function Select({ value, options, onChange, disabled, placeholder, label, id, onOpen }: SelectProps) {
  const known = options.some((o) => o.value === value);
  return (
    <select
      id={id}
      className="settings-select"
      aria-label={label}
      value={known ? value : ""}
      disabled={disabled}
      onFocus={onOpen}
      onChange={(e) => onChange(e.target.value)}
    >
      {!known ? (
        <option value="" disabled>
          {placeholder ?? ""}
        </option>
      ) : null}
      {options.map((o) => (
        <option key={o.value} value={o.value} title={o.detail}>
          {o.detail ? `${o.label} — ${o.detail}` : o.label}
        </option>
      ))}
    </select>
  );
}

export interface SliderRowProps extends Omit<RowProps, "children"> {
  settingKey: Key;
  min: number;
  max: number;
  step: number;
  format(value: number): string;
  fallback: number;
}

export function SliderRow({ settingKey, min, max, step, format, fallback, ...row }: SliderRowProps) {
  const value = useSettingsStore((s) => s.settings?.[settingKey]);
  const update = useSettingsStore((s) => s.updateSetting);
  const busy = useSettingBusy(settingKey);
  const id = useId();
  const current = typeof value === "number" ? value : fallback;
  return (
    <Row {...row} labelFor={id}>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={current}
        disabled={busy}
        onChange={(e) => void update(settingKey, Number(e.target.value) as never)}
      />
      <output className="settings-slider-value">{format(current)}</output>
    </Row>
  );
}

export function ResetButton({ settingKey }: { settingKey: Key }) {
  const { t } = useTranslation();
  const reset = useSettingsStore((s) => s.resetSetting);
  const busy = useSettingBusy(settingKey);
  return (
    <button type="button" className="settings-reset" disabled={busy} title={t("settings.reset")} aria-label={t("settings.reset")} onClick={() => void reset(settingKey)}>
      ↺
    </button>
  );
}
