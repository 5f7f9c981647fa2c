/*
 * Moves action items between a YAML file, records in memory and a model's free text. Reading goes
 * through yaml::load and the from_yaml methods; writing goes through to_yaml and yaml::emit to an
 * atomic replace, with undeclared keys carried along in `extra`. For a model's answer,
 * extract_action_items tries JSON first and falls back to list lines, and
 * action_items_from_extracted turns the result into a new file record that keeps the user's
 * earlier decisions. action_items_body tells whether the answer holds more than a list, and so
 * supplies text fit for that record's `body`.
 */
#include "vault/action_items.h"

#include <unicode/regex.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "util/atomic.h"
#include "util/contained.h"
#include "util/file.h"
#include "util/text.h"

namespace vellumio::vault {
namespace {

// Must stay in the order of the ActionStatus enumerators, because both directions convert by
// index: "done" is at 1 and Done has the value 1.
constexpr std::array<std::string_view, 3> kStatusNames = {"open", "done", "cancelled"};

Result<ActionStatus> read_status(const yaml::Node& node) {
  size_t i = VL_TRY(yaml::read_variant(node, kStatusNames));
  return static_cast<ActionStatus>(i);
}

}  // namespace

std::string_view action_status_text(ActionStatus status) {
  return kStatusNames[static_cast<size_t>(status)];
}

// Keys not declared here end up in `extra`, so a new field needs a line both here and in to_yaml;
// with only one of them it would be lost or misplaced on a rewrite.
Result<ActionItem> ActionItem::from_yaml(const yaml::Node& node) {
  ActionItem item;
  yaml::MapReader r("ActionItem");
  r.required("id", item.id)
      .required("text", item.text)
      .optional("assignee", item.assignee)
      .optional("due", item.due)
      .required("status", item.status, read_status)
      .optional("source_segment_index", item.source_segment_index)
      .required("created_at", item.created_at)
      .optional("completed_at", item.completed_at)
      .optional("completed_by", item.completed_by)
      .optional("completion_note", item.completion_note)
      .collect_other(item.extra);
  VL_TRY(r.read(node));
  return item;
}

yaml::Node ActionItem::to_yaml() const {
  yaml::MapWriter w;
  w.text("id", id)
      .text("text", text)
      .text("assignee", assignee)
      .text("due", due)
      .text("status", std::string(action_status_text(status)))
      .unsigned_integer("source_segment_index", source_segment_index)
      .text("created_at", created_at)
      .text("completed_at", completed_at)
      .text("completed_by", completed_by)
      .text("completion_note", completion_note);
  yaml::Node node = std::move(w).take();
  append_kept_keys(node, extra);
  return node;
}

Result<ActionItemsFile> ActionItemsFile::from_yaml(const yaml::Node& node) {
  ActionItemsFile file;
  yaml::MapReader r("ActionItemsFile");
  r.required("schema_version", file.schema_version)
      .required_list("items", file.items, &ActionItem::from_yaml)
      .optional("body", file.body)
      .collect_other(file.extra);
  VL_TRY(r.read(node));
  return file;
}

yaml::Node ActionItemsFile::to_yaml() const {
  yaml::Node seq = yaml::Node::sequence();
  for (const auto& item : items) seq.push_back(item.to_yaml());
  yaml::MapWriter w;
  w.unsigned_integer("schema_version", schema_version)
      .node("items", std::move(seq))
      .text("body", body);
  yaml::Node node = std::move(w).take();
  append_kept_keys(node, extra);
  return node;
}

Result<ActionItemsFile> parse_action_items(std::string_view yaml_text) {
  yaml::Node node = VL_TRY(yaml::load(yaml_text));
  return ActionItemsFile::from_yaml(node);
}

Result<std::string> render_action_items(const ActionItemsFile& file) {
  return with_context(yaml::emit(file.to_yaml()), "serializing {}", kActionItemsFileName);
}

Result<ActionItemsFile> read_action_items(const std::filesystem::path& folder,
                                          const Containment* within) {
  std::filesystem::path path = folder / kActionItemsFileName;
  // With `within` given, the read goes through that Containment instead of opening the path
  // directly.
  std::string text = VL_TRY_CTX(within ? within->read_utf8(path) : read_utf8_file(path),
                                "reading {} at {}", kActionItemsFileName, path.string());
  return with_context(parse_action_items(text), "parsing {} at {}", kActionItemsFileName,
                      path.string());
}

Status write_action_items(const std::filesystem::path& folder, const ActionItemsFile& file) {
  // The text is complete before the disk is touched, so a rendering error leaves the present file
  // as it was.
  std::string text = VL_TRY(render_action_items(file));
  return atomic_write(folder / kActionItemsFileName, text);
}

}  // namespace vellumio::vault

// ---- From a model's answer -------------------------------------------------------------------

