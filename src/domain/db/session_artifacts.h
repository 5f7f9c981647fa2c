// Stored language-model outputs of a session (the `session_artifacts` table): the live summary's
// history ("live_summary") and the outputs of single template runs ("template:<id>").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::db {

inline constexpr std::string_view kLiveSummaryArtifactKind = "live_summary";

struct SessionArtifact {
  std::string id;
  std::string session_id;
  std::string kind;
  std::string content;
  std::optional<std::string> model;
  std::optional<std::string> provider_id;
  std::optional<std::string> prompt_id;
  std::string created_at;
  std::string updated_at;

  // Reads the current row by column name; `model`, `provider_id` and `prompt_id` may be NULL,
  // every other column must be text ("column `<name>`: expected text, found <type>").
  static Result<SessionArtifact> from_row(const Statement& row);

  bool operator==(const SessionArtifact&) const = default;
};
VELLUMIO_WIRE_RECORD(SessionArtifact, id, session_id, kind, content, model, provider_id, prompt_id,
                     created_at, updated_at)

// The nine keys in declaration order, null fields written as null.
std::string session_artifact_json(const SessionArtifact& artifact);
std::string session_artifacts_json(const std::vector<SessionArtifact>& artifacts);

// The session's artifacts (of `kind` only, when given), newest `created_at` first.
Result<std::vector<SessionArtifact>> list_session_artifacts(const MeetingDatabase& db,
                                                            std::string_view session_id,
                                                            const std::optional<std::string>& kind);

// Inserts one row with every column as given; a duplicate `id` fails.
Status insert_session_artifact(const MeetingDatabase& db, const SessionArtifact& artifact);

// Deletes the session's "live_summary" rows; its other artifacts stay.
Status delete_session_artifacts(const MeetingDatabase& db, std::string_view session_id);

}  // namespace vellumio::db
