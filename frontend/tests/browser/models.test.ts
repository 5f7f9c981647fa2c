// The Models page and the one-time language-model default against the real program: a speech
// model downloaded from its card (progress, cancel keeping the partial file, resume), the
// first-run default that fills only empty roles, and Ollama's status and pulls through its
// loopback stand-in.
import { existsSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { ModelFileStandIn } from "../support/modelFiles";
import { OllamaStandIn } from "../support/modelStandIns";
import type { ProgramOptions } from "../support/program";
import type { ModelInfo } from "../../src/gen/types";
import { sortScore } from "../../src/main/settings/models";

const FIXTURE = "/tests/pages/settings/index.html?page=models";
const STORE = "data/com.vellumio.desktop/settings_store.json";

let bridge: Bridge | undefined;
const stopping: (() => Promise<void>)[] = [];
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
  for (const stop of stopping.splice(0)) await stop();
});

async function openModels(options: ProgramOptions = {}): Promise<BridgePage> {
  bridge = await Bridge.start(options);
  const main = await bridge.open("main", { path: FIXTURE });
  await main.page.getByTestId("models-page").waitFor();
  await main.page.getByTestId("speech-tab").waitFor();
  return main;
}

async function settings(): Promise<Record<string, any>> {
  return (await bridge!.program.call("get_app_settings")) as Record<string, any>;
}

describe("speech model download", () => {
  it("shows progress, cancels keeping the partial file, resumes from it and ends downloaded", async () => {
    const files = await ModelFileStandIn.start();
    stopping.push(() => files.stop());
    const body = Buffer.alloc(3000, 7);
    files.serveFile("ggml-small.bin", body);
    files.holdAt(1000);
    const { page, errors } = await openModels({ env: { VELLUMIO_API_URL: files.baseUrl() } });
    const progress: { downloaded: number }[] = [];
    bridge!.program.onEvent((l) => void (l.event === "model-download-progress" && progress.push(l.payload as { downloaded: number })));
    const partial = path.join(bridge!.program.home, "data/com.vellumio.desktop/models/ggml-small.bin.partial");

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
    const listed = (await bridge!.program.call("get_available_models")) as { id: string; is_downloaded: boolean }[];
    expect(listed.find((m) => m.id === "small")?.is_downloaded).toBe(true);
    expect(bridge!.calls("download_model").map((c) => c.args)).toEqual([{ modelId: "small" }, { modelId: "small" }]);
    expect(errors).toEqual([]);
  });

  it("lists only meeting-capable models for meetings, ordered by score, with the language warning", async () => {
    const { page } = await openModels({
      files: { [STORE]: JSON.stringify({ settings: { app_language: "ja", selected_language: "auto" } }) },
    });
    await page.getByRole("tab", { name: /ローカル|Local/ }).click();
    await page.getByTestId("local-models").waitFor();
    const models = (await bridge!.program.call("get_available_models")) as unknown as ModelInfo[];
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
  async function seeded(main: BridgePage): Promise<Record<string, any>> {
    await main.page.getByTestId("frame").waitFor();
    await expect.poll(async () => (await settings()).intelligence_default_seeded, { timeout: 30_000 }).toBe(true);
    return settings();
  }

  it.each([
    // stored before the start, the providers of dictation and meetings after it
    ["no provider", {}, "vellumio_cloud", "vellumio_cloud"],
    ["a local server", { post_process_provider_id: "ollama" }, "ollama", "ollama"],
    ["meetings on a local server", { post_process_provider_id: "", meeting_processing_provider_id: "ollama" }, "vellumio_cloud", "ollama"],
  ])("with %s", async (_, start, dictation, meetings) => {
    const store = { [STORE]: JSON.stringify({ settings: start }) };
    bridge = await Bridge.start({ files: store });
    await bridge.program.call("mark_onboarding_completed");
    // Past the first-run invitation to the tours, which would stand over the page.
    await bridge.program.call("mark_home_guide_seen");
    const main = await bridge.open("main");
    let s = await seeded(main);
    expect(s.post_process_provider_id).toBe(dictation);
    expect(s.meeting_processing_provider_id || s.post_process_provider_id).toBe(meetings);
    if (dictation === "vellumio_cloud") {
      expect(s.post_process_models.vellumio_cloud).toBe("deepseek/deepseek-v4-flash");
      await main.page.getByText("The Vellumio Cloud language model is now in use. You can change it under Settings, Models.").waitFor();
    }
    if (meetings === "vellumio_cloud") expect(s.meeting_processing_model).toBe("deepseek/deepseek-v4-flash");

    // The markers removed again and the program restarted: a chosen provider still stays.
    expect(await bridge.restartProgram({ files: store })).toBe(0);
    await bridge.program.call("mark_onboarding_completed");
    // Past the first-run invitation to the tours, which would stand over the page.
    await bridge.program.call("mark_home_guide_seen");
    await main.page.reload();
    s = await seeded(main);
    expect(s.post_process_provider_id).toBe(dictation);
    expect(s.meeting_processing_provider_id || s.post_process_provider_id).toBe(meetings);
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
    expect(bridge!.calls("set_post_process_provider").map((c) => c.args)).toEqual([{ providerId: "vellumio_cloud" }]);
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
    stopping.push(() => ollama.stop());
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
