// The local models the setup dialog offers, which one fits a machine's memory, and where the
// local runtime listens.
import type { AppSettings } from "../gen/types";
import { numberText } from "../i18n/numbers";

export interface LocalModelChoice {
  tag: string;
  label: string;
  // The download, in the unit it is offered in.
  size: { value: number; unit: "MB" | "GB" };
  memoryHint: string;
  // Key of the note under onboarding.gemma.models.
  noteKey: string;
  // Memory (GB) below which the model may not run comfortably.
  minMemoryGb: number;
  toolCapable: boolean;
}

export const LOCAL_MODELS: readonly LocalModelChoice[] = [
  { tag: "qwen3.5:4b", label: "Qwen 3.5 4B", size: { value: 3.4, unit: "GB" }, memoryHint: "~5 GB RAM", noteKey: "qwen4b", minMemoryGb: 8, toolCapable: true },
  { tag: "qwen3.5:9b", label: "Qwen 3.5 9B", size: { value: 6.6, unit: "GB" }, memoryHint: "~9 GB RAM", noteKey: "qwen9b", minMemoryGb: 16, toolCapable: true },
  { tag: "gemma3:1b", label: "Gemma 3 1B", size: { value: 815, unit: "MB" }, memoryHint: "~2 GB RAM", noteKey: "gemma1b", minMemoryGb: 4, toolCapable: false },
];

export const DEFAULT_TAG = "qwen3.5:4b";

// "3.4 GB" as the window's language writes it ("3,4 GB" in German).
export function localSizeText(m: Pick<LocalModelChoice, "size">, locale = "en"): string {
  return `${numberText(m.size.value, locale, 1)} ${m.size.unit}`;
}

// The largest model that fits: under 8 GB the tiny one, under 16 GB the 4B, else the 9B.
export function recommendedTag(totalGb: number): string {
  if (totalGb < 8) return "gemma3:1b";
  if (totalGb < 16) return "qwen3.5:4b";
  return "qwen3.5:9b";
}

// The "may not fit" warning of a row: shown when memory is known, below the row's minimum, and
// the row is not the recommended one.
export function mayNotFit(choice: LocalModelChoice, totalGb: number | null): boolean {
  if (totalGb === null) return false;
  return totalGb < choice.minMemoryGb && choice.tag !== recommendedTag(totalGb);
}

export const DEFAULT_OLLAMA_URL = "http://localhost:11434";

// The runtime's address: the "ollama" provider's base address, else the setting, else the
// runtime's own default.
export function ollamaBaseUrl(settings: Pick<AppSettings, "post_process_providers" | "ollama_base_url"> | null): string {
  const provider = settings?.post_process_providers?.find((p) => p.id === "ollama")?.base_url?.trim();
  if (provider) return provider;
  const setting = settings?.ollama_base_url?.trim();
  if (setting) return setting;
  return DEFAULT_OLLAMA_URL;
}

// The runtime's download page for the platform.
export function ollamaDownloadPage(platform: string): string {
  switch (platform) {
    case "windows":
      return "https://ollama.com/download/windows";
    case "linux":
      return "https://ollama.com/download/linux";
    case "macos":
      return "https://ollama.com/download/mac";
    default:
      return "https://ollama.com/download";
  }
}

// The pull's percentage from one progress payload, or null when it says nothing about it.
export function pullPercent(payload: { completed?: number | null; total?: number | null } | null): number | null {
  const completed = payload?.completed;
  const total = payload?.total;
  if (typeof completed !== "number" || typeof total !== "number" || total <= 0) return null;
  return Math.round((completed / total) * 100);
}

// A progress percentage as the speaker card shows it: whole, within 0..100.
export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}
