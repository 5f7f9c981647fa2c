// The Meetings settings page against the real program: the capture status this platform
// reports, switches and the recording notice that survive a reload and a restart, the test
// notice's answer, and the speaker-model download through the model files' loopback stand-in
// (progress per model, a failed second model, a retry that keeps the first).
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { BridgePage } from "../support/bridge";
import { ModelFileStandIn } from "../support/modelFiles";
import { openSettingsPage, programPerTest } from "../support/perTest";
import type { ProgramOptions } from "../support/program";

const SEGMENTATION = "segmentation-3.0.onnx";
const EMBEDDING = "wespeaker-voxceleb-resnet34-LM.onnx";

const run = programPerTest();

const openMeetings = (options: ProgramOptions = {}): Promise<BridgePage> => openSettingsPage(run, "meetings", "meetings-page", options);

async function stored(): Promise<Record<string, any>> {
  return (await run.bridge!.program.call("get_app_settings")) as Record<string, any>;
}

const switchNamed = (page: Page, name: string) => page.getByRole("switch", { name, exact: true });

async function checked(page: Page, name: string): Promise<string | null> {
  return switchNamed(page, name).getAttribute("aria-checked");
}

// Waits until the page has had the program's answer to the last call of `cmd`.
async function answered(cmd: string): Promise<void> {
  const count = run.bridge!.calls(cmd).length;
  if (count > 0 && run.bridge!.calls(cmd)[count - 1]!.reply !== undefined) return;
  await run.bridge!.waitForInvoke((r) => r.cmd === cmd && r.reply !== undefined && run.bridge!.calls(cmd).length === count);
}

