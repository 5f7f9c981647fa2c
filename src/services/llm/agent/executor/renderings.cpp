#include "llm/agent/executor/renderings.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/text.h"

namespace vellumio::llm::agent {

std::string format_event_time(int64_t millis) {
  // Floor division so that instants before the epoch land on the right second.
  int64_t secs = millis / 1000 - ((millis % 1000) < 0 ? 1 : 0);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm local{};
  // Years beyond what the calendar can show get the raw number instead.
  if (secs < -62'135'596'800LL || secs > 253'402'300'799LL || !localtime_r(&t, &local))
    return std::to_string(millis);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M", &local);
  long off = local.tm_gmtoff / 60;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  char zone[24];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 60, off % 60);
  return std::string(buf) + zone;
}

// The calendar's own short form of an attendee.
nlohmann::json attendee_json(const calendar::CalendarAttendee& a) {
  return calendar::to_json_value(a);
}

nlohmann::json render_upcoming_events(const std::vector<calendar::CalendarEvent>& events) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : events) {
    nlohmann::json attendees = nlohmann::json::array();
    for (const auto& a : e.attendees) attendees.push_back(attendee_json(a));
    out.push_back({{"title", e.title.value_or("(untitled)")},
                   {"starts_at", format_event_time(e.starts_at_ms)},
                   {"ends_at", format_event_time(e.ends_at_ms)},
                   {"all_day", e.is_all_day},
                   {"attendees", std::move(attendees)},
                   {"join_url", e.conferencing_url ? nlohmann::json(*e.conferencing_url)
                                                   : nlohmann::json(nullptr)}});
  }
  return out;
}

std::vector<nlohmann::json> connector_action_rows(
    const std::vector<connectors::ConnectorToolSchema>& catalogue) {
  std::vector<nlohmann::json> rows;
  rows.reserve(catalogue.size());
  for (const auto& t : catalogue)
    rows.push_back({{"action", t.slug},
                    {"description", shorten_chars(t.description, kActionDescriptionChars)}});
  return rows;
}

std::vector<std::string> search_words(std::string_view search) {
  std::string lower = text::to_lower_full(search);
  std::vector<std::string> words;
  std::string_view rest = lower;
  while (true) {
    rest = text::trim_start(rest);
    if (rest.empty()) break;
    // The first white-space character ends the word.
    size_t end = 0;
    while (end < rest.size()) {
      std::string_view tail = rest.substr(end);
      if (text::trim_start(tail).size() != tail.size()) break;
      end += text::truncate_chars(tail, 1).size();
    }
    words.emplace_back(rest.substr(0, end));
    rest = rest.substr(end);
  }
  return words;
}

bool filter_rows_by_words(const nlohmann::json& row, const std::vector<std::string>& words) {
  std::string haystack = text::to_lower_full(json::dump(row));
  for (const auto& w : words)
    if (haystack.find(w) == std::string::npos) return false;
  return true;
}

std::vector<nlohmann::json> collect_image_parts(const nlohmann::json& tool_result) {
  std::vector<nlohmann::json> parts;
  if (!tool_result.is_object()) return parts;
  auto content = tool_result.find("content");
  if (content == tool_result.end() || !content->is_array()) return parts;
  for (const auto& el : *content) {
    if (!el.is_object()) continue;
    auto type = el.find("type");
    if (type != el.end() && type->is_string() && type->get<std::string>() == "image")
      parts.push_back(el);
  }
  return parts;
}

}  // namespace vellumio::llm::agent
