// The shared dialog, menu and toasts, under the pages' policy.
import { afterAll, beforeAll, expect, it } from "vitest";
import { Bridge } from "../support/bridge";
import type { BridgePage } from "../support/bridge";

let bridge: Bridge;
let ui: BridgePage;
beforeAll(async () => {
  bridge = await Bridge.start();
  ui = await bridge.open("main", { path: "/tests/pages/ui/index.html" });
  await ui.page.getByText("Open dialog").waitFor();
});
afterAll(async () => {
  await bridge.close();
});

const focused = () => ui.page.evaluate(() => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label"));

it("opens a dialog with the focus inside, closes it on Escape and gives the focus back", async () => {
  await ui.page.getByText("Open dialog").focus();
  await ui.page.keyboard.press("Enter");
  const dialog = ui.page.getByRole("dialog", { name: "Rename" });
  await dialog.waitFor();
  expect(await focused()).toBe("Name");
  await ui.page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  expect(await focused()).toBe("Open dialog");
});

it("keeps the focus in a field whose typing re-renders the dialog's owner", async () => {
  await ui.page.getByText("Open dialog").click();
  const dialog = ui.page.getByRole("dialog", { name: "Rename" });
  await dialog.waitFor();
  await ui.page.getByRole("textbox", { name: "Note" }).click();
  await ui.page.keyboard.type("abc");
  expect(await ui.page.getByRole("textbox", { name: "Note" }).inputValue()).toBe("abc");
  expect(await ui.page.getByRole("textbox", { name: "Name" }).inputValue()).toBe("");
  expect(await focused()).toBe("Note");
  await ui.page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

it("closes a dialog on a click outside it, not inside", async () => {
  await ui.page.getByText("Open dialog").click();
  const dialog = ui.page.getByRole("dialog", { name: "Rename" });
  await dialog.click();
  expect(await dialog.count()).toBe(1);
  await ui.page.mouse.click(2, 2);
  await dialog.waitFor({ state: "detached" });
});

it("moves through a menu's enabled items with the arrow keys and chooses with Enter", async () => {
  await ui.page.getByText("Open menu").click();
  const menu = ui.page.getByRole("menu", { name: "Page actions" });
  await menu.waitFor();
  expect(await focused()).toBe("Duplicate");
  await ui.page.keyboard.press("ArrowDown");
  expect(await focused()).toBe("Delete");
  await ui.page.keyboard.press("ArrowDown");
  expect(await focused()).toBe("Duplicate");
  await ui.page.keyboard.press("ArrowUp");
  await ui.page.keyboard.press("Enter");
  await menu.waitFor({ state: "detached" });
  expect(await ui.page.getByTestId("chosen").textContent()).toBe("delete");
});

it("keeps the focus on the item the arrows reached when the menu's owner re-renders", async () => {
  await ui.page.getByText("Open menu").click();
  const menu = ui.page.getByRole("menu", { name: "Page actions" });
  await menu.waitFor();
  const keysBefore = Number(await ui.page.getByTestId("menu-keys").textContent());
  await ui.page.keyboard.press("ArrowDown");
  expect(Number(await ui.page.getByTestId("menu-keys").textContent())).toBe(keysBefore + 1);
  expect(await focused()).toBe("Delete");
  await ui.page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
});

it("ignores a disabled menu item and closes on Escape", async () => {
  await ui.page.getByText("Open menu").click();
  const menu = ui.page.getByRole("menu", { name: "Page actions" });
  // Forced: the item is marked disabled, which is what this checks.
  await ui.page.getByRole("menuitem", { name: "Move" }).click({ force: true });
  expect(await menu.count()).toBe(1);
  await ui.page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  expect(await ui.page.getByTestId("chosen").textContent()).toBe("delete");
});

it("shows a toast", async () => {
  await ui.page.getByText("Toast").click();
  await ui.page.getByText("Failed to save: disk full").waitFor();
  expect(ui.errors).toEqual([]);
});
