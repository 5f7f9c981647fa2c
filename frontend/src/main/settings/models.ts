// What the Models page computes from the catalogue and the settings: the order of the local
// model cards, the words on a card, the language check, which family a language model belongs
// to, and the one-time choice of a default language model.
import type { AppSettings, ModelInfo } from "../../gen/types";

export type Role = "meetings" | "dictation";

export interface CardState {
  active: boolean;
  downloading: boolean;
  extracting: boolean;
}

// Higher first: the role's active model, then what is on the disk or on its way, then the
// recommended ones, custom models a little lower, and within that by accuracy and speed.
export function sortScore(m: ModelInfo, state: CardState): number {
  let score = 0;
  if (state.active) score += 1000;
  if (m.is_downloaded) score += 300;
  if (state.downloading) score += 250;
  if (state.extracting) score += 240;
  if (m.is_recommended) score += 120;
  if (m.is_custom) score -= 40;
  return score + 100 * m.accuracy_score + 80 * m.speed_score;
}

const GLYPHS: Record<string, string> = {
  Parakeet: "N",
  Whisper: "W",
  Moonshine: "M",
  MoonshineStreaming: "M",
  SenseVoice: "S",
  GigaAM: "G",
  Canary: "C",
};

export const engineGlyph = (engine: string): string => GLYPHS[engine] ?? "?";

export type SpeedWord = "fast" | "medium" | "slow";
export function speedWord(score: number): SpeedWord {
  return score >= 0.8 ? "fast" : score >= 0.5 ? "medium" : "slow";
}

// Sizes from 1000 MB up in GB with one decimal, below that in whole MB.
export function sizeText(sizeMb: number): string {
  return sizeMb >= 1000 ? `${(sizeMb / 1000).toFixed(1)} GB` : `${Math.round(sizeMb)} MB`;
}

export type NoteKey = "parakeet" | "whisper" | "canaryFlash" | "canary" | "senseVoice" | "shortForm";
export function engineNote(m: Pick<ModelInfo, "id" | "engine_type">): NoteKey | null {
  switch (m.engine_type) {
    case "Parakeet":
      return "parakeet";
    case "Whisper":
      return "whisper";
    case "Canary":
      return m.id.includes("flash") ? "canaryFlash" : "canary";
    case "SenseVoice":
      return "senseVoice";
    case "Moonshine":
    case "MoonshineStreaming":
    case "GigaAM":
      return "shortForm";
    default:
      return null;
  }
}

const base = (code: string): string => {
  const lower = code.toLowerCase();
  if (lower.startsWith("zh-") || lower.startsWith("zh_")) return "zh";
  return lower.split(/[-_]/)[0];
};

export interface LanguageCheck {
  // The language the check was made for.
  language: string;
  supported: boolean;
  // True when the language was taken from the interface because the setting is "auto".
  assumed: boolean;
}

// Whether a model understands the chosen language (the interface language when the choice is
// "auto"). Null when the catalogue does not list the model's languages.
export function languageCheck(languages: readonly string[], selected: string, uiLanguage: string): LanguageCheck | null {
  if (languages.length === 0) return null;
  const assumed = !selected || selected === "auto";
  const language = assumed ? uiLanguage : selected;
  const wanted = base(language);
  const supported = languages.some((l) => l.toLowerCase() === language.toLowerCase() || base(l) === wanted);
  return { language, supported, assumed };
}

// The warning a card shows for its language, if any: nothing for a match found from "auto".
export function languageWarning(check: LanguageCheck | null): "unsupported" | "unsupportedAssumed" | null {
  if (!check || check.supported) return null;
  return check.assumed ? "unsupportedAssumed" : "unsupported";
}

// ---- Intelligence ----

export type Family =
  | "deepseek" | "claude" | "gemini" | "grok" | "gpt" | "qwen" | "glm" | "kimi" | "minimax" | "mistral" | "llama"
  | "ollama" | "lmstudio" | "custom";

export const CLOUD_PROVIDER = "vellumio_cloud";
export const BYOK_PROVIDER = "openrouter";
export const CLOUD_DEFAULT_MODEL = "deepseek/deepseek-v4-flash";

const PREFIXES: readonly [string, Family][] = [
  ["anthropic/", "claude"],
  ["google/", "gemini"],
  ["openai/", "gpt"],
  ["meta-llama/", "llama"],
  ["deepseek/", "deepseek"],
  ["x-ai/", "grok"],
  ["qwen/", "qwen"],
  ["mistralai/", "mistral"],
  ["z-ai/", "glm"],
  ["moonshotai/", "kimi"],
  ["minimax/", "minimax"],
];

// Recommended models per family and access mode, as far as the mapping needs them.
const RECOMMENDED: Partial<Record<Family, { cloud: string[]; byok: string[] }>> = {
  deepseek: { cloud: ["deepseek/deepseek-v4-flash", "deepseek/deepseek-v4-pro", "deepseek/deepseek-v3.2", "deepseek/deepseek-chat", "deepseek/deepseek-r1"], byok: [] },
  claude: { cloud: ["anthropic/claude-haiku-4.5"], byok: ["anthropic/claude-sonnet-4", "anthropic/claude-haiku-4.5"] },
  ollama: { cloud: ["qwen3.5:4b", "qwen3.5:9b", "qwen3.5:27b", "gemma3:1b", "gemma3:4b"], byok: [] },
};

const LOCAL: Record<string, Family> = { ollama: "ollama", lmstudio: "lmstudio", custom: "custom" };

// The family a model belongs to for a provider: a family that recommends it, else by the
// model's prefix on the cloud and OpenRouter, else "llama" for a llama on a custom server, else
// the local provider's own family.
export function familyOf(provider: string, model: string): Family | null {
  const lower = model.toLowerCase();
  const mode = provider === BYOK_PROVIDER ? "byok" : "cloud";
  for (const [family, lists] of Object.entries(RECOMMENDED) as [Family, { cloud: string[]; byok: string[] }][]) {
    const local = family === "ollama";
    if (local !== (provider === "ollama")) continue;
    const list = mode === "byok" && lists.byok.length ? lists.byok : lists.cloud;
    if (list.some((m) => m.toLowerCase() === lower)) return family;
  }
  if (provider === BYOK_PROVIDER || provider === CLOUD_PROVIDER) {
    for (const [prefix, family] of PREFIXES) if (lower.startsWith(prefix)) return family;
  }
  if (provider === "custom" && lower.includes("llama")) return "llama";
  return LOCAL[provider] ?? null;
}

type RoleSettings = Pick<AppSettings, "post_process_provider_id" | "meeting_processing_provider_id">;

export function intelligenceProvider(settings: RoleSettings, role: Role): string {
  if (role === "dictation") return settings.post_process_provider_id ?? "";
  return settings.meeting_processing_provider_id || settings.post_process_provider_id || "";
}

export interface DefaultChoice {
  role: Role;
  provider: string;
  model: string;
}

type MarkerSettings = RoleSettings & Pick<AppSettings, "intelligence_default_seeded" | "pro_cloud_default_applied">;

// The roles the one-time default fills: only roles with no provider at all. A role on a local
// server (or any other chosen provider) is the user's choice and is never moved to the cloud.
export function firstRunDefault(settings: MarkerSettings): DefaultChoice[] | null {
  if (settings.intelligence_default_seeded && settings.pro_cloud_default_applied) return null;
  const roles: Role[] = ["meetings", "dictation"];
  return roles
    .filter((role) => intelligenceProvider(settings, role).trim() === "")
    .map((role) => ({ role, provider: CLOUD_PROVIDER, model: CLOUD_DEFAULT_MODEL }));
}
