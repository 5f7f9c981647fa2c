#include "vault/notes/person.h"

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "util/crypto.h"
#include "util/text.h"
#include "util/time.h"
#include "vault/paths.h"

namespace vellumio::vault {

std::string encode_voice_embedding(std::span<const float> embedding) {
  std::string bytes;
  bytes.reserve(embedding.size() * 4);
  for (float f : embedding) {
    auto bits = std::bit_cast<uint32_t>(f);
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((bits >> shift) & 0xFF);
  }
  return crypto::base64_encode(bytes);
}

Result<std::vector<float>> decode_voice_embedding(const VoiceProfile& profile) {
  auto bytes = crypto::base64_decode(profile.embedding_b64);
  if (!bytes) return fail("embedding_b64 is not valid base64");
  size_t n = bytes->size();
  if (n % 4 != 0) return fail("embedding byte length {} is not a multiple of 4", n);
  if (n / 4 != profile.embedding_dim)
    return fail("embedding dimension mismatch: bytes imply {}, expected {}", n / 4,
                profile.embedding_dim);
  std::vector<float> out(n / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t bits = 0;
    for (int b = 0; b < 4; ++b)
      bits |= uint32_t(static_cast<unsigned char>((*bytes)[i * 4 + b])) << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

VoiceProfile VoiceProfile::from_embedding(std::span<const float> embedding,
                                          std::optional<std::string> enrolled_from,
                                          double confidence, std::string enrolled_at) {
  return VoiceProfile{encode_voice_embedding(embedding), embedding.size(), std::move(enrolled_from),
                      confidence, std::move(enrolled_at)};
}

Result<VoiceProfile> VoiceProfile::from_yaml(const yaml::Node& node) {
  VoiceProfile v;
  yaml::MapReader r("VoiceProfile");
  r.required("embedding_b64", v.embedding_b64)
      .required("embedding_dim", v.embedding_dim)
      .optional("enrolled_from", v.enrolled_from)
      .required("confidence", v.confidence)
      .required("enrolled_at", v.enrolled_at);
  VL_TRY(r.read(node));
  return v;
}

yaml::Node VoiceProfile::to_yaml() const {
  yaml::MapWriter w;
  w.text("embedding_b64", embedding_b64)
      .unsigned_integer("embedding_dim", embedding_dim)
      .text("enrolled_from", enrolled_from)
      .floating("confidence", confidence)
      .text("enrolled_at", enrolled_at);
  return std::move(w).take();
}

Result<PersonFrontmatter> PersonFrontmatter::from_yaml(const yaml::Node& node) {
  PersonFrontmatter p;
  yaml::MapReader r("PersonFrontmatter");
  r.defaulted("kind", p.kind)
      .required("slug", p.slug)
      .required("schema_version", p.schema_version)
      .required("name", p.name)
      .required("emails", p.emails)
      .optional("photo", p.photo)
      .optional("voice", p.voice, &VoiceProfile::from_yaml)
      .required("created_at", p.created_at)
      .required("updated_at", p.updated_at)
      .collect_other(p.extra);
  VL_TRY(r.read(node));
  return p;
}

yaml::Node PersonFrontmatter::to_yaml() const {
  yaml::Node email_list = yaml::Node::sequence();
  for (const auto& e : emails) email_list.push_back(yaml::Node::string(e));
  yaml::MapWriter w;
  w.text("kind", kind)
      .text("slug", slug)
      .unsigned_integer("schema_version", schema_version)
      .text("name", name)
      .node("emails", std::move(email_list))
      .text("photo", photo)
      .record("voice", voice, [](const VoiceProfile& v) { return v.to_yaml(); })
      .text("created_at", created_at)
      .text("updated_at", updated_at);
  yaml::Node out = std::move(w).take();
  append_kept_keys(out, extra);
  return out;
}

PersonFrontmatter new_person_frontmatter(std::string slug, std::string name,
                                         std::vector<std::string> emails, std::string now) {
  PersonFrontmatter p;
  p.slug = std::move(slug);
  p.name = std::move(name);
  p.emails = std::move(emails);
  p.created_at = now;
  p.updated_at = std::move(now);
  return p;
}

Result<PersonPage> read_person_frontmatter(const std::filesystem::path& page,
                                           const Containment* within) {
  return read_frontmatter_file(page, &PersonFrontmatter::from_yaml, within);
}

Status write_person_page(const std::filesystem::path& page, const PersonFrontmatter& fm,
                         std::string_view body) {
  return write_frontmatter_file(page, fm.to_yaml(), body);
}

}  // namespace vellumio::vault

namespace vellumio::vault {

std::unique_lock<std::mutex> lock_person_path(const std::filesystem::path& path) {
  static std::mutex table_mutex;
  static std::map<std::filesystem::path, std::shared_ptr<std::mutex>> table;  // by table_mutex
  std::shared_ptr<std::mutex> m;
  {
    std::lock_guard lock(table_mutex);
    auto& slot = table[path.lexically_normal()];
    if (!slot) slot = std::make_shared<std::mutex>();
    m = slot;
  }
  // Entries are never removed, so the mutex outlives the returned lock.
  return std::unique_lock<std::mutex>(*m);
}

namespace {

// Each readable person page of `people_dir` with the slug its frontmatter holds, in file-name
// order (the pages' file names need not be their slugs).
std::vector<std::pair<std::filesystem::path, std::string>> pages_with_slugs(
    const std::filesystem::path& people_dir) {
  std::vector<std::pair<std::filesystem::path, std::string>> pages;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(people_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != ".md") continue;
    if (auto read = read_person_frontmatter(it->path()))
      pages.emplace_back(it->path(), std::move(read->frontmatter.slug));
  }
  std::sort(pages.begin(), pages.end());
  return pages;
}

}  // namespace

std::filesystem::path person_page_of(const std::filesystem::path& people_dir,
                                     std::string_view slug) {
  std::filesystem::path named = people_dir / (std::string(slug) + ".md");
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(named, ec))) return named;
  for (const auto& [page, held] : pages_with_slugs(people_dir))
    if (held == slug) return page;
  return named;
}

