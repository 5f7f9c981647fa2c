// The console programs as a person sets them up from Settings, MCP, and then meets them from
// outside the window: the vault tools installed into Claude Code's configuration and tested from
// the page, the server started the way that client starts it (the command of its entry, the
// entry's arguments and environment) answering about the signed-out user's vault, and the
// command-line tool's link installed from the page and run from a shell by its name. Claude
// Code's file, closed to others and holding another server's token, stays closed and keeps the
// token; the tool run into a full disk says so instead of succeeding.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, readlinkSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";

import { USER, eventually, journey, openSettings, pastOnboarding } from "../desktop.mjs";

const MEETING = `---
title: Console standup
type: meeting
date: 2026-05-11T09:00:00Z
duration: 00:30:00
modified_at: 2026-05-11T10:00:00Z
status: completed
attendees:
  - email: ada@example.com
    name: Ada Lovelace
session_id: console-s1
---

The budget was approved.
`;

const row = (id) => `//*[@data-testid='mcp-client-${id}']`;
const button = (scope, label) => `${scope}//button[normalize-space(.)=${JSON.stringify(label)}]`;
const text = (s, xpath) => s.run("const r = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; return r ? r.textContent : null;", xpath);

// One session of a client: the lines written, then the answers read until the server ends.
function clientSession(command, args, env, requests) {
  const r = spawnSync(command, args, { env, input: requests.map((q) => JSON.stringify(q) + "\n").join(""), encoding: "utf8", timeout: 60_000 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().split("\n").map((line) => JSON.parse(line));
}

journey("the vault tools installed into an AI client and the command-line tool linked from Settings, then used from outside", async ({ s, desktop }) => {
  await pastOnboarding(s);
  const home = path.join(s.root, "home");
  const folder = path.join(s.root, USER, "vault", "folders", "Work", "console-standup");
  mkdirSync(folder, { recursive: true });
  writeFileSync(path.join(folder, "index.md"), MEETING);
  const config = path.join(home, ".claude.json");
  writeFileSync(config, JSON.stringify({ mcpServers: { github: { command: "gh-mcp", env: { GITHUB_TOKEN: "ghp_journey" } } } }));
  chmodSync(config, 0o600);
  const mode = () => statSync(config).mode & 0o777;

  await openSettings(s, "MCP");
  const claude = row("claude-code");
  await eventually("Claude Code not configured", async () => (await text(s, `${claude}//*[@data-testid='mcp-client-status']`)) === "Not configured");
  await s.click(button(claude, "Install"));
  await eventually("Claude Code configured", async () => (await text(s, `${claude}//*[@data-testid='mcp-client-status']`)) === "✓ Configured");
  await s.click(button(claude, "Test"));
  await eventually("the connection test's answer", async () => /^✓ 17 tools available \(\d+ ms\)$/.test((await text(s, `${claude}//*[@data-testid='mcp-client-note']`)) ?? ""));

  assert.equal(mode(), 0o600);
  const servers = JSON.parse(readFileSync(config, "utf8")).mcpServers;
  assert.equal(servers.github.env.GITHUB_TOKEN, "ghp_journey");

  // Claude Code starts the server from its entry, in its own environment (the same desktop's).
  const entry = servers.vellumio;
  assert.deepEqual(entry.args, []);
  assert.deepEqual(entry.env, {});
  const answers = clientSession(entry.command, entry.args, { ...s.homeEnv(), ...entry.env }, [
    { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "journey", version: "1" } } },
    { jsonrpc: "2.0", method: "notifications/initialized" },
    { jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "vault_info", arguments: {} } },
    { jsonrpc: "2.0", id: 3, method: "tools/call", params: { name: "read_meeting", arguments: { meeting_id: "console-standup" } } },
  ]);
  assert.deepEqual(answers.map((a) => a.id), [1, 2, 3]);
  const info = JSON.parse(answers[1].result.content[0].text);
  assert.equal(info.vault_root, path.join(s.root, USER, "vault"));
  assert.equal(info.exists, true);
  assert.equal(JSON.parse(answers[2].result.content[0].text).content, MEETING);

  // A client the page did not find: its entry copied to be pasted by hand.
  const codex = row("codex");
  await s.click(button(codex, "Copy config"));
  await eventually("the copied note", async () => (await text(s, `${codex}//*[@data-testid='mcp-client-note']`)) === "✓ Config copied to clipboard");
  assert.equal(await desktop.clipboard(), `[mcp_servers.vellumio]\ncommand = ${JSON.stringify(entry.command)}\nargs = []\nenv = {}\n`);

  // The command-line tool: linked into ~/.local/bin, then run by its name from a shell.
  const status = () => text(s, "//*[@data-testid='cli-status']");
  await eventually("the command-line tool not installed", async () => (await status()) === "Not installed");
  await s.click(button("//*[@data-testid='cli-row']", "Install"));
  await eventually("the command-line tool installed", async () => (await status()) === "Installed");
  const link = path.join(home, ".local", "bin", "vellumio");
  assert.ok(lstatSync(link).isSymbolicLink());
  assert.ok(existsSync(readlinkSync(link)));
  const shell = spawnSync("/bin/sh", ["-c", "vellumio list-attendees --meeting-id console-standup && vellumio read-meeting console-standup"], {
    env: { ...s.homeEnv(), PATH: `${path.dirname(link)}:/usr/bin:/bin` },
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.equal(shell.status, 0, shell.stderr);
  assert.equal(shell.stdout, `Ada Lovelace${" ".repeat(12)} ada@example.com\n${MEETING}\n`);
  const full = spawnSync("/bin/sh", ["-c", "vellumio read-meeting console-standup > /dev/full"], {
    env: { ...s.homeEnv(), PATH: `${path.dirname(link)}:/usr/bin:/bin` },
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.equal(full.status, 1);
  assert.equal(full.stderr, "error: writing to standard output: No space left on device\n");

  await s.click(button("//*[@data-testid='cli-row']", "Remove"));
  await eventually("the command-line tool removed", async () => (await status()) === "Not installed");
  assert.equal(existsSync(link), false);

  await s.click(button(claude, "Remove"));
  await eventually("Claude Code no longer configured", async () => (await text(s, `${claude}//*[@data-testid='mcp-client-status']`)) === "Not configured");
  assert.equal(mode(), 0o600);
  assert.deepEqual(Object.keys(JSON.parse(readFileSync(config, "utf8")).mcpServers), ["github"]);
});
