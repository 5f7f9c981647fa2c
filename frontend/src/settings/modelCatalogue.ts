// The fixed lists of the Models page: the product's cloud speech and language models, the
// own-key speech providers with their models, and the languages speech models are told to hear.

// Each cloud speech model with the key of its subtitle (none for Chirp 3).
export const CLOUD_SPEECH_MODELS: readonly { id: string; name: string; sub: string | null }[] = [
  { id: "x-ai/grok-stt-1.0", name: "Grok STT 1.0", sub: "grok" },
  { id: "deepgram/nova-3", name: "Deepgram Nova-3", sub: "nova" },
  { id: "openai/whisper-large-v3-turbo", name: "Whisper Large v3 Turbo", sub: "whisperTurbo" },
  { id: "qwen/qwen3-asr-flash-2026-02-10", name: "Qwen3 ASR Flash", sub: "qwen" },
  { id: "openai/gpt-4o-mini-transcribe", name: "GPT-4o mini Transcribe", sub: "gptMini" },
  { id: "fish-audio/transcribe-1", name: "Fish Audio Transcribe 1", sub: "fish" },
  { id: "openai/gpt-4o-transcribe", name: "GPT-4o Transcribe", sub: "gpt" },
  { id: "google/chirp-3", name: "Chirp 3", sub: null },
  { id: "openai/whisper-large-v3", name: "Whisper Large v3", sub: "whisper" },
];

export interface ModelOption {
  value: string;
  label?: string;
  description?: string;
  // Loaded and answering now (listed first).
  running?: boolean;
}

// The own-key speech providers, each with the key of its subtitle and its model choices.
export const BYOK_SPEECH: readonly { id: string; name: string; options: readonly ModelOption[] }[] = [
  {
    id: "deepgram",
    name: "Deepgram",
    options: [
      { value: "nova-3", label: "Nova 3", description: "Latest, most accurate" },
      { value: "nova-2", label: "Nova 2", description: "Previous generation" },
      { value: "nova", label: "Nova", description: "Legacy" },
      { value: "enhanced", label: "Enhanced", description: "Balanced accuracy" },
      { value: "base", label: "Base", description: "Fastest, lower accuracy" },
    ],
  },
  {
    id: "openai_stt",
    name: "OpenAI",
    options: [
      { value: "whisper-1", label: "Whisper 1", description: "OpenAI hosted Whisper" },
      { value: "gpt-4o-transcribe", label: "GPT-4o Transcribe", description: "Newest, higher accuracy" },
      { value: "gpt-4o-mini-transcribe", label: "GPT-4o Mini Transcribe", description: "Faster, lower cost" },
    ],
  },
  {
    id: "groq",
    name: "Groq",
    options: [
      { value: "whisper-large-v3-turbo", label: "Whisper Large V3 Turbo", description: "Fast, recommended" },
      { value: "whisper-large-v3", label: "Whisper Large V3", description: "Most accurate" },
      { value: "distil-whisper-large-v3-en", label: "Distil Whisper V3 (EN)", description: "English only, fastest" },
    ],
  },
];

// The product's cloud language models, in the order the Intelligence tab lists them.
export const CLOUD_LANGUAGE_MODELS: readonly { id: string; name: string }[] = [
  { id: "deepseek/deepseek-v4-flash", name: "DeepSeek V4 Flash" },
  { id: "anthropic/claude-haiku-4.5", name: "Claude Haiku 4.5" },
  { id: "google/gemini-3-flash-preview", name: "Gemini 3 Flash" },
  { id: "openai/gpt-5.6-luna", name: "GPT-5.6 Luna" },
  { id: "x-ai/grok-4-fast", name: "Grok 4 Fast" },
  { id: "z-ai/glm-5.2", name: "GLM-5.2" },
  { id: "moonshotai/kimi-k2.5", name: "Kimi K2.5" },
  { id: "qwen/qwen3-30b-a3b-instruct-2507", name: "Qwen3 30B" },
  { id: "mistralai/mistral-small-3.2-24b-instruct", name: "Mistral Small 3.2" },
  { id: "meta-llama/llama-4-scout", name: "Llama 4 Scout" },
  { id: "minimax/minimax-m3", name: "MiniMax M3" },
];

