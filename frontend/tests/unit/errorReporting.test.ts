import { describe, expect, it } from "vitest";
import { ErrorReporter, errorEventMessage, rejectionMessage } from "../../src/lib/errorReporting";
import type { FrontendErrorReport } from "../../src/lib/errorReporting";

function reporter(fail = false) {
  let now = 1_000_000;
  const sent: FrontendErrorReport[] = [];
  const r = new ErrorReporter(
    (report) => {
      sent.push(report);
      return fail ? Promise.reject(new Error("no back end")) : Promise.resolve();
    },
    () => now,
  );
  return { r, sent, advance: (ms: number) => (now += ms) };
}

describe("error reports", () => {
  it("drops the same report within five seconds and sends it again after", () => {
    const { r, sent, advance } = reporter();
    expect(r.report("window_error", "boom", null, null)).toBe(true);
    advance(4_999);
    expect(r.report("window_error", "boom", null, null)).toBe(false);
    advance(1);
    expect(r.report("window_error", "boom", null, null)).toBe(true);
    expect(sent).toHaveLength(2);
  });

  it("tells reports apart by source and the first 200 characters of the message", () => {
    const { r, sent } = reporter();
    const long = "x".repeat(200);
    r.report("window_error", `${long}a`, null, null);
    r.report("window_error", `${long}b`, null, null); // same key: dropped
    r.report("unhandled_rejection", `${long}a`, null, null);
    r.report("window_error", "y", null, null);
    expect(sent.map((s) => [s.source, s.message.slice(200)])).toEqual([
      ["window_error", "a"],
      ["unhandled_rejection", "a"],
      ["window_error", ""],
    ]);
  });

  it("cuts message, stack and address, and sends a missing stack or address as null", () => {
    const { r, sent } = reporter();
    r.report("window_error", "m".repeat(5_000), "s".repeat(9_000), "u".repeat(1_500));
    r.report("unhandled_rejection", "other", undefined, "");
    expect(sent[0]!.message).toHaveLength(4_000);
    expect(sent[0]!.stack).toHaveLength(8_000);
    expect(sent[0]!.url).toHaveLength(1_000);
    expect(sent[1]).toEqual({ source: "unhandled_rejection", message: "other", stack: null, url: null });
  });

  it("ignores a failing report", async () => {
    const { r } = reporter(true);
    expect(r.report("window_error", "boom", null, null)).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });

  it("forgets old keys once it holds more than 200", () => {
    const { r, advance } = reporter();
    for (let i = 0; i < 201; i++) r.report("window_error", `e${i}`, null, null);
    expect(r.recentKeys()).toBe(201);
    advance(5_000);
    r.report("window_error", "fresh", null, null);
    expect(r.recentKeys()).toBe(1);
  });

  it.each([
    [new Error("bad"), "event text", "bad"],
    [new Error(""), "event text", "event text"],
    [null, "", "Unknown error"],
    ["thrown text", undefined, "Unknown error"],
  ])("message of an uncaught error %#", (error, eventMessage, message) => {
    expect(errorEventMessage(error, eventMessage)).toBe(message);
  });

  it.each([
    [new Error("rejected"), "rejected"],
    ["plain text", "plain text"],
    [{ code: 5 }, '{"code":5}'],
    [{ big: "z".repeat(600) }, `{"big":"${"z".repeat(600)}"}`.slice(0, 500)],
    [undefined, "undefined"],
  ])("message of a rejection %#", (reason, message) => {
    expect(rejectionMessage(reason)).toBe(message);
  });
});
