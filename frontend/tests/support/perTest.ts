// A test file's program and the loopback stand-ins its tests start, all ended after each test:
// the program first, so that nothing it still asks for meets a stopped stand-in.
import { afterEach } from "vitest";
import { Bridge } from "./bridge";
import type { BridgePage } from "./bridge";
import type { ProgramOptions } from "./program";

export interface PerTest {
  // The test's program, closed after it.
  bridge: Bridge | undefined;
  // Stand-ins to stop once the program is closed, in the order they were added.
  stopping: (() => Promise<void>)[];
}

// Called at the top of a test file.
export function programPerTest(): PerTest {
  const held: PerTest = { bridge: undefined, stopping: [] };
  afterEach(async () => {
    await held.bridge?.close();
    held.bridge = undefined;
    for (const stop of held.stopping.splice(0)) await stop();
  });
  return held;
}

// A program of the test's own, with the settings test page open on `page` once the element
// `testId` is on screen.
export async function openSettingsPage(held: PerTest, page: string, testId: string, options: ProgramOptions = {}): Promise<BridgePage> {
  held.bridge = await Bridge.start(options);
  const main = await held.bridge.open("main", { path: `/tests/pages/settings/index.html?page=${page}` });
  await main.page.getByTestId(testId).waitFor();
  return main;
}
