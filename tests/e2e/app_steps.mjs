// Steps through the program's own window that many journeys share.
import { eventually } from "./session.mjs";

// Whether an element with data-testid `testid` is on the current page.
export function shown(s, testid) {
  return s.run("return !!document.querySelector(`[data-testid=\"${arguments[0]}\"]`);", testid);
}

// The first run's onboarding, through its buttons, to Home: the "Meetings and calls" starting
// point, the set-up step, and past the proof recording.
export async function walkOnboarding(s, startingPoint = "Meetings and calls") {
  await s.rendered();
  await eventually("the welcome step", () => shown(s, "onboarding-welcome"), 30_000);
  await s.click("//button[normalize-space(.)='Start setup']");
  await s.click(`//button[contains(., ${JSON.stringify(startingPoint)})]`);
  await s.click("//button[contains(., 'Create my workspace')]");
  await eventually("the setup step", () => shown(s, "onboarding-setup"));
  await s.click("//*[@data-testid='onboarding-setup']//button[normalize-space(.)='Continue']");
  await eventually("the proof step", () => shown(s, "onboarding-proof"));
  await s.click("//button[normalize-space(.)=\"Continue anyway\"]");
  await eventually("Home", () => shown(s, "home-view"), 30_000);
}

// Past the first run without walking it (the first-run journey walks it): onboarding and the
// Home guide marked done, the page reloaded, Home shown.
export async function pastOnboarding(s) {
  await s.rendered();
  await s.invoke("mark_onboarding_completed");
  await s.invoke("mark_home_guide_seen");
  await s.call("POST", "/refresh", {});
  await s.rendered();
  await eventually("Home", () => shown(s, "home-view"), 30_000);
}