namespace vellumio::vault {

namespace {

// The returned views point into `s` and are valid only as long as its text. "a\r\nb" gives "a" and
// "b", and an empty text gives one empty line.
std::vector<std::string_view> answer_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= s.size()) {
    size_t nl = s.find('\n', start);
    size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view line = s.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // The last line has no newline to step over; without this break `start` would not move and the
    // loop would not end.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

size_t leading_digits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return n;
}

// The space is part of the marker, so "**Note**" and "-5 degrees" are not bullets; nor is a lone
// "-", which is what trimming leaves of "- ".
bool is_bullet(std::string_view s) {
  return s.starts_with("- ") || s.starts_with("* ") || s.starts_with("+ ");
}

// Length of a checkbox at the start of `s` ("[ ] ", "[x] ", "[X] " or "[] "), else 0.
size_t checkbox(std::string_view s) {
  if (s.starts_with("[ ] ") || s.starts_with("[x] ") || s.starts_with("[X] ")) return 4;
  if (s.starts_with("[] ")) return 3;
  return 0;
}

// Compares the whole line, not its beginning: "## Action Items:" is reduced to "action items" and
// matches, while "Tasks for Ada" does not.
bool is_header_line(std::string_view line) {
  static constexpr std::string_view kHeaders[] = {"task",       "todo",        "tasks",
                                                  "to-do",      "to do",       "follow-ups",
                                                  "follow ups", "action item", "action items"};
  while (line.starts_with('#')) line.remove_prefix(1);
  line = text::trim(line);
  while (line.ends_with(':')) line.remove_suffix(1);
  std::string lower = text::to_lower_full(line);
  return std::find(std::begin(kHeaders), std::end(kHeaders), lower) != std::end(kHeaders);
}

// The text after the line's list marker, or none when the line is not a list item.
std::optional<std::string_view> after_list_marker(std::string_view line) {
  if (is_bullet(line)) {
    line.remove_prefix(2);
    // "- [x] Send the draft" loses 2 and then 4 characters, leaving "Send the draft". Whether the
    // box was ticked is not passed on.
    line.remove_prefix(checkbox(line));
    return line;
  }
  if (size_t box = checkbox(line)) return line.substr(box);
  size_t digits = leading_digits(line);
  // Rejects lines without a leading number and lines that are nothing but a number, such as
  // "2025"; the second test also keeps `line[digits]` below in range.
  if (digits == 0 || digits == line.size()) return std::nullopt;
  if (line[digits] != '.' && line[digits] != ')') return std::nullopt;
  line.remove_prefix(digits + 1);
  // The space after the number is optional here, so "1)Send" gives "Send", whereas
  // action_items_body takes that same line for prose.
  if (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

struct MarkerPatterns {
  std::unique_ptr<icu::RegexPattern> owner;
  std::unique_ptr<icu::RegexPattern> due;
};

// Compiled once, on the first call, and shared from then on; the language makes that
// initialization thread-safe, and take_marker creates a matcher of its own per call.
const MarkerPatterns& marker_patterns() {
  static const MarkerPatterns patterns = [] {
    // ICU calls do nothing when handed a status that already holds a failure, so the single check
    // after both compilations covers the two.
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    MarkerPatterns p;
    // The pattern includes the blanks before the parenthesis, so cutting "(@Ada)" out of "Send it
    // (@Ada) today" leaves "Send it today" with one space.
    p.owner.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(\s*\(\s*@([^)]+?)\s*\))"), 0, parse_error, status));
    p.due.reset(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"((?i)\s*\(\s*due\s*:?\s*([^)]+?)\s*\))"), 0, parse_error,
        status));
    if (U_FAILURE(status)) std::abort();  // constant patterns: cannot happen
    return p;
  }();
  return patterns;
}

// Cuts the first match of `pattern` out of `text` and returns its first group, trimmed.
std::optional<std::string> take_marker(const icu::RegexPattern& pattern, icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  // The matcher refers to `text` without copying it, so the group and the offsets are fetched
  // first and the matcher is destroyed before `text` is changed. The offsets count UTF-16 units,
  // as UnicodeString::remove expects.
  std::unique_ptr<icu::RegexMatcher> m(pattern.matcher(text, status));
  if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return std::nullopt;
  std::string group;
  m->group(1, status).toUTF8String(group);
  int32_t start = m->start(status), end = m->end(status);
  if (U_FAILURE(status)) return std::nullopt;
  m.reset();
  text.remove(start, end - start);
  return std::string(text::trim(group));
}

