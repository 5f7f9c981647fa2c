// Figures with a decimal or a thousands separator are written as the window's language writes
// them, wherever a page shows one: sizes, run durations and token counts, the slider's value,
// the estimate of a processing stage and the proof step's help report.
import { describe, expect, it } from "vitest";
import type { TFunction } from "i18next";
import { numberText } from "../../src/i18n/numbers";
import { LOCAL_MODELS, localSizeText } from "../../src/local-ai/localModels";
import { helpReport } from "../../src/onboarding/flow";
import { megabytes } from "../../src/settings/UpdatesPage";
import { sizeText as modelSizeText } from "../../src/settings/models";
import { etaLabel } from "../../src/stores/processingEta";
import { mediaSizeText } from "../../src/views/capture/captureRules";
import { reclaimableText, sizeText as removalSizeText } from "../../src/views/meeting/actions/actionRules";
import { compactCount, rowTokens, runDuration, runTokens, stepFigure } from "../../src/views/routines/runRules";
import type { ProofOutcome, RunStep } from "../../src/gen/types";

const MIB = 1_048_576;
// Intl's narrow no-break space, as French writes its thousands.
const nb = (s: string) => s.replace(/ /g, "\u202f");

describe("numberText", () => {
  it.each([
    [12345.67, "en", 1, 0, "12,345.7"],
    [12345.67, "de", 1, 0, "12.345,7"],
    [12345.67, "fr", 1, 0, nb("12 345,7")],
    [1023.94, "en", 1, 1, "1,023.9"],
    [1023.94, "de", 1, 1, "1.023,9"],
    [1023.94, "es", 1, 1, "1023,9"],
    [1.5, "de", 2, 0, "1,5"],
    [2, "de", 1, 1, "2,0"],
    [0.18, "pt", 2, 2, "0,18"],
    [0.5, "ja", 3, 3, "0.500"],
  ])("%d in %s with at most %d decimals, at least %d: %s", (n, locale, max, min, expected) => {
    expect(numberText(n, locale, max, min)).toBe(expected);
  });

  it("still writes a number for a language tag the engine cannot read", () => {
    expect(numberText(1.5, "not a tag!", 1)).toBe("1.5");
  });
});

describe("figures in the window's language", () => {
  const step = (s: Partial<RunStep>) => ({ ms: null, tokens_in: null, tokens_out: null, ...s }) as unknown as RunStep;
  const cases: [string, (locale: string) => string | null, Record<string, string>][] = [
    ["a model's size", (l) => modelSizeText(1550, l), { en: "1.6 GB", de: "1,6 GB", fr: "1,6 GB" }],
    ["a local language model's download", (l) => LOCAL_MODELS.map((m) => localSizeText(m, l)).join(" / "), { en: "3.4 GB / 6.6 GB / 815 MB", de: "3,4 GB / 6,6 GB / 815 MB", fr: "3,4 GB / 6,6 GB / 815 MB" }],
    ["an update's megabytes", (l) => megabytes(12_345_678, l), { en: "12.3", de: "12,3", fr: "12,3" }],
    ["a large update's megabytes", (l) => megabytes(12_345_600_000, l), { en: "12,345.6", de: "12.345,6", fr: nb("12 345,6") }],
    ["a captured video's size", (l) => mediaSizeText(12.34 * MIB, l), { en: "12.3 MB", de: "12,3 MB", fr: "12,3 MB" }],
    ["a meeting's reclaimable media", (l) => reclaimableText({ file_size_bytes: 1536 * MIB, video_file_size_bytes: 0 }, l), { en: "1.5 GB", de: "1,5 GB", fr: "1,5 GB" }],
    ["the removal dialog's size", (l) => removalSizeText(2.25 * MIB, l), { en: "2.3 MB", de: "2,3 MB", fr: "2,3 MB" }],
    ["a run's length", (l) => runDuration(4.25, l), { en: "4.3s", de: "4,3s", fr: "4,3s" }],
    ["a trace step's length", (l) => stepFigure(step({ ms: 1500 }), l), { en: "1.5s", de: "1,5s", fr: "1,5s" }],
    ["a row's tokens", (l) => runTokens({ input_tokens: 1234, output_tokens: 1_250_000 }, l), { en: "1.2k/1.3M", de: "1,2k/1,3M", fr: "1,2k/1,3M" }],
    ["a statistic's tokens", (l) => compactCount(1_234_567, l), { en: "1.23M", de: "1,23M", fr: "1,23M" }],
    ["a trace step's output tokens", (l) => stepFigure(step({ tokens_out: 2_500_000 }), l), { en: "2.5M out", de: "2,5M out", fr: "2,5M out" }],
    ["the peak level of the help report", (l) => helpReport("x", 1, { peak_level: 0.25 } as ProofOutcome, null, l).body.split("\n")[3]!, { en: "Peak level: 0.250", de: "Peak level: 0,250", fr: "Peak level: 0,250" }],
  ];
  const rows = cases.flatMap(([what, show, byLocale]) => Object.entries(byLocale).map(([locale, expected]) => [what, locale, show, expected] as const));
  it.each(rows)("%s in %s", (_what, locale, show, expected) => {
    expect(show(locale)).toBe(expected);
  });

  it("keeps whole figures whole", () => {
    expect(rowTokens(0, "de")).toBe("0");
    expect(compactCount(999, "de")).toBe("999");
    expect(compactCount(12_345, "de")).toBe("12k");
    expect(modelSizeText(487, "de")).toBe("487 MB");
  });

  it("writes a processing stage's hours left with the language's decimal sign", () => {
    const t = ((key: string, values?: Record<string, unknown>) => `${key}:${String(values?.hours)}`) as unknown as TFunction;
    expect(etaLabel(t, 1.5 * 3600, "de")).toBe("vault.processing.eta.hours:1,5");
    expect(etaLabel(t, 1.5 * 3600, "en")).toBe("vault.processing.eta.hours:1.5");
    expect(etaLabel(t, 3 * 3600, "de")).toBe("vault.processing.eta.hours:3");
  });
});
