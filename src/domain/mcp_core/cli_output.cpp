/*
 * Turns the outcome of one tool call into text on a stream plus an exit status. An error becomes
 * one line on the error stream. A success is unwrapped from its result envelope, laid out as JSON
 * or by a per-tool form, filtered if a terminal will show it, then written and flushed. The status
 * is settled last, because only the flush tells whether the output arrived. List-shaped results
 * share one table-driven path.
 */
#include "mcp_core/cli_output.h"

#include <cerrno>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "mcp_core/tools.h"
#include "util/json.h"
#include "util/text.h"

namespace vellumio::mcp_core {
namespace {

using Json = nlohmann::json;

// A member read for display: missing or not a string gives the default.
std::string member_text(const Json& item, std::string_view key, std::string_view fallback = {}) {
  if (item.is_object()) {
    auto it = item.find(key);
    if (it != item.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(fallback);
}

// The first ten bytes of an ISO date-time (its calendar date), unless that would cut a
// character, in which case the whole text.
std::string date_part(const std::string& started_at) {
  // A byte of the form 10xxxxxx continues a UTF-8 character, so cutting before it would split one.
  // "2024-05-01T09:30" has 'T' at index 10 and gives "2024-05-01".
  if (started_at.size() > 10 && (static_cast<unsigned char>(started_at[10]) & 0xC0) != 0x80)
    return started_at.substr(0, 10);
  return started_at;
}

// How one list-shaped result prints. The entry is a plain function pointer, so a lambda used for
// it must capture nothing.
struct ListingForm {
  std::string_view tool;
  std::string_view list_member;
  std::string_view empty_message;
  std::string (*entry)(const Json& item);
};

const ListingForm kListingForms[] = {
    {"search_meetings", "results", "No matches.",
     [](const Json& i) {
       return std::string(text::trim(member_text(i, "snippet"))) + "\n    " +
              member_text(i, "path");
     }},
    {"list_meetings", "meetings", "No meetings.",
     [](const Json& i) {
       // Padding to 10 keeps the titles aligned even when the date is missing.
       return pad_right(date_part(member_text(i, "started_at")), 10) + "  " +
              member_text(i, "title", "(untitled)") + "  (" + member_text(i, "id") + ")";
     }},
    {"read_transcript", "segments", "No transcript.",
     [](const Json& i) { return member_text(i, "speaker", "?") + ": " + member_text(i, "text"); }},
    {"list_action_items", "action_items", "No action items.",
     [](const Json& i) {
       return "[" + pad_right(member_text(i, "status", "open"), 9) + "] " +
              pad_right(member_text(i, "assignee", "-"), 16) + " " + member_text(i, "text") +
              "  (" + member_text(i, "meeting_id") + ")";
     }},
    {"list_attendees", "attendees", "No attendees.",
     [](const Json& i) {
       return pad_right(member_text(i, "name"), 24) + " " + member_text(i, "email");
     }},
    {"find_people", "people", "No people.",
     [](const Json& i) {
       return pad_right(member_text(i, "name"), 24) + " " + member_text(i, "slug");
     }},
};

std::string listing(const ListingForm& form, const Json& rendered) {
  const Json* list = nullptr;
  // The list may be the whole value or sit under the form's member name; any other shape counts as
  // empty.
  if (rendered.is_array()) {
    list = &rendered;
  } else if (rendered.is_object()) {
    auto it = rendered.find(form.list_member);
    if (it != rendered.end() && it->is_array()) list = &*it;
  }
  if (!list || list->empty()) return std::string(form.empty_message) + "\n";
  std::string out;
  for (const auto& item : *list) {
    // Empty text marks the first entry, which works because each form's entry contains some fixed
    // characters.
    if (!out.empty()) out += '\n';
    out += form.entry(item);
  }
  return out + "\n";
}

}  // namespace

std::string pad_right(std::string_view value, size_t width) {
  std::string out(value);
  size_t chars = text::char_count(value);
  // The check also guards the unsigned subtraction, which would wrap for a longer value. "Zoë" is
  // 4 bytes but 3 characters, so width 10 adds 7 spaces.
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

Json unpack_tool_result(const Json& result) {
  if (result.is_object()) {
    auto content = result.find("content");
    if (content != result.end() && content->is_array() && !content->empty() &&
        (*content)[0].is_object()) {
      const Json& first = (*content)[0];
      auto text_it = first.find("text");
      if (text_it != first.end() && text_it->is_string()) {
        if (auto parsed = json::parse(text_it->get_ref<const std::string&>())) return *parsed;
      }
    }
  }
  return result;
}

std::string human_form(const Json& rendered, std::string_view tool) {
  for (const auto& form : kListingForms)
    if (form.tool == tool) return listing(form, rendered);
  // A meeting without a text "content" falls through to the pretty JSON at the end.
  if (tool == "read_meeting" && rendered.is_object()) {
    auto content = rendered.find("content");
    if (content != rendered.end() && content->is_string())
      return content->get<std::string>() + "\n";
  }
  if (tool == "read_person")
    return member_text(rendered, "name") + " (" + member_text(rendered, "slug") + ")\n" +
           pretty_json(rendered) + "\n";
  return pretty_json(rendered) + "\n";
}

int finish_output(std::ostream& out, std::ostream& err, int status) {
  // Buffered text may fail only when it is flushed, so the stream is tested afterwards.
  out.flush();
  if (out) return status;
  // A script that saves the output must not take a half-written file for the answer.
  const int saved = errno;
  // The saved copy is used because writing to the error stream can change errno. Zero means no
  // system reason is known, and a general text stands in.
  if (saved != EPIPE) {
    err << "error: writing to standard output: "
        << (saved ? errno_error(saved).message() : std::string("the output was not written"))
        << '\n';
    err.flush();
  }
  return 1;
}

std::string terminal_safe(std::string_view text) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(text.size());
  // The header has no step: both paths in the body advance the index.
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte >= 0x20 && byte < 0x7F) || byte == '\t' || byte == '\n') {
      out += text[i++];
      continue;
    }
    // The test works on decoded characters because bytes 0x80 to 0x9F also occur inside ordinary
    // ones: "À" is C3 80 and stays, while U+009B (C2 9B) is replaced.
    char32_t c = text::decode_next(text, i);  // U+FFFD for an ill-formed byte
    text::append_utf8(out, c < 0x20 || (c >= 0x7F && c <= 0x9F) ? kReplacement : c);
  }
  return out;
}

int print_cli_outcome(const Result<Json>& outcome, std::string_view tool, bool json,
                      std::ostream& out, std::ostream& err, CliTerminals terminals) {
  if (!outcome) {
    const std::string& message = outcome.error().message();
    err << "error: " << (terminals.err ? terminal_safe(message) : message) << '\n';
    err.flush();
    return 1;
  }
  Json rendered = unpack_tool_result(*outcome);
  std::string text = json ? pretty_json(rendered) + "\n" : human_form(rendered, tool);
  // Filtering the finished text covers both the JSON and the human form.
  if (terminals.out) text = terminal_safe(text);
  // Cleared just before the write, so that an error left by earlier work is not reported as a
  // failed write.
  errno = 0;
  out << text;
  return finish_output(out, err, 0);
}

}  // namespace vellumio::mcp_core
