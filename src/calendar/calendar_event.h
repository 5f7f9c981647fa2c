// A calendar event as the program keeps it after fetching it from the cloud.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vellumio::calendar {

struct CalendarAttendee {
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> status;
  bool resource = false;
  bool is_self = false;
};

struct CalendarEvent {
  std::optional<std::string> title;
  int64_t starts_at_ms = 0;  // milliseconds since the Unix epoch
  int64_t ends_at_ms = 0;
  bool is_all_day = false;
  std::optional<std::string> conferencing_url;  // the meeting's join link
  std::vector<CalendarAttendee> attendees;
};

}  // namespace vellumio::calendar
