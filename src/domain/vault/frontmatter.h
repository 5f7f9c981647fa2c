// The frontmatter block that opens every vault markdown document.
//
// Layout as written:
//   ---\n
//   <YAML mapping, trailing white space removed>\n
//   ---\n
//   [\n when the body is not empty and does not begin with \n]
//   <body, unchanged>
// On reading, CR LF is taken as LF and leading U+FEFF marks are skipped. The closing delimiter
// is the first line that is exactly "---" after the opening line; the search knows nothing of
// YAML. The body loses at most two leading LF: the one ending the "---" line and one empty line.
//
// Typed records read the YAML with their own reader (a function from yaml::Node to
// Result<Record>, usually built on yaml::MapReader) and write through a yaml::Node built in
// declared order (usually with yaml::MapWriter).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/error.h"
#include "util/yaml.h"

namespace vellumio {
class Containment;
}

namespace vellumio::vault {

inline constexpr std::string_view kMissingLeadingDelimiter =
    "missing leading --- frontmatter delimiter";
inline constexpr std::string_view kMissingClosingDelimiter =
    "missing closing --- frontmatter delimiter";
inline constexpr std::string_view kParsingYamlFrontmatter = "parsing YAML frontmatter";
inline constexpr std::string_view kSerializingYamlFrontmatter = "serializing YAML frontmatter";

struct SplitFrontmatter {
  std::string yaml;  // the block between the delimiter lines, without the final LF
  std::string body;
};

// Divides a document into its YAML block and body. Errors: the two delimiter texts above,
// without context.
Result<SplitFrontmatter> split_frontmatter(std::string_view text);

// "---\n" + yaml with trailing white space removed + "\n---\n", then the body preceded by one
// LF unless it is empty or begins with LF.
std::string join_frontmatter(std::string_view yaml, std::string_view body);

// A document as a generic ordered mapping plus its body, for callers that change a few keys
// and must keep every other key in its place.
struct FrontmatterDoc {
  yaml::Node frontmatter;  // a mapping; null (Node()) for an empty block; a list or scalar as is
  std::string body;

  // The value under `key`, or null when absent or when the frontmatter is not a mapping.
  const yaml::Node* get(std::string_view key) const { return frontmatter.find(key); }
  // Replaces the value where it stands, or appends the key after the last one. A null
  // frontmatter becomes a mapping; on a list or scalar nothing happens and false is returned.
  bool set(std::string_view key, yaml::Node value) {
    return frontmatter.set(key, std::move(value));
  }
};

template <class T>
struct ParsedFrontmatter {
  T frontmatter;
  std::string body;
};

// Loads a frontmatter block. A line holding only blanks and tabs is blank to a person, but a
// tab there stops the YAML reader; a block that fails to load is tried once more with such
// lines emptied, so a hand-edited file stays readable. Blocks that load are read as they are.
Result<yaml::Node> load_frontmatter_yaml(std::string_view yaml_text);

// The generic read: any well-formed YAML; only a key repeated within one mapping fails.
// YAML errors come under "parsing YAML frontmatter".
Result<FrontmatterDoc> parse_frontmatter(std::string_view text);

// The typed read: `read` is called with the loaded block (yaml::Node(): an empty block reads as
// an empty mapping) and returns Result<T>. YAML and record errors come under "parsing YAML
// frontmatter".
template <class Reader>
auto parse_frontmatter(std::string_view text, Reader&& read) -> Result<
    ParsedFrontmatter<typename std::invoke_result_t<Reader&, const yaml::Node&>::value_type>>;

// Reads the file as UTF-8 ("reading frontmatter file <path>" over the file error, also for
// text that is not UTF-8), then parse_frontmatter. With `within`, the file is read only
// beneath that folder (Containment::read_utf8).
Result<FrontmatterDoc> read_frontmatter_file(const std::filesystem::path& path);
template <class Reader>
auto read_frontmatter_file(const std::filesystem::path& path, Reader&& read,
                           const Containment* within = nullptr)
    -> Result<
        ParsedFrontmatter<typename std::invoke_result_t<Reader&, const yaml::Node&>::value_type>>;

// The whole file text, with the "reading frontmatter file <path>" context on failure.
Result<std::string> read_frontmatter_text(const std::filesystem::path& path,
                                          const Containment* within = nullptr);

// Writes `frontmatter` as YAML ("serializing YAML frontmatter" over the writer's error) and
// joins it with `body`. A null frontmatter gives an empty block's "null".
Result<std::string> render_frontmatter(const yaml::Node& frontmatter, std::string_view body);
Result<std::string> render_frontmatter(const FrontmatterDoc& doc);

// render_frontmatter, then atomic_write; the atomic write's error is returned unchanged.
Status write_frontmatter_file(const std::filesystem::path& path, const yaml::Node& record,
                              std::string_view body);

// ---- Template definitions ------------------------------------------------------------------

template <class Reader>
auto parse_frontmatter(std::string_view text, Reader&& read) -> Result<
    ParsedFrontmatter<typename std::invoke_result_t<Reader&, const yaml::Node&>::value_type>> {
  using T = typename std::invoke_result_t<Reader&, const yaml::Node&>::value_type;
  SplitFrontmatter split = VL_TRY(split_frontmatter(text));
  auto node = load_frontmatter_yaml(split.yaml);
  if (!node) return std::unexpected(std::move(node.error()).context(kParsingYamlFrontmatter));
  auto record = read(*node);
  if (!record) return std::unexpected(std::move(record.error()).context(kParsingYamlFrontmatter));
  return ParsedFrontmatter<T>{std::move(*record), std::move(split.body)};
}

template <class Reader>
auto read_frontmatter_file(const std::filesystem::path& path, Reader&& read,
                           const Containment* within)
    -> Result<
        ParsedFrontmatter<typename std::invoke_result_t<Reader&, const yaml::Node&>::value_type>> {
  std::string text = VL_TRY(read_frontmatter_text(path, within));
  return parse_frontmatter(text, std::forward<Reader>(read));
}

}  // namespace vellumio::vault
