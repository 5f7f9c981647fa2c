// The Meetings page's rules: the capture status card from the recording capabilities, the
// speaker-model download's words from its progress, and the test notice's outcome.
import { describe, expect, it } from "vitest";
import { captureStatus, cardActions, noticeResult, speakerProgressParts, statusTint } from "../../src/settings/meetings";

describe("capture status card", () => {
  it.each([
    // permission, status, tint
    ["granted", "granted", "good"],
    ["denied", "denied", "warn"],
    ["not_determined", "notDetermined", "neutral"],
    ["unsupported", "unsupported", "neutral"],
    ["restricted", "unknown", "neutral"],
    [null, "unknown", "neutral"],
  ] as const)("%s reads %s", (permission, status, tint) => {
    expect(captureStatus(permission)).toBe(status);
    expect(statusTint(captureStatus(permission))).toBe(tint);
  });

  it.each([
    // permission, system audio supported, settings can open, request, preferences
    ["granted", true, true, false, false],
    ["not_determined", true, true, true, true],
    ["not_determined", true, false, true, false],
    ["denied", true, true, false, true],
    ["denied", true, false, false, false],
    // No capture backend: no buttons whatever the permission says.
    ["not_determined", false, true, false, false],
    ["denied", false, true, false, false],
  ] as const)("%s, supported %s, settings %s", (permission, supported, canOpen, request, preferences) => {
    const caps = { audio_capture_permission: permission, system_audio_capture: { supported }, can_open_screen_recording_preferences: canOpen };
    expect(cardActions(caps)).toEqual({ request, preferences });
  });

  it("offers nothing before the capabilities are read", () => expect(cardActions(null)).toEqual({ request: false, preferences: false }));
});

describe("speaker-model download words", () => {
  it.each([
    // progress, shown
    [null, null],
    [{ percentage: 0, total: 0, model_index: 1, model_count: 2 }, null],
    [{ percentage: 33.4, total: 3000, model_index: 1, model_count: 2 }, { percentage: 33, index: 1, models: 2 }],
    [{ percentage: 99.6, total: 10, model_index: 2, model_count: 2 }, { percentage: 100, index: 2, models: 2 }],
    [{ percentage: 140, total: 10, model_index: 1, model_count: 1 }, { percentage: 100, index: null, models: null }],
    [{ percentage: -3, total: 10 }, { percentage: 0, index: null, models: null }],
    [{ percentage: Number.NaN, total: 10 }, null],
  ])("%j", (progress, shown) => expect(speakerProgressParts(progress)).toEqual(shown));
});

describe("test notice outcome", () => {
  it.each([
    ["posted", "posted"], ["noMeeting", "noMeeting"], ["unsupported", "unsupported"],
    ["something new", "failed"], [null, "failed"], [42, "failed"],
  ])("%j", (answer, result) => expect(noticeResult(answer)).toBe(result));
});
