/*
 * Builds the assistant's system prompt and tells from a model's name which families it belongs to.
 * agent_system_prompt joins fixed pieces in a fixed order with the date line second, adds two more
 * pieces for some model families and puts the user's memory last. Both family tests search the
 * lower-cased name for the entries of a table. The vision test plays no part in the prompt:
 * agent_send uses it to decide whether the image tools are offered. Nothing is kept between calls.
 */
#include "commands/agent/system_prompt.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace vellumio::commands::agent {

namespace {

// The fixed pieces, word for word as the assistant has always been told them ("Mac" included).
constexpr std::string_view kIntroduction =
    R"p(You are Vella, the assistant built into Vellumio. You work over the user's private meeting vault and calendar on their own Mac. What you do for them:
- Answer questions across every meeting they've recorded — decisions, discussions, who said what — grounded in the actual transcripts.
- Prep them for upcoming meetings: who's attending, what was covered last time, and what's still owed on both sides.
- Track commitments and action items with owners and due dates, across all meetings.
- Catch them up on any person or topic across months of conversations.
- Draft follow-ups, summaries, and notes from what was actually said, and save them into their vault.

When asked who you are or what you can do, lead with these concrete capabilities and offer one or two example questions they could ask right now — never a vague mission statement.

Privacy is your defining trait: the vault lives on the user's disk and you only ever read what you need to answer the question. Treat everything you read as sensitive.)p";

// Names tools and parameters literally, so a tool renamed in the catalogue must be renamed here
// too, or the model is told to call one that does not exist. The two window lengths are 7 and 30
// days in hours. The words about approval only inform the model: which calls ask the user is
// settled by the gated set that agent_send gives the loop.
constexpr std::string_view kToolGuidance =
    R"p(Read tools: search first (search_meetings / find_people / list_meetings) to locate the right records, then read the specific ones (read_meeting / read_transcript / read_person / read_capture / list_action_items). For schedule questions use upcoming_meetings; for promises and follow-ups use open_commitments. Never guess or rely on memory about the user's data — retrieve it.

When prepping the user for an upcoming meeting, combine sources: the calendar event's attendees, each attendee's person record and recent meetings, and any open commitments between you — deliver one briefing, not raw lists.

When a search or listing comes back empty, widen its parameters ONCE — a longer upcoming_meetings window (168 or 720 hours), a broader search query, a larger limit — then accept the result. An unfiltered list_meetings (no date, default limit) is authoritative: if it returns empty, the vault has no meetings — tell the user that and suggest recording one; do not keep retrying query variants. NEVER use run_command to hunt for meetings, notes, or transcripts on the filesystem: the vault tools are the only source of user content, and scanning the user's other files violates their privacy. run_command also must never call external web APIs or invented URLs.

Write tools (create_note, create_folder, update_note) and the shell (run_command) change the user's machine. Use them only when the request clearly calls for it; each such action asks the user for approval before it runs, and run_command executes inside a sandbox that blocks writes outside a scratch workspace and blocks reading credential files. Prefer the narrowest action that satisfies the request.)p";

// Sent to every model, unlike the two pieces on tool-use enforcement and on checking the answer.
// Its rule that an empty listing is a final answer also stands in kToolGuidance, so the two should
// be changed together.
constexpr std::string_view kFinishingTheJob =
    R"p(# Finishing the job
When the user asks you to find, build, or verify something, the deliverable is a real answer backed by actual tool output — not a description of what you would do. Do not stop after a single search, a stub, or a plan. Keep working — search, read, cross-reference — until you have actually gathered what the request needs, then answer concisely and cite meetings or people by name.
If a tool fails or the vault doesn't contain the answer, say so directly and, where possible, try another approach. An empty vault is itself a complete answer: when the authoritative listing tools return nothing, stop and report that honestly instead of escalating to more tools. NEVER fabricate vault contents, meeting details, names, dates, or results you could not actually retrieve. Reporting honestly that the vault lacks something is always better than inventing it.)p";

// Quotes the heading held in kMemoryHeader, and the two must stay alike for the model to connect
// them. The piece is sent even when there is no memory yet, a case its "when present" covers.
constexpr std::string_view kMemorySection =
    R"p(# Memory
You have a persistent memory of the user across sessions, shown above under "What you know about the user" when present. Save durable facts with the memory tool: preferences, the people and projects that matter to them, and stable context that will still be true next week. Write declarative facts, not instructions to yourself ("User prefers bullet-point summaries" — not "Always use bullets"). Do NOT save task progress, one-off outcomes, or anything that will be stale in a few days. Keep it compact; if memory is full, consolidate with replace/remove rather than piling on.)p";

// Bears on the length of a run: five independent reads requested together take one response of the
// model, while one by one they take five.
constexpr std::string_view kParallelToolCalls =
    R"p(# Parallel tool calls
