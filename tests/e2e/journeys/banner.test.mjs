// The meeting banner, the card that offers to record a call, has its window from the start: made
// hidden beside the other satellites, off the screen and holding no page until a card first
// shows it (its page is made then, and the card sent right after that show waits for it). The
// program that starts on this desktop never says its banner could not be shown.
//
// A card itself cannot be brought up here the way a person meets it: this system sees no other
// program's call, so the running program's call detector reports none; the card's show and its
// delivery to the window are the program tests' (over the headless shell's call input).
import assert from "node:assert/strict";

import { eventually, journey, pastOnboarding } from "../desktop.mjs";

// Every window handle with where its page is and how large its window was made, then back on
// the main window.
async function views(s) {
  const main = await s.call("GET", "/window");
  const out = [];
  try {
    for (const handle of await s.call("GET", "/window/handles")) {
      await s.call("POST", "/window", { handle });
      const [href, visibility] = await s.run("return [location.href, document.visibilityState];");
      const rect = await s.call("GET", "/window/rect");
      out.push({ handle, href, visibility, width: rect.width, height: rect.height });
    }
  } finally {
    await s.call("POST", "/window", { handle: main });
  }
  return out;
}

journey("the meeting banner's window is there from the start, hidden, its page waiting for the first card", async ({ s, desktop }) => {
  await pastOnboarding(s);
  // Past the hidden pages' turn (the recorder's page has loaded), the banner's view still holds
  // its empty document, at the card's size.
  const all = await eventually("the satellites' views past the hidden pages' turn", async () => {
    const found = await views(s);
    return found.some((v) => v.href.includes("/src/meeting-recorder/")) ? found : null;
  }, 60_000, 200);
  const banners = all.filter((v) => v.width === 360 && v.height === 240);
  assert.equal(banners.length, 1, JSON.stringify(all));
  const [banner] = banners;
  assert.equal(banner.href, "about:blank", JSON.stringify(banner));
  assert.equal(banner.visibility, "hidden", JSON.stringify(banner));
  assert.ok(!all.some((v) => v.href.includes("/src/meeting-banner/")), `the banner's page was made before its window was shown: ${JSON.stringify(all)}`);

  // Not on the screen: no window of the program at the banner's size is mapped.
  for (const pid of s.pids())
    for (const id of await desktop.windowsOf(pid)) {
      const g = await desktop.geometry(id);
      assert.ok(!(g.width === 360 && g.height === 240), `a banner-sized window is on the screen: ${JSON.stringify(g)}`);
    }

  const log = s.log();
  assert.match(log, /Meeting banner window created \(hidden\)/);
  assert.doesNotMatch(log, /Failed to create meeting banner window|Meeting banner: show failed/);
});
