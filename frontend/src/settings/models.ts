// What the Models page computes from the catalogue and the settings: the order of the local
// model cards, the words on a card, the language check, which family a language model belongs
// to, and the one-time choice of a default language model.
import type { AppSettings, ModelInfo } from "../gen/types";
import { recommendedTag } from "../local-ai/localModels";
import { effectiveMeetingModel } from "../stores/modelsStore";
import { numberText } from "../i18n/numbers";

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
export function sizeText(sizeMb: number, locale = "en"): string {
  return sizeMb >= 1000 ? `${numberText(sizeMb / 1000, locale, 1, 1)} GB` : `${numberText(Math.round(sizeMb), locale)} MB`;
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

export type Access = "cloud" | "byok" | "local";

export interface FamilyInfo {
  id: Family;
  access: readonly Access[];
  // The provider of its local access (ollama, lmstudio, custom).
  localProvider?: string;
  cloudDefault?: string;
  byokDefault?: string;
  cloud: readonly string[];
  byok: readonly string[];
}

// The language-model families, in the own-key order. Cloud and own-key lists are the models
// each access mode recommends; the Ollama family's list is its recommended tags.
export const FAMILIES: readonly FamilyInfo[] = [
  { id: "deepseek", access: ["cloud", "byok"], cloudDefault: "deepseek/deepseek-v4-flash", byokDefault: "deepseek/deepseek-v4-flash",
    cloud: ["deepseek/deepseek-v4-flash", "deepseek/deepseek-v4-pro", "deepseek/deepseek-v3.2", "deepseek/deepseek-chat", "deepseek/deepseek-r1"],
    byok: ["deepseek/deepseek-v4-flash", "deepseek/deepseek-v4-pro", "deepseek/deepseek-v3.2", "deepseek/deepseek-chat", "deepseek/deepseek-r1"] },
  { id: "claude", access: ["cloud", "byok"], cloudDefault: "anthropic/claude-haiku-4.5", byokDefault: "anthropic/claude-sonnet-4",
    cloud: ["anthropic/claude-haiku-4.5"], byok: ["anthropic/claude-sonnet-4", "anthropic/claude-haiku-4.5"] },
  { id: "gemini", access: ["cloud", "byok"], cloudDefault: "google/gemini-3-flash-preview", byokDefault: "google/gemini-3-flash-preview",
    cloud: ["google/gemini-3-flash-preview", "google/gemini-2.5-flash", "google/gemini-2.5-flash-lite", "google/gemini-2.0-flash-001"],
    byok: ["google/gemini-3-flash-preview", "google/gemini-2.5-flash", "google/gemini-2.5-flash-lite", "google/gemini-2.5-pro"] },
  { id: "grok", access: ["cloud", "byok"], cloudDefault: "x-ai/grok-4-fast", byokDefault: "x-ai/grok-4-fast",
    cloud: ["x-ai/grok-4-fast", "x-ai/grok-code-fast-1"], byok: ["x-ai/grok-4-fast", "x-ai/grok-code-fast-1", "x-ai/grok-4"] },
  { id: "gpt", access: ["cloud", "byok"], cloudDefault: "openai/gpt-5.6-luna", byokDefault: "openai/gpt-5.6-luna",
    cloud: ["openai/gpt-5.6-luna", "openai/gpt-5.6-luna-pro", "openai/gpt-4.1-mini", "openai/gpt-4.1-nano", "openai/gpt-4o-mini"],
    byok: ["openai/gpt-5.6-luna", "openai/gpt-5.6-luna-pro", "openai/gpt-4o-mini", "openai/gpt-4o"] },
  { id: "qwen", access: ["cloud", "byok"], cloudDefault: "qwen/qwen3-30b-a3b-instruct-2507", byokDefault: "qwen/qwen3-30b-a3b-instruct-2507",
    cloud: ["qwen/qwen3-30b-a3b-instruct-2507", "qwen/qwen3-235b-a22b-2507"], byok: ["qwen/qwen3-30b-a3b-instruct-2507", "qwen/qwen3-235b-a22b-2507"] },
  { id: "glm", access: ["cloud", "byok"], cloudDefault: "z-ai/glm-5.2", byokDefault: "z-ai/glm-5.2",
    cloud: ["z-ai/glm-5.2", "z-ai/glm-4.6", "z-ai/glm-4.7-flash", "z-ai/glm-4.5-air"], byok: ["z-ai/glm-5.2", "z-ai/glm-4.6", "z-ai/glm-4.7-flash", "z-ai/glm-4.5-air"] },
  { id: "kimi", access: ["cloud", "byok"], cloudDefault: "moonshotai/kimi-k2.5", byokDefault: "moonshotai/kimi-k2.5",
    cloud: ["moonshotai/kimi-k2.5", "moonshotai/kimi-k2"], byok: ["moonshotai/kimi-k2.5", "moonshotai/kimi-k2"] },
  { id: "minimax", access: ["cloud", "byok"], cloudDefault: "minimax/minimax-m3", byokDefault: "minimax/minimax-m3",
    cloud: ["minimax/minimax-m3", "minimax/minimax-m2.5", "minimax/minimax-m2"], byok: ["minimax/minimax-m3", "minimax/minimax-m2.5", "minimax/minimax-m2"] },
  { id: "mistral", access: ["cloud", "byok"], cloudDefault: "mistralai/mistral-small-3.2-24b-instruct", byokDefault: "mistralai/mistral-small-3.2-24b-instruct",
    cloud: ["mistralai/mistral-small-3.2-24b-instruct", "mistralai/ministral-8b"],
    byok: ["mistralai/mistral-small-3.2-24b-instruct", "mistralai/ministral-8b", "mistralai/mistral-medium-3.1"] },
  { id: "llama", access: ["cloud", "byok"], cloudDefault: "meta-llama/llama-4-scout", byokDefault: "meta-llama/llama-4-scout",
    cloud: ["meta-llama/llama-4-scout", "meta-llama/llama-3.3-70b-instruct"],
    byok: ["meta-llama/llama-4-scout", "meta-llama/llama-4-maverick", "meta-llama/llama-3.3-70b-instruct"] },
  { id: "ollama", access: ["local"], localProvider: "ollama", cloudDefault: "qwen3.5:4b",
    cloud: ["qwen3.5:4b", "qwen3.5:9b", "qwen3.5:27b", "gemma3:1b", "gemma3:4b"], byok: [] },
  { id: "lmstudio", access: ["local"], localProvider: "lmstudio", cloud: [], byok: [] },
  { id: "custom", access: ["local"], localProvider: "custom", cloud: [], byok: [] },
];

export const familyInfo = (id: Family): FamilyInfo => FAMILIES.find((f) => f.id === id)!;

// The models a family recommends through a provider: the cloud's, OpenRouter's, or the local
// family's own; nothing for a provider the family is not reached through.
export function recommendedFor(family: FamilyInfo, provider: string): readonly string[] {
  if (family.localProvider) return family.localProvider === provider ? family.cloud : [];
  if (provider === CLOUD_PROVIDER) return family.cloud;
  if (provider === BYOK_PROVIDER) return family.byok;
  return [];
}

// The default model of a family through a provider.
export function familyDefault(family: FamilyInfo, provider: string): string {
  if (provider === BYOK_PROVIDER) return family.byokDefault ?? "";
  return family.cloudDefault ?? "";
}

const LOCAL: Record<string, Family> = { ollama: "ollama", lmstudio: "lmstudio", custom: "custom" };

// The family a model belongs to for a provider: a family that recommends it, else by the
// model's prefix on the cloud and OpenRouter, else "llama" for a llama on a custom server, else
// the local provider's own family.
export function familyOf(provider: string, model: string): Family | null {
  const lower = model.toLowerCase();
  for (const family of FAMILIES) {
    if (recommendedFor(family, provider).some((m) => m.toLowerCase() === lower)) return family.id;
  }
  if (provider === BYOK_PROVIDER || provider === CLOUD_PROVIDER) {
    for (const [prefix, family] of PREFIXES) if (lower.startsWith(prefix)) return family;
  }
  if (provider === "custom" && lower.includes("llama")) return "llama";
  return LOCAL[provider] ?? null;
}

// The model a family shows through a provider: the stored one when it belongs to that family
// (or to no family at all), else the family's default.
export function shownModel(family: Family, provider: string, stored: string): string {
  const info = familyInfo(family);
  if (stored.trim() !== "") {
    const of = familyOf(provider, stored);
    if (of === null || of === family) return stored;
  }
  return familyDefault(info, provider);
}

// The choices of a model combobox: the recommended ones, the fetched ones, the stored and the
// shown model, each once, in that order.
export function modelOptions(...lists: readonly (readonly (string | null | undefined)[])[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const list of lists)
    for (const m of list) {
      const v = m?.trim();
      if (v && !seen.has(v)) {
        seen.add(v);
        out.push(v);
      }
    }
  return out;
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

// ---- Modes and the "Models in use" bar ----

export type Mode = "cloud" | "local" | "byok";

export const CLOUD_SPEECH_DEFAULT = "x-ai/grok-stt-1.0";

// The mode of a speech provider: the two local engines, the product's cloud, or an own key.
export function speechMode(provider: string): Mode {
  if (provider === "local" || provider === "local_batch") return "local";
  if (provider === CLOUD_PROVIDER) return "cloud";
  return "byok";
}

// How a speech provider reads back on the page: the live Deepgram variant is Deepgram.
export const shownSpeechProvider = (provider: string): string => (provider === "deepgram_live" ? "deepgram" : provider);

type SpeechSettings = Pick<
  AppSettings,
  | "meeting_stt_provider_id" | "dictation_stt_provider_id" | "meeting_transcription_model" | "selected_model"
  | "meeting_stt_models" | "dictation_stt_models" | "meeting_stt_providers"
>;

export const speechProvider = (s: Partial<SpeechSettings>, role: Role): string =>
  role === "meetings" ? (s.meeting_stt_provider_id ?? "local_batch") : (s.dictation_stt_provider_id ?? "local");

// The model a role stores for a speech provider.
export function speechModelFor(s: Partial<SpeechSettings>, role: Role, provider: string): string {
  const map = (role === "meetings" ? s.meeting_stt_models : s.dictation_stt_models) ?? {};
  return map[provider] ?? "";
}

export interface InUse {
  mode: Mode;
  // The provider's label, or null for local speech models (the page says "Local").
  label: string | null;
  // The model's id; `localModel` is set for a local speech model from the catalogue.
  model: string;
  localModel?: ModelInfo;
}

// What transcribes a role now, or null when nothing is configured for it.
export function speechInUse(s: Partial<SpeechSettings>, role: Role, models: readonly ModelInfo[], current: string | null): InUse | null {
  const provider = speechProvider(s, role).trim();
  if (provider === "") return null;
  const mode = speechMode(provider);
  if (mode === "local") {
    const local =
      role === "meetings"
        ? (effectiveMeetingModel(s as SpeechSettings, models) ?? undefined)
        : models.find((m) => m.id === (s.selected_model || current));
    const id = local?.id ?? (role === "dictation" ? s.selected_model || current || "" : "");
    return id ? { mode, label: null, model: id, localModel: local } : null;
  }
  const shown = shownSpeechProvider(provider);
  const entry = s.meeting_stt_providers?.find((p) => p.id === shown) ?? s.meeting_stt_providers?.find((p) => p.id === provider);
  const label = entry?.label || shown;
  const model = speechModelFor(s, role, provider) || (mode === "cloud" ? CLOUD_SPEECH_DEFAULT : "");
  return model ? { mode, label, model } : null;
}

type LanguageSettings = RoleSettings & Pick<AppSettings, "meeting_processing_model" | "post_process_models" | "post_process_providers">;

// The mode of a language-model provider: local servers, an entry the product manages, or any
// other known entry (an own key); null for a provider the settings do not know.
export function languageMode(providers: LanguageSettings["post_process_providers"] | undefined, provider: string): Mode | null {
  if (LOCAL[provider]) return "local";
  const entry = providers?.find((p) => p.id === provider);
  if (!entry) return provider === CLOUD_PROVIDER ? "cloud" : null;
  return entry.managed_by_vellumio ? "cloud" : "byok";
}

// The model a role uses with a language-model provider: meetings keep their own slot when their
// provider is that one and the slot is not empty.
export function languageModelFor(s: Partial<LanguageSettings>, role: Role, provider: string): string {
  if (role === "meetings" && s.meeting_processing_provider_id === provider && s.meeting_processing_model) return s.meeting_processing_model;
  return s.post_process_models?.[provider] ?? "";
}

// What post-processes a role now, or null when nothing is configured for it.
export function languageInUse(s: Partial<LanguageSettings>, role: Role): InUse | null {
  const provider = intelligenceProvider(s as RoleSettings, role).trim();
  if (provider === "") return null;
  const model = languageModelFor(s, role, provider);
  if (!model) return null;
  const label = s.post_process_providers?.find((p) => p.id === provider)?.label || provider;
  return { mode: languageMode(s.post_process_providers, provider) ?? "byok", label, model };
}

// ---- Ollama ----

// The "Recommended" badge of a recommended Ollama model: on the one that fits the machine's
// memory, once the memory is known.
export function ollamaBadge(tag: string, totalGb: number | null): string | null {
  if (totalGb === null || !(totalGb > 0)) return null;
  return recommendedTag(totalGb) === tag ? `${Math.round(totalGb)} GB` : null;
}

// Ollama names a model without a tag as its "latest" one.
export const ollamaTag = (name: string): string => (name.includes(":") ? name : `${name}:latest`);

// The installed Ollama models that are not recommended tags, each once.
export function otherInstalled(installed: readonly string[], recommended: readonly string[]): string[] {
  const known = new Set(recommended.map(ollamaTag));
  return modelOptions(installed).filter((m) => !known.has(ollamaTag(m)));
}

// ---- Own keys ----

// What leaving a key field saves: the trimmed key, or nothing when the field was left empty (the
// stored key is never put back into the field, so an empty field means "unchanged").
export function keyToSave(typed: string): string | null {
  const key = typed.trim();
  return key === "" ? null : key;
}
