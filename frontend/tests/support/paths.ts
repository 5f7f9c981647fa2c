// Where the tests find the built program, the test build of the pages and the browser.
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import path from "node:path";

export const FRONTEND_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
export const REPO_DIR = path.resolve(FRONTEND_DIR, "..");
// The test build (vite build --mode test): the pages with the test bridge compiled in.
export const TEST_DIST_DIR = path.join(FRONTEND_DIR, "dist-test");

// The desktop program: VELLUMIO_BIN (set by the CMake test), else the checkout's build folder.
export function programPath(): string {
  const bin = process.env.VELLUMIO_BIN ?? path.join(REPO_DIR, "build", "vellumio");
  if (!existsSync(bin)) throw new Error(`the desktop program is not built: ${bin}`);
  return bin;
}

// Debian's Chromium (Playwright's own browser download is not used).
export function chromiumPath(): string {
  const bin = process.env.VELLUMIO_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(bin)) throw new Error(`no Chromium at ${bin} (Debian package chromium)`);
  return bin;
}
