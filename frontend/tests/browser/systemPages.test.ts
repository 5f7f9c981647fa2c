// The integration and system settings pages against the real program: an AI client's config
// written under the temporary home and taken out again, start at login as the program's shell
// effect and its desktop file, the calendar's auto-record keys stored and its web pages opened
// on the configured address, the update check of a build without a feed, and the About page.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { ProgramOptions } from "../support/program";
import { programPath } from "../support/paths";

const FIXTURE = "/tests/pages/settings/index.html";

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

async function openPage(page: string, testId: string, options: ProgramOptions = {}): Promise<BridgePage> {
  bridge = await Bridge.start(options);
  const main = await bridge.open("main", { path: `${FIXTURE}?page=${page}` });
  await main.page.getByTestId(testId).waitFor();
  return main;
}

async function stored(key: string): Promise<unknown> {
  return ((await bridge!.program.call("get_app_settings")) as Record<string, unknown>)[key];
}

const switchNamed = (page: Page, name: string) => page.getByRole("switch", { name, exact: true });

it("installs the vault tools into an AI client's config under the home, and takes them out again", async () => {
  const main = await openPage("mcp", "mcp-page");
  const home = bridge!.program.home;
  const row = main.page.getByTestId("mcp-client-claude-code");
  await row.getByTestId("mcp-client-status").filter({ hasText: "Not configured" }).waitFor();
  expect(await row.textContent()).toContain(path.join(home, ".claude.json"));
  // A client that is not on this machine offers no install.
  const absent = main.page.getByTestId("mcp-client-cursor");
  expect(await absent.getByTestId("mcp-client-status").textContent()).toBe("Not detected");
  expect(await absent.getByRole("button", { name: "Install" }).count()).toBe(0);

  await row.getByRole("button", { name: "Install" }).click();
  await row.getByTestId("mcp-client-status").filter({ hasText: "✓ Configured" }).waitFor();
  const config = JSON.parse(readFileSync(path.join(home, ".claude.json"), "utf8")) as { mcpServers: Record<string, { command: string }> };
  expect(Object.keys(config.mcpServers)).toEqual(["vellumio"]);
  expect(config.mcpServers.vellumio!.command).toMatch(/vellumio-mcp$/);

  await row.getByRole("button", { name: "Remove" }).click();
  await row.getByTestId("mcp-client-status").filter({ hasText: "Not configured" }).waitFor();
  const after = JSON.parse(readFileSync(path.join(home, ".claude.json"), "utf8")) as { mcpServers?: Record<string, unknown> };
  expect(Object.keys(after.mcpServers ?? {})).toEqual([]);
  expect(bridge!.calls("install_mcp_client").map((r) => r.args)).toEqual([{ clientId: "claude-code" }]);
  expect(bridge!.calls("uninstall_mcp_client").map((r) => r.args)).toEqual([{ clientId: "claude-code" }]);

  // The command-line tool row and the snippet for any other client.
  await main.page.getByTestId("cli-status").filter({ hasText: "Not installed" }).waitFor();
  expect(await main.page.getByTestId("cli-row").textContent()).toContain(path.join(home, ".local", "bin", "vellumio"));
  expect(await main.page.getByTestId("mcp-snippet").textContent()).toContain("vellumio");
  expect(main.errors).toEqual([]);
});

