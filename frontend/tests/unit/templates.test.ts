// The templates section's rules: which kind a processing template belongs to, the id of a new
// template and which meeting bundle is in use.
import { describe, expect, it } from "vitest";
import type { MeetingTemplateBundle, ProcessingTemplate } from "../../src/gen/types";
import { activeBundleId, hasSessionKind, newTemplateId, templatesOfKind } from "../../src/views/templates/templateKinds";

const template = (id: string, session_kinds: string, output_type: string): ProcessingTemplate => ({
  id,
  name: id,
  description: "",
  system_prompt: "",
  default_prompt: "",
  json_schema: null,
  schema_name: "",
  extract_field: null,
  session_kinds,
  output_type,
  is_builtin: false,
  sort_order: 0,
  created_at: "",
  updated_at: "",
});

const bundle = (id: string, is_builtin: boolean): MeetingTemplateBundle => ({
  id,
  name: id,
  description: "",
  title_template_id: `${id}_title`,
  summary_template_id: `${id}_summary`,
  action_items_template_id: `${id}_actions`,
  is_builtin,
  sort_order: 0,
  created_at: "",
  updated_at: "",
});

describe("template kinds", () => {
  it.each([
    ["dictation", "dictation", true],
    [" meeting , dictation ", "dictation", true],
    ["dictation_theme", "dictation", false],
    ["dictation_theme,dictation_action", "dictation_action", true],
    ["", "dictation", false],
  ])("session kinds %j name %j: %s", (kinds, kind, expected) => {
    expect(hasSessionKind(kinds, kind)).toBe(expected);
  });

  it("sorts one listing into the three single-prompt tabs", () => {
    const all = [
      template("clean", "dictation", "freeform"),
      template("raw", "dictation", "transcript"),
      template("json", "dictation", "json"),
      template("slack", "dictation_theme", "style"),
      template("translate", "dictation_action", "action"),
      template("summary", "meeting", "freeform"),
    ];
    const ids = (kind: "dictation" | "theme" | "action") => templatesOfKind(all, kind).map((t) => t.id);
    expect([ids("dictation"), ids("theme"), ids("action")]).toEqual([["clean", "raw"], ["slack"], ["translate"]]);
  });
});

describe("new template ids", () => {
  it.each([
    ["dictation", /^tpl_dictation_[0-9a-z]+_[0-9a-z]{5}$/],
    ["theme", /^tpl_theme_[0-9a-z]+_[0-9a-z]{5}$/],
    ["action", /^tpl_action_[0-9a-z]+_[0-9a-z]{5}$/],
  ] as const)("a %s id has the kind's prefix, the time in base 36 and five characters", (kind, shape) => {
    const now = Date.UTC(2026, 11, 19, 15, 0, 0, 123);
    const id = newTemplateId(kind, now);
    expect(id).toMatch(shape);
    expect(id.split("_").at(-2)).toBe(now.toString(36));
  });

  it("gives two ids made in the same millisecond different tails", () => {
    const now = 1_766_156_400_000;
    const ids = new Set(Array.from({ length: 50 }, () => newTemplateId("dictation", now)));
    expect(ids.size).toBe(50);
  });
});

describe("the meeting bundle in use", () => {
  const bundles = [bundle("custom", false), bundle("standard", true), bundle("sales", true)];
  const of = (b: MeetingTemplateBundle) => ({ title: b.title_template_id, summary: b.summary_template_id, actionItems: b.action_items_template_id });
  it.each([
    ["none set: the first built-in", { title: null, summary: undefined, actionItems: null }, "standard"],
    ["all three of one bundle", of(bundles[0]!), "custom"],
    ["a mixed set", { ...of(bundles[2]!), title: "custom_title" }, null],
    ["only one set", { title: "sales_title", summary: null, actionItems: null }, null],
  ])("%s", (_, ids, expected) => {
    expect(activeBundleId(bundles, ids)).toBe(expected);
  });
});
