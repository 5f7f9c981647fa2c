// A per-user root with a vault templates folder, for the template tests.
#pragma once

#include <filesystem>
#include <string>

#include "llm/template_resolution.h"
#include "support/temp_dir.h"

namespace vellumio::llm::testing_support {

struct TemplateDir {
  vellumio::testing::TempDir root;
  std::filesystem::path dir = root / "vault" / ".templates";

  TemplateDir() { std::filesystem::create_directories(dir); }
  UserRootResolver resolver() const {
    auto p = root.path();
    return [p]() -> Result<std::filesystem::path> { return p; };
  }
  std::filesystem::path path(const std::string& file) const { return dir / file; }

  // Writes "<file>" with a complete frontmatter; `extra` lines go before the closing delimiter.
  void write(const std::string& file, const std::string& id, const std::string& output_type,
             const std::string& system_prompt, const std::string& session_kinds = "all",
             int sort_order = 0, const std::string& extra = "") const {
    vellumio::testing::write_file(
        dir / file,
        "---\nid: " + id + "\nschema_version: 1\nname: N\ndescription: D\nschema_name: sn_" + id +
            "\nsession_kinds: '" + session_kinds + "'\noutput_type: " + output_type +
            "\nsort_order: " + std::to_string(sort_order) + "\ncreated_at: c\nupdated_at: u\n" +
            extra + "---\n\n# System Prompt\n\n" + system_prompt + "\n");
  }
};

}  // namespace vellumio::llm::testing_support
