// Repeats each failure in a few lines after the run's summary. A long run's log is often read
// from its end only (a CI page keeps the head and the tail), where the full error block of the
// default reporter, printed far above, is cut away.
import path from "node:path";
import type { Reporter, TestModule } from "vitest/node";

interface ErrorLike {
  message?: string;
  name?: string;
  stack?: string;
}

const MESSAGE_LINES = 6;

function brief(e: ErrorLike): string[] {
  const message = (e.message ?? String(e)).split("\n").filter((l) => l.trim() !== "").slice(0, MESSAGE_LINES);
  // The first frame inside a test file says where the test stood when it failed.
  const frame = (e.stack ?? "").split("\n").find((l) => /tests\/.*\.test\.[cm]?[jt]s/.test(l));
  const out = message.map((l) => `    ${l}`);
  if (frame) out.push(`    ${frame.trim()}`);
  return out;
}

export default class FailureDigest implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>, unhandled: ReadonlyArray<ErrorLike>): void {
    const lines: string[] = [];
    for (const m of modules) {
      const file = path.relative(process.cwd(), m.moduleId);
      for (const t of m.children.allTests()) {
        const r = t.result();
        if (r.state !== "failed") continue;
        lines.push(`  ✗ ${file} > ${t.fullName}`);
        for (const e of r.errors ?? []) lines.push(...brief(e));
      }
      for (const e of m.errors()) {
        lines.push(`  ✗ ${file} (outside a test)`);
        lines.push(...brief(e));
      }
    }
    for (const e of unhandled) {
      lines.push("  ✗ unhandled error");
      lines.push(...brief(e));
    }
    if (lines.length > 0) process.stdout.write(`\nFailures in brief:\n${lines.join("\n")}\n`);
  }
}