describe("Meetings page", () => {
  it("shows the capture status of this platform and keeps its switches and notice through a reload and a restart", async () => {
    const main = await openMeetings();
    const page = main.page;

    // Nothing to grant here: a granted card without buttons, and the capture row as the program says.
    const card = page.getByTestId("capture-status");
    await page.locator("[data-testid=capture-status][data-state=granted]").waitFor();
    expect(await card.textContent()).toContain("Vellumio can start a system-audio meeting recording immediately.");
    expect(await card.getByRole("button").count()).toBe(0);
    const caps = (await run.bridge!.program.call("get_meeting_recording_capabilities")) as { system_audio_capture: { supported: boolean } };
    expect(await page.getByTestId("capture-available").textContent()).toBe(caps.system_audio_capture.supported ? "Available" : "Unavailable");

    // The meeting shortcuts, the recording one in this page's own words.
    const rows = await page.locator("[data-testid^=shortcut-]:not([data-testid$=-keys])").evaluateAll((els) => els.map((e) => e.getAttribute("data-testid")));
    expect(rows).toEqual(["shortcut-start_meeting", "shortcut-create_note", "shortcut-new_recording", "shortcut-toggle_companion", "shortcut-capture_highlight"]);
    expect(await page.getByTestId("shortcut-new_recording").textContent()).toContain("New Recording ShortcutThe keyboard shortcut to start a recording note.");

    // The interval follows the live summary: disabled while it is off, still showing the stored value.
    const interval = page.getByRole("combobox", { name: "Live summary refresh interval" });
    expect(await interval.isDisabled()).toBe(true);
    expect(await interval.inputValue()).toBe("5");
    await switchNamed(page, "Live summary during meetings").click();
    await answered("change_live_meeting_summary_enabled_setting");
    await expect.poll(() => interval.isDisabled()).toBe(false);
    await interval.selectOption("15");
    await answered("change_live_meeting_summary_interval_minutes_setting");

    // Written straight through its command: the switch follows the settings read back.
    expect(await checked(page, "Auto-Process After Meeting")).toBe("true");
    await switchNamed(page, "Auto-Process After Meeting").click();
    await answered("change_auto_process_after_meeting_setting");
    await expect.poll(() => checked(page, "Auto-Process After Meeting")).toBe("false");
    await page.getByRole("combobox", { name: "Recording Quality" }).selectOption("high");
    await answered("change_meeting_video_quality_setting");
    await page.getByText("Largest files. Native resolution, 30 fps, H.264. Use only if you need frame-perfect playback.").waitFor();

    // The recording notice: off until switched on, then its message (written as typed) and the pin.
    expect(await page.getByLabel("Message", { exact: true }).count()).toBe(0);
    await switchNamed(page, "Recording notice in chat").click();
    const message = page.getByLabel("Message", { exact: true });
    await message.waitFor();
    expect(await message.inputValue()).toBe((await stored()).consent_notice_message);
    await message.fill("Recorded by Vellumio — ask me for the notes.");
    await answered("change_consent_notice_message_setting");
    expect(await checked(page, "Pin the message in Google Meet")).toBe("true");
    await switchNamed(page, "Pin the message in Google Meet").click();
    await answered("change_consent_notice_pin_in_meet_setting");

    const expected = {
      consent_notice_enabled: true,
      consent_notice_message: "Recorded by Vellumio — ask me for the notes.",
      consent_notice_pin_in_meet: false,
      live_meeting_summary_enabled: true,
      live_meeting_summary_interval_minutes: 15,
      auto_process_after_meeting: false,
      meeting_video_quality: "high",
    };
    expect(await stored()).toMatchObject(expected);
    expect(run.bridge!.calls("change_consent_notice_enabled_setting").map((r) => r.args)).toEqual([{ enabled: true }]);
    expect(run.bridge!.calls("change_consent_notice_message_setting").at(-1)!.args).toEqual({ message: expected.consent_notice_message });

    const shownAsStored = async () => {
      await page.getByTestId("meetings-page").waitFor();
      await expect.poll(() => checked(page, "Recording notice in chat")).toBe("true");
      expect(await page.getByLabel("Message", { exact: true }).inputValue()).toBe(expected.consent_notice_message);
      expect(await checked(page, "Pin the message in Google Meet")).toBe("false");
      expect(await checked(page, "Auto-Process After Meeting")).toBe("false");
      expect(await checked(page, "Live summary during meetings")).toBe("true");
      expect(await page.getByRole("combobox", { name: "Live summary refresh interval" }).inputValue()).toBe("15");
      expect(await page.getByRole("combobox", { name: "Recording Quality" }).inputValue()).toBe("high");
    };
    await page.reload();
    await shownAsStored();
    expect(await run.bridge!.restartProgram()).toBe(0);
    expect(await stored()).toMatchObject(expected);
    await page.reload();
    await shownAsStored();
    expect(main.errors).toEqual([]);
  });

  it("shows the answer to a test notice, and a refused notice write flips back", async () => {
    const store = { "data/com.vellumio.desktop/settings_store.json": JSON.stringify({ settings: { consent_notice_enabled: true } }) };
    const main = await openMeetings({ files: store });
    const page = main.page;
    const send = page.getByRole("button", { name: "Send a test message" });
    await send.waitFor();

    // What this platform answers, then an answer for no call running, then a failed call.
    await send.click();
    await page.getByText("Only available on macOS.").waitFor();
    const noCall = run.bridge!.hold("send_consent_notice_now");
    await send.click();
    await noCall.called;
    await page.getByRole("button", { name: "Sending…" }).waitFor();
    noCall.release((reply) => ({ id: reply.id, ok: "noMeeting" }));
    await page.getByText("No Zoom or Google Meet call detected.").waitFor();
    const broken = run.bridge!.hold("send_consent_notice_now");
    await send.click();
    await broken.called;
    broken.release((reply) => ({ id: reply.id, err: "no chat here" }));
    await page.getByText("Could not post the message.").waitFor();

    // The program's answer is turned into a refusal on its way to the page.
    const hold = run.bridge!.hold("change_consent_notice_pin_in_meet_setting");
    await switchNamed(page, "Pin the message in Google Meet").click();
    await hold.called;
    hold.release((reply) => ({ id: reply.id, err: "refused by the test" }));
    await page.getByText("Couldn't save that setting").waitFor();
    expect(await checked(page, "Pin the message in Google Meet")).toBe("true");
    expect(await switchNamed(page, "Pin the message in Google Meet").isDisabled()).toBe(false);
    expect(main.errors).toEqual([]);
  });

  it("downloads the speaker models with their progress, reports a failed one and keeps the first for the retry", async () => {
    const files = await ModelFileStandIn.start();
    run.stopping.push(() => files.stop());
    files.serveFile(SEGMENTATION, Buffer.alloc(3000, 1));
    files.holdAt(1000);
    const main = await openMeetings({ env: { VELLUMIO_API_URL: files.baseUrl() } });
    const page = main.page;
    await page.getByText("Models not downloaded").waitFor();
    await page.getByText("~34 MB download").waitFor();

    const button = page.getByTestId("speaker-download");
    await button.click();
    await files.sent;
    // The first model stopped at a third: its share (as far as the program had reported it when
    // the answer stopped) and its place among the two.
    await page.getByRole("button", { name: /^Downloading \d+% \(1\/2\)$/ }).waitFor();
    expect(Number(/(\d+)%/.exec((await button.textContent())!)![1])).toBeLessThanOrEqual(33);
    expect(await button.isDisabled()).toBe(true);
    files.release();

    // The second is missing on the server: the error shows and the download can start again.
    await page.getByTestId("speaker-error").waitFor();
    expect(await page.getByTestId("speaker-error").textContent()).toBe(`Download failed${`Download failed for ${EMBEDDING} (HTTP 404)`}`);
    await page.getByRole("button", { name: "Download Models" }).waitFor();
    expect(await button.isDisabled()).toBe(false);
    let status = (await run.bridge!.program.call("get_diarization_model_status")) as Record<string, boolean>;
    expect(status).toEqual({ segmentation_downloaded: true, embedding_downloaded: false, is_downloading: false });

    files.serveFile(EMBEDDING, Buffer.alloc(500, 2));
    await button.click();
    await page.getByText("Models ready").waitFor();
    expect(await page.getByTestId("speaker-download").count()).toBe(0);
    expect(await page.getByTestId("speaker-error").count()).toBe(0);
    status = (await run.bridge!.program.call("get_diarization_model_status")) as Record<string, boolean>;
    expect(status).toEqual({ segmentation_downloaded: true, embedding_downloaded: true, is_downloading: false });
    // The kept first model was not fetched again.
    expect(files.requests.map((r) => r.file)).toEqual([SEGMENTATION, EMBEDDING]);
    expect(run.bridge!.calls("download_diarization_models")).toHaveLength(2);
    expect(main.errors).toEqual([]);
  });
});
