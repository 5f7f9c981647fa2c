// The Models page and the one-time language-model default against the real program: a speech
// model downloaded from its card (progress, cancel keeping the partial file, resume), the
// first-run default that fills only empty roles, and Ollama's status and pulls through its
// loopback stand-in.
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { ModelFileStandIn } from "../support/modelFiles";
import { OllamaStandIn } from "../support/modelStandIns";
import { openSettingsPage, programPerTest } from "../support/perTest";
import type { ProgramOptions } from "../support/program";
import type { ModelInfo } from "../../src/gen/types";
import { sortScore } from "../../src/settings/models";

const STORE = "data/com.vellumio.desktop/settings_store.json";

const run = programPerTest();

async function openModels(options: ProgramOptions = {}): Promise<BridgePage> {
  const main = await openSettingsPage(run, "models", "models-page", options);
  await main.page.getByTestId("speech-tab").waitFor();
  return main;
}

async function settings(): Promise<Record<string, any>> {
  return (await run.bridge!.program.call("get_app_settings")) as Record<string, any>;
}

describe("speech model download", () => {
  it("shows progress, cancels keeping the partial file, resumes from it and ends downloaded", async () => {
    const files = await ModelFileStandIn.start();
    run.stopping.push(() => files.stop());
    const body = Buffer.alloc(3000, 7);
    files.serveFile("ggml-small.bin", body);
    files.holdAt(1000);
    const { page, errors } = await openModels({ env: { VELLUMIO_API_URL: files.baseUrl() } });
    const progress: { downloaded: number }[] = [];
    run.bridge!.program.onEvent((l) => void (l.event === "model-download-progress" && progress.push(l.payload as { downloaded: number })));
    const partial = path.join(run.bridge!.program.home, "data/com.vellumio.desktop/models/ggml-small.bin.partial");

    await page.getByRole("tab", { name: "Local" }).click();
    const card = page.getByTestId("model-card-small");
    await card.getByRole("button", { name: "Download" }).click();
    await card.getByRole("button", { name: "Cancel" }).waitFor();
    expect(await card.getAttribute("data-state")).toBe("busy");
    expect(await page.getByTestId("model-progress-small").textContent()).toMatch(/^\d+%$/);
    await files.sent;

    // The partial file is written in blocks, so how much of the first part arrived before the
    // cancel is the program's to say; whatever it kept is where the next request starts.
    await card.getByRole("button", { name: "Cancel" }).click();
    await card.getByRole("button", { name: "Download" }).waitFor();
    expect(await card.getAttribute("data-state")).toBe("available");
    expect(existsSync(partial)).toBe(true);
    const kept = statSync(partial).size;
    expect(kept).toBeLessThanOrEqual(1000);

    // The second request asks for the rest; its first progress already counts the kept part.
    progress.length = 0;
    files.holdAt(2000);
    await card.getByRole("button", { name: "Download" }).click();
    await files.sent;
    const shown = page.getByTestId("model-progress-small");
    await expect.poll(async () => Number((await shown.textContent())?.replace("%", "")), { timeout: 30_000 }).toBeGreaterThanOrEqual(Math.round((kept / 3000) * 100));
    expect(progress[0].downloaded).toBe(kept);
    expect(files.requests.map((r) => r.from)).toEqual([0, kept]);
    files.release();
    // The only downloaded meeting model is the one meetings use locally.
    await page.locator("[data-testid=model-card-small][data-state=active]").waitFor();
    expect(readFileSync(partial.replace(/\.partial$/, "")).equals(body)).toBe(true);
    const listed = (await run.bridge!.program.call("get_available_models")) as { id: string; is_downloaded: boolean }[];
    expect(listed.find((m) => m.id === "small")?.is_downloaded).toBe(true);
    expect(run.bridge!.calls("download_model").map((c) => c.args)).toEqual([{ modelId: "small" }, { modelId: "small" }]);
    expect(errors).toEqual([]);
  });

  it("lists only meeting-capable models for meetings, ordered by score, with the language warning", async () => {
    const { page } = await openModels({
      files: { [STORE]: JSON.stringify({ settings: { app_language: "ja", selected_language: "auto" } }) },
    });
    await page.getByRole("tab", { name: /ローカル|Local/ }).click();
    await page.getByTestId("local-models").waitFor();
    const models = (await run.bridge!.program.call("get_available_models")) as unknown as ModelInfo[];
    const shown = await page.locator("[data-testid^=model-card-]").evaluateAll((els) => els.map((e) => e.getAttribute("data-testid")!.slice(11)));
    const capable = models.filter((m) => m.meeting_capable);
    const idle = { active: false, downloading: false, extracting: false };
    expect(shown).toEqual([...capable].sort((x, y) => sortScore(y, idle) - sortScore(x, idle)).map((m) => m.id));
    expect(capable.length).toBeLessThan(models.length);
    // "auto" with a Japanese interface: an English-only model warns, a Japanese-capable one not.
    const englishOnly = capable.find((m) => m.supported_languages.length === 1 && m.supported_languages[0] === "en");
    const japanese = capable.find((m) => m.supported_languages.includes("ja"));
    expect(englishOnly && japanese).toBeTruthy();
    expect(await page.getByTestId(`model-warning-${englishOnly!.id}`).count()).toBe(1);
    expect(await page.getByTestId(`model-warning-${japanese!.id}`).count()).toBe(0);
  });
});

