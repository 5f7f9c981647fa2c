// Person pages: "<vault>/people/<slug>.md", one per person the user meets. The frontmatter
// block is a PersonFrontmatter; the body is free markdown that every rewrite keeps as read.
//
//   kind: person               defaults to "person" when missing; never checked
//   slug: ada-lovelace         required; the file name without ".md"
//   schema_version: 1          required, u32
//   name: Ada Lovelace         required
//   emails: []                 required list of texts; [] when empty
//   photo: ...                 optional; only preserved
//   voice:                     optional VoiceProfile
//     embedding_b64: ...       required
//     embedding_dim: 256       required, u64
//     enrolled_from: <session> optional
//     confidence: 0.9          required, f64 (.inf/-.inf/.nan allowed)
//     enrolled_at: ...         required
//     <other keys>             dropped on read
//   created_at: ...            required, RFC 3339 UTC (+00:00)
//   updated_at: ...            required
//   <other keys>               kept in `extra`, written after updated_at
//
// A page that does not read gives no record at all (a broken `voice` included); a page whose
// voice profile is malformed or stale still reads: those checks belong to the code that
// decodes the embedding (decode_voice_embedding).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.h"
#include "util/error.h"
#include "util/yaml.h"
#include "vault/frontmatter.h"
#include "vault/kept_keys.h"

namespace vellumio::vault {

// Elements of the embedding the current speaker-embedding model produces. A profile of
// another size was enrolled with an earlier model and has to be enrolled again.
inline constexpr size_t kVoiceEmbeddingDim = 256;
// The confidence an enrolment from a recorded session writes.
inline constexpr double kEnrollmentConfidence = 0.9;
inline constexpr uint32_t kPersonSchemaVersion = 1;

struct VoiceProfile {
  std::string embedding_b64;  // little-endian f32 elements, standard base64, no line breaks
  uint64_t embedding_dim = 0;
  std::optional<std::string> enrolled_from;  // the session id it was enrolled from
  double confidence = 0;
  std::string enrolled_at;

  // Required keys are checked in the order embedding_b64, embedding_dim, confidence,
  // enrolled_at.
  static Result<VoiceProfile> from_yaml(const yaml::Node& node);
  yaml::Node to_yaml() const;

  // A profile holding `embedding`, encoded, with embedding_dim its length.
  static VoiceProfile from_embedding(std::span<const float> embedding,
                                     std::optional<std::string> enrolled_from, double confidence,
                                     std::string enrolled_at);

  // Well formed, but not of the current model's size.
  bool is_stale() const { return embedding_dim != kVoiceEmbeddingDim; }

  bool operator==(const VoiceProfile&) const = default;
};

// Each element's 4 bytes in little-endian order, concatenated, in standard base64 ("" for no
// elements). 256 elements give 1,368 characters.
std::string encode_voice_embedding(std::span<const float> embedding);
// Reverses encode_voice_embedding and checks the profile is well formed:
//   invalid base64: "embedding_b64 is not valid base64"
//   "embedding byte length {n} is not a multiple of 4"
//   "embedding dimension mismatch: bytes imply {n / 4}, expected {embedding_dim}"
// A stale profile decodes; callers that match voices also check is_stale().
Result<std::vector<float>> decode_voice_embedding(const VoiceProfile& profile);

struct PersonFrontmatter {
  std::string kind = "person";
  std::string slug;
  uint32_t schema_version = kPersonSchemaVersion;
  std::string name;
  std::vector<std::string> emails;
  std::optional<std::string> photo;
  std::optional<VoiceProfile> voice;
  std::string created_at;
  std::string updated_at;
  KeptKeys extra;

  // Required keys are checked in the order slug, schema_version, name, emails, created_at,
  // updated_at.
  static Result<PersonFrontmatter> from_yaml(const yaml::Node& node);
  yaml::Node to_yaml() const;

  bool operator==(const PersonFrontmatter&) const = default;
};

// A new page's record: kind "person", schema version 1, created_at = updated_at = now, no
// photo, no voice, nothing extra. New pages have an empty body.
PersonFrontmatter new_person_frontmatter(std::string slug, std::string name,
                                         std::vector<std::string> emails, std::string now);

using PersonPage = ParsedFrontmatter<PersonFrontmatter>;

// read_frontmatter_file for a person page (errors as that function gives them).
Result<PersonPage> read_person_frontmatter(const std::filesystem::path& page,
                                           const Containment* within = nullptr);

// Writes the page through write_frontmatter_file (atomic; the body as given).
Status write_person_page(const std::filesystem::path& page, const PersonFrontmatter& fm,
                         std::string_view body);

// ---- Naming, creating and changing pages ---------------------------------------------------

// "<vault>/people", the folder of person pages.
inline constexpr std::string_view kPeopleFolder = "people";

// The process-wide lock of one page file or of the people folder, keyed by the path as given
// (lexically normalised). Every read-change-write of an existing page holds its page's lock;
// choosing a new slug and creating its page hold the people folder's lock, so two writers never
// lose each other's change and two new people never share a slug. Lock order: the folder's
// before a page's. Not re-entrant. Entries are created on first use and never removed.
std::unique_lock<std::mutex> lock_person_path(const std::filesystem::path& path);

// A slug for `display_name` whose page file does not exist yet in `people_dir`: slugify (never
// empty: "untitled" for a name without letters or digits), then the first free "<slug>.md" or
// "<slug>-N.md" (N from 1), without ".md". The caller holds the folder's lock until it has
// created the page. Errors: those of unique_note_filename.
Result<std::string> unique_person_slug(const std::filesystem::path& people_dir,
                                       std::string_view display_name);

// The page of the person `slug`: "<people_dir>/<slug>.md" when that file exists, else the page
// of the folder whose frontmatter slug is `slug` (a page renamed outside the program, as an
// editor renames a page after its title; the first in name order when several are), else
// "<people_dir>/<slug>.md" for a page still to be made. Unreadable pages are passed over.
std::filesystem::path person_page_of(const std::filesystem::path& people_dir,
                                     std::string_view slug);

// Writes the new page "<people_dir>/<slug>.md" (new_person_frontmatter with `email` alone or no
// address, the current time as RFC 3339 UTC, an empty body), replacing any file of that name.
// Errors: those of write_person_page.
Status create_person_file(const std::filesystem::path& people_dir, std::string_view slug,
                          std::string_view display_name, std::optional<std::string_view> email,
                          const Clock& clock = SystemClock::instance());

}  // namespace vellumio::vault
