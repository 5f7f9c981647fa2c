// The starting points of the templates gallery. The texts are kept in the translation tables
// under routines.templates.<key>; the record below is what opens in the editor.
import type { PayloadPart, RoutineFrontmatter } from "../../gen/types";
import { withDefaults } from "./routineRules";
import type { FullFrontmatter } from "./routineRules";

export type TemplateCategory = "mail" | "meetings" | "notes" | "mac" | "webhooks";
export const TEMPLATE_CATEGORIES: readonly ("all" | TemplateCategory)[] = ["all", "mail", "meetings", "notes", "mac", "webhooks"];

export interface RoutineTemplate {
  key: string;
  name: string;
  category: TemplateCategory;
  required: string[];
  frontmatter: Partial<RoutineFrontmatter>;
  // The English instructions; the editor opens with these (agent templates only).
  instructions: string;
}

const externalWithLink = { external_guests_only: true, requires_conferencing_url: true };
const webhook = (include: PayloadPart[]): RoutineFrontmatter["action"] => ({ kind: "webhook", url: "", secret_ref: null, include });

export const ROUTINE_TEMPLATES: readonly RoutineTemplate[] = [
  {
    key: "meeting-prep",
    name: "Meeting prep",
    category: "meetings",
    required: ["GMAIL"],
    frontmatter: {
      trigger: { kind: "event_upcoming", lead_minutes: 30, filters: externalWithLink },
      tools: ["GMAIL_FETCH_EMAILS", "GMAIL_LIST_THREADS"],
      trust: "read_only",
      enabled: true,
    },
    instructions:
      "Before the meeting, read my recent emails with its guests and my notes from earlier meetings with them. Write a short prep: who they are, what we last agreed, and open questions.",
  },
  {
    key: "morning-briefing",
    name: "Morning briefing",
    category: "mail",
    required: ["GMAIL"],
    frontmatter: { trigger: { kind: "schedule" }, schedule: "0 8 * * 1-5", tools: ["GMAIL_FETCH_EMAILS"], trust: "read_only", enabled: true },
    instructions: "Each weekday morning, list today's meetings and the emails since yesterday that need an answer from me. Keep it under ten lines.",
  },
  {
    key: "weekly-review",
    name: "Weekly review",
    category: "meetings",
    required: [],
    frontmatter: { trigger: { kind: "schedule" }, schedule: "0 16 * * 5", trust: "read_only", enabled: true },
    instructions: "On Friday afternoon, look back over this week's meetings: what was decided, what is still open, and what I promised to do.",
  },
  {
    key: "action-item-sweep",
    name: "Action item sweep",
    category: "notes",
    required: [],
    frontmatter: { trigger: { kind: "schedule" }, schedule: "0 9 * * 1", trust: "read_only", enabled: true },
    instructions: "Every Monday, collect the action items from the last [7] days of meetings that are not done yet, grouped by owner.",
  },
  {
    key: "follow-up-drafts",
    name: "Follow-up drafts",
    category: "mail",
    required: ["GMAIL"],
    frontmatter: {
      trigger: { kind: "manual" },
      tools: ["GMAIL_FETCH_EMAILS", "GMAIL_CREATE_EMAIL_DRAFT"],
      trust: "approval",
      enabled: false,
    },
    instructions: "Draft a follow-up email to the guests of my last meeting with the decisions and next steps. Save it as a draft for me to review.",
  },
  {
    key: "news-watch",
    name: "News watch",
    category: "notes",
    required: ["TAVILY"],
    frontmatter: { trigger: { kind: "schedule" }, schedule: "0 9 * * *", tools: ["TAVILY_SEARCH", "TAVILY_EXTRACT"], trust: "read_only", enabled: true },
    instructions: "Each morning, search the web for news about [topic] from the last day and summarise the three most useful finds with their links.",
  },
  {
    key: "research-brief",
    name: "Research brief",
    category: "meetings",
    required: ["TAVILY"],
    frontmatter: {
      trigger: { kind: "event_upcoming", lead_minutes: 60, filters: externalWithLink },
      tools: ["TAVILY_SEARCH", "TAVILY_EXTRACT"],
      trust: "read_only",
      enabled: false,
    },
    instructions: "An hour before a meeting with outside guests, look up their company on the web and write a short brief: what they do and recent news.",
  },
  {
    key: "webhook-automation",
    name: "Push to an automation",
    category: "webhooks",
    required: [],
    frontmatter: { trigger: { kind: "meeting_ended" }, action: webhook(["summary", "action_items", "attendees"]), enabled: true },
    instructions: "",
  },
  {
    key: "webhook-meeting-started",
    name: "Meeting started ping",
    category: "webhooks",
    required: [],
    frontmatter: { trigger: { kind: "meeting_started" }, action: webhook(["attendees"]), enabled: true },
    instructions: "",
  },
  {
    key: "webhook-full-export",
    name: "Full meeting export",
    category: "webhooks",
    required: [],
    frontmatter: {
      trigger: { kind: "meeting_ended" },
      action: webhook(["summary", "action_items", "attendees", "transcript", "notes", "links"]),
      enabled: false,
    },
    instructions: "",
  },
];

// The record a template opens with: its own, sandboxed with the default model, no id, the
// current zone.
export function templateRecord(template: RoutineTemplate, zone?: string): FullFrontmatter {
  return withDefaults({ ...template.frontmatter, id: "", display_name: template.name, sandbox: "sandboxed", model: null }, zone);
}

export function templateTrust(template: RoutineTemplate): "sends_out" | "read_only" | "approval" | "autonomous" {
  if (template.frontmatter.action?.kind === "webhook") return "sends_out";
  return template.frontmatter.trust ?? "read_only";
}