describe("first-run language-model default", () => {
  // These runs are signed out: the product's cloud model needs an account, so nobody signed out
  // is given it, and the default stays due (its markers unset) for a later sign-in. The signed-in
  // choice and its read-back are the unit tests' (intelligenceDefault.test.ts).
  it.each([
    // stored before the start; the providers of dictation and meetings stay as they were
    ["no provider", {}, "", ""],
    ["a local server", { post_process_provider_id: "ollama" }, "ollama", "ollama"],
    ["meetings on a local server", { post_process_provider_id: "", meeting_processing_provider_id: "ollama" }, "", "ollama"],
  ])("with %s, signed out, chooses nothing", async (_, start, dictation, meetings) => {
    const store = { [STORE]: JSON.stringify({ settings: start }) };
    run.bridge = await Bridge.start({ files: store });
    await run.bridge.program.call("mark_onboarding_completed");
    // Past the first-run invitation to the tours, which would stand over the page.
    await run.bridge.program.call("mark_home_guide_seen");
    const main = await run.bridge.open("main");
    await main.page.getByTestId("frame").waitFor();
    // The default is decided once the settings and the account state are in.
    await expect
      .poll(() => main.page.evaluate(() => {
        const stores = (window as unknown as { __vellumioStores: Record<string, { getState(): Record<string, unknown> }> }).__vellumioStores;
        return stores.auth!.getState().isLoading === false && stores.settings!.getState().settings !== null;
      }), { timeout: 30_000 })
      .toBe(true);
    // Home's start tile tells the truth about what is configured.
    await main.page.getByTestId("home-start-meeting").waitFor();
    const s = await settings();
    expect(s.post_process_provider_id ?? "").toBe(dictation);
    expect(s.meeting_processing_provider_id || s.post_process_provider_id || "").toBe(meetings);
    expect(s.intelligence_default_seeded).toBe(false);
    expect(await main.page.getByText("The Vellumio Cloud language model is now in use. You can change it under Settings, Models.").count()).toBe(0);
    const line = (await main.page.getByTestId("home-start-meeting").textContent()) ?? "";
    expect(line.includes("All offline")).toBe(meetings === "ollama");
    expect(main.errors).toEqual([]);
  });
});

