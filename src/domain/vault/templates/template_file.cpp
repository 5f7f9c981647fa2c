#include "vault/templates/template_file.h"

#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/text.h"
#include "vault/frontmatter.h"
#include "vault/json_yaml.h"

namespace vellumio::vault {
namespace {

using yaml::Node;

Result<std::string> read_json_schema(const Node& n) {
  Node value = VL_TRY(yaml::read_value(n));
  return json::dump(VL_TRY(yaml_to_json(value)));
}

// A line that would read as a heading once written: any number of "\" and then "# ".
bool needs_heading_escape(std::string_view line) {
  size_t k = line.find_first_not_of('\\');
  return k != std::string_view::npos && line.substr(k).starts_with("# ");
}

// The prompt with one "\" put before each line that needs_heading_escape; the reader takes it
// off again. Prompts without such lines stay byte for byte.
std::string escape_prompt_lines(std::string_view prompt) {
  std::string out;
  out.reserve(prompt.size());
  size_t pos = 0;
  for (;;) {
    size_t end = prompt.find('\n', pos);
    std::string_view line = prompt.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (needs_heading_escape(line)) out += '\\';
    out += line;
    if (end == std::string_view::npos) return out;
    out += '\n';
    pos = end + 1;
  }
}

// The text of the sections named "System Prompt" and "Default Prompt". A heading is a line of
// more than one character beginning with "# "; lines before the first heading are dropped; a
// section's text is trimmed, and an empty section leaves what an earlier one of the same name
// gave.
void read_sections(std::string_view body, TemplateFile& out) {
  std::optional<std::string> heading;
  std::string buffer;
  auto close = [&] {
    if (!heading) return;
    std::string_view t = text::trim(buffer);
    if (t.empty()) return;
    if (*heading == kSystemPromptHeading) out.system_prompt = std::string(t);
    if (*heading == kDefaultPromptHeading) out.default_prompt = std::string(t);
  };
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = end + 1;
    if (line.size() > 1 && line.starts_with("# ")) {
      close();
      heading = std::string(text::trim(line.substr(2)));
      buffer.clear();
    } else if (heading) {
      if (!buffer.empty()) buffer += '\n';
      if (line.starts_with('\\') && needs_heading_escape(line)) line.remove_prefix(1);
      buffer += line;
    }
  }
  close();
}

}  // namespace

Result<TemplateFrontmatter> read_template_frontmatter(const Node& node) {
  TemplateFrontmatter fm;
  yaml::MapReader r("TemplateFrontmatter");
  r.required("id", fm.id)
      .required("schema_version", fm.schema_version)
      .required("name", fm.name)
      .required("description", fm.description)
      .required("schema_name", fm.schema_name)
      .required("session_kinds", fm.session_kinds)
      .required("output_type", fm.output_type)
      .defaulted("is_builtin", fm.is_builtin)
      .required("sort_order", fm.sort_order)
      .optional("extract_field", fm.extract_field)
      // A schema that cannot be written as JSON leaves the template without one; the rest of
      // the file is still good.
      .field("json_schema", false,
             [&fm](const Node& v) -> Status {
               auto schema = v.is_null() ? Result<std::string>(fail("null")) : read_json_schema(v);
               fm.json_schema = schema ? std::optional(std::move(*schema)) : std::nullopt;
               return {};
             })
      .required("created_at", fm.created_at)
      .required("updated_at", fm.updated_at)
      .collect_other(fm.extra);
  VL_TRY(r.read(node));
  return fm;
}

Result<Node> template_frontmatter_to_node(const TemplateFrontmatter& fm) {
  yaml::MapWriter w;
  w.text("id", fm.id)
      .unsigned_integer("schema_version", uint64_t{fm.schema_version})
      .text("name", fm.name)
      .text("description", fm.description)
      .text("schema_name", fm.schema_name)
      .text("session_kinds", fm.session_kinds)
      .text("output_type", fm.output_type)
      .flag("is_builtin", fm.is_builtin)
      .integer("sort_order", fm.sort_order)
      .text("extract_field", fm.extract_field);
  if (fm.json_schema) {
    auto parsed = json::parse_ordered(*fm.json_schema);
    if (!parsed) return fail(std::move(parsed.error()).context("json_schema"));
    w.node("json_schema", json_to_yaml(*parsed));
  }
  w.text("created_at", fm.created_at).text("updated_at", fm.updated_at);
  Node node = std::move(w).take();
  for (const auto& [key, value] : fm.extra) node.append(key, value);
  return node;
}

std::string template_body(std::string_view system_prompt, std::string_view default_prompt) {
  std::string body;
  if (!system_prompt.empty()) {
    body += "# ";
    body += kSystemPromptHeading;
    body += "\n\n";
    body += escape_prompt_lines(text::trim(system_prompt));
    body += "\n\n";
  }
  if (!default_prompt.empty()) {
    body += "# ";
    body += kDefaultPromptHeading;
    body += "\n\n";
    body += escape_prompt_lines(text::trim(default_prompt));
    body += "\n";
  }
  return body;
}

Result<TemplateFile> read_template_file(const std::filesystem::path& path) {
  auto read = [&]() -> Result<TemplateFile> {
    std::string text = VL_TRY(read_frontmatter_text(path));
    SplitFrontmatter split = VL_TRY(split_frontmatter(text));
    yaml::Node node = VL_TRY_CTX(yaml::load(split.yaml), "{}", kParsingYamlFrontmatter);
    TemplateFile out;
    out.frontmatter = VL_TRY_CTX(read_template_frontmatter(node), "{}", kParsingYamlFrontmatter);
    read_sections(split.body, out);
    return out;
  };
  return with_context(read(), "reading template {}", path.string());
}

Status write_template_file(const std::filesystem::path& path, const TemplateFrontmatter& fm,
                           std::string_view system_prompt, std::string_view default_prompt) {
  Node node = VL_TRY_CTX(template_frontmatter_to_node(fm), "{}", kSerializingYamlFrontmatter);
  return write_frontmatter_file(path, node, template_body(system_prompt, default_prompt));
}

}  // namespace vellumio::vault
