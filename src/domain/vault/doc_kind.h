// The kind of a vault markdown document, and one element of the vault document walk.
//
// The walk over "folders", "notes" and "people" classifies every markdown document by its
// frontmatter `kind` or by where it lies; the notes, captures and full-text indexes take their
// document lists from it.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellumio::vault {

// In frontmatter the key "kind" writes them "meeting", "page" (also "folder"), "person",
// "capture" and "recording".
enum class DocKind { Meeting, Page, Person, Capture, Recording };

// One document found by the walk: its full path (the vault root joined with the walked names)
// and its kind.
struct VaultDocument {
  std::filesystem::path path;
  DocKind kind = DocKind::Page;

  bool operator==(const VaultDocument&) const = default;
};

// The frontmatter word of a kind ("meeting", "page", "person", "capture", "recording").
constexpr std::string_view doc_kind_text(DocKind kind) {
  switch (kind) {
    case DocKind::Meeting:
      return "meeting";
    case DocKind::Page:
      return "page";
    case DocKind::Person:
      return "person";
    case DocKind::Capture:
      return "capture";
    case DocKind::Recording:
      return "recording";
  }
  return "page";
}

}  // namespace vellumio::vault