// The spoken languages, named in English: Whisper's set with Chinese split by script and
// Cantonese. "auto" is not among them (the page names it "Auto Detect").
export const SPEECH_LANGUAGES: readonly [code: string, name: string][] = [
  ["en", "English"], ["zh-Hans", "Simplified Chinese"], ["zh-Hant", "Traditional Chinese"], ["yue", "Cantonese"],
  ["de", "German"], ["es", "Spanish"], ["ru", "Russian"], ["ko", "Korean"], ["fr", "French"], ["ja", "Japanese"],
  ["pt", "Portuguese"], ["tr", "Turkish"], ["pl", "Polish"], ["ca", "Catalan"], ["nl", "Dutch"], ["ar", "Arabic"],
  ["sv", "Swedish"], ["it", "Italian"], ["id", "Indonesian"], ["hi", "Hindi"], ["fi", "Finnish"], ["vi", "Vietnamese"],
  ["he", "Hebrew"], ["uk", "Ukrainian"], ["el", "Greek"], ["ms", "Malay"], ["cs", "Czech"], ["ro", "Romanian"],
  ["da", "Danish"], ["hu", "Hungarian"], ["ta", "Tamil"], ["no", "Norwegian"], ["th", "Thai"], ["ur", "Urdu"],
  ["hr", "Croatian"], ["bg", "Bulgarian"], ["lt", "Lithuanian"], ["la", "Latin"], ["mi", "Maori"], ["ml", "Malayalam"],
  ["cy", "Welsh"], ["sk", "Slovak"], ["te", "Telugu"], ["fa", "Persian"], ["lv", "Latvian"], ["bn", "Bengali"],
  ["sr", "Serbian"], ["az", "Azerbaijani"], ["sl", "Slovenian"], ["kn", "Kannada"], ["et", "Estonian"], ["mk", "Macedonian"],
  ["br", "Breton"], ["eu", "Basque"], ["is", "Icelandic"], ["hy", "Armenian"], ["ne", "Nepali"], ["mn", "Mongolian"],
  ["bs", "Bosnian"], ["kk", "Kazakh"], ["sq", "Albanian"], ["sw", "Swahili"], ["gl", "Galician"], ["mr", "Marathi"],
  ["pa", "Punjabi"], ["si", "Sinhala"], ["km", "Khmer"], ["sn", "Shona"], ["yo", "Yoruba"], ["so", "Somali"],
  ["af", "Afrikaans"], ["oc", "Occitan"], ["ka", "Georgian"], ["be", "Belarusian"], ["tg", "Tajik"], ["sd", "Sindhi"],
  ["gu", "Gujarati"], ["am", "Amharic"], ["yi", "Yiddish"], ["lo", "Lao"], ["uz", "Uzbek"], ["fo", "Faroese"],
  ["ht", "Haitian Creole"], ["ps", "Pashto"], ["tk", "Turkmen"], ["nn", "Nynorsk"], ["mt", "Maltese"], ["sa", "Sanskrit"],
  ["lb", "Luxembourgish"], ["my", "Myanmar"], ["bo", "Tibetan"], ["tl", "Tagalog"], ["mg", "Malagasy"], ["as", "Assamese"],
  ["tt", "Tatar"], ["haw", "Hawaiian"], ["ln", "Lingala"], ["ha", "Hausa"], ["ba", "Bashkir"], ["jw", "Javanese"],
  ["su", "Sundanese"],
];

export const speechLanguageName = (code: string): string => SPEECH_LANGUAGES.find(([c]) => c === code)?.[1] ?? code;

// The options of a language select: "auto" first, then the given codes (all languages when
// none are given), plus the current choice when it is missing.
export function languageChoices(codes: readonly string[] | null, current: string): string[] {
  const list = codes && codes.length ? [...codes] : SPEECH_LANGUAGES.map(([c]) => c);
  const out = ["auto", ...list.filter((c) => c !== "auto")];
  if (current && !out.includes(current)) out.push(current);
  return out;
}

// Sorted for a combobox: running entries first, then by id.
export function sortOptions(options: readonly ModelOption[]): ModelOption[] {
  return [...options].sort((a, b) => Number(!!b.running) - Number(!!a.running) || a.value.localeCompare(b.value));
}