it("turns start at login on and off through the program: its shell effect and the desktop file", async () => {
  const main = await openPage("advanced", "advanced-page");
  const file = path.join(bridge!.program.home, "config", "autostart", "com.vellumio.desktop.desktop");
  const launch = switchNamed(main.page, "Launch on Startup");
  expect(await launch.getAttribute("aria-checked")).toBe("false");
  const effectsBefore = bridge!.program.effects("autostart").length;
  await launch.click();
  await bridge!.waitForInvoke((r) => r.cmd === "change_autostart_setting" && r.reply !== undefined);
  expect(existsSync(file)).toBe(true);
  expect(readFileSync(file, "utf8")).toContain("Exec=");
  expect(await stored("autostart_enabled")).toBe(true);

  await launch.click();
  await bridge!.waitForInvoke((r) => bridge!.calls("change_autostart_setting").length === 2 && r.cmd === "change_autostart_setting" && r.reply !== undefined);
  expect(existsSync(file)).toBe(false);
  expect(bridge!.program.effects("autostart").slice(effectsBefore).map((e) => e.enabled)).toEqual([true, false]);
  expect(bridge!.calls("change_autostart_setting").map((r) => r.args)).toEqual([{ enabled: true }, { enabled: false }]);

  // The telemetry choice says what the program does: no mode streams logs, "Off" sends nothing.
  const telemetry = main.page.getByRole("combobox", { name: "Telemetry" });
  expect(await telemetry.locator("option").allTextContents()).toEqual(["Off", "Errors only", "Full"]);
  const text = await main.page.locator(".settings-row", { has: telemetry }).textContent();
  expect(text).not.toMatch(/also streams logs|usage still sent|product usage continues/);
  expect(text).toContain("No mode streams logs.");
  await telemetry.selectOption("off");
  await bridge!.waitForInvoke((r) => r.cmd === "set_telemetry_mode" && r.reply !== undefined);
  expect(await stored("telemetry_mode")).toBe("off");
  expect(main.errors).toEqual([]);
});

it("stores the calendar's auto-record choices and opens the web app's pages on the configured address", async () => {
  const main = await openPage("calendar", "calendar-page", { env: { VELLUMIO_API_URL: "http://127.0.0.1:9" } });
  const page = main.page;
  // Asking first is the default; recording without asking needs macOS.
  await page.getByRole("radio", { name: /Ask me when a meeting starts/ }).waitFor();
  expect(await page.getByRole("radio", { name: /Ask me when a meeting starts/ }).isChecked()).toBe(true);
  expect(await page.getByRole("radio", { name: /Record without asking/ }).isDisabled()).toBe(true);

  await switchNamed(page, "Skip meetings you declined").click();
  await bridge!.waitForInvoke((r) => r.cmd === "change_calendar_auto_record_filters_setting" && r.reply !== undefined);
  expect(await stored("calendar_auto_record_filters")).toEqual({
    external_guests_only: false,
    requires_conferencing_url: false,
    title_matches: null,
    calendars: [],
    skip_declined: true,
  });
  const titles = page.getByRole("textbox", { name: "Only titles containing" });
  await titles.fill("interview");
  await titles.blur();
  await bridge!.waitForInvoke((r) => bridge!.calls("change_calendar_auto_record_filters_setting").length === 2 && r.reply !== undefined);
  expect(await stored("calendar_auto_record_filters")).toMatchObject({ skip_declined: true, title_matches: "interview" });

  // No account yet: Connect opens the start page in the system browser.
  await page.locator("section[aria-label='Google Calendar']").getByRole("button", { name: "Connect" }).click();
  await bridge!.program.waitForLine((l) => l.shell === "open");
  expect(bridge!.program.effects("open").map((e) => e.url)).toEqual(["http://127.0.0.1:9/api/integrations/google/start?flow=desktop"]);

  await page.getByRole("radio", { name: /Never/ }).check();
  await bridge!.waitForInvoke((r) => r.cmd === "change_autorecord_mode_setting" && r.reply !== undefined);
  expect(await stored("autorecord_mode")).toBe("off");
  await switchNamed(page, "Skip meetings you declined").waitFor({ state: "detached" });

  // Through a restart the choices stay.
  expect(await bridge!.restartProgram({ env: { VELLUMIO_API_URL: "http://127.0.0.1:9" } })).toBe(0);
  await page.reload();
  await page.getByRole("radio", { name: /Never/ }).waitFor();
  expect(await page.getByRole("radio", { name: /Never/ }).isChecked()).toBe(true);
  expect(main.errors).toEqual([]);
});