// None means that the answer holds no JSON list and should be read line by line; an empty vector
// means that there was a list but no usable element.
std::optional<std::vector<vault::markdown::ActionItem>> json_items(std::string_view answer) {
  // The `false` turns parse exceptions off: ordinary prose comes back as a discarded value.
  nlohmann::json v = nlohmann::json::parse(answer, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  const nlohmann::json* list = nullptr;
  if (v.is_array()) {
    list = &v;
  } else if (v.is_object()) {
    for (const char* key : {"action_items", "actionItems", "items", "tasks"}) {
      if (auto it = v.find(key); it != v.end()) {
        if (it->is_array()) list = &*it;
        // Stops at the first key present even when its value is not an array: {"items": null,
        // "tasks": [...]} yields no list, although "tasks" holds one.
        break;
      }
    }
  }
  if (!list) return std::nullopt;
  std::vector<vault::markdown::ActionItem> items;
  for (const nlohmann::json& element : *list) {
    // An element that cannot be read as an item is skipped without affecting the others.
    if (auto item = vault::markdown::action_item_from_json(element))
      items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

std::vector<vault::markdown::ActionItem> extract_action_items(std::string_view answer) {
  std::string_view trimmed = text::trim(answer);
  if (trimmed.empty()) return {};
  if (auto items = json_items(trimmed)) return std::move(*items);

  std::vector<vault::markdown::ActionItem> items;
  const MarkerPatterns& patterns = marker_patterns();
  for (std::string_view raw : answer_lines(trimmed)) {
    std::string_view line = text::trim(raw);
    if (line.empty() || is_header_line(line)) continue;
    auto rest = after_list_marker(line);
    if (!rest) continue;
    icu::UnicodeString candidate = icu::UnicodeString::fromUTF8(text::trim(*rest));
    vault::markdown::ActionItem item;
    // Each call removes one match, and the due marker is looked for in what the first call left:
    // "Send it (due: Friday) (@Ada)" gives Ada, then Friday, then "Send it". A second "(@Bob)"
    // would stay in the description.
    item.assignee = take_marker(*patterns.owner, candidate);
    item.due = take_marker(*patterns.due, candidate);
    std::string description;
    candidate.toUTF8String(description);
    item.description = std::string(text::trim(description));
    // A line made up of markers alone, such as "- (@Ada)", has no description left and is dropped.
    if (!item.description.empty()) items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::string> action_items_body(std::string_view answer) {
  std::string_view trimmed = text::trim(answer);
  if (trimmed.empty()) return std::nullopt;
  for (std::string_view raw : answer_lines(trimmed)) {
    std::string_view line = text::trim(raw);
    if (line.empty() || is_bullet(line)) continue;
    size_t digits = leading_digits(line);
    std::string_view after = line.substr(digits);
    // The line is already trimmed, so a number with nothing after it, "1.", fails this test and
    // counts as prose.
    if (digits > 0 && (after.starts_with(". ") || after.starts_with(") "))) continue;
    // The first line that is not a list item settles it, and the whole answer is returned, list
    // lines included.
    return std::string(trimmed);
  }
  return std::nullopt;
}

// A model's answer and a section the user edited are told apart from a plain list by the same
// rule.
std::optional<std::string> rich_section_text(std::string_view section) {
  return action_items_body(section);
}

ActionItemsFile action_items_from_extracted(const std::vector<vault::markdown::ActionItem>& items,
                                            std::optional<std::string> body,
                                            const ActionItemsFile* existing, std::string_view now) {
  // The pointers refer to elements of `existing->items`, so `existing` must stay unchanged while
  // the map is in use.
  std::map<std::string, const ActionItem*, std::less<>> decided;  // by text key
  if (existing) {
    for (const ActionItem& old : existing->items) {
      // Open items carry no decision, so an open item cannot displace a done or cancelled one with
      // the same text.
      if (old.status == ActionStatus::Open) continue;
      decided[vault::markdown::normalize_action_text(old.text)] = &old;  // the last one wins
    }
  }
  ActionItemsFile file;
  file.schema_version = ActionItemsFile::kSchemaVersion;
  file.body = std::move(body);
  for (size_t i = 0; i < items.size(); ++i) {
    ActionItem item;
    // Ids follow the new order and are not carried over: if "Send the draft" was a3 and done, and
    // is now extracted second, it becomes a2, still done, with `now` as its creation time.
    item.id = fmt::format("a{}", i + 1);
    item.text = items[i].description;
    item.assignee = items[i].assignee;
    item.due = items[i].due;
    item.created_at = std::string(now);
    // Matched entries stay in the map, so two new items with the same normalized text both take
    // over the decision.
    if (auto it = decided.find(vault::markdown::normalize_action_text(item.text));
        it != decided.end()) {
      item.status = it->second->status;
      item.completed_at = it->second->completed_at;
      item.completed_by = it->second->completed_by;
      item.completion_note = it->second->completion_note;
    }
    file.items.push_back(std::move(item));
  }
  return file;
}

}  // namespace vellumio::vault
