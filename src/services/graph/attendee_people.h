// Person pages for the attendees of a meeting's calendar event: every attendee ends up on a
// page, found by address (people index first, then the pages themselves) or created.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.h"
#include "util/error.h"

namespace vellumio::graph {

// An attendee as a calendar event lists it.
struct AttendeeRecord {
  std::string email;
  std::optional<std::string> name;
};

struct UpsertedPeople {
  std::vector<std::string> created;  // slugs, in attendee order
  std::vector<std::string> updated;

  bool operator==(const UpsertedPeople&) const = default;
};

// Creates "<vault>/people" (with its parents), then for each attendee in order: the address is
// trimmed and lower-cased (blank: skipped); a page that lists it already is left alone; a page
// the people index maps it to (or, without a hit, the first page on disk listing it, trimmed and
// letter case ignored, else the first page listing no address whose name is the attendee's,
// white space and letter case aside) gets it appended with `updated_at` now; otherwise a new
// page is created, named from the trimmed name or, without one, from the address
// (display_name_from_email). A page named by the index that is gone or does not read, or whose
// slug is not a plain file name, is skipped and nothing is created for that attendee.
//
// Each page change holds that page's lock and each new page the people folder's lock
// (vault::lock_person_path). Errors: the folder's creation error, or the first page write
// error; the run ends there and the pages already written stay.
Result<UpsertedPeople> upsert_attendee_people(const std::filesystem::path& vault_root,
                                              const std::filesystem::path& cache_root,
                                              const std::vector<AttendeeRecord>& attendees,
                                              const Clock& clock = SystemClock::instance());

}  // namespace vellumio::graph
