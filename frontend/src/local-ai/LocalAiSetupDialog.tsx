// Setting up a local language model in two steps: find (or install) the Ollama runtime, then pick
// a model that fits the machine's memory and download it into the runtime; a third card fetches
// the speaker-identification models. A downloaded model becomes the provider of post-processing
// and of meeting processing.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Dialog } from "../components/ui/Dialog";
import { commands, unwrap } from "../lib/commands";
import { listen } from "../lib/events";
import type { UnlistenFn } from "../lib/events";
import { platform } from "../lib/shell";
import { linkNotOpened } from "../components/openLink";
import { plugins } from "../lib/plugins";
import { settledSpeakerModels } from "../meeting/speakerModels";
import { useSettingsStore } from "../stores";
import {
  DEFAULT_TAG,
  LOCAL_MODELS,
  localSizeText,
  clampPercent,
  mayNotFit,
  ollamaBaseUrl,
  ollamaDownloadPage,
  pullPercent,
  recommendedTag,
} from "./localModels";
import "./localAi.css";

type RuntimeStatus = "checking" | "not_installed" | "installed_not_running" | "running";
type ModelStatus = "not_pulled" | "pulling" | "ready";

const POLL_MS = 3000;

interface SpeakerProgress {
  percentage: number;
  model_index?: number;
  model_count?: number;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

// Ollama becomes the provider of post-processing and of meeting processing, with `tag`.
async function activate(tag: string): Promise<void> {
  unwrap(await commands.setPostProcessProvider("ollama"));
  unwrap(await commands.changePostProcessModelSetting("ollama", tag));
  unwrap(await commands.changeMeetingProcessingProviderIdSetting("ollama"));
  const store = useSettingsStore.getState();
  if (!store.isLoading) void store.refreshSettings();
}

export interface LocalAiSetupDialogProps {
  open: boolean;
  onClose: () => void;
}

export function LocalAiSetupDialog({ open, onClose }: LocalAiSetupDialogProps) {
  const { t, i18n } = useTranslation();
  const [baseUrl, setBaseUrl] = useState<string | null>(null);
  const [runtime, setRuntime] = useState<RuntimeStatus>("checking");
  const [model, setModel] = useState<ModelStatus>("not_pulled");
  const [readyTag, setReadyTag] = useState<string | null>(null);
  const [percent, setPercent] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [memoryGb, setMemoryGb] = useState<number | null>(null);
  const [selected, setSelected] = useState(DEFAULT_TAG);
  const picked = useRef(false);
  const pullingTag = useRef<string | null>(null);
  const [speakerReady, setSpeakerReady] = useState(false);
  const [speakerBusy, setSpeakerBusy] = useState(false);
  const [speakerProgress, setSpeakerProgress] = useState<SpeakerProgress | null>(null);

  // Once per opening: the runtime's address, the machine's memory and the speaker models.
  useEffect(() => {
    if (!open) return;
    let live = true;
    setRuntime("checking");
    setError(null);
    void commands
      .getAppSettings()
      .then((r) => (r.status === "ok" ? r.data : null), () => null)
      .then((s) => {
        if (live) setBaseUrl(ollamaBaseUrl(s));
      });
    void commands.getSystemMemory().then(
      (r) => {
        if (!live || r.status !== "ok") return;
        setMemoryGb(r.data.total_gb);
        if (!picked.current) setSelected(recommendedTag(r.data.total_gb));
      },
      () => undefined,
    );
    void commands.getDiarizationModelStatus().then(
      (r) => {
        if (live && r.status === "ok") setSpeakerReady(r.data.segmentation_downloaded && r.data.embedding_downloaded);
      },
      () => undefined,
    );
    return () => {
      live = false;
      setBaseUrl(null);
    };
  }, [open]);

  // The runtime's status, again every 3 s until it runs and whenever the chosen model changes.
  useEffect(() => {
    if (!open || baseUrl === null) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async () => {
      let status: { running: boolean; installed: boolean; model_available: boolean } | null = null;
      try {
        const r = await commands.checkOllamaStatus(baseUrl, selected);
        if (r.status === "ok") status = r.data;
      } catch {
        status = null;
      }
      if (!live) return;
      if (status?.running) {
        setRuntime("running");
        if (status.model_available) {
          setModel((m) => (m === "pulling" ? m : "ready"));
          setReadyTag(selected);
        } else {
          setReadyTag((tag) => (tag !== null && tag !== selected ? null : tag));
          setModel((m) => (m === "ready" ? "not_pulled" : m));
        }
        return;
      }
      setRuntime(status?.installed ? "installed_not_running" : "not_installed");
      timer = setTimeout(() => void check(), POLL_MS);
    };
    void check();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [open, baseUrl, selected]);

  // Progress of the model pull and of the speaker models, while the dialog is open.
  useEffect(() => {
    if (!open) return;
    let live = true;
    const offs: UnlistenFn[] = [];
    const hold = (p: Promise<UnlistenFn>) =>
      void p.then(
        (off) => (live ? offs.push(off) : off()),
        (e: unknown) => console.error("Failed to follow a download:", e),
      );
    hold(
      listen("ollama-pull-progress", (e) => {
        const p = e.payload;
        if (typeof p?.model === "string" && pullingTag.current !== null && p.model !== pullingTag.current) return;
        const pct = pullPercent(p);
        if (pct !== null) setPercent(pct);
      }),
    );
    hold(
      listen("diarization-download-progress", (e) => {
        const p = e.payload;
        if (p && typeof p.percentage === "number") setSpeakerProgress(p);
      }),
    );
    return () => {
      live = false;
      for (const off of offs) off();
    };
  }, [open]);

  const download = async () => {
    if (baseUrl === null) return;
    const tag = selected;
    pullingTag.current = tag;
    setModel("pulling");
    setError(null);
    setPercent(0);
    try {
      const r = await commands.pullOllamaModel(baseUrl, tag);
      if (r.status === "error") {
        setError(r.error);
        setModel("not_pulled");
        return;
      }
      setModel("ready");
      setReadyTag(tag);
      try {
        await activate(tag);
      } catch (e) {
        console.error("Failed to save the local model:", e);
        setError(t("onboarding.gemma.saveFailed"));
      }
    } catch {
      setError(t("onboarding.gemma.downloadFailed"));
      setModel("not_pulled");
    } finally {
      pullingTag.current = null;
    }
  };

  const proceed = async () => {
    if (!readyTag) return;
    try {
      await activate(readyTag);
      onClose();
    } catch (e) {
      console.error("Failed to save the local model:", e);
      setError(t("onboarding.gemma.saveFailed"));
    }
  };

  const fetchSpeakerModels = async () => {
    setSpeakerBusy(true);
    setSpeakerProgress(null);
    setError(null);
    try {
      const r = await commands.downloadDiarizationModels();
      if (r.status === "error") {
        setError(r.error);
        return;
      }
      // Answered at once when another download of them runs: ready only once they are there.
      const settled = await settledSpeakerModels(async () => {
        const status = await commands.getDiarizationModelStatus();
        return status.status === "ok" ? status.data : null;
      });
      setSpeakerReady(!!settled && settled.segmentation_downloaded && settled.embedding_downloaded);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSpeakerBusy(false);
    }
  };

  const install = () => {
    const url = ollamaDownloadPage(platform());
    void plugins.openerOpenUrl({ url }).catch((e: unknown) => linkNotOpened(url, e));
  };

  const recommended = memoryGb === null ? null : recommendedTag(memoryGb);
  const selectedLabel = LOCAL_MODELS.find((m) => m.tag === selected)?.label ?? selected;
  const runtimeDone = runtime === "running";
  const modelDone = model === "ready";

  const speakerText = () => {
    if (!speakerBusy) return t("onboarding.gemma.downloadSize");
    if (!speakerProgress) return t("onboarding.gemma.speakerStarting");
    const base = t("onboarding.gemma.speakerDownloading", { percentage: clampPercent(speakerProgress.percentage) });
    const count = speakerProgress.model_count ?? 1;
    return count > 1 ? `${base} (${speakerProgress.model_index ?? 1}/${count})` : base;
  };

  return (
    <Dialog open={open} onClose={onClose} title={t("onboarding.gemma.title")} dismissible={false}>
      <div className="lai" data-testid="local-ai-dialog" data-runtime={runtime} data-model={model}>
        <p className="lai-description">{t("onboarding.gemma.description")}</p>

        <section className="lai-card" data-done={runtimeDone ? "true" : "false"}>
          <h3>
            <span className="lai-step">{runtimeDone ? "✓" : "1"}</span> {t("onboarding.gemma.step1Title")}
          </h3>
          {runtime === "checking" ? (
            <span className="lai-spinner" role="status" aria-label="…" />
          ) : runtime === "not_installed" ? (
            <>
              <p>{t("onboarding.gemma.ollamaHint")}</p>
              <button type="button" className="btn btn-primary" onClick={install}>
                {t("onboarding.gemma.installOllama")}
              </button>
            </>
          ) : runtime === "installed_not_running" ? (
            <p>{t("onboarding.gemma.startHint")}</p>
          ) : (
            <p className="lai-ok">{t("onboarding.gemma.ollamaReady")}</p>
          )}
        </section>

        <section className="lai-card" data-done={modelDone ? "true" : "false"}>
          <h3>
            <span className="lai-step">{modelDone ? "✓" : "2"}</span> {t("onboarding.gemma.step2Title")}
          </h3>
          {model === "ready" ? (
            <p className="lai-ok" data-testid="model-ready">
              {t("onboarding.gemma.gemmaReady")}
            </p>
          ) : model === "pulling" ? (
            <div className="lai-progress" data-testid="pull-progress">
              <div className="lai-bar">
                <div className="lai-bar-fill" style={{ width: `${percent}%` }} />
              </div>
              <span>{`${percent}%`}</span>
            </div>
          ) : runtime === "running" ? (
            <>
              <div role="radiogroup" className="lai-models">
                {LOCAL_MODELS.map((m) => (
                  <button
                    type="button"
                    role="radio"
                    aria-checked={m.tag === selected}
                    key={m.tag}
                    data-tag={m.tag}
                    className={m.tag === selected ? "lai-model lai-model-selected" : "lai-model"}
                    onClick={() => {
                      picked.current = true;
                      setSelected(m.tag);
                    }}
                  >
                    <span className="lai-model-label">
                      {m.label}
                      {m.toolCapable ? <span className="lai-badge">{t("onboarding.gemma.toolBadge")}</span> : null}
                    </span>
                    <span className="lai-model-size">{`${localSizeText(m, i18n.language)} · ${m.memoryHint}`}</span>
                    <span className="lai-model-note">{t(`onboarding.gemma.models.${m.noteKey}`)}</span>
                    {memoryGb !== null && m.tag === recommended ? (
                      <span className="lai-recommended">{t("onboarding.gemma.recommendedForRam", { ram: memoryGb })}</span>
                    ) : null}
                    {mayNotFit(m, memoryGb) ? (
                      <span className="lai-warning">
                        {t("onboarding.gemma.mayNotFit", { ram: memoryGb, needed: m.minMemoryGb })}
                      </span>
                    ) : null}
                  </button>
                ))}
              </div>
              <button type="button" className="btn btn-primary" onClick={() => void download()} data-testid="download">
                {t("onboarding.gemma.download", { model: selectedLabel })}
              </button>
            </>
          ) : (
            <p className="lai-muted">{t("onboarding.gemma.needsOllama")}</p>
          )}
        </section>

        <section className="lai-card" data-testid="speaker-card">
          <h3>{t("onboarding.gemma.speakerTitle")}</h3>
          <p>{t("onboarding.gemma.speakerDescription")}</p>
          {speakerReady ? (
            <p className="lai-ok">{t("onboarding.gemma.speakerReady")}</p>
          ) : (
            <button type="button" className="btn" disabled={speakerBusy} onClick={() => void fetchSpeakerModels()}>
              {speakerText()}
            </button>
          )}
        </section>

        {error ? (
          <p className="lai-error" role="alert" data-testid="local-ai-error">
            {error}
          </p>
        ) : null}

        <footer className="lai-footer">
          <div className="lai-footer-actions">
            <button type="button" className="btn" onClick={onClose}>
              {t("onboarding.gemma.skip")}
            </button>
            {readyTag && model === "ready" ? (
              <button type="button" className="btn btn-primary" onClick={() => void proceed()} data-testid="continue">
                {t("onboarding.gemma.continue")}
              </button>
            ) : null}
          </div>
          <p className="lai-muted">{t("onboarding.gemma.footer")}</p>
        </footer>
      </div>
    </Dialog>
  );
}