it("says that a build without an update feed does not check, and shows the version and the folders on About", async () => {
  const main = await openPage("updates", "updates-page");
  const card = main.page.getByTestId("update-card");
  expect(await card.getAttribute("data-state")).toBe("idle");
  await card.getByRole("button", { name: "Check now" }).click();
  await main.page.locator("[data-testid=update-card][data-state=nofeed]").waitFor();
  expect(await card.textContent()).toContain("This build does not check for updates");
  expect(await card.textContent()).not.toContain("up to date");
  expect(bridge!.calls("plugin:updater|check")).toHaveLength(1);
  await main.page.getByRole("combobox", { name: "Check frequency" }).selectOption("manual");
  expect(await main.page.evaluate(() => localStorage.getItem("vellumio.updates.prefs"))).toBe('{"autoDownload":true,"checkFrequency":"manual"}');

  await main.page.getByRole("button", { name: "About", exact: true }).click();
  await main.page.getByTestId("about-page").waitFor();
  const version = (await bridge!.program.call("plugin:app|version")) as string;
  await main.page.getByTestId("about-version").filter({ hasText: `v${version}` }).waitFor();
  await main.page.getByTestId("about-vault-dir").filter({ hasText: bridge!.program.home }).waitFor();
  await main.page.getByRole("button", { name: "View licenses" }).click();
  await main.page.getByTestId("licenses-view").waitFor();
  // A whole build assembles the licences file beside the program; a build of the program alone
  // has none, and then the failure shows and a retry asks again.
  const licences = path.join(path.dirname(programPath()), "resources", "THIRD_PARTY_LICENSES.txt");
  if (existsSync(licences)) {
    const firstLine = readFileSync(licences, "utf8").split("\n")[0]!;
    await main.page.getByTestId("licenses-view").getByText(firstLine).first().waitFor();
  } else {
    await main.page.getByText("Could not load license information.").waitFor();
    const asked = bridge!.calls("get_third_party_licenses").length;
    await main.page.getByRole("button", { name: "Retry" }).click();
    await bridge!.waitForInvoke((r) => bridge!.calls("get_third_party_licenses").length > asked && r.cmd === "get_third_party_licenses" && r.reply !== undefined);
  }
  await main.page.getByRole("button", { name: "Back to About" }).click();
  await main.page.getByTestId("about-page").waitFor();
  expect(main.errors).toEqual([]);
});

it("lists the Obsidian vaults Obsidian knows, and installs the plug-in into one", async () => {
  const root = mkdtempSync(path.join(tmpdir(), "vellumio-obsidian-"));
  try {
    mkdirSync(path.join(root, "Notes", ".obsidian"), { recursive: true });
    const list = { vaults: { abc123: { path: path.join(root, "Notes"), ts: 1, open: true }, gone: { path: path.join(root, "Missing"), ts: 1 } } };
    const main = await openPage("obsidian", "obsidian-page", { files: { "config/obsidian/obsidian.json": JSON.stringify(list) } });
    const row = main.page.getByTestId("obsidian-vault-abc123");
    await row.getByTestId("obsidian-vault-status").filter({ hasText: "Not installed" }).waitFor();
    const gone = main.page.getByTestId("obsidian-vault-gone");
    expect(await gone.getByTestId("obsidian-vault-status").textContent()).toBe("Folder missing");
    expect(await gone.getByRole("button").count()).toBe(0);
    await row.getByRole("button", { name: "Install" }).click();
    await row.getByTestId("obsidian-vault-status").filter({ hasText: "✓ Installed" }).waitFor();
    expect(bridge!.calls("install_obsidian_plugin").map((r) => r.args)).toEqual([{ vaultPath: path.join(root, "Notes") }]);
    await main.page.getByText("Restart Obsidian to pick up the plugin", { exact: false }).waitFor();
    expect(main.errors).toEqual([]);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
