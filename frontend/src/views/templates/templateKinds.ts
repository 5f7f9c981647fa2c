// The four kinds of template the templates section edits, how each is told apart in the one
// list of processing templates, and the rules the rail and the editor share.
import type { MeetingTemplateBundle, ProcessingTemplate } from "../../gen/types";

export type TemplateKind = "meeting" | "dictation" | "theme" | "action";

export const TEMPLATE_KINDS: readonly TemplateKind[] = ["meeting", "dictation", "theme", "action"];

// How a template of a single-prompt kind is stored.
export const KIND_STORAGE: Record<Exclude<TemplateKind, "meeting">, { sessionKinds: string; outputType: string; prefix: string }> = {
  dictation: { sessionKinds: "dictation", outputType: "freeform", prefix: "tpl_dictation_" },
  theme: { sessionKinds: "dictation_theme", outputType: "style", prefix: "tpl_theme_" },
  action: { sessionKinds: "dictation_action", outputType: "action", prefix: "tpl_action_" },
};

// Whether the comma-separated `session_kinds` names `kind` as one of its items; "dictation"
// must not match "dictation_theme".
export function hasSessionKind(sessionKinds: string, kind: string): boolean {
  return sessionKinds.split(",").some((item) => item.trim() === kind);
}

export function templatesOfKind(all: readonly ProcessingTemplate[], kind: Exclude<TemplateKind, "meeting">): ProcessingTemplate[] {
  switch (kind) {
    case "dictation":
      return all.filter(
        (t) => hasSessionKind(t.session_kinds, "dictation") && (t.output_type === "freeform" || t.output_type === "transcript"),
      );
    case "theme":
      return all.filter((t) => hasSessionKind(t.session_kinds, "dictation_theme"));
    case "action":
      return all.filter((t) => hasSessionKind(t.session_kinds, "dictation_action"));
  }
}

const RANDOM_CHARS = "0123456789abcdefghijklmnopqrstuvwxyz";

// A new template id: the kind's prefix, the time in milliseconds in base 36, "_" and five random
// base-36 characters, so two ids made in the same millisecond still differ.
export function newTemplateId(kind: Exclude<TemplateKind, "meeting">, now: number = Date.now()): string {
  const bytes = new Uint8Array(5);
  crypto.getRandomValues(bytes);
  let tail = "";
  for (const b of bytes) tail += RANDOM_CHARS[b % 36];
  return `${KIND_STORAGE[kind].prefix}${now.toString(36)}_${tail}`;
}

export interface DefaultTemplateIds {
  title: string | null | undefined;
  summary: string | null | undefined;
  actionItems: string | null | undefined;
}

// The bundle in use: the one whose three prompts are the three default-template settings; with
// none of the three set, the first built-in bundle; otherwise (a partial or foreign set) none.
export function activeBundleId(bundles: readonly MeetingTemplateBundle[], ids: DefaultTemplateIds): string | null {
  if (!ids.title && !ids.summary && !ids.actionItems) return bundles.find((b) => b.is_builtin)?.id ?? null;
  const match = bundles.find(
    (b) => b.title_template_id === ids.title && b.summary_template_id === ids.summary && b.action_items_template_id === ids.actionItems,
  );
  return match?.id ?? null;
}
