// The Models page's pure rules: the order of the local model cards, the words on a card, the
// language check, the family of a language model and the one-time default language model.
import { describe, expect, it } from "vitest";
import type { ModelInfo } from "../../src/gen/types";
import {
  engineGlyph, engineNote, familyOf, firstRunDefault, languageCheck, languageWarning, sizeText, sortScore, speedWord,
} from "../../src/main/settings/models";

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
