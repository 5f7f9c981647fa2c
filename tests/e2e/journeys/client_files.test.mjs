// An AI client's configuration file as a person may have left it: Cursor's file made read-only
// (by them, or by whatever manages their dotfiles). Install on Settings, MCP says what to do and
// leaves the file as it was, instead of replacing it behind its permissions.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

import { eventually, journey, openSettings, pastOnboarding } from "../desktop.mjs";

const row = "//*[@data-testid='mcp-client-cursor']";
const text = (s, xpath) => s.run("const r = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; return r ? r.textContent : null;", xpath);

journey("a read-only client configuration is left alone and the page says what to do", async ({ s }) => {
  await pastOnboarding(s);
  const config = path.join(s.root, "home", ".cursor", "mcp.json");
  mkdirSync(path.dirname(config), { recursive: true });
  const before = JSON.stringify({ mcpServers: { github: { command: "gh-mcp" } } });
  writeFileSync(config, before);
  chmodSync(config, 0o444);

  await openSettings(s, "MCP");
  await eventually("Cursor not configured", async () => (await text(s, `${row}//*[@data-testid='mcp-client-status']`)) === "Not configured");
  await s.click(`${row}//button[normalize-space(.)='Install']`);
  const note = `✗ atomic write ${config}: the file is read-only — make it writable and try again, or use Copy config and paste the entry into it yourself`;
  await eventually("the read-only note", async () => (await text(s, `${row}//*[@data-testid='mcp-client-note']`)) === note);
  assert.equal(await text(s, `${row}//*[@data-testid='mcp-client-status']`), "Not configured");
  assert.equal(readFileSync(config, "utf8"), before);
  assert.equal(statSync(config).mode & 0o777, 0o444);

  // Made writable again, the same button registers the tools and keeps the other server.
  chmodSync(config, 0o644);
  await s.click(`${row}//button[normalize-space(.)='Install']`);
  await eventually("Cursor configured", async () => (await text(s, `${row}//*[@data-testid='mcp-client-status']`)) === "✓ Configured");
  assert.deepEqual(Object.keys(JSON.parse(readFileSync(config, "utf8")).mcpServers), ["github", "vellumio"]);
});
