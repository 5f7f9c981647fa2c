#include "vault/notes/mod.h"

#include <nlohmann/json.hpp>

namespace vellumio::vault {

void to_json(nlohmann::ordered_json& out, const Folder& folder) {
  out = nlohmann::ordered_json::object();
  out["id"] = folder.id;
  out["parent_id"] = folder.parent_id ? nlohmann::ordered_json(*folder.parent_id) : nullptr;
  out["name"] = folder.name;
  write_chrome_entries(out, folder.icon, folder.cover, folder.cover_position);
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
  write_chrome_entries(out, note.icon, note.cover, note.cover_position);
  out["created_at"] = note.created_at;
  out["updated_at"] = note.updated_at;
}

}  // namespace vellumio::vault