describe("cloud language models", () => {
  it("uses a cloud model for each role through that role's own settings", async () => {
    const { page, errors } = await openModels();
    await page.getByRole("tab", { name: "Intelligence" }).click();
    const claude = page.getByTestId("language-card-anthropic/claude-haiku-4.5");
    await claude.getByRole("button", { name: "Use for Meetings" }).click();
    await page.locator('[data-testid="language-card-anthropic/claude-haiku-4.5"][data-state=active]').waitFor();
    let s = await settings();
    expect(s.meeting_processing_provider_id).toBe("vellumio_cloud");
    expect(s.meeting_processing_model).toBe("anthropic/claude-haiku-4.5");
    // Meetings keep their own slot: the dictation role's provider and models are untouched.
    expect(s.post_process_models?.vellumio_cloud ?? null).not.toBe("anthropic/claude-haiku-4.5");

    await page.getByRole("tab", { name: "Dictation" }).click();
    expect(await claude.getAttribute("data-state")).toBe("available");
    const grok = page.getByTestId("language-card-x-ai/grok-4-fast");
    await grok.getByRole("button", { name: "Use for Dictation" }).click();
    await page.locator('[data-testid="language-card-x-ai/grok-4-fast"][data-state=active]').waitFor();
    s = await settings();
    expect(s.post_process_provider_id).toBe("vellumio_cloud");
    expect(s.post_process_models.vellumio_cloud).toBe("x-ai/grok-4-fast");
    expect(s.meeting_processing_model).toBe("anthropic/claude-haiku-4.5");
    expect(run.bridge!.calls("set_post_process_provider").map((c) => c.args)).toEqual([{ providerId: "vellumio_cloud" }]);
    expect(errors).toEqual([]);
  });
});

