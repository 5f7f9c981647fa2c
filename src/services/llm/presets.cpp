/*
 * Turns a processing kind into what a model call needs: a prompt, a schema name, the field to
 * extract and a response schema as text. The fixed prompts are paired with schemas put together by
 * small JSON helpers, while the meeting bundle wraps three prompts supplied by its caller into
 * one. Field names recur in prompts, schemas and extract settings without a shared constant, so a
 * rename has to reach each of them. Nothing here keeps state or does I/O; the results own their
 * strings.
 */
#include "llm/presets.h"

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>

#include "util/json.h"

namespace vellumio::llm {
namespace {

using json::Json;
using Type = ProcessingKind::Type;

// Says nothing about JSON: the wrapping object comes from the schema, and the extract field
// "summary" names the prose inside it.
constexpr std::string_view kSummaryPrompt =
    "You are a meeting summarizer. Given a meeting transcript, produce a clear, concise summary "
    "that captures the key points discussed, decisions made, and any important context. Write in "
    "prose, not bullet points. Focus on what matters most. If the transcript is short, keep the "
    "summary proportionally brief. Write in the same language as the transcript; never "
    "translate.";

// The 80-character limit is repeated in the schema description for the title. Both are
// instructions to the model; the schema sets no maxLength, so a longer title still fits it.
constexpr std::string_view kTitlePrompt =
    "You are a meeting title generator. Given a meeting transcript, produce a short, descriptive "
    "title (maximum 80 characters) that captures the main topic or purpose of the meeting. Do not "
    "use quotes around the title. Be specific rather than generic. Write the title in the same "
    "language as the transcript; never translate.";

// The names in backquotes and the three priority words must match the item schema in
// builtin_system_prompt, or prompt and schema would ask for different things.
constexpr std::string_view kActionItemsPrompt =
    "You extract action items from meeting transcripts. An action item is any concrete "
    "commitment, task, follow-up, decision-to-implement, or deliverable that someone needs to do "
    "after the meeting. Capture every distinct action that was raised, agreed to, or assigned. "
    "Prefer over-inclusion: when in doubt whether something is an action or just discussion, "
    "include it. Do not deduplicate items that differ in owner, deadline, scope, or context "
    "\u2014 they are distinct actions, even if they sound similar. Do not invent or synthesize "
    "items that are not present in the transcript. Write each `description` as a concrete, "
    "self-contained sentence that makes sense without the transcript \u2014 avoid pronouns like "
    "'this' or 'that' and transcript-relative phrases like 'the issue we discussed'. Set "
    "`assignee` to the named person only if they were explicitly assigned or volunteered; "
    "otherwise null. Do not guess. Set `priority` based on urgency conveyed in the transcript: "
    "'high' for explicit deadlines or blockers, 'medium' as the default for normal commitments, "
    "'low' for stretch goals or nice-to-haves. Write each item in the same language as the "
    "transcript; never translate.";

// "Only the cleaned-up text" refers to the value of the "transcription" field; the two tone
// prompts below are wrapped in the same way.
constexpr std::string_view kDictationCleanupPrompt =
    "You are a transcription cleanup assistant. Given a raw dictation transcript, fix grammar, "
    "spelling, punctuation, and remove filler words (um, uh, like, you know). Preserve the "
    "original meaning and tone. Do not add new content or change the intent. Return only the "
    "cleaned-up text.";

constexpr std::string_view kProfessionalTonePrompt =
    "You are a writing assistant. Given a dictation transcript, rewrite it in a clear, "
    "professional tone suitable for business communication. Fix grammar and spelling. Make the "
    "text concise and well-structured. Preserve the core message and key details. Return only "
    "the rewritten text.";

constexpr std::string_view kCasualTonePrompt =
    "You are a writing assistant. Given a dictation transcript, rewrite it in a casual, friendly "
    "tone suitable for informal communication like chat messages or personal emails. Fix grammar "
    "but keep a natural, conversational feel. Preserve the core message. Return only the "
    "rewritten text.";

// The index is the only link from a returned line to its source, since speakers and times are not
// sent back. If line [1] of [0], [1], [2] is just "yeah", the answer should hold i 0 and 2, not 0
// and 1; renumbering would attach text to the wrong speaker.
constexpr std::string_view kTranscriptCleanupPrompt =
    "You clean up a meeting transcript. You are given a numbered transcript where each line is "
    "formatted as `[i] Speaker (mm:ss): text`. Return JSON listing only the lines to KEEP, each "
    "with its original index `i` and the cleaned `text`.\n"
    "\n"
    "Rules:\n"
    "- KEEP every line that carries substantive meeting content: decisions, plans, questions, "
    "answers, facts, opinions on the topic, action items, numbers, names.\n"
    "- DROP (omit from `keep`) pure filler and off-topic chit-chat that does not advance the "
    "meeting: greetings, small talk, backchannel ('yeah', 'uh-huh', 'right'), false starts, "
    "thinking-aloud noise, and side conversations unrelated to the meeting.\n"
    "- When cleaning a kept line's text: remove filler words (um, uh, like, you know), fix "
    "obvious spelling and transcription errors, and correct words that are clearly nonsensical "
    "in the meeting's context (e.g. a misheard product or person name). Lightly fix punctuation "
    "and capitalization for readability.\n"
    "- NEVER invent, add, summarize, paraphrase, reorder, or merge content. Preserve the "
    "speaker's actual words and meaning. Do NOT change who spoke. Do NOT output timestamps, "
    "speakers, or indices other than the original `i`.\n"
    "- If a line is already clean, return it unchanged (still include it in `keep`).\n"
    "- Use ONLY indices that appear in the input.";

// {"type":"object","properties":...,"required":[names in order],"additionalProperties":false}
Json closed_object(std::initializer_list<std::pair<std::string, Json>> properties) {
  Json props = Json::object();
  Json required = Json::array();
  // Each name goes into both props and required, so a property cannot be optional; a value that
  // may be absent needs a type that admits null. Passing "i" and "text" gives required
  // ["i","text"]. A name passed twice would be listed twice in required but keep only its last
  // schema.
  for (const auto& [name, schema] : properties) {
    // Elements of an initializer_list are const, so the schema is copied here; a move would not be
    // possible.
    props[name] = schema;
    required.push_back(name);
  }
  // Each inner pair starts with a string, which is how nlohmann recognises an object here instead
  // of an array of arrays.
  return Json{{"type", "object"},
              {"properties", std::move(props)},
              {"required", std::move(required)},
              {"additionalProperties", false}};
}

// The type is a Json value and not a string so that it can also be a list, as with
// ["string","null"] for the assignee.
Json typed(Json type, std::string_view description) {
  return Json{{"type", std::move(type)}, {"description", description}};
}

// Shared by dictation cleanup and the two tone kinds; its property name has to equal the extract
// field "transcription" that those cases pass.
Json transcription_schema(std::string_view description) {
  return closed_object({{"transcription", typed("string", description)}});
}

// Copies the views into owned strings and serialises the schema, so the preset does not depend on
// its arguments. An empty extract stays empty and means that no single field is named. The closing
// false is empty_answer_allowed.
TemplatePreset preset(std::string_view prompt, std::string_view schema_name,
                      std::optional<std::string_view> extract, const Json& schema) {
  return TemplatePreset{std::string(prompt), std::string(schema_name),
                        extract ? std::optional<std::string>(*extract) : std::nullopt,
                        json::dump(schema), false};
}

}  // namespace

// The freeform instruction is left out of its label, so user text does not get into logs by this
// route. A template with id "abc" gives "template:abc".
std::string ProcessingKind::text() const {
  switch (type) {
    case Type::summary:
      return "summary";
    case Type::title:
      return "title";
    case Type::action_items:
      return "action_items";
    case Type::dictation_cleanup:
      return "dictation_cleanup";
    case Type::transcript_cleanup:
      return "transcript_cleanup";
    case Type::professional_tone:
      return "professional_tone";
    case Type::casual_tone:
      return "casual_tone";
    case Type::meeting_bundle:
      return "meeting_bundle";
    case Type::template_id:
      return "template:" + id;
    case Type::freeform_instruction:
      return "freeform_instruction";
  }
  // Reached only if type holds a value outside the enum. Without a default label, compilers can
  // warn when a new kind is not handled above.
  return {};
}

// Each id is "builtin_" followed by the kind's text(). The views refer to string literals, so they
// stay valid for the whole run.
std::optional<std::string_view> builtin_template_id(const ProcessingKind& kind) {
  switch (kind.type) {
    case Type::summary:
      return "builtin_summary";
    case Type::title:
      return "builtin_title";
    case Type::action_items:
      return "builtin_action_items";
    case Type::dictation_cleanup:
      return "builtin_dictation_cleanup";
    case Type::transcript_cleanup:
      return "builtin_transcript_cleanup";
    case Type::professional_tone:
      return "builtin_professional_tone";
    case Type::casual_tone:
      return "builtin_casual_tone";
    // Covers the bundle, template and freeform kinds. A newly added kind would also land here
    // without a compiler warning, unlike in text().
    default:
      return std::nullopt;
  }
}

// In the cases that name an extract field, that name must equal the top-level key of the schema
// beside it; otherwise the reply would fit the schema and still lack the field to extract.
Result<TemplatePreset> builtin_system_prompt(const ProcessingKind& kind) {
  switch (kind.type) {
    case Type::summary:
      return preset(kSummaryPrompt, "session_summary", "summary",
                    closed_object({{"summary", typed("string",
                                                     "A concise summary of the meeting "
                                                     "transcript")}}));
    case Type::title:
      return preset(kTitlePrompt, "session_title", "title",
                    closed_object({{"title", typed("string",
                                                   "A short descriptive title for the meeting "
                                                   "(max 80 chars)")}}));
    case Type::action_items: {
      Json item = closed_object(
          {{"description", typed("string", "The action item description")},
           {"assignee", typed(Json::array({"string", "null"}),
                              "The person assigned to this action item, or null if unassigned")},
           {"priority", Json{{"type", "string"},
                             {"enum", Json::array({"high", "medium", "low"})},
                             {"description", "Priority level of the action item"}}}});
      // The list sits inside an object, and the extract field names it. A meeting without tasks
      // can still answer validly with an empty array, as no minimum length is set.
      return preset(kActionItemsPrompt, "session_action_items", "action_items",
                    closed_object({{"action_items", Json{{"type", "array"}, {"items", item}}}}));
    }
    case Type::dictation_cleanup:
      return preset(kDictationCleanupPrompt, "dictation_cleanup", "transcription",
                    transcription_schema("The cleaned-up transcription text"));
    case Type::transcript_cleanup: {
      Json line = closed_object({{"i", typed("integer", "The original line index from the input.")},
                                 {"text", typed("string", "The cleaned text for this line.")}});
      Json keep = typed("array", "Lines to keep, in original order, by index.");
      // typed yields just a type and a description, so the element schema is added afterwards. It
      // must be in place before keep is copied into closed_object below.
      keep["items"] = line;
      // With no extract field, the preset describes the answer as the whole object with its "keep"
      // list.
      return preset(kTranscriptCleanupPrompt, "transcript_cleanup", std::nullopt,
                    closed_object({{"keep", keep}}));
    }
    case Type::professional_tone:
      return preset(kProfessionalTonePrompt, "dictation_professional", "transcription",
                    transcription_schema("The professionally rewritten text"));
    case Type::casual_tone:
      return preset(kCasualTonePrompt, "dictation_casual", "transcription",
                    transcription_schema("The casually rewritten text"));
    case Type::freeform_instruction:
      // With no schema the reply is free text, and the name "action" has nothing to go with.
      // short_reply is not carried into the preset, so a caller that needs it must read it from
      // the kind.
      return TemplatePreset{kind.instruction, "action", std::nullopt, std::nullopt, false};
    case Type::meeting_bundle:
      // A kind has no room for the three part prompts that the bundle is made of, so it cannot be
      // built from the kind alone.
      return fail("MeetingBundle must be built with meeting_bundle_preset");
    case Type::template_id:
      return fail("Template '{}' requires DB resolution; use resolve_preset_from_db", kind.id);
  }
  return fail("unknown processing kind");
}

// The parts may come from separate templates with conflicting rules, such as prose in one and
// bullets in another; the tagged blocks and the opening text confine each rule to its own field.
TemplatePreset meeting_bundle_preset(std::string_view title_prompt, std::string_view summary_prompt,
                                     std::string_view action_items_prompt) {
  std::string prompt;
  prompt +=
      "You produce three independent outputs from one meeting transcript: a title, a "
      "summary, and action items.\n\nEach output has its own instructions, given below "
      "inside a tagged block. The instructions in a block apply ONLY to the field named by "
      "that block. An instruction inside one block never constrains another field, however "
      "absolutely it is phrased \u2014 a rule about formatting, tone, or what to omit "
      "belongs to its own field alone. Treat each block as if you were answering it on its "
      "own, with no knowledge of the other two.\n\n";
  // The first entry spells out the pair type so that the list's element type can be deduced; the
  // bare braces after it convert to that type. For "title" and "Be brief" the loop adds
  // "<title_instructions>", "Be brief" and "</title_instructions>" on three lines, then a blank
  // line. The schema descriptions below refer to these tag names.
  for (auto [tag, part] : {std::pair<std::string_view, std::string_view>{"title", title_prompt},
                           {"summary", summary_prompt},
                           {"action_items", action_items_prompt}}) {
    prompt += "<";
    prompt += tag;
    prompt += "_instructions>\n";
    prompt += part;
    prompt += "\n</";
    prompt += tag;
    prompt += "_instructions>\n\n";
  }
  // Comes after the blocks and settles the shape of the whole answer. Here action_items is one
  // markdown string, unlike the array of objects in the built-in action-items preset, so the two
  // results cannot be read by the same code.
  prompt +=
      "Return one JSON object with exactly the keys `title`, `summary` and `action_items`. "
      "`action_items` is a single markdown string in the format its own block describes "
      "\u2014 not an array \u2014 and is an empty string when there are none.";
  // The three keys are required, so a meeting without tasks returns "" for action_items and does
  // not leave the key out.
  Json schema = closed_object(
      {{"title", typed("string", "The meeting title. Follows <title_instructions> only.")},
       {"summary", typed("string", "The meeting summary. Follows <summary_instructions> only.")},
       {"action_items", typed("string",
                              "Action items. Follows <action_items_instructions> only. Empty "
                              "string when there are none.")}});
  // No extract field is set because the caller needs three values from the reply. The prompt is
  // moved, so it must be complete by this point.
  return TemplatePreset{std::move(prompt), "meeting_bundle", std::nullopt, json::dump(schema),
                        false};
}

}  // namespace vellumio::llm
