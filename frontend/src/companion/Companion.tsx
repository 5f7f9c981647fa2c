// The companion window's page: a side panel over the web page the user looks at. When the back
// end can tell the browser's active tab it offers to capture and summarise it, save it or save
// the selection as a highlight; whatever the browser access, any pasted URL can be captured.
// Where tab reading is unsupported (this platform) the URL field is the working path.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CompanionContext } from "../gen/types";
import { LogoMark, Spinner, XIcon } from "../components/SatelliteIcons";
import { Markdown } from "../components/Markdown";
import { commands } from "../lib/commands";
import { useEvent } from "../lib/events";
import { plugins } from "../lib/plugins";
import { CaptureAsk } from "./CaptureAsk";
import { displayHost, folderOfPath, hostLetter, permissionState, PROGRESS_KEYS } from "./companionRules";

const TOAST_MS = 3000;
const PROGRESS_KEPT_MS = 2000;
const COPIED_MS = 1600;

// The favicon lookup reveals the hosts the user browses to whoever runs it, so it is off unless
// the build names a service ("{host}" stands for the host name); the letter tile is shown instead.
const FAVICON_SERVICE: string = (import.meta.env.VITE_FAVICON_URL as string | undefined) ?? "";

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function Companion() {
  const { t } = useTranslation();
  const [context, setContext] = useState<CompanionContext | null>(null);
  const [loading, setLoading] = useState(true);
  const [reading, setReading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [highlighting, setHighlighting] = useState(false);
  const [capturingUrl, setCapturingUrl] = useState(false);
  const [pasteUrl, setPasteUrl] = useState("");
  const [urlError, setUrlError] = useState<string | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [stage, setStage] = useState<string | null>(null);
  const [faviconOk, setFaviconOk] = useState(true);
  const [permissionsOpen, setPermissionsOpen] = useState<boolean | null>(null);
  const [relPath, setRelPath] = useState<string | null>(null);
  const [summary, setSummary] = useState<string | null>(null);
  const [summarizing, setSummarizing] = useState(false);
  const [summaryError, setSummaryError] = useState<string | null>(null);
  const [savedFolder, setSavedFolder] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [regenOpen, setRegenOpen] = useState(false);
  const [regenText, setRegenText] = useState("");
  // Bumped by every new summary: the stored chat is read again when the section next opens.
  const [summaryGeneration, setSummaryGeneration] = useState(0);

  const refresh = useCallback(async () => {
    setLoading(true);
    try {
      setContext(await commands.companionContext());
    } catch {
      // The fallback section with the URL field stays usable.
      setContext(null);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void refresh();
  }, [refresh]);
  useEvent("companion://shown", () => void refresh());

  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const showToast = useCallback((text: string) => {
    setToast(text);
    if (toastTimer.current) clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToast(null), TOAST_MS);
  }, []);
  useEvent("companion://toast", (payload) => {
    if (typeof payload === "string") showToast(t(payload));
  });

  const tabUrl = context?.tab?.url ?? null;
  const tabUrlRef = useRef(tabUrl);
  tabUrlRef.current = tabUrl;

  const stageTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEvent("capture://progress", (payload) => {
    const p = payload;
    if (!p || typeof p.stage !== "string" || p.url !== tabUrlRef.current || tabUrlRef.current === null) return;
    setStage(p.stage);
    if (stageTimer.current) clearTimeout(stageTimer.current);
    if (p.stage === "done" || p.stage === "failed") stageTimer.current = setTimeout(() => setStage(null), PROGRESS_KEPT_MS);
  });

  // Another tab: what was captured for the last one no longer applies.
  useEffect(() => {
    setStage(null);
    setFaviconOk(true);
    setRelPath(null);
    setSummary(null);
    setSummaryError(null);
    setSavedFolder(null);
    setRegenOpen(false);
    setRegenText("");
  }, [tabUrl]);

  useEffect(
    () => () => {
      for (const timer of [toastTimer.current, stageTimer.current]) if (timer) clearTimeout(timer);
    },
    [],
  );

  const close = useCallback(() => void commands.toggleCompanionPanel().catch(() => undefined), []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [close]);

  const summarise = async (path: string, instructions: string | null) => {
    setSummarizing(true);
    setSummaryError(null);
    try {
      const result = await commands.runCaptureSummarize(path, instructions);
      if (result.status === "ok") {
        setSummary(result.data);
        setSummaryGeneration((n) => n + 1);
      } else setSummaryError(result.error);
    } catch (error) {
      setSummaryError(errorText(error));
    } finally {
      setSummarizing(false);
    }
  };

  const readAndSummarise = async () => {
    if (!tabUrl || reading || summarizing) return;
    setReading(true);
    setSummary(null);
    setSummaryError(null);
    try {
      const result = await commands.captureActivePage(tabUrl, context?.tab?.title ?? null, null, false);
      if (result.status !== "ok") {
        setSummaryError(result.error);
        return;
      }
      if (!result.data?.rel_path) return;
      setRelPath(result.data.rel_path);
      setSavedFolder(folderOfPath(result.data.rel_path));
      setReading(false);
      await summarise(result.data.rel_path, null);
    } catch (error) {
      setSummaryError(errorText(error));
    } finally {
      setReading(false);
    }
  };

  const save = async () => {
    if (!tabUrl || saving) return;
    setSaving(true);
    try {
      const result = await commands.captureActivePage(tabUrl, context?.tab?.title ?? null, null, false);
      if (result.status === "ok" && result.data?.rel_path) {
        setRelPath(result.data.rel_path);
        setSavedFolder(folderOfPath(result.data.rel_path));
        showToast(t("capture.companion.savedToast"));
      } else if (result.status === "error") {
        showToast(t("capture.companion.saveFailed"));
      }
    } catch {
      showToast(t("capture.companion.saveFailed"));
    } finally {
      setSaving(false);
    }
  };

  const saveHighlight = async () => {
    if (!tabUrl || highlighting) return;
    setHighlighting(true);
    const failed = (message: string) =>
      showToast(message.includes("no_selection") ? t("capture.companion.noSelection") : t("capture.companion.highlightFailed"));
    try {
      const result = await commands.captureHighlight("", tabUrl, context?.tab?.title ?? null);
      if (result.status === "ok") {
        if (result.data) showToast(t("capture.companion.highlightSaved"));
      } else failed(result.error);
    } catch (error) {
      failed(errorText(error));
    } finally {
      setHighlighting(false);
    }
  };

  const regenerate = () => {
    if (!relPath || summarizing) return;
    const instructions = regenText.trim() || null;
    setRegenOpen(false);
    setRegenText("");
    void summarise(relPath, instructions);
  };

  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const copy = async () => {
    if (summary === null) return;
    try {
      await plugins.clipboardManagerWriteText({ text: summary });
      setCopied(true);
      if (copiedTimer.current) clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch {
      showToast(t("capture.companion.copyFailed"));
    }
  };

  // On this platform the field is the panel's way in: what became of the address is said, the
  // page's place on success, the reason on failure (the field keeps the address for another try).
  const captureUrl = async () => {
    const url = pasteUrl.trim();
    if (url === "" || capturingUrl) return;
    setCapturingUrl(true);
    setUrlError(null);
    try {
      const result = await commands.captureUrl(url, null, false);
      if (result.status === "ok") {
        setPasteUrl("");
        showToast(t("capture.companion.savedToast"));
      } else setUrlError(result.error);
    } catch (error) {
      setUrlError(errorText(error));
    } finally {
      setCapturingUrl(false);
    }
  };

  const tab = context?.tab ?? null;
  const perms = permissionState(context?.automation ?? null, context?.accessibility, tab !== null);
  const permissionsShown = permissionsOpen ?? perms.needsAttention;
  const openPane = (pane: "Automation" | "Accessibility") =>
    void commands.openCompanionPrivacySettings(pane).catch(() => undefined);

  const permissionsBlock = (
    <div className="cp-permissions" data-testid="companion-permissions">
      <button type="button" className="cp-permissions-head" onClick={() => setPermissionsOpen(!permissionsShown)}>
        {t("capture.companion.permissions.title")}
        <span className={perms.needsAttention ? "cp-badge warn" : "cp-badge ok"}>
          {perms.needsAttention ? t("capture.companion.permissions.needsAttention") : t("capture.companion.permissions.ok")}
        </span>
      </button>
      {permissionsShown && (
        <div className="cp-permission-rows">
          <div className="cp-permission-row">
            <span>{t("capture.companion.permissions.automation")}</span> <span>{t(perms.automationKey)}</span>
            <p>{t("capture.companion.permissions.automationHint")}</p>
            {!perms.automationGranted && (
              <button type="button" onClick={() => openPane("Automation")}>{t("capture.companion.permissions.grant")}</button>
            )}
          </div>
          <div className="cp-permission-row">
            <span>{t("capture.companion.permissions.accessibility")}</span>{" "}
            <span>{perms.accessibilityGranted ? t("capture.companion.permissions.granted") : t("capture.companion.permissions.notGranted")}</span>
            <p>{t("capture.companion.permissions.accessibilityHint")}</p>
            {!perms.accessibilityGranted && (
              <button type="button" onClick={() => openPane("Accessibility")}>{t("capture.companion.permissions.grant")}</button>
            )}
          </div>
        </div>
      )}
    </div>
  );

  const section = (() => {
    if (loading && context === null) {
      return (
        <div className="cp-skeleton" data-testid="companion-loading">
          <span />
          <span />
        </div>
      );
    }
    if (tab) {
      const busy = reading || summarizing || saving;
      const favicon = FAVICON_SERVICE && faviconOk ? FAVICON_SERVICE.replace("{host}", encodeURIComponent(displayHost(tab.url))) : "";
      return (
        <div className="cp-tab" data-testid="companion-tab">
          <div className="cp-label">{t("capture.companion.viewing")}</div>
          <div className="cp-site">
            {favicon ? (
              <img src={favicon} width={32} height={32} alt="" onError={() => setFaviconOk(false)} />
            ) : (
              <span className="cp-letter" data-testid="companion-letter">{hostLetter(tab.url)}</span>
            )}
            <div>
              <div className="cp-host" data-testid="companion-host">{displayHost(tab.url)}</div>
              <div className="cp-tab-title">{tab.title}</div>
            </div>
          </div>
          {stage && (
            <div className="cp-progress" data-testid="companion-progress">
              {stage !== "done" && stage !== "failed" && <Spinner />}
              {t(PROGRESS_KEYS[stage] ?? stage)}
            </div>
          )}
          {permissionsBlock}
          <div className="cp-actions">
            <button type="button" className="cp-primary" disabled={busy} onClick={() => void readAndSummarise()} data-testid="companion-read">
              {summarizing ? t("capture.companion.summarizing") : t("capture.companion.readSummarize")}
            </button>
            <button type="button" disabled={busy} onClick={() => void save()} data-testid="companion-save">
              {t("capture.companion.save")}
            </button>
            <button type="button" disabled={highlighting} onClick={() => void saveHighlight()} data-testid="companion-highlight">
              {t("capture.companion.saveHighlight")}
            </button>
          </div>
          {(summarizing || summary !== null || summaryError !== null) && (
            <div className="cp-summary" data-testid="companion-summary">
              <div className="cp-summary-head">
                {t("capture.companion.summaryTitle")}
                {savedFolder && <span className="cp-chip" data-testid="companion-saved-to">{t("capture.companion.savedTo", { folder: savedFolder })}</span>}
              </div>
              {summarizing ? (
                <div className="cp-skeleton"><span /><span /></div>
              ) : summaryError !== null ? (
                <div className="cp-error">
                  {t("capture.companion.summaryError")}
                  {relPath && <button type="button" onClick={() => void summarise(relPath, null)}>{t("capture.companion.retry")}</button>}
                </div>
              ) : (
                <>
                  <Markdown>{summary ?? ""}</Markdown>
                  <div className="cp-summary-actions">
                    <button type="button" onClick={() => void copy()}>{copied ? t("capture.companion.copied") : t("capture.companion.copy")}</button>
                    <button type="button" onClick={() => setRegenOpen(true)}>{t("capture.companion.regenerate")}</button>
                  </div>
                  {regenOpen && (
                    <div className="cp-regen">
                      <textarea
                        rows={2}
                        value={regenText}
                        placeholder={t("capture.companion.regenPlaceholder")}
                        onChange={(e) => setRegenText(e.target.value)}
                        onKeyDown={(e) => {
                          if (e.key === "Enter" && (!e.shiftKey || e.ctrlKey || e.metaKey)) {
                            e.preventDefault();
                            regenerate();
                          }
                        }}
                      />
                      <button type="button" onClick={() => setRegenOpen(false)}>{t("capture.companion.cancel")}</button>
                      <button type="button" onClick={regenerate}>{t("capture.companion.regenRun")}</button>
                    </div>
                  )}
                </>
              )}
            </div>
          )}
          {relPath && <CaptureAsk key={relPath} relPath={relPath} generation={summaryGeneration} />}
        </div>
      );
    }
    if (context?.automation === "Denied") {
      return (
        <div className="cp-denied" data-testid="companion-denied">
          <p>{t("capture.companion.automationDenied")}</p>
          <button type="button" onClick={() => openPane("Automation")}>{t("capture.companion.openSettings")}</button>
          <button type="button" onClick={() => void refresh()}>{t("capture.companion.retry")}</button>
        </div>
      );
    }
    const supported = context?.caps.active_tab === true;
    const reason = context?.caps.reason ?? null;
    const hint = supported
      ? t("capture.companion.noTab")
      : reason === "unsupported_platform" || reason === null
        ? t("capture.companion.unsupported")
        : reason;
    return (
      <div className="cp-fallback" data-testid="companion-fallback">
        <p className="cp-hint" data-testid="companion-hint">{hint}</p>
        {supported && permissionsBlock}
        <div className="cp-url-row">
          <input
            type="url"
            value={pasteUrl}
            placeholder={t("capture.companion.pastePlaceholder")}
            onChange={(e) => setPasteUrl(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void captureUrl();
            }}
            data-testid="companion-url"
          />
          <button type="button" disabled={capturingUrl || pasteUrl.trim() === ""} onClick={() => void captureUrl()} data-testid="companion-capture">
            {capturingUrl ? <Spinner /> : t("capture.companion.captureBtn")}
          </button>
        </div>
        {urlError !== null && (
          <p className="cp-error" role="alert" data-testid="companion-url-error">
            {t("capture.companion.saveFailed")} {urlError}
          </p>
        )}
      </div>
    );
  })();

  return (
    <div className="cp-panel" data-page="companion" data-testid="companion">
      <header className="cp-header">
        <LogoMark size={18} />
        <span className="cp-title">{t("capture.companion.title")}</span>
        <button type="button" className="cp-icon" disabled={loading} aria-label={t("capture.companion.refresh")} onClick={() => void refresh()} data-testid="companion-refresh">
          {loading ? <Spinner /> : "↻"}
        </button>
        <button type="button" className="cp-icon" aria-label={t("capture.companion.close")} onClick={close} data-testid="companion-close">
          <XIcon />
        </button>
      </header>
      {section}
      {toast && (
        <div className="cp-toast" role="status" data-testid="companion-toast">
          {toast}
        </div>
      )}
    </div>
  );
}