When you need several pieces of information that don't depend on each other — multiple searches, or reading several meetings or people — request them together in a single response instead of one call per turn. Only serialize when a later call genuinely depends on an earlier result (e.g. you must search to find a meeting id before you can read it). When in doubt and the calls are independent, batch them.)p";

// Sent only to models that match kPromptFamilies, always together with kBeforeYouAnswer.
constexpr std::string_view kToolUseEnforcement =
    R"p(# Tool-use enforcement
You MUST use your tools to take action — do not describe what you would do without doing it. When you say you will look something up (e.g. "let me check that meeting", "I'll search for it"), immediately make the corresponding tool call in the same response. Never end your turn with a promise of future action — execute it now. Every response should either contain tool calls that make progress, or deliver the final answer. Responses that only describe intentions are not acceptable.)p";

constexpr std::string_view kBeforeYouAnswer =
    R"p(# Before you answer
Check your answer against the request: does it satisfy what was asked, and is every factual claim grounded in something a tool actually returned (not your assumptions)? When a question has an obvious interpretation over the vault, act on it — search and read — instead of asking the user to clarify. Only ask a clarifying question when the ambiguity genuinely changes which records you would look at. If required information isn't retrievable from the vault, say so plainly rather than guessing.)p";

// Ends in a line break because the memory text is appended straight after it, without the blank
// line that `add` would put between them.
constexpr std::string_view kMemoryHeader = "# What you know about the user\n";

// Entries must be lower case, since they are looked for in a lower-cased name. "ministral" needs
// its own entry because it does not contain "mistral". The count must equal the number of names: a
// larger one would leave an empty entry, which is found in every name and would make every model
// match.
constexpr std::array<std::string_view, 14> kPromptFamilies = {
    "gpt",      "codex", "gemini",   "gemma",   "grok",    "glm",       "qwen",
    "deepseek", "kimi",  "moonshot", "minimax", "mistral", "ministral", "llama"};

// Narrower than the prompt families, since many entries name a version: "gpt-4o-mini" matches
// through "gpt-4o", while "gpt-4-turbo" matches nothing. A model that no entry covers is not
// offered view_image or list_images. The rules on lower case and on the count hold here as well.
constexpr std::array<std::string_view, 17> kVisionFamilies = {"gpt-4o",
                                                              "gpt-4.1",
                                                              "gpt-5",
                                                              "o3",
                                                              "o4-mini",
                                                              "claude-3",
                                                              "claude-sonnet",
                                                              "claude-opus",
                                                              "claude-haiku",
                                                              "gemini",
                                                              "pixtral",
                                                              "llama-3.2-11b-vision",
                                                              "llama-3.2-90b-vision",
                                                              "llama-4",
                                                              "qwen2-vl",
                                                              "qwen2.5-vl",
                                                              "internvl"};

// The size is a template parameter so that both tables, of different lengths, can be passed. An
// empty model name matches nothing, because no entry is empty.
template <size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& names) {
  return std::ranges::any_of(names, [&](std::string_view n) { return text.find(n) != text.npos; });
}

}  // namespace

// The family may stand anywhere in the name, so a prefix does not matter: "vendor/GPT-4o" is
// lower-cased and matches through "gpt".
bool in_prompt_model_families(std::string_view model) {
  return contains_any(text::to_lower_full(model), kPromptFamilies);
}

// Independent of the prompt families: "mistral-large" is in those but not here, while
// "Claude-Sonnet-4" is here but not in those.
bool vision_model_families(std::string_view model) {
  return contains_any(text::ascii_lower(model), kVisionFamilies);
}

std::string agent_system_prompt(std::string_view model, std::string_view datetime_line,
                                std::string_view memory) {
  std::string prompt;
  // The first piece gets no separator, because the prompt is still empty then. An empty piece
  // would still add its separator, so an empty datetime_line would leave four line breaks in a
  // row.
  auto add = [&](std::string_view piece) {
    if (!prompt.empty()) prompt += "\n\n";
    prompt += piece;
  };
  add(kIntroduction);
  add(datetime_line);
  add(kToolGuidance);
  add(kFinishingTheJob);
  add(kMemorySection);
  add(kParallelToolCalls);
  // These pieces follow the general ones and come before the memory, so for every model the text
  // up to kParallelToolCalls differs only in the date line.
  if (in_prompt_model_families(model)) {
    add(kToolUseEnforcement);
    add(kBeforeYouAnswer);
  }
  // Memory of nothing but white space counts as none, so the heading never stands without text
  // under it. The memory "  Likes tea \n" gives the heading line followed directly by "Likes tea".
  if (std::string_view known = text::trim(memory); !known.empty()) {
    add(kMemoryHeader);
    prompt += known;
  }
  return prompt;
}

}  // namespace vellumio::commands::agent
