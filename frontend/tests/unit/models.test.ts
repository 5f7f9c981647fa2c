// The Models page's pure rules: the order of the local model cards, the words on a card, the
// language check, the family of a language model and the one-time default language model.
import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../../src/gen/types";
import {
  engineGlyph, engineNote, familyOf, firstRunDefault, keyToSave, languageCheck, languageInUse, languageMode, languageWarning, modelOptions,
  ollamaBadge, otherInstalled, shownModel, sizeText, sortScore, speechInUse, speedWord,
} from "../../src/settings/models";
import { languageChoices, sortOptions } from "../../src/settings/modelCatalogue";

const model = (over: Partial<ModelInfo>): ModelInfo =>
  ({
    id: "m", name: "M", engine_type: "Whisper", size_mb: 100, accuracy_score: 0, speed_score: 0,
    supported_languages: [], supports_translation: false, meeting_capable: true, is_recommended: false,
    is_custom: false, is_downloaded: false, is_downloading: false, ...over,
  }) as ModelInfo;
const idle = { active: false, downloading: false, extracting: false };

describe("card order", () => {
  it.each([
    ["nothing", model({}), idle, 0],
    ["active", model({}), { ...idle, active: true }, 1000],
    ["downloaded", model({ is_downloaded: true }), idle, 300],
    ["downloading", model({}), { ...idle, downloading: true }, 250],
    ["extracting", model({}), { ...idle, extracting: true }, 240],
    ["recommended", model({ is_recommended: true }), idle, 120],
    ["custom", model({ is_custom: true }), idle, -40],
    ["scores", model({ accuracy_score: 0.5, speed_score: 0.25 }), idle, 70],
    ["all", model({ is_downloaded: true, is_recommended: true, accuracy_score: 1, speed_score: 1 }), { ...idle, active: true }, 1600],
  ])("%s", (_, m, state, score) => {
    expect(sortScore(m, state)).toBeCloseTo(score, 6);
  });

  it("puts a downloaded model above a better one still on the server", () => {
    const onDisk = model({ id: "a", is_downloaded: true, accuracy_score: 0.1 });
    const better = model({ id: "b", is_recommended: true, accuracy_score: 1, speed_score: 1 });
    expect(sortScore(onDisk, idle)).toBeGreaterThan(sortScore(better, idle));
  });
});

describe("card words", () => {
  it.each([
    [0.8, "fast"], [0.79, "medium"], [0.5, "medium"], [0.49, "slow"],
  ] as const)("speed %s is %s", (score, word) => expect(speedWord(score)).toBe(word));

  it.each([[999, "999 MB"], [487.4, "487 MB"], [1000, "1.0 GB"], [1600, "1.6 GB"]])("size %s MB", (mb, text) =>
    expect(sizeText(mb)).toBe(text),
  );

  it.each([
    ["Parakeet", "x", "N", "parakeet"], ["Whisper", "x", "W", "whisper"], ["MoonshineStreaming", "x", "M", "shortForm"],
    ["GigaAM", "x", "G", "shortForm"], ["Canary", "canary-1b-flash", "C", "canaryFlash"], ["Canary", "canary-1b-v2", "C", "canary"],
    ["SenseVoice", "x", "S", "senseVoice"],
  ])("%s %s", (engine, id, glyph, note) => {
    expect(engineGlyph(engine)).toBe(glyph);
    expect(engineNote({ id, engine_type: engine } as ModelInfo)).toBe(note);
  });
});

describe("language check", () => {
  it.each([
    // languages, selected, interface, warning
    [["en"], "auto", "ja", "unsupportedAssumed"],
    [["en"], "auto", "en", null],
    [["en"], "de", "en", "unsupported"],
    [["zh", "en"], "zh-Hant", "en", null],
    [["pt"], "pt_BR", "en", null],
    [["zh-Hans"], "auto", "zh-TW", null],
    [[], "de", "en", null],
  ])("%j with %s (interface %s)", (languages, selected, ui, warning) => {
    expect(languageWarning(languageCheck(languages, selected, ui))).toBe(warning);
  });
});

