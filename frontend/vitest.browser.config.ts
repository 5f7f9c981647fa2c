import { defineConfig } from "vitest/config";

// The pages of the test build in Debian's Chromium, against the real program (tests/support).
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    reporters: ["default", "./tests/support/failureDigest.ts"],
    environment: "node",
    globalSetup: ["tests/support/globalSetup.ts"],
    // Each file starts its own programs and browser; a few at a time keep the machine responsive.
    maxWorkers: 3,
    // A ceiling for a hung program or browser, not a measure of speed: the tests of a real
    // recording (record, mix, transcribe, summarise) take a minute on a busy machine.
    testTimeout: 300_000,
    hookTimeout: 120_000,
    // expect.poll waits for what the program and the page do next; its own default (1 s) is
    // shorter than a busy machine takes for a round trip through the program.
    expect: { poll: { timeout: 60_000 } },
  },
});
