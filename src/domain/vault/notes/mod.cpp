#include "vault/notes/mod.h"

#include <nlohmann/json.hpp>

namespace vellumio::vault {
namespace {

// Chrome values have their own (sorted-key) JSON form; null when absent.
template <class T>
nlohmann::ordered_json optional_chrome(const std::optional<T>& value) {
  if (!value) return nullptr;
  nlohmann::json j;
  to_json(j, *value);
  return nlohmann::ordered_json(j);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Folder& folder) {
  out = nlohmann::ordered_json::object();
  out["id"] = folder.id;
  out["parent_id"] = folder.parent_id ? nlohmann::ordered_json(*folder.parent_id) : nullptr;
  out["name"] = folder.name;
  out["icon"] = optional_chrome(folder.icon);
  out["cover"] = optional_chrome(folder.cover);
  out["cover_position"] = folder.cover_position;
  out["position"] = folder.position;
  out["kind"] = folder_kind_name(folder.kind);
  out["created_at"] = folder.created_at;
  out["updated_at"] = folder.updated_at;
}

void to_json(nlohmann::ordered_json& out, const Note& note) {
  out = nlohmann::ordered_json::object();
  out["id"] = note.id;
  out["folder_id"] = note.folder_id;
  out["title"] = note.title;
  out["file_path"] = note.file_path;
  out["content_hash"] = note.content_hash ? nlohmann::ordered_json(*note.content_hash) : nullptr;
  out["kind"] = cache::note_kind_text(note.kind);
  out["icon"] = optional_chrome(note.icon);
  out["cover"] = optional_chrome(note.cover);
  out["cover_position"] = note.cover_position;
  out["created_at"] = note.created_at;
  out["updated_at"] = note.updated_at;
}

}  // namespace vellumio::vault
