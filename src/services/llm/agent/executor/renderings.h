// JSON that the agent's tool executor builds itself for a few tools: the upcoming-meetings
// event list, the connector action rows, and the image parts of a tool result that go to the
// language model beside the result's text. Objects are generic maps: keys come out sorted.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar_event.h"
#include "connectors/tool_schema.h"
#include "util/text.h"

namespace vellumio::llm::agent {

// Longest description kept in a connector action row.
inline constexpr size_t kActionDescriptionChars = 140;

// Local time "%Y-%m-%dT%H:%M%:z" (2025-03-07T14:05+01:00); the plain number of milliseconds
// when the value is outside the representable dates.
std::string format_event_time(int64_t millis);
nlohmann::json attendee_json(const calendar::CalendarAttendee& attendee);
nlohmann::json render_upcoming_events(const std::vector<calendar::CalendarEvent>& events);

// At most `max_chars` scalar values; a cut text loses trailing white space and gains "…".
using text::shorten_chars;
std::vector<nlohmann::json> connector_action_rows(
    const std::vector<connectors::ConnectorToolSchema>& catalogue);
// True when the row's lower-cased compact JSON contains every word (already lower-cased).
bool filter_rows_by_words(const nlohmann::json& row, const std::vector<std::string>& words);
// Lower-cases a search text and splits it at white space.
std::vector<std::string> search_words(std::string_view search);

// Copies of the {"type": "image", ...} elements of a result's "content" array, in order.
std::vector<nlohmann::json> collect_image_parts(const nlohmann::json& tool_result);

}  // namespace vellumio::llm::agent
