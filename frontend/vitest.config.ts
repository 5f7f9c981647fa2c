import { defineConfig } from "vitest/config";

// Pure functions and components, in Node (no browser, no program).
export default defineConfig({
  define: { "import.meta.env.VITE_TEST_BRIDGE": JSON.stringify("") },
  test: {
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    environment: "node",
  },
});
