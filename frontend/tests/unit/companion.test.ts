// The companion panel's rules: the folder a captured path was filed in, the host it shows and
// its permission states.
import { describe, expect, it } from "vitest";
import { displayHost, folderOfPath, hostLetter, permissionState } from "../../src/companion/companionRules";

describe("companion", () => {
  it.each([
    ["folders/Research/Web/page.md", "Research/Web"],
    ["folders/Inbox/page.md", "Inbox"],
    ["Captures/page.md", "Captures"],
    ["page.md", "Inbox"],
    ["folders/page.md", "Inbox"],
  ])("%s is filed in %s", (path, folder) => {
    expect(folderOfPath(path)).toBe(folder);
  });

  it.each([
    ["https://www.example.org/a?b", "example.org", "E"],
    ["http://127.0.0.1:8080/x", "127.0.0.1", "1"],
    ["not a url", "not a url", "N"],
  ])("%s shows as %s", (url, host, letter) => {
    expect(displayHost(url)).toBe(host);
    expect(hostLetter(url)).toBe(letter);
  });

  it.each([
    ["Granted", true, false, "capture.companion.permissions.granted", false],
    ["Denied", true, false, "capture.companion.permissions.denied", true],
    ["Denied", true, true, "capture.companion.permissions.denied", false],
    ["BrowserNotRunning", false, false, "capture.companion.permissions.browserNotRunning", true],
    [null, undefined, false, "capture.companion.permissions.notDetermined", true],
    [null, undefined, true, "capture.companion.permissions.granted", false],
  ] as const)("automation %s, accessibility %s, tab %s", (automation, accessibility, tab, key, attention) => {
    const state = permissionState(automation, accessibility, tab);
    expect([state.automationKey, state.needsAttention]).toEqual([key, attention]);
  });
});
