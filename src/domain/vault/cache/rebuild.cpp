#include "vault/cache/rebuild.h"

#include <string_view>

#include "util/free_memory.h"
#include "util/log.h"
#include "vault/cache/folders_index.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/notes_index.h"
#include "vault/cache/people_index.h"
#include "vault/folders/folder_tree.h"

namespace vellumio::vault::cache {
namespace {

// One index: build, then write when the build succeeded; failures are logged, not passed on.
template <class Build, class Write>
void rebuild_one(std::string_view name, Build&& build, Write&& write) {
  auto index = build();
  if (!index) {
    log::warn("[cache] building {} failed: {}", name, index.error().message());
    return;
  }
  if (auto written = write(*index); !written) {
    log::warn("[cache] writing {} failed: {}", name, written.error().message());
  }
}

constexpr std::string_view kFiles[] = {kMeetingsIndexFile, kPeopleIndexFile, kFoldersIndexFile,
                                       kNotesIndexFile};

}  // namespace

std::span<const std::string_view> cache_index_files() { return kFiles; }

void rebuild_cache_indexes(const std::filesystem::path& vault_root,
                           const std::filesystem::path& cache_root,
                           const std::function<void(std::string_view file_name)>& done,
                           const std::function<bool()>& stop) {
  auto over = [&](std::string_view file) {
    if (done) done(file);
  };
  auto go_on = [&] { return !stop || !stop(); };
  if (go_on())
    rebuild_one(
        "meetings_index", [&] { return build_meetings_index(vault_root); },
        [&](const MeetingsIndex& index) { return write_meetings_index(cache_root, index); });
  over(kMeetingsIndexFile);
  if (go_on())
    rebuild_one(
        "people_index", [&] { return build_people_index(vault_root); },
        [&](const PeopleIndex& index) { return write_people_index(cache_root, index); });
  over(kPeopleIndexFile);
  if (go_on())
    rebuild_one(
        "folders_index", [&] { return list_folder_tree(vault_root); },
        [&](const FoldersIndex& index) { return write_folders_index(cache_root, index); });
  over(kFoldersIndexFile);
  if (go_on())
    rebuild_one(
        "notes_index",
        [&] { return build_notes_index(vault_root, stored_notes_index(cache_root).get()); },
        [&](const NotesIndex& index) { return write_notes_index(cache_root, index); });
  over(kNotesIndexFile);
  // What the walks decoded is written and freed: its pages go back to the system before the
  // next long piece of work (at a start, the full-text rebuild) rather than at its end. Not on
  // the way out: handing back a large heap takes a while, and the exit hands back everything.
  if (go_on()) give_back_free_memory();
}

}  // namespace vellumio::vault::cache
