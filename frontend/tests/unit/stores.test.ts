import { describe, expect, it } from "vitest";
import { nextDownloadStats, effectiveMeetingModel, meetingModelToDownload } from "../../src/stores/modelsStore";
import type { DownloadStats } from "../../src/stores/modelsStore";
import { authErrorMessage, callbackParams, isNetworkFailure, NETWORK_FAILURE_TEXT } from "../../src/stores/authStore";
import { loggableLink, meetingSessionId } from "../../src/lib/deepLinks";
import { withDefaultDevice } from "../../src/stores/settingsStore";
import { settled, pendingMessage } from "../../src/stores/chatStore";
import type { ModelInfo } from "../../src/gen/types";

const MB = 1_048_576;

describe("download speed", () => {
  // [previous stats or none, bytes downloaded, now (ms)] → speed afterwards (MB/s)
  const start: DownloadStats = { startTime: 0, lastUpdate: 0, lastDownloaded: 0, speed: 0 };
  it.each<[string, DownloadStats | undefined, number, number, number]>([
    ["the first payload starts the statistics", undefined, 5 * MB, 1000, 0],
    ["within 0.5 s nothing changes", start, 4 * MB, 500, 0],
    ["the first speed is the momentary one", start, 4 * MB, 2000, 2],
    ["later speeds are smoothed 0.8 old + 0.2 new", { ...start, speed: 10 }, 4 * MB, 1000, 0.8 * 10 + 0.2 * 4],
    ["never below zero", { ...start, lastDownloaded: 8 * MB, speed: 5 }, 2 * MB, 1000, 4],
  ])("%s", (_, previous, downloaded, now, speed) => {
    expect(nextDownloadStats(previous, downloaded, now).speed).toBeCloseTo(speed, 9);
  });
});

const model = (id: string, over: Partial<ModelInfo> = {}) =>
  ({ id, meeting_capable: true, is_downloaded: false, is_recommended: false, accuracy_score: 0.5, ...over }) as ModelInfo;

describe("meeting transcription model", () => {
  const models = [
    model("small", { is_downloaded: true, accuracy_score: 0.6 }),
    model("rec", { is_downloaded: true, is_recommended: true, accuracy_score: 0.4 }),
    model("dictation-only", { meeting_capable: false, is_downloaded: true }),
    model("big", { accuracy_score: 0.9 }),
  ];
  it.each([
    [{ meeting_transcription_model: "small", selected_model: "rec" }, "small"],
    [{ meeting_transcription_model: "", selected_model: "small" }, "small"],
    [{ meeting_transcription_model: "dictation-only", selected_model: "" }, "rec"],
    [{ meeting_transcription_model: "gone", selected_model: "" }, "rec"],
  ])("%j → %s", (settings, id) => {
    expect(effectiveMeetingModel({ ...settings, meeting_stt_provider_id: "local_batch" } as never, models)?.id).toBe(id);
  });
  it.each([
    ["configured and missing", { meeting_transcription_model: "big" }, models, "big"],
    ["something capable downloaded", { meeting_transcription_model: "" }, models, null],
    ["nothing downloaded: the best", { meeting_transcription_model: "" }, models.map((m) => ({ ...m, is_downloaded: false })), "rec"],
    ["a cloud provider", { meeting_transcription_model: "big", meeting_stt_provider_id: "deepgram" }, models, null],
  ])("to download: %s", (_, settings, list, id) => {
    const s = { selected_model: "", meeting_stt_provider_id: "local_batch", ...settings } as never;
    expect(meetingModelToDownload(s, list)?.id ?? null).toBe(id);
  });
});

describe("sign-in failures", () => {
  it.each([
    [new TypeError("Failed to fetch"), NETWORK_FAILURE_TEXT],
    [Object.assign(new Error("x"), { name: "AuthRetryableFetchError" }), NETWORK_FAILURE_TEXT],
    [new Error("NetworkError when attempting to fetch resource."), NETWORK_FAILURE_TEXT],
    [new Error("request timed out"), NETWORK_FAILURE_TEXT],
    [new Error("getaddrinfo ENOTFOUND auth"), NETWORK_FAILURE_TEXT],
    [new Error("Invalid Refresh Token"), "Invalid Refresh Token"],
    [new Error(""), "Authentication failed"],
    [null, "Authentication failed"],
  ])("%s → %s", (error, text) => {
    expect(authErrorMessage(error)).toBe(text);
  });
  it("reads tokens from the query and the fragment", () => {
    const p = callbackParams("vellumio://auth/callback?code=c1&state=s#access_token=a&state=other");
    expect([p.get("code"), p.get("state"), p.get("access_token")]).toEqual(["c1", "s", "a"]);
    expect(isNetworkFailure(undefined)).toBe(false);
  });
});

describe("deep links", () => {
  it.each([
    ["vellumio://meeting/s%201/?x=1", "s 1"],
    ["vellumio://meeting/abc#frag", "abc"],
    ["vellumio://meeting/a%2Fb//", "a/b"],
    ["vellumio://meeting/100%", "100%"],
    ["vellumio://meeting/?x", null],
    ["vellumio://other/abc", null],
  ])("%s → %s", (link, id) => {
    expect(meetingSessionId(link)).toBe(id);
  });
  it("logs scheme and path only", () => {
    expect(loggableLink("vellumio://auth/callback?access_token=secret#x")).toBe("vellumio://auth/callback");
  });
});

describe("store helpers", () => {
  it("keeps one default device", () => {
    const d = (name: string) => ({ index: name, name, is_default: false });
    expect(withDefaultDevice([d("Default"), d("Mic"), d("default")]).map((x) => x.name)).toEqual(["Default", "Mic"]);
  });
  it("replaces the pending chat message by the kept one and the reply", () => {
    const pending = pendingMessage("s", "hi", 1234);
    const reply = { ...pending, id: "a-1", role: "assistant", content: "hello" };
    expect(settled([pending], pending, reply).map((m) => m.id)).toEqual(["user-1234", "a-1"]);
  });
});
