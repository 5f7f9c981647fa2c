#include "db/session_artifacts.h"

#include <boost/pfr.hpp>
#include <nlohmann/json.hpp>

#include "util/wire_json.h"

namespace vellumio::db {

namespace {

Result<std::string> text_column(const Statement& row, std::string_view name) {
  int col = row.column_index(name);
  if (col < 0) return fail("column `{}` is missing", name);
  ColumnType type = row.column_type(col);
  if (type != ColumnType::kText)
    return fail("column `{}`: expected text, found {}", name, column_type_name(type));
  return row.column_text(col);
}

Result<std::optional<std::string>> optional_text_column(const Statement& row,
                                                        std::string_view name) {
  int col = row.column_index(name);
  if (col >= 0 && row.is_null(col)) return std::optional<std::string>();
  return std::optional<std::string>(VL_TRY(text_column(row, name)));
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(SessionArtifact);

Result<SessionArtifact> SessionArtifact::from_row(const Statement& row) {
  SessionArtifact a;
  a.id = VL_TRY(text_column(row, "id"));
  a.session_id = VL_TRY(text_column(row, "session_id"));
  a.kind = VL_TRY(text_column(row, "kind"));
  a.content = VL_TRY(text_column(row, "content"));
  a.model = VL_TRY(optional_text_column(row, "model"));
  a.provider_id = VL_TRY(optional_text_column(row, "provider_id"));
  a.prompt_id = VL_TRY(optional_text_column(row, "prompt_id"));
  a.created_at = VL_TRY(text_column(row, "created_at"));
  a.updated_at = VL_TRY(text_column(row, "updated_at"));
  return a;
}

std::string session_artifact_json(const SessionArtifact& artifact) {
  return wire::to_ordered_json(artifact).dump(-1, ' ', false,
                                              nlohmann::json::error_handler_t::replace);
}

std::string session_artifacts_json(const std::vector<SessionArtifact>& artifacts) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SessionArtifact& a : artifacts) list.push_back(wire::to_ordered_json(a));
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<SessionArtifact>> list_session_artifacts(
    const MeetingDatabase& db, std::string_view session_id,
    const std::optional<std::string>& kind) {
  Connection conn = VL_TRY(db.get_connection());
  Statement st =
      VL_TRY(conn.prepare("SELECT id, session_id, kind, content, model, provider_id, prompt_id,\n"
                          "                    created_at, updated_at\n"
                          "             FROM session_artifacts\n"
                          "             WHERE session_id = ?1\n"
                          "               AND (?2 IS NULL OR kind = ?2)\n"
                          "             ORDER BY created_at DESC"));
  VL_TRY(st.bind_all(session_id, kind));
  std::vector<SessionArtifact> out;
  while (VL_TRY(st.step())) out.push_back(VL_TRY(SessionArtifact::from_row(st)));
  return out;
}

Status insert_session_artifact(const MeetingDatabase& db, const SessionArtifact& a) {
  Connection conn = VL_TRY(db.get_connection());
  return conn.execute(
      "INSERT INTO session_artifacts (id, session_id, kind, content, model, provider_id, "
      "prompt_id, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      a.id, a.session_id, a.kind, a.content, a.model, a.provider_id, a.prompt_id, a.created_at,
      a.updated_at);
}

Status delete_session_artifacts(const MeetingDatabase& db, std::string_view session_id) {
  Connection conn = VL_TRY(db.get_connection());
  return conn.execute("DELETE FROM session_artifacts WHERE session_id = ?1 AND kind = ?2",
                      session_id, kLiveSummaryArtifactKind);
}

}  // namespace vellumio::db
