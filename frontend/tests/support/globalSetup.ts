// Builds the test build of the pages once before the browser tests.
import { build } from "vite";
import { FRONTEND_DIR } from "./paths";

export default async function setup(): Promise<void> {
  await build({ root: FRONTEND_DIR, mode: "test", logLevel: "warn", configFile: `${FRONTEND_DIR}/vite.config.ts` });
}
