// The application-language setting: every language in picker order, each as its native name
// with the English name in brackets. Choosing one switches this page at once and saves
// `app_language` through `onChange`; without one, straight through the back end's command.
import { useTranslation } from "react-i18next";
import { changeLanguage, LANGUAGES } from "../i18n";
import { languageLabel, resolveLanguage } from "../i18n/languages";
import { commands } from "../lib/commands";

export interface LanguagePickerProps {
  // The stored `app_language`; the current language when it is unset or names no language.
  value?: string | null;
  onChange?: (code: string) => unknown;
}

async function saveLanguage(code: string): Promise<void> {
  const result = await commands.changeAppLanguageSetting(code);
  if (result.status === "error") console.error("Failed to save app_language:", result.error);
}

export function LanguagePicker({ value, onChange }: LanguagePickerProps) {
  const { t, i18n } = useTranslation();
  const codes = LANGUAGES.map((l) => l.code);
  const selected = resolveLanguage(value, codes) ?? resolveLanguage(i18n.language, codes) ?? codes[0];

  const choose = (code: string) => {
    void changeLanguage(code);
    const write = onChange ?? saveLanguage;
    void Promise.resolve()
      .then(() => write(code))
      .catch((error: unknown) => console.error("Failed to save app_language:", error));
  };

  return (
    <div className="setting-row" data-testid="language-picker">
      <div className="setting-text">
        <label htmlFor="app-language" className="setting-title">
          {t("appLanguage.title")}
        </label>
        <p className="setting-description">{t("appLanguage.description")}</p>
      </div>
      <select id="app-language" value={selected} onChange={(e) => choose(e.target.value)}>
        {LANGUAGES.map((l) => (
          <option key={l.code} value={l.code}>
            {languageLabel(l)}
          </option>
        ))}
      </select>
    </div>
  );
}
