/*
 * Splits a markdown document into its YAML block and body, loads the block, and puts the two back
 * together for writing. Reading runs from the file text through split_frontmatter and
 * load_frontmatter_yaml to a record reader; writing runs from yaml::emit through join_frontmatter
 * to atomic_write. No state is kept between calls, and failures come back as Result errors.
 * Splitting and joining must agree on the line feeds around the closing delimiter, or bodies would
 * change on a round trip.
 */
#include "vault/frontmatter.h"

#include "util/atomic.h"
#include "util/contained.h"
#include "util/file.h"
#include "util/text.h"

namespace vellumio::vault {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

Result<SplitFrontmatter> split_frontmatter(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // Drops a CR only directly before LF: a lone CR stays, and "\r\r\n" becomes "\r\n".
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text += input[i];
  }
  std::string_view t = text;
  while (t.starts_with(kBom)) t.remove_prefix(kBom.size());
  if (!t.starts_with("---")) return fail("{}", kMissingLeadingDelimiter);
  std::string_view rest = t.substr(3);
  if (rest.starts_with('\n')) rest.remove_prefix(1);

  // The first "\n---" followed by LF or the end of the text.
  size_t from = 0;
  for (;;) {
    size_t at = rest.find("\n---", from);
    if (at == std::string_view::npos) return fail("{}", kMissingClosingDelimiter);
    // For "a: 1\n---\n\nHi" the match is at 4 and `after` is 8; the YAML is "a: 1" and the body,
    // less two LF, is "Hi".
    size_t after = at + 4;
    if (after == rest.size() || rest[after] == '\n') {
      std::string_view body = rest.substr(after);
      for (int i = 0; i < 2 && body.starts_with('\n'); ++i) body.remove_prefix(1);
      return SplitFrontmatter{std::string(rest.substr(0, at)), std::string(body)};
    }
    // A line such as "----" or "--- x" does not close the block, so the search resumes just past
    // its LF.
    from = at + 1;
  }
}

std::string join_frontmatter(std::string_view yaml, std::string_view body) {
  size_t end = yaml.find_last_not_of(" \t\n\r\f\v");
  yaml = end == std::string_view::npos ? std::string_view() : yaml.substr(0, end + 1);
  std::string out;
  out.reserve(yaml.size() + body.size() + 16);
  out += "---\n";
  out += yaml;
  out += "\n---\n";
  if (!body.empty()) {
    // This empty line is the second LF that split_frontmatter strips, so "Hi" reads back as "Hi".
    if (!body.starts_with('\n')) out += '\n';
    out += body;
  }
  return out;
}

Result<yaml::Node> load_frontmatter_yaml(std::string_view yaml_text) {
  auto node = yaml::load(yaml_text);
  if (node) return node;
  std::string emptied;
  emptied.reserve(yaml_text.size());
  bool changed = false;
  size_t start = 0;
  // `<=` admits the empty piece after a final LF; `last` then ends the loop.
  while (start <= yaml_text.size()) {
    size_t end = yaml_text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = yaml_text.size();
    std::string_view line = yaml_text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const bool blank_with_tab = !line.empty() &&
                                line.find_first_not_of(" \t") == std::string_view::npos &&
                                line.find('\t') != std::string_view::npos;
    if (blank_with_tab) {
      changed = true;
    } else {
      emptied.append(yaml_text.substr(start, end - start));
    }
    if (last) break;
    // Emptied lines keep their LF, so the retried text has the same line count.
    emptied += '\n';
    start = end + 1;
  }
  if (!changed) return node;
  auto retried = yaml::load(emptied);
  // When both attempts fail, the first error is returned, since it describes the text as given.
  return retried ? std::move(retried) : std::move(node);
}

Result<FrontmatterDoc> parse_frontmatter(std::string_view text) {
  auto parsed = parse_frontmatter(text, [](const yaml::Node& n) { return yaml::read_value(n); });
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return FrontmatterDoc{std::move(parsed->frontmatter), std::move(parsed->body)};
}

Result<std::string> read_frontmatter_text(const std::filesystem::path& path,
                                          const Containment* within) {
  return with_context(within ? within->read_utf8(path) : read_utf8_file(path),
                      "reading frontmatter file {}", path.string());
}

Result<FrontmatterDoc> read_frontmatter_file(const std::filesystem::path& path) {
  std::string text = VL_TRY(read_frontmatter_text(path));
  return parse_frontmatter(text);
}

Result<std::string> render_frontmatter(const yaml::Node& frontmatter, std::string_view body) {
  std::string yaml = VL_TRY_CTX(yaml::emit(frontmatter), "{}", kSerializingYamlFrontmatter);
  return join_frontmatter(yaml, body);
}

Result<std::string> render_frontmatter(const FrontmatterDoc& doc) {
  return render_frontmatter(doc.frontmatter, doc.body);
}

Status write_frontmatter_file(const std::filesystem::path& path, const yaml::Node& record,
                              std::string_view body) {
  // Rendering comes first, so a serialization error leaves the existing file untouched.
  std::string text = VL_TRY(render_frontmatter(record, body));
  return atomic_write(path, text);
}

}  // namespace vellumio::vault
