// The speaker models' status as a page that offers their download follows it: read again while
// another download of them runs, until it has ended.
import { describe, expect, it } from "vitest";
import { settledSpeakerModels } from "../../src/meeting/speakerModels";

describe("speaker models once no download runs", () => {
  const status = (segmentation: boolean, embedding: boolean, downloading: boolean) => ({
    segmentation_downloaded: segmentation,
    embedding_downloaded: embedding,
    is_downloading: downloading,
  });
  const reader = (answers: ReturnType<typeof status>[]) => {
    let asked = 0;
    return { read: async () => answers[Math.min(asked++, answers.length - 1)], asked: () => asked };
  };

  it("reads again while another download runs, until it has ended", async () => {
    const r = reader([status(false, false, true), status(true, false, true), status(true, true, false)]);
    expect(await settledSpeakerModels(r.read, () => true, 0)).toEqual(status(true, true, false));
    expect(r.asked()).toBe(3);
  });

  it("ends with the models missing when that download failed", async () => {
    const r = reader([status(false, false, true), status(true, false, false)]);
    expect(await settledSpeakerModels(r.read, () => true, 0)).toEqual(status(true, false, false));
  });

  it("reads once when nothing runs, and stops when its view has gone", async () => {
    const idle = reader([status(false, false, false)]);
    await settledSpeakerModels(idle.read, () => true, 0);
    expect(idle.asked()).toBe(1);
    const gone = reader([status(false, false, true)]);
    await settledSpeakerModels(gone.read, () => false, 0);
    expect(gone.asked()).toBe(1);
  });
});