Result<std::string> unique_person_slug(const std::filesystem::path& people_dir,
                                       std::string_view display_name) {
  // Slugs the pages hold, whatever their files are called: a page renamed outside the program
  // keeps its slug, and a new person given it would share one entry of the people index with
  // that page, hiding one of the two.
  std::set<std::string> held;
  for (auto& [page, slug] : pages_with_slugs(people_dir)) held.insert(std::move(slug));
  std::error_code ec;
  const std::string base = slugify(display_name);
  std::string slug = base;
  for (uint64_t n = 1;; ++n) {
    const std::filesystem::file_status st =
        std::filesystem::symlink_status(people_dir / (slug + ".md"), ec);
    const bool file_taken = !ec && st.type() != std::filesystem::file_type::not_found;
    if (!file_taken && !held.contains(slug)) return slug;
    if (n >= kMaxUniqueNameAttempts)
      return fail("No free name for {} in {} after {} attempts", text::debug_quoted(base),
                  people_dir.string(), n);
    slug = base + "-" + std::to_string(n);
  }
}

Status create_person_file(const std::filesystem::path& people_dir, std::string_view slug,
                          std::string_view display_name, std::optional<std::string_view> email,
                          const Clock& clock) {
  std::vector<std::string> emails;
  if (email) emails.emplace_back(*email);
  PersonFrontmatter fm =
      new_person_frontmatter(std::string(slug), std::string(display_name), std::move(emails),
                             time::format_rfc3339_utc_offset(clock.wall_now()));
  return write_person_page(people_dir / (std::string(slug) + ".md"), fm, "");
}

}  // namespace vellumio::vault
