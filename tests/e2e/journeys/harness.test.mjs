// The harness itself: a journey that fails inside a program it started again (a data folder
// carried to another home) leaves the screenshot and log of each of its programs, and its
// failure ends with where they are and the last lines of each program's log.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { test } from "node:test";

import { Desktop } from "../desktop.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

// The environment without what makes a test process report to the runner that started this one.
function withoutTestContext(env) {
  const { NODE_TEST_CONTEXT: _, ...rest } = env;
  return rest;
}

// The journey runs in a test process of its own, on a desktop of its own.
test("a journey failing in a restarted program leaves every program's screenshot and log, and says where at the end", { timeout: 300_000 }, async () => {
  const artifacts = mkdtempSync(path.join(tmpdir(), "vellumio-e2e-artifacts-"));
  try {
    const run = await new Promise((resolve) => {
      execFile(
        process.execPath,
        ["--test", "--test-reporter=tap", path.join(here, "../fixtures/fails_in_a_restart.mjs")],
        { env: { ...withoutTestContext(process.env), VELLUMIO_E2E_ARTIFACTS: artifacts }, maxBuffer: 64 << 20 },
        (error, stdout, stderr) => resolve({ code: error?.code ?? 0, out: `${stdout}${stderr}` }),
      );
    });
    assert.notEqual(run.code, 0, "the failing journey passed");
    const folder = path.join(artifacts, "a-journey-that-fails-inside-a-restarted-program");
    for (const file of ["page.png", "vellumio.log", "program.out", "screen.png", "desktop.log", "session-2/page.png", "session-2/vellumio.log", "session-2/program.out", "failure.txt"])
      assert.ok(existsSync(path.join(folder, file)), `${file} kept (${run.out.slice(-3000)})`);
    const restartedLog = readFileSync(path.join(folder, "session-2/vellumio.log"), "utf8");
    assert.match(restartedLog, /\[startup\]/, "the restarted program's own log");
    // The failure's message ends with the digest: each program, its files and its log's tail.
    const failure = readFileSync(path.join(folder, "failure.txt"), "utf8");
    assert.match(failure, /program 1 of 2/);
    assert.match(failure, new RegExp(`program 2 of 2 \\(restarted\\), stopped by the journey[^\\n]*\\n    screenshots: ${path.join(folder, "session-2/page.png").replace(/[.*+?^${}()|[\]\\/]/g, "\\$&")}`));
    const lastLine = restartedLog.trimEnd().split("\n").at(-1).slice(0, 100);
    assert.ok(failure.includes(lastLine), "the restarted program's last log line is in the digest");
    assert.ok(run.out.includes("program 2 of 2 (restarted)"), "the digest is in the failing test's output");
  } finally {
    rmSync(artifacts, { recursive: true, force: true });
  }
});

// The port the driver gives the program for the engine's inspector server can be taken by another
// program of the machine before the program binds it; the launcher then does not start the
// program, and the session comes up on a new driver, on the same home, untouched.
test("a session whose inspector port was taken at the launch comes up on a new driver, its home as it was", { timeout: 180_000 }, async () => {
  const once = path.join(mkdtempSync(path.join(tmpdir(), "vellumio-e2e-taken-")), "take");
  writeFileSync(once, "");
  const desktop = await Desktop.start();
  try {
    const s = await desktop.session({
      env: { VELLUMIO_E2E_INSPECTOR_TAKEN_ONCE: once },
      furnish: (root) => writeFileSync(path.join(root, "kept.txt"), "furnished"),
    });
    try {
      assert.equal(existsSync(once), false, "the launcher did not find the port taken");
      assert.equal(await s.run("return document.readyState !== undefined;"), true);
      assert.equal(readFileSync(path.join(s.root, "kept.txt"), "utf8"), "furnished");
      assert.equal(existsSync(path.join(s.root, "inspector-port-taken")), false, "the refusal's mark stays in the home");
    } finally {
      await s.stop();
    }
  } finally {
    await desktop.stop();
    rmSync(path.dirname(once), { recursive: true, force: true });
  }
});

// A driver that launches nothing after a new session's request (WebKitWebDriver does so now and
// then, printing nothing) is taken as stuck once the program would long have started, and the
// session comes up on a new driver, on the same home, untouched.
test("a session whose driver launched nothing comes up on a new driver, its home as it was", { timeout: 180_000 }, async () => {
  const once = path.join(mkdtempSync(path.join(tmpdir(), "vellumio-e2e-stall-")), "stall");
  writeFileSync(once, "");
  const desktop = await Desktop.start();
  try {
    const s = await desktop.session({
      env: { VELLUMIO_E2E_STALL_ONCE: once },
      furnish: (root) => writeFileSync(path.join(root, "kept.txt"), "furnished"),
    });
    try {
      assert.equal(existsSync(once), false, "the first launch did not stall");
      assert.equal(await s.run("return document.readyState !== undefined;"), true);
      assert.equal(readFileSync(path.join(s.root, "kept.txt"), "utf8"), "furnished");
    } finally {
      await s.stop();
    }
  } finally {
    await desktop.stop();
    rmSync(path.dirname(once), { recursive: true, force: true });
  }
});
