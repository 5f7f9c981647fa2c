// The local AI setup dialog against the real program, whose Ollama runtime is a loopback
// stand-in (version, show and a streamed pull the test feeds line by line).
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import { OllamaStandIn } from "../support/modelStandIns";
import type { Json, Reply } from "../support/program";

const PAGE = "/tests/pages/local-ai/index.html";

let bridge: Bridge | null = null;
const b = () => bridge!;
let ollama: OllamaStandIn;

beforeEach(async () => {
  ollama = await OllamaStandIn.start();
});
afterEach(async () => {
  await bridge?.close();
  bridge = null;
  await ollama.stop();
});

// The settings store the program starts with: its "ollama" provider at `base` (the provider's
// address is not editable through the settings commands).
function settingsStore(base: string): string {
  const provider = { id: "ollama", label: "Ollama", base_url: `${base}/v1`, allow_base_url_edit: false, requires_api_key: false };
  return JSON.stringify({ settings: { post_process_providers: [provider] } });
}

// Starts the program with the runtime at `base`, and opens the dialog; when given, the
// machine's memory is answered as stated.
async function openDialog(base: string, memoryGb?: number): Promise<BridgePage> {
  bridge = await Bridge.start({ files: { "data/com.vellumio.desktop/settings_store.json": settingsStore(base) } });
  // Every read of the memory (a development build's strict mode reads it twice).
  for (let i = 0; memoryGb !== undefined && i < 2; i++) {
    const hold = b().hold("get_system_memory");
    void hold.called.then(() =>
      hold.release((reply: Reply) => ("ok" in reply ? { id: reply.id, ok: { total_gb: memoryGb } as Json } : reply)),
    );
  }
  const p = await b().open("main", { path: PAGE });
  await p.page.waitForSelector("[data-testid=local-ai-dialog]");
  return p;
}

const row = (page: Page, tag: string) => page.locator(`[data-tag="${tag}"]`);

describe("local AI setup", () => {
  it("recommends by memory, shows progress, keeps the list after a failed pull, then activates the model", async () => {
    const { page, errors } = await openDialog(ollama.baseUrl(), 8);
    await page.getByText("Running").waitFor();
    await page.getByText("Recommended for your 8 GB computer").waitFor();
    expect(await row(page, "qwen3.5:4b").getAttribute("aria-checked")).toBe("true");
    expect(await row(page, "qwen3.5:4b").innerText()).toContain("Recommended for your 8 GB computer");
    expect(await row(page, "qwen3.5:9b").innerText()).toContain("May not fit on 8 GB — needs 16 GB+");
    expect(await row(page, "gemma3:1b").innerText()).not.toContain("May not fit");
    // Running without the chosen model: the list, not "Ready".
    expect(await page.locator("[data-testid=model-ready]").count()).toBe(0);
    const status = b().calls("check_ollama_status").at(-1)!;
    expect(status.args).toEqual({ baseUrl: `${ollama.baseUrl()}/v1`, model: "qwen3.5:4b" });

    // A pull that fails: the error, and the list again.
    await page.getByRole("button", { name: "Download Qwen 3.5 4B" }).click();
    ollama.push({ status: "pulling manifest" });
    ollama.push({ status: "downloading", completed: 50, total: 200 });
    await page.locator("[data-testid=pull-progress]").getByText("25%").waitFor();
    ollama.push({ status: "error", error: "pull model manifest: file does not exist" });
    ollama.push(null);
    await page.locator("[data-testid=local-ai-error]").waitFor();
    expect(await page.locator("[data-testid=local-ai-error]").innerText()).toContain("file does not exist");
    await row(page, "qwen3.5:4b").waitFor();

    // Another model, pulled to the end: ready, and the provider of processing.
    await row(page, "gemma3:1b").click();
    await page.getByRole("button", { name: "Download Gemma 3 1B" }).click();
    ollama.push({ status: "downloading", completed: 10, total: 10 });
    ollama.push({ status: "success" });
    ollama.push(null);
    await page.locator("[data-testid=model-ready]").waitFor();
    expect(ollama.pulls).toEqual(["qwen3.5:4b", "gemma3:1b"]);
    expect(await page.locator("[data-testid=local-ai-error]").count()).toBe(0);
    // The dialog says "ready" once the pull ends and then saves the choice: the last write.
    await b().waitForInvoke((r) => r.cmd === "change_meeting_processing_provider_id_setting" && r.reply !== undefined);
    const settings = (await b().program.call("get_app_settings")) as Record<string, any>;
    expect(settings.post_process_provider_id).toBe("ollama");
    expect(settings.post_process_models.ollama).toBe("gemma3:1b");
    expect(settings.meeting_processing_provider_id).toBe("ollama");

    await page.getByRole("button", { name: "Continue" }).click();
    await page.locator("[data-testid=local-ai-dialog]").waitFor({ state: "detached" });
    expect(await page.locator("[data-testid=closed-count]").innerText()).toBe("1");
    expect(errors).toEqual([]);
  });

  it("asks to install a runtime that does not answer, through the opener", async () => {
    // A port nothing listens on: the stand-in is stopped first.
    const base = ollama.baseUrl();
    await ollama.stop();
    ollama = await OllamaStandIn.start();
    const { page } = await openDialog(base);
    await page.getByText("Install Ollama first").waitFor();
    await page.getByRole("button", { name: "Install", exact: true }).click();
    const open = await b().waitForInvoke((r) => r.cmd === "plugin:opener|open_url");
    expect((open.args as { url: string }).url).toMatch(/^https:\/\/ollama\.com\/download/);
    expect(await page.getByRole("button", { name: "Continue" }).count()).toBe(0);

    await page.getByRole("button", { name: "Skip for now" }).click();
    await page.locator("[data-testid=local-ai-dialog]").waitFor({ state: "detached" });
    const settings = (await b().program.call("get_app_settings")) as Record<string, any>;
    expect(settings.post_process_provider_id).not.toBe("ollama");
  });
});
