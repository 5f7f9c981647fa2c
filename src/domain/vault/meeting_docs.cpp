#include "vault/meeting_docs.h"

#include <system_error>

#include "util/contained.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kTarget{"vellumio_app_lib::vault::meeting_docs"};

}  // namespace

bool is_meeting_doc_name(std::string_view name) {
  if (!text::is_valid_utf8(name)) return false;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == "md";
}

Result<std::vector<MeetingDoc>> list_meeting_docs(const fs::path& meeting_dir) {
  const fs::path dir = meeting_dir / kRoutineDocsDir;
  std::vector<MeetingDoc> docs;
  std::error_code ec;
  if (!fs::is_directory(dir, ec) || ec) return docs;

  fs::directory_iterator it(dir, ec);
  if (ec) return fail(os_error(ec).context("list {}", dir.string()));
  // Reads go through the directory's descriptor: a document that is a link leading elsewhere
  // (a synced or hand-made one) must not put another file's text on the meeting page.
  auto within = Containment::open(dir);
  if (!within) return fail(std::move(within.error()).context("list {}", dir.string()));

  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_meeting_doc_name(name)) continue;
    auto text = within->read_utf8(name);
    if (!text) {
      log::warn(kTarget, "[meeting-docs] could not read {}: {}", it->path().string(),
                text.error().full_message());
      continue;
    }
    docs.push_back(parse_meeting_doc(name, *text));
  }
  // An entry that cannot be read ends the iteration with its error.
  if (ec) return fail(os_error(ec));
  return docs;
}

}  // namespace vellumio::vault
