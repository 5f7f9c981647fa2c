// The settings frame and its Personal, Workspace, Sync and Dictation pages against the real
// program: the page it opens on, optimistic writes with their rollback, values that survive a
// reload and a restart, shortcut capture in the page, and the avatar upload bound.
import { afterEach, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";
import type { ProgramOptions } from "../support/program";

const FIXTURE = "/tests/pages/settings/index.html";
const STORE = "data/com.vellumio.desktop/settings_store.json";

let bridge: Bridge | undefined;
afterEach(async () => {
  await bridge?.close();
  bridge = undefined;
});

async function openSettings(options: ProgramOptions = {}, page?: string): Promise<BridgePage> {
  bridge = await Bridge.start(options);
  const main = await bridge.open("main", { path: page ? `${FIXTURE}?page=${page}` : FIXTURE });
  await main.page.getByTestId("settings-frame").waitFor();
  return main;
}

async function stored(key: string): Promise<unknown> {
  return ((await bridge!.program.call("get_app_settings")) as Record<string, unknown>)[key];
}

const switchNamed = (page: Page, name: string) => page.getByRole("switch", { name, exact: true });

it("opens on the page it is asked for, Dictation otherwise, and switches pages from the navigation", async () => {
  const main = await openSettings({}, "profile");
  await main.page.getByTestId("personal-page").waitFor();
  expect(await main.page.getByTestId("settings-current").textContent()).toBe("Personal");
  const entries = await main.page.locator(".settings-nav-item").allTextContents();
  expect(entries).toEqual(["Personal", "Sync", "Workspace", "Dictation", "Meetings", "Models", "Calendar", "Connectors", "MCP", "Obsidian", "Advanced", "Updates", "About"]);
  await main.page.getByRole("button", { name: "Workspace", exact: true }).click();
  await main.page.getByTestId("workspace-page").waitFor();
  await main.page.goto(`http://vellumio.localhost${FIXTURE}`);
  await main.page.getByTestId("dictation-page").waitFor();
  expect(await main.page.locator("[aria-current=page]").textContent()).toBe("Dictation");
  expect(main.errors).toEqual([]);
});

it("keeps a switched setting through a reload and a restart; a refused write flips back and says so", async () => {
  const main = await openSettings();
  const streaming = switchNamed(main.page, "Live streaming dictation");
  await streaming.waitFor();
  expect(await streaming.getAttribute("aria-checked")).toBe("false");
  await streaming.click();
  await bridge!.waitForInvoke((r) => r.cmd === "change_dictation_streaming_enabled_setting" && r.reply !== undefined);
  expect(bridge!.calls("change_dictation_streaming_enabled_setting").map((r) => r.args)).toEqual([{ enabled: true }]);
  expect(await stored("dictation_streaming_enabled")).toBe(true);

  await main.page.reload();
  await main.page.waitForFunction(() => document.querySelector('[role=switch][aria-label="Live streaming dictation"]')?.getAttribute("aria-checked") === "true");
  expect(await bridge!.restartProgram()).toBe(0);
  expect(await stored("dictation_streaming_enabled")).toBe(true);
  await main.page.reload();
  await main.page.waitForFunction(() => document.querySelector('[role=switch][aria-label="Live streaming dictation"]')?.getAttribute("aria-checked") === "true");

  // The program's answer is turned into a refusal: on at once, disabled while it is written,
  // then off again with the toast.
  const space = switchNamed(main.page, "Append Trailing Space");
  const hold = bridge!.hold("change_append_trailing_space_setting");
  await space.click();
  await hold.called;
  expect(await space.getAttribute("aria-checked")).toBe("true");
  expect(await space.isDisabled()).toBe(true);
  hold.release((reply) => ({ id: reply.id, err: "refused by the test" }));
  await main.page.getByText("Couldn't save that setting").waitFor();
  await main.page.getByText("refused by the test").waitFor();
  expect(await space.getAttribute("aria-checked")).toBe("false");
  expect(await space.isDisabled()).toBe(false);
  expect(main.errors).toEqual([]);
});

async function capture(page: Page, id: string, keys: string[]): Promise<void> {
  await page.getByTestId(`shortcut-${id}-keys`).click();
  await page.getByTestId(`shortcut-${id}-keys`).filter({ hasText: "Press keys..." }).waitFor();
  for (const k of keys) await page.keyboard.down(k);
  for (const k of [...keys].reverse()) await page.keyboard.up(k);
}

it("records a shortcut pressed in the page, and puts the old one back when the program refuses", async () => {
  const main = await openSettings();
  const page = main.page;
  const bindings = async () => (await bridge!.program.call("get_app_settings")) as { bindings: Record<string, { current_binding: string }> };
  await page.getByTestId("shortcut-transcribe-keys").filter({ hasText: "Ctrl + Space" }).waitFor();

  // Ctrl+Shift+Space is the post-processing shortcut's: move that one first, released in another order.
  await page.getByTestId("shortcut-transcribe_with_post_process-keys").click();
  await page.keyboard.down("Shift");
  await page.keyboard.down("Control");
  await page.keyboard.down("KeyK");
  await page.keyboard.up("Shift");
  await page.keyboard.up("KeyK");
  await page.keyboard.up("Control");
  await page.getByTestId("shortcut-transcribe_with_post_process-keys").filter({ hasText: "Ctrl + Shift + K" }).waitFor();
  expect(bridge!.calls("suspend_binding").map((r) => r.args)).toEqual([{ id: "transcribe_with_post_process" }]);

  await capture(page, "transcribe", ["Control", "Shift", "Space"]);
  await page.getByTestId("shortcut-transcribe-keys").filter({ hasText: "Ctrl + Shift + Space" }).waitFor();
  await bridge!.waitForInvoke((r) => r.cmd === "change_binding" && (r.args as { binding?: string }).binding === "ctrl+shift+space" && r.reply !== undefined);
  const after = await bindings();
  expect(after.bindings.transcribe!.current_binding).toBe("ctrl+shift+space");
  expect(after.bindings.transcribe_with_post_process!.current_binding).toBe("ctrl+shift+k");

  // Taken already: the program's reason shows and Escape returns to the row.
  await capture(page, "cancel", ["Control", "Shift", "KeyK"]);
  await page.getByText(/^Failed to set shortcut: .*already the shortcut of/).waitFor();
  await page.getByTestId("shortcut-cancel-keys").filter({ hasText: "Esc" }).waitFor();
  expect((await bindings()).bindings.cancel!.current_binding).toBe("escape");

  // Escape during a capture restores the old combination through the program.
  const before = bridge!.calls("change_binding").length;
  await page.getByTestId("shortcut-transcribe-keys").click();
  await page.keyboard.press("Escape");
  await page.getByTestId("shortcut-transcribe-keys").filter({ hasText: "Ctrl + Shift + Space" }).waitFor();
  await bridge!.waitForInvoke((r) => bridge!.calls("change_binding").length > before && r.cmd === "change_binding" && r.reply !== undefined);
  expect(bridge!.calls("change_binding").at(-1)!.args).toEqual({ id: "transcribe", binding: "ctrl+shift+space" });
  expect(main.errors).toEqual([]);
});

it("shows every binding the program has on the Dictation or the Meetings page, Quick Ask's changeable there", async () => {
  const main = await openSettings();
  const page = main.page;
  const ids = async () => Object.keys(((await bridge!.program.call("get_app_settings")) as { bindings: Record<string, unknown> }).bindings).sort();
  const rowsOn = async () => (await page.locator("[data-testid^=shortcut-][data-testid$=-keys]").evaluateAll((els) => els.map((e) => e.getAttribute("data-testid")!.slice(9, -5))));
  await page.getByTestId("shortcut-quick_ask-keys").filter({ hasText: "Ctrl + Alt + Space" }).waitFor();
  const dictation = await rowsOn();
  // Each combination button is named after its shortcut and what it holds, an unbound one too.
  await page.getByRole("button", { name: "Action Dictation: Not set", exact: true }).waitFor();
  await page.getByRole("button", { name: "Transcribe Shortcut: Ctrl + Space", exact: true }).waitFor();
  await page.getByRole("button", { name: "Meetings", exact: true }).click();
  await page.getByTestId("shortcut-start_meeting-keys").waitFor();
  await page.getByRole("button", { name: "New Recording Shortcut: Not set", exact: true }).waitFor();
  const meetings = await rowsOn();
  expect([...new Set([...dictation, ...meetings])].sort()).toEqual(await ids());

  await page.getByRole("button", { name: "Dictation", exact: true }).click();
  await capture(page, "quick_ask", ["Control", "Alt", "KeyJ"]);
  await page.getByTestId("shortcut-quick_ask-keys").filter({ hasText: "Ctrl + Alt + J" }).waitFor();
  await bridge!.waitForInvoke((r) => r.cmd === "change_binding" && (r.args as { id?: string }).id === "quick_ask" && r.reply !== undefined);
  const after = (await bridge!.program.call("get_app_settings")) as { bindings: Record<string, { current_binding: string }> };
  expect(after.bindings.quick_ask!.current_binding).toBe("ctrl+alt+j");
  expect(main.errors).toEqual([]);
});

it("draws a page only once the stored settings are read, never the defaults as the user's choice", async () => {
  bridge = await Bridge.start({ files: { [STORE]: JSON.stringify({ settings: { ui_zoom: 1.3, app_theme: "sage" } }) } });
  // Every read of the stored settings held (the page's language and zoom read them too).
  const reads = Array.from({ length: 6 }, () => bridge!.hold("get_app_settings"));
  const main = await bridge.open("main", { path: `${FIXTURE}?page=personal` });
  await main.page.getByTestId("settings-frame").waitFor();
  await reads[0].called;
  expect(await main.page.locator(".settings-page").getAttribute("aria-busy")).toBe("true");
  expect(await main.page.getByRole("radio").count()).toBe(0);
  for (const r of reads) r.release();
  await main.page.getByRole("radio", { name: /125 %/, checked: true }).waitFor();
  expect(await main.page.getByRole("radio", { checked: true }).allTextContents()).toEqual(["Sage ✓Light", "Aa125 %"]);
  expect(main.errors).toEqual([]);
});

it("shows a stored zoom as its nearest card, refuses an avatar over 1 MiB, and saves a term once", async () => {
  const main = await openSettings({ files: { [STORE]: JSON.stringify({ settings: { ui_zoom: 1.3 } }) } }, "personal");
  const page = main.page;
  await page.getByRole("radio", { name: /125 %/ }).waitFor();
  expect(await page.getByRole("radio", { checked: true }).allTextContents()).toEqual(["Studio ✓Dark", "Aa125 %"]);

  const file = page.getByTestId("avatar-file");
  await file.setInputFiles({ name: "big.png", mimeType: "image/png", buffer: Buffer.alloc(1_048_577) });
  await page.getByText("Image too large (max 1MB).").waitFor();
  await file.setInputFiles({ name: "a.gif", mimeType: "image/gif", buffer: Buffer.alloc(10) });
  await page.getByText("PNG, JPG or SVG only.").waitFor();
  expect(bridge!.calls("set_user_avatar")).toEqual([]);
  await page.getByTestId("avatar-initials").waitFor();

  // A drawn avatar is stored as its value and shown as an image.
  await page.getByRole("button", { name: "Identicon" }).click();
  await bridge!.waitForInvoke((r) => r.cmd === "set_user_avatar" && r.reply !== undefined);
  const avatar = JSON.parse(String(await stored("user_avatar"))) as { kind: string; style: string; seed: string };
  expect(avatar).toMatchObject({ kind: "generated", style: "identicon" });
  expect(await page.getByTestId("avatar-image").getAttribute("src")).toMatch(/^data:image\/svg\+xml/);

  const field = page.getByPlaceholder("Add a term…");
  await field.fill("  Kubernetes ");
  await field.press("Enter");
  await page.getByRole("button", { name: "Remove Kubernetes" }).waitFor();
  await field.fill("KUBERNETES");
  await field.press("Enter");
  await page.waitForFunction(() => (document.querySelector("input[placeholder='Add a term…']") as HTMLInputElement).value === "");
  expect(bridge!.calls("set_custom_vocabulary").map((r) => r.args)).toEqual([{ terms: ["Kubernetes"] }]);
  expect(main.errors).toEqual([]);
});
