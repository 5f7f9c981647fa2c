// What the main page shows in a plain browser, where no desktop shell answers its commands.
import { Trans, useTranslation } from "react-i18next";

export function BrowserPreview() {
  const { t } = useTranslation();
  return (
    <main className="preview-card" data-testid="browser-preview">
      <span className="preview-badge">{t("browserFallback.badge")}</span>
      <h1>{t("browserFallback.title")}</h1>
      <p>{t("browserFallback.description")}</p>
      <p>
        <Trans i18nKey="browserFallback.start" components={{ command: <code /> }} />
      </p>
      <p>{t("browserFallback.hidden")}</p>
    </main>
  );
}