describe("family of a language model", () => {
  it.each([
    ["vellumio_cloud", "anthropic/claude-haiku-4.5", "claude"],
    ["openrouter", "Anthropic/Claude-Sonnet-4", "claude"],
    ["openrouter", "google/gemini-2.5-pro", "gemini"],
    ["vellumio_cloud", "openai/gpt-4o", "gpt"],
    ["openrouter", "meta-llama/llama-4-maverick", "llama"],
    ["vellumio_cloud", "deepseek/deepseek-r1", "deepseek"],
    ["openrouter", "x-ai/grok-4", "grok"],
    ["openrouter", "qwen/qwen3-235b-a22b-2507", "qwen"],
    ["openrouter", "mistralai/ministral-8b", "mistral"],
    ["vellumio_cloud", "z-ai/glm-4.6", "glm"],
    ["openrouter", "moonshotai/kimi-k2", "kimi"],
    ["openrouter", "minimax/minimax-m2", "minimax"],
    ["openrouter", "cohere/command-r", null],
    ["ollama", "qwen3.5:4b", "ollama"],
    ["ollama", "anthropic/claude-haiku-4.5", "ollama"],
    ["custom", "Llama-3.3-70B", "llama"],
    ["custom", "mixtral", "custom"],
    ["lmstudio", "google/gemma-3", "lmstudio"],
    ["groq", "anthropic/claude-x", null],
  ])("%s %s", (provider, modelId, family) => expect(familyOf(provider, modelId)).toBe(family));
});

describe("first-run default", () => {
  const cloud = (role: string) => ({ role, provider: "vellumio_cloud", model: "deepseek/deepseek-v4-flash" });
  it.each([
    ["both empty", { post_process_provider_id: "", meeting_processing_provider_id: null }, [cloud("meetings"), cloud("dictation")]],
    ["local server kept", { post_process_provider_id: "ollama", meeting_processing_provider_id: null }, []],
    ["meetings on ollama, dictation empty", { post_process_provider_id: "", meeting_processing_provider_id: "ollama" }, [cloud("dictation")]],
    ["own key kept", { post_process_provider_id: "openrouter", meeting_processing_provider_id: "" }, []],
    ["already applied", { post_process_provider_id: "", intelligence_default_seeded: true, pro_cloud_default_applied: true }, null],
    ["half marked runs again", { post_process_provider_id: "", intelligence_default_seeded: true }, [cloud("meetings"), cloud("dictation")]],
  ])("%s", (_, settings, expected) => expect(firstRunDefault(settings)).toEqual(expected));
});

describe("models in use", () => {
  const small = model({ id: "small", name: "Whisper Small", is_downloaded: true });
  const turbo = model({ id: "turbo", name: "Whisper Turbo", is_downloaded: true, accuracy_score: 0.9 });
  const providers = [
    { id: "vellumio_cloud", label: "Vellumio Cloud", base_url: "" },
    { id: "deepgram", label: "Deepgram", base_url: "" },
    { id: "deepgram_live", label: "Deepgram (Live)", base_url: "" },
  ];
  it.each([
    // settings, role, expected entry (mode, label, model) or null
    ["cloud without a stored model", { meeting_stt_provider_id: "vellumio_cloud" }, "meetings", ["cloud", "Vellumio Cloud", "x-ai/grok-stt-1.0"]],
    ["cloud with one", { dictation_stt_provider_id: "vellumio_cloud", dictation_stt_models: { vellumio_cloud: "deepgram/nova-3" } }, "dictation", ["cloud", "Vellumio Cloud", "deepgram/nova-3"]],
    ["live Deepgram reads as Deepgram", { meeting_stt_provider_id: "deepgram_live", meeting_stt_models: { deepgram_live: "nova-2" } }, "meetings", ["byok", "Deepgram", "nova-2"]],
    ["own key without a model", { meeting_stt_provider_id: "groq", meeting_stt_models: {} }, "meetings", null],
    ["unknown provider by its id", { dictation_stt_provider_id: "acme", dictation_stt_models: { acme: "x1" } }, "dictation", ["byok", "acme", "x1"]],
    ["local meetings: the effective model", { meeting_stt_provider_id: "local_batch" }, "meetings", ["local", null, "turbo"]],
    ["local meetings: the configured model", { meeting_stt_provider_id: "local_batch", meeting_transcription_model: "small" }, "meetings", ["local", null, "small"]],
    ["local dictation: the selected model", { dictation_stt_provider_id: "local", selected_model: "small" }, "dictation", ["local", null, "small"]],
    ["local dictation without one", { dictation_stt_provider_id: "local", selected_model: "" }, "dictation", null],
    ["no provider", { meeting_stt_provider_id: "" }, "meetings", null],
  ] as const)("speech: %s", (_, s, role, expected) => {
    const got = speechInUse({ meeting_stt_providers: providers, ...s } as never, role, [small, turbo], null);
    expect(got && [got.mode, got.label, got.model]).toEqual(expected);
  });

  const llm = [
    { id: "vellumio_cloud", label: "Vellumio Cloud", base_url: "", managed_by_vellumio: true },
    { id: "openrouter", label: "OpenRouter", base_url: "" },
    { id: "ollama", label: "Ollama", base_url: "" },
  ];
  it.each([
    ["meetings fall back to dictation's provider", { post_process_provider_id: "openrouter", post_process_models: { openrouter: "x-ai/grok-4" } }, "meetings", ["byok", "OpenRouter", "x-ai/grok-4"]],
    ["meetings' own slot", { post_process_provider_id: "openrouter", meeting_processing_provider_id: "ollama", meeting_processing_model: "gemma3:1b", post_process_models: { ollama: "qwen3.5:4b" } }, "meetings", ["local", "Ollama", "gemma3:1b"]],
    ["meetings' empty slot takes the provider's model", { meeting_processing_provider_id: "ollama", meeting_processing_model: "", post_process_models: { ollama: "qwen3.5:4b" } }, "meetings", ["local", "Ollama", "qwen3.5:4b"]],
    ["managed entry is the cloud", { post_process_provider_id: "vellumio_cloud", post_process_models: { vellumio_cloud: "z-ai/glm-5.2" } }, "dictation", ["cloud", "Vellumio Cloud", "z-ai/glm-5.2"]],
    ["no model", { post_process_provider_id: "openrouter", post_process_models: {} }, "dictation", null],
    ["no provider", { post_process_provider_id: "" }, "dictation", null],
  ] as const)("language: %s", (_, s, role, expected) => {
    const got = languageInUse({ post_process_providers: llm, ...s } as never, role);
    expect(got && [got.mode, got.label, got.model]).toEqual(expected);
  });

  it.each([
    ["ollama", "local"], ["lmstudio", "local"], ["custom", "local"], ["vellumio_cloud", "cloud"], ["openrouter", "byok"], ["nobody", null],
  ])("mode of %s", (provider, mode) => expect(languageMode(llm as never, provider)).toBe(mode));
});

