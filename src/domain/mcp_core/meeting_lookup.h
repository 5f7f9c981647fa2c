// How the vault tools find a meeting's folder and files, and walk the meeting tree, without
// ever leaving the vault: a path from the cached index or from a client is used only when it
// lies, with every link resolved, inside the part of the vault it belongs to.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellumio::mcp_core {

// "<vault root>/folders", the tree that holds every meeting folder.
std::filesystem::path folders_root(const std::filesystem::path& vault_root);

// The folder a vault path is read beneath: "<vault>/folders", "<vault>/notes" or
// "<vault>/people" for a path inside one of them (each may be a link to another disk, and what
// lies behind it then counts as that folder), else the vault root itself. `path` may be
// absolute or relative to the working folder, as `vault_root` is.
std::filesystem::path vault_read_root(const std::filesystem::path& vault_root,
                                      const std::filesystem::path& path);

// True when `path` exists and, with every link resolved, is `root` or lies below it (links in
// `root` resolved too, so a vault folder that is itself a link still counts). False on any
// error.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Visits `root` itself, then every entry below it, depth first, each directory before its
// contents and the entries of a directory in the order the file system lists them. Links
// below the root are visited but not followed; entries that cannot be read are skipped.
// `is_dir` is true for a real directory (not a link). Returning false from `visit` ends the
// walk. Nothing happens when the root's metadata cannot be read.
void walk_tree(const std::filesystem::path& root,
               const std::function<bool(const std::filesystem::path& entry, bool is_dir)>& visit);

// The folder of the meeting named `meeting_id`, or nothing; never fails. Tried in turn:
//  1. the first entry of the cached meetings index with this id: its path, when it lies in
//     the vault's "folders" tree and is a meeting folder (a stale or foreign entry is passed
//     over, and later entries with the same id are not tried);
//  2. "<vault>/folders/<id>", when every component of the id ("/" and "\" both separate) is a
//     plain name: no root or drive prefix, no "..", no leading "."; empty components skipped;
//  3. the one real directory of a walk of the "folders" tree whose name is the id;
//  4. for an id none of these finds, the folder it names now when the meeting folder was
//     renamed since (db::follow_renamed_meeting_folder), found by 1.-3. under that id.
// Every candidate must be a meeting folder (vault::is_meeting_dir) inside the "folders" tree.
//
// Meeting folders are named after their meetings, so two folders of the tree may share a name
// ("Weekly sync" in two projects). A name that step 3 finds more than once names no meeting:
// the answer is none, and `shared_by` (when given) receives the folder ids of every meeting
// folder of that name, for an error that tells the client which id to pass instead.
std::optional<std::filesystem::path> resolve_meeting_dir(
    const std::filesystem::path& vault_root, const std::filesystem::path& cache_root,
    std::string_view meeting_id, std::vector<std::string>* shared_by = nullptr);

// The folder below "<vault>/folders" that `meeting_id` names and for which `accept` holds:
// an id with separators, or the name of a folder directly in the tree, is a folder path
// (as in step 2 above); any other name is looked for in the whole tree (step 3), and when
// more than one folder of that name is accepted, none is taken and their folder ids go to
// `shared_by`. For the tools that change a meeting, which must never guess.
std::optional<std::filesystem::path> find_named_meeting_dir(
    const std::filesystem::path& vault_root, std::string_view meeting_id,
    const std::function<bool(const std::filesystem::path& dir)>& accept,
    std::vector<std::string>* shared_by = nullptr);

// The text that tells a client a meeting id is shared and which ids to use instead.
std::string shared_meeting_id_text(std::string_view meeting_id,
                                   const std::vector<std::string>& shared_by);

// The meeting ids a listing gives the meeting folders `dirs` (all below "<vault>/folders"):
// a folder's name, as ever, where no other folder of the list has it; where several share it,
// each one's folder id ("Project A/Weekly sync"), which every tool that takes a meeting id
// accepts and which names that folder alone. In the order of `dirs`.
std::vector<std::string> listed_meeting_ids(const std::filesystem::path& vault_root,
                                            const std::vector<std::filesystem::path>& dirs);

// The meeting file of a meeting folder ("index.md", else "meeting.md") when it lies inside the
// "folders" tree; a meeting file that is a link leading out of it counts as missing.
std::optional<std::filesystem::path> meeting_file_in_vault(const std::filesystem::path& vault_root,
                                                           const std::filesystem::path& dir);

}  // namespace vellumio::mcp_core
