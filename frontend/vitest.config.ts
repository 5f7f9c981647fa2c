import { defineConfig } from "vitest/config";

// Pure functions and components, in Node (no browser, no program).
export default defineConfig({
  define: { "import.meta.env.VITE_TEST_BRIDGE": JSON.stringify("") },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    reporters: ["default", "./tests/support/failureDigest.ts"],
    environment: "node",
    // A ceiling for a test that hangs, not a measure of speed: the table checks walk every
    // language's texts and take far longer than vitest's 5 s default on a busy machine.
    testTimeout: 120_000,
  },
});
