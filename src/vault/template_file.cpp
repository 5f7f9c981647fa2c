/*
 * Converts prompt templates between files and memory: YAML frontmatter becomes a
 * TemplateFrontmatter, and the Markdown body holds up to two prompts under level-one headings.
 * Reading splits the text, loads the YAML, maps its keys and then cuts the body into sections;
 * writing goes the other way. The reader and the writer must name the same keys, since a key known
 * only to the reader is lost on the next save.
 */
#include "vault/template_file.h"

#include <nlohmann/json.hpp>

#include "util/json.h"
#include "util/text.h"
#include "vault/frontmatter.h"
#include "vault/json_yaml.h"

namespace vellumio::vault {
namespace {

using yaml::Node;

// The schema is a YAML subtree in the file but JSON text in the struct;
// template_frontmatter_to_node does the reverse.
Result<std::string> read_json_schema(const Node& n) {
  Node value = VL_TRY(yaml::read_value(n));
  return json::dump(VL_TRY(yaml_to_json(value)));
}

struct Section {
  std::string heading;
  std::string text;
};

// The body cut at lines beginning with "# "; text before the first heading is dropped.
std::vector<Section> split_sections(std::string_view body) {
  std::vector<Section> out;
  size_t pos = 0;
  // Equality is allowed because an empty body, or one ending in a line break, still has a last
  // empty line; the break below then ends the loop.
  while (pos <= body.size()) {
    size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    // A "## " line does not match, so subheadings stay in the section's text.
    if (line.starts_with("# ")) {
      out.push_back(Section{std::string(text::trim(line.substr(2))), {}});
    } else if (!out.empty()) {
      out.back().text.append(line);
      out.back().text.push_back('\n');
    }
    if (end == body.size()) break;
    pos = end + 1;
  }
  return out;
}

}  // namespace

Result<TemplateFrontmatter> read_template_frontmatter(const Node& node) {
  TemplateFrontmatter fm;
  yaml::MapReader r("TemplateFrontmatter");
  // Keys not named here go to fm.extra, which the writer appends after the known ones, so they
  // survive a load and save.
  r.required("id", fm.id)
      .defaulted("schema_version", fm.schema_version)
      .required("name", fm.name)
      .required("description", fm.description)
      .required("schema_name", fm.schema_name)
      .required("session_kinds", fm.session_kinds)
      .required("output_type", fm.output_type)
      .defaulted("is_builtin", fm.is_builtin)
      .defaulted("sort_order", fm.sort_order)
      .optional("extract_field", fm.extract_field)
      .optional("json_schema", fm.json_schema, read_json_schema)
      .defaulted("created_at", fm.created_at)
      .defaulted("updated_at", fm.updated_at)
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
    // Parsing in order keeps the schema's keys as written; text that is not JSON fails the whole
    // conversion.
    auto parsed = json::parse_ordered(*fm.json_schema);
    if (!parsed) return fail(std::move(parsed.error()).context("json_schema"));
    w.node("json_schema", json_to_yaml(*parsed));
  }
  w.text("created_at", fm.created_at).text("updated_at", fm.updated_at);
  Node node = std::move(w).take();
  for (const auto& [key, value] : fm.extra) node.append(key, value);
  return node;
}

// An empty prompt gets no heading at all: "Be brief." with an empty default prompt gives the
// system heading, a blank line, the text and a blank line.
std::string template_body(std::string_view system_prompt, std::string_view default_prompt) {
  std::string body;
  if (!system_prompt.empty()) {
    body += "# ";
    body += kSystemPromptHeading;
    body += "\n\n";
    body += text::trim(system_prompt);
    body += "\n\n";
  }
  if (!default_prompt.empty()) {
    body += "# ";
    body += kDefaultPromptHeading;
    body += "\n\n";
    body += text::trim(default_prompt);
    body += "\n";
  }
  return body;
}

Result<TemplateFile> read_template_file(const std::filesystem::path& path) {
  std::string text = VL_TRY(read_frontmatter_text(path));
  SplitFrontmatter split = VL_TRY(split_frontmatter(text));
  auto node = yaml::load(split.yaml);
  if (!node) return fail(std::move(node.error()).context("reading template {}", path.string()));
  auto fm = read_template_frontmatter(*node);
  if (!fm) return fail(std::move(fm.error()).context("reading template {}", path.string()));

  // Both prompts start empty, so a missing section is not an error.
  TemplateFile out{std::move(*fm), {}, {}};
  // Other headings are ignored, and when a heading repeats the last section wins.
  for (const Section& s : split_sections(split.body)) {
    if (s.heading == kSystemPromptHeading) {
      out.system_prompt = std::string(text::trim(s.text));
    } else if (s.heading == kDefaultPromptHeading) {
      out.default_prompt = std::string(text::trim(s.text));
    }
  }
  return out;
}

Status write_template_file(const std::filesystem::path& path, const TemplateFrontmatter& fm,
                           std::string_view system_prompt, std::string_view default_prompt) {
  // The conversion comes before any write, so a bad json_schema returns here with the existing
  // file untouched.
  Node node = VL_TRY_CTX(template_frontmatter_to_node(fm), "{}", kSerializingYamlFrontmatter);
  return write_frontmatter_file(path, node, template_body(system_prompt, default_prompt));
}

}  // namespace vellumio::vault
