// The companion panel as the `companion_panel` window against the real program: tab reading is
// unsupported here, so the panel shows that hint and the URL field, which captures a loopback
// page into the vault folder its returned path names; Escape and the close button toggle the panel.
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { afterEach, expect, it } from "vitest";
import { folderOfPath } from "../../src/companion/companionRules";
import { Bridge } from "../support/bridge";

let bridge: Bridge | undefined;
let server: http.Server | undefined;
afterEach(async () => {
  await bridge?.close();
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  bridge = server = undefined;
});

const PAGE = `<!doctype html><html><head><title>Loopback article</title></head><body><article><h1>Loopback article</h1>
<p>Companion captures keep the words of the page they were given, paragraph by paragraph, in the vault.</p></article></body></html>`;

async function loopbackPage(): Promise<string> {
  server = http.createServer((_req, res) => {
    res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    res.end(PAGE);
  });
  await new Promise<void>((resolve) => server!.listen(0, "127.0.0.1", () => resolve()));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}/article`;
}

it("captures a pasted URL into the folder its path names; the unsupported hint; Escape closes", async () => {
  const url = await loopbackPage();
  bridge = await Bridge.start();
  const companion = await bridge.open("companion_panel");
  const page = companion.page;
  await page.waitForSelector("[data-testid=companion-fallback]");
  expect(await page.textContent("[data-testid=companion-hint]")).toBe("Tab detection isn't available on this platform yet.");
  // Tab reading is unsupported: no permissions are asked about.
  expect(await page.locator("[data-testid=companion-permissions]").count()).toBe(0);
  expect(await page.isDisabled("[data-testid=companion-capture]")).toBe(true);

  await page.fill("[data-testid=companion-url]", url);
  await page.press("[data-testid=companion-url]", "Enter");
  const captured = await bridge.waitForInvoke((r) => r.cmd === "capture_url" && r.reply !== undefined);
  expect([captured.label, captured.args]).toEqual(["companion_panel", { url, destFolder: null, summarizeNow: false }]);
  const relPath = (captured.reply as unknown as { ok: { rel_path: string } }).ok.rel_path;
  await expect.poll(() => page.inputValue("[data-testid=companion-url]")).toBe("");

  const vault = (await bridge.program.call("get_vault_dir_path")) as string;
  const file = path.join(vault, relPath);
  expect(existsSync(file)).toBe(true);
  expect(readFileSync(file, "utf8")).toContain("paragraph by paragraph");
  const folder = folderOfPath(relPath);
  expect(path.dirname(file)).toBe(path.join(vault, relPath.startsWith("folders/") ? "folders" : "", folder));
  expect(folder).toBe("Inbox");

  await page.press("[data-testid=companion-url]", "Escape");
  await page.click("[data-testid=companion-close]");
  await expect.poll(() => bridge!.calls("toggle_companion_panel").filter((r) => r.reply !== undefined).length).toBe(2);
  expect(bridge.calls("toggle_companion_panel").map((r) => r.label)).toEqual(["companion_panel", "companion_panel"]);
  expect(companion.errors).toEqual([]);
});