describe("shown model of a family", () => {
  it.each([
    // family, provider, stored, shown
    ["claude", "openrouter", "", "anthropic/claude-sonnet-4"],
    ["claude", "vellumio_cloud", "", "anthropic/claude-haiku-4.5"],
    ["claude", "openrouter", "anthropic/claude-opus-9", "anthropic/claude-opus-9"],
    ["claude", "openrouter", "cohere/command-r", "cohere/command-r"],
    ["claude", "openrouter", "openai/gpt-4o", "anthropic/claude-sonnet-4"],
    ["gemini", "openrouter", "google/gemini-2.5-pro", "google/gemini-2.5-pro"],
  ] as const)("%s via %s with %j", (family, provider, stored, shown) => expect(shownModel(family, provider, stored)).toBe(shown));

  it("lists each option once in the order given, without blanks", () => {
    expect(modelOptions(["a", "b"], ["b", " c ", ""], [null, undefined, "a", "d"])).toEqual(["a", "b", "c", "d"]);
  });
});

describe("Ollama cards", () => {
  it.each([
    [4, "gemma3:1b", "4 GB"], [4, "qwen3.5:4b", null], [8, "qwen3.5:4b", "8 GB"], [15, "qwen3.5:4b", "15 GB"],
    [16, "qwen3.5:9b", "16 GB"], [64, "gemma3:1b", null], [null, "qwen3.5:4b", null], [0, "gemma3:1b", null],
  ] as const)("%s GB: badge on %s is %j", (gb, tag, badge) => expect(ollamaBadge(tag, gb)).toBe(badge));

  it("lists installed models that are not recommended tags, an untagged name as its latest", () => {
    expect(otherInstalled(["qwen3.5:4b", "llama3.2", "gemma3:1b", "mistral:7b", "llama3.2"], ["qwen3.5:4b", "gemma3:1b", "llama3.2:latest"])).toEqual(["mistral:7b"]);
  });
});

describe("key fields and selects", () => {
  it.each([["  sk-1  ", "sk-1"], ["", null], ["   ", null]])("leaving %j saves %j", (typed, saved) => expect(keyToSave(typed)).toBe(saved));

  it("offers auto, the model's languages and the current choice", () => {
    expect(languageChoices(["en", "de"], "fr")).toEqual(["auto", "en", "de", "fr"]);
    expect(languageChoices(["auto", "en"], "auto")).toEqual(["auto", "en"]);
    const all = languageChoices(null, "auto");
    expect(all).toHaveLength(102);
    expect(all.slice(0, 3)).toEqual(["auto", "en", "zh-Hans"]);
    expect(all).toContain("zh-Hant");
    expect(all).toContain("yue");
    expect(all).not.toContain("zh");
  });

  it("sorts running entries first, then by id", () => {
    const sorted = sortOptions([{ value: "b" }, { value: "c", running: true }, { value: "a" }, { value: "d", running: true }]);
    expect(sorted.map((o) => o.value)).toEqual(["c", "d", "a", "b"]);
  });
});