describe("Ollama", () => {
  const store = (base: string) => {
    const provider = { id: "ollama", label: "Ollama", base_url: base, allow_base_url_edit: false, requires_api_key: false };
    return { [STORE]: JSON.stringify({ settings: { post_process_providers: [provider] } }) };
  };

  it("says when Ollama is not running and offers no download", async () => {
    const ollama = await OllamaStandIn.start();
    const base = ollama.baseUrl();
    await ollama.stop();
    const { page } = await openModels({ files: store(base) });
    await page.getByRole("tab", { name: "Intelligence" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    await page.getByText(/^(Ollama not detected|Ollama installed but not running)/).waitFor();
    expect(await page.getByTestId("ollama-card-gemma3:1b").getByRole("button").isDisabled()).toBe(true);
  });

  it("pulls a recommended model with its progress until it is installed and in use", async () => {
    const ollama = await OllamaStandIn.start();
    run.stopping.push(() => ollama.stop());
    ollama.models.add("qwen3.5:4b");
    const { page, errors } = await openModels({ files: store(ollama.baseUrl()) });
    await page.getByRole("tab", { name: "Intelligence" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    await page.locator("[data-testid=ollama-panel][data-state=running]").waitFor();
    await page.locator('[data-testid="ollama-card-qwen3.5:4b"][data-state=installed]').waitFor();
    const gemma = page.getByTestId("ollama-card-gemma3:1b");
    await gemma.getByRole("button", { name: "Download (815 MB)" }).click();
    ollama.push({ status: "pulling manifest" });
    ollama.push({ status: "downloading", completed: 50, total: 200 });
    await page.getByTestId("ollama-progress-gemma3:1b").getByText("25%").waitFor();
    ollama.push({ status: "success" });
    ollama.push(null);
    await page.locator('[data-testid="ollama-card-gemma3:1b"][data-state=installed]').waitFor();
    expect(ollama.pulls).toEqual(["gemma3:1b"]);
    await expect.poll(async () => (await settings()).meeting_processing_model, { timeout: 30_000 }).toBe("gemma3:1b");
    expect((await settings()).meeting_processing_provider_id).toBe("ollama");
    expect(errors).toEqual([]);
  });
});

describe("own speech server", () => {
  it("shows the address where the provider lets it change, saves it on leaving the field, and offers none elsewhere", async () => {
    const { page, errors } = await openModels();
    await page.getByRole("tab", { name: "BYOK" }).click();
    const card = page.getByTestId("byok-card-openai_stt");
    await card.getByRole("button", { name: "OpenAI", exact: true }).click();
    const field = card.getByLabel("Base URL");
    expect(await field.inputValue()).toBe("https://api.openai.com/v1");
    await field.fill("  http://127.0.0.1:9/v1  ");
    await field.press("Tab");
    await expect
      .poll(async () => (await settings()).meeting_stt_providers.find((p: { id: string }) => p.id === "openai_stt")?.base_url, { timeout: 30_000 })
      .toBe("http://127.0.0.1:9/v1");
    expect(run.bridge!.calls("change_meeting_stt_base_url_setting").map((r) => r.args)).toEqual([{ providerId: "openai_stt", baseUrl: "http://127.0.0.1:9/v1" }]);
    // Leaving it again unchanged writes nothing more.
    await field.focus();
    await field.press("Tab");
    expect(run.bridge!.calls("change_meeting_stt_base_url_setting")).toHaveLength(1);

    // Deepgram's address is the program's own: no field.
    await page.getByTestId("byok-card-deepgram").getByRole("button", { name: "Deepgram" }).click();
    expect(await page.getByTestId("byok-card-deepgram").getByLabel("Base URL").count()).toBe(0);
    expect(errors).toEqual([]);
  });
});

describe("own speech keys", () => {
  it("keeps a typed key without ever showing it again, and Use for makes that provider the role's", async () => {
    const secret = "gsk-test-Secret-7f3a9c";
    const { page, errors } = await openModels();
    await page.getByRole("tab", { name: "BYOK" }).click();
    const card = page.getByTestId("byok-card-groq");
    expect(await page.getByTestId("byok-status-groq").textContent()).toBe("Needs key");
    await card.getByRole("button", { name: "Groq" }).click();
    const field = card.getByLabel("API key");
    await field.fill(`  ${secret}  `);
    await field.press("Enter");
    await card.getByText("key set").waitFor();
    expect(await page.getByTestId("byok-status-groq").textContent()).toBe("Inactive");
    // Stored trimmed, shared by both roles, and the field empty again.
    expect((await settings()).meeting_stt_api_keys.groq).toBe(secret);
    expect(await field.inputValue()).toBe("");

    await card.getByRole("combobox", { name: "Model" }).click();
    await card.getByRole("option", { name: /Whisper Large V3 Most accurate/ }).click();
    await expect.poll(async () => (await settings()).meeting_stt_models.groq).toBe("whisper-large-v3");
    await card.getByRole("button", { name: "Use for Meetings" }).click();
    await card.getByRole("button", { name: "Active for Meetings" }).waitFor();
    expect(await page.getByTestId("byok-status-groq").textContent()).toBe("Active");
    const s = await settings();
    expect(s.meeting_stt_provider_id).toBe("groq");
    expect(s.dictation_stt_provider_id).not.toBe("groq");
    await page.getByTestId("in-use-meetings").getByText("Groq · whisper-large-v3").waitFor();

    // Nowhere on the page, in no field, and not in the program's log.
    const shown = await page.evaluate(() => [document.body.innerText, ...[...document.querySelectorAll("input")].map((i) => i.value)].join("\n"));
    expect(shown).not.toContain(secret);
    expect(await page.content()).not.toContain(secret);
    expect(existsSync(run.bridge!.program.logFile()) ? readFileSync(run.bridge!.program.logFile(), "utf8") : "").not.toContain(secret);
    expect(errors).toEqual([]);
  });
});

describe("deleting a speech model", () => {
  const MODELS = "data/com.vellumio.desktop/models";
  it("asks first, naming the role's own model as active, and removes the file", async () => {
    const { page, errors } = await openModels({
      files: {
        [`${MODELS}/ggml-small.bin`]: "small model bytes",
        [`${MODELS}/ggml-large-v3-turbo.bin`]: "turbo model bytes",
        // Meetings use turbo; dictation is set to small but transcribes in the cloud now.
        [STORE]: JSON.stringify({ settings: { meeting_transcription_model: "turbo", selected_model: "small", dictation_stt_provider_id: "vellumio_cloud" } }),
      },
    });
    const file = path.join(run.bridge!.program.home, MODELS, "ggml-small.bin");
    const listed = (await run.bridge!.program.call("get_available_models")) as unknown as ModelInfo[];
    const name = listed.find((m) => m.id === "small")!.name;
    await page.getByRole("tab", { name: "Local" }).click();
    const card = page.getByTestId("model-card-small");
    await page.locator("[data-testid=model-card-turbo][data-state=active]").waitFor();
    expect(await card.getAttribute("data-state")).toBe("downloaded");

    const dialog = page.getByRole("dialog", { name: "Delete Model" });
    await page.getByRole("tab", { name: "Dictation" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    await card.getByRole("button", { name: "Delete" }).click();
    await dialog.getByText(`${name} is your active model. Deleting it will stop transcriptions until you select a new model. Are you sure?`).waitFor();
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect(existsSync(file)).toBe(true);
    expect(run.bridge!.calls("delete_model")).toEqual([]);

    await page.getByRole("tab", { name: "Meetings" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    await card.getByRole("button", { name: "Delete" }).click();
    await dialog.getByText(`Are you sure you want to delete ${name}? You will need to download it again to use it.`).waitFor();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await page.locator("[data-testid=model-card-small][data-state=available]").waitFor();
    await card.getByRole("button", { name: "Download" }).waitFor();
    expect(existsSync(file)).toBe(false);
    expect(existsSync(path.join(run.bridge!.program.home, MODELS, "ggml-large-v3-turbo.bin"))).toBe(true);
    const after = (await run.bridge!.program.call("get_available_models")) as unknown as ModelInfo[];
    expect(after.find((m) => m.id === "small")?.is_downloaded).toBe(false);
    expect(run.bridge!.calls("delete_model").map((c) => c.args)).toEqual([{ modelId: "small" }]);
    expect(errors).toEqual([]);
  });
});

describe("models in use", () => {
  it("names each role's provider and model on both tabs, and an entry selects its role", async () => {
    const { page, errors } = await openModels({
      files: {
        "data/com.vellumio.desktop/models/ggml-small.bin": "small model bytes",
        [STORE]: JSON.stringify({
          settings: {
            meeting_stt_provider_id: "vellumio_cloud",
            dictation_stt_provider_id: "local",
            selected_model: "small",
            post_process_provider_id: "",
            meeting_processing_provider_id: "ollama",
            meeting_processing_model: "gemma3:1b",
          },
        }),
      },
    });
    const listed = (await run.bridge!.program.call("get_available_models")) as unknown as ModelInfo[];
    const small = listed.find((m) => m.id === "small")!.name;
    const bar = page.getByTestId("models-in-use");
    await bar.getByText("Models in use").waitFor();
    // The cloud's default model when none is stored for it.
    expect(await page.getByTestId("in-use-meetings").innerText()).toContain("Vellumio Cloud · x-ai/grok-stt-1.0");
    expect(await page.getByTestId("in-use-dictation").innerText()).toContain(`Local · ${small}`);

    // Choosing another cloud model shows at once.
    await page.getByTestId("cloud-card-deepgram/nova-3").getByRole("button", { name: "Use for Meetings" }).click();
    await page.getByTestId("in-use-meetings").getByText("Vellumio Cloud · deepgram/nova-3").waitFor();

    await page.getByTestId("in-use-dictation").click();
    expect(await page.getByRole("tab", { name: "Dictation" }).getAttribute("aria-selected")).toBe("true");

    await page.getByRole("tab", { name: "Intelligence" }).click();
    const meetings = page.getByTestId("intelligence-tab").getByTestId("in-use-meetings");
    await meetings.getByText("Ollama · gemma3:1b").waitFor();
    expect(await page.getByTestId("intelligence-tab").getByTestId("in-use-dictation").innerText()).toContain(
      "No model configured for this role. Pick a provider and model.",
    );
    // Meetings on a local server: the mode tab starts on Local.
    expect(await page.getByRole("tab", { name: "Local" }).getAttribute("aria-selected")).toBe("true");
    expect(errors).toEqual([]);
  });
});

describe("own language-model key and local servers", () => {
  it("activates OpenRouter for dictation with a model the user types, keeping the key out of the page", async () => {
    const secret = "sk-or-test-Key-41d2";
    const { page, errors } = await openModels();
    await page.getByRole("tab", { name: "Intelligence" }).click();
    await page.getByRole("tab", { name: "Dictation" }).click();
    await page.getByRole("tab", { name: "BYOK" }).click();
    const card = page.getByTestId("byok-card-openrouter");
    await card.getByRole("button", { name: "OpenRouter" }).click();
    await card.getByLabel("API key").fill(secret);
    await card.getByLabel("API key").press("Tab");
    await card.getByText("key set").waitFor();
    expect((await settings()).post_process_api_keys.openrouter).toBe(secret);

    // A model in no family's list keeps the family its prefix names.
    await card.getByRole("combobox", { name: "Model" }).click();
    await card.getByLabel("Search models…").fill("anthropic/claude-opus-9");
    await card.getByRole("option", { name: 'Use "anthropic/claude-opus-9"' }).click();
    await expect.poll(async () => (await settings()).post_process_models.openrouter).toBe("anthropic/claude-opus-9");
    await card.getByTestId("family-claude").waitFor();
    await card.getByRole("button", { name: "Use for Dictation" }).click();
    await card.getByRole("button", { name: "Active for Dictation" }).waitFor();
    const s = await settings();
    expect(s.post_process_provider_id).toBe("openrouter");
    expect(s.post_process_models.openrouter).toBe("anthropic/claude-opus-9");
    const shown = await page.evaluate(() => [document.body.innerText, ...[...document.querySelectorAll("input")].map((i) => i.value)].join("\n"));
    expect(shown).not.toContain(secret);
    expect(existsSync(run.bridge!.program.logFile()) ? readFileSync(run.bridge!.program.logFile(), "utf8") : "").not.toContain(secret);
    expect(errors).toEqual([]);
  });

  it("lists other installed Ollama models, badges the one the memory fits, and pulls a typed one", async () => {
    const ollama = await OllamaStandIn.start();
    run.stopping.push(() => ollama.stop());
    ollama.models.add("llama3.2:3b");
    const provider = { id: "ollama", label: "Ollama", base_url: `${ollama.baseUrl()}/v1`, allow_base_url_edit: true, models_endpoint: "/models", requires_api_key: false };
    const { page, errors } = await openModels({ files: { [STORE]: JSON.stringify({ settings: { post_process_providers: [provider] } }) } });
    const memory = ((await run.bridge!.program.call("get_system_memory")) as { total_gb: number }).total_gb;
    await page.getByRole("tab", { name: "Intelligence" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    const other = page.getByTestId("ollama-card-llama3.2:3b");
    await other.getByText("On-device · installed").waitFor();
    // The recommended badge sits on exactly one card, the one the memory fits.
    const expected = memory < 8 ? "gemma3:1b" : memory < 16 ? "qwen3.5:4b" : "qwen3.5:9b";
    await page.getByTestId(`ollama-recommended-${expected}`).getByText(`Recommended · ${memory} GB`).waitFor();
    expect(await page.locator("[data-testid^=ollama-recommended-]").count()).toBe(1);

    const input = page.getByLabel("Any other model");
    await input.fill("mistral-small");
    await input.press("Enter");
    ollama.push({ status: "downloading", completed: 30, total: 40 });
    await page.getByTestId("ollama-progress-other").getByText("75%").waitFor();
    ollama.push({ status: "success" });
    ollama.push(null);
    await page.locator('[data-testid="ollama-card-mistral-small"][data-active=true]').waitFor();
    expect(ollama.pulls).toEqual(["mistral-small"]);
    // Meetings take the model in their own slot, and a local server's model also under it.
    expect((await settings()).meeting_processing_model).toBe("mistral-small");
    await expect.poll(async () => (await settings()).post_process_models.ollama, { timeout: 30_000 }).toBe("mistral-small");

    // Use on another installed model switches to it.
    await other.getByRole("button", { name: "Use" }).click();
    await page.locator('[data-testid="ollama-card-llama3.2:3b"][data-active=true]').waitFor();
    expect((await settings()).meeting_processing_model).toBe("llama3.2:3b");
    expect(errors).toEqual([]);
  });

  it("opens Ollama's download page for this platform through the opener", async () => {
    const ollama = await OllamaStandIn.start();
    const base = ollama.baseUrl();
    await ollama.stop();
    const provider = { id: "ollama", label: "Ollama", base_url: base, allow_base_url_edit: false, requires_api_key: false };
    // A search path without the runtime's program: Ollama is not installed.
    const { page } = await openModels({
      env: { PATH: "/nonexistent" },
      files: { [STORE]: JSON.stringify({ settings: { post_process_providers: [provider] } }) },
    });
    await page.getByRole("tab", { name: "Intelligence" }).click();
    await page.getByRole("tab", { name: "Local" }).click();
    await page.getByText("Ollama not detected").waitFor();
    await page.getByRole("button", { name: "Install Ollama" }).click();
    const open = await run.bridge!.waitForInvoke((r) => r.cmd === "plugin:opener|open_url");
    expect(open.args).toEqual({ url: "https://ollama.com/download/linux" });
  });
});
