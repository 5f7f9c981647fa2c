/*
 * Builds a gzip-compressed tar archive in memory with libarchive, whose write callback appends the
 * compressed bytes to a string. Entries are written in the order given, with paths and link
 * targets passed on as they stand.
 */
#include "managers/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace vellumio::testing {

std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  // A value of 1 turns off padding of the last block, so the string ends where the gzip stream
  // ends.
  archive_write_set_bytes_in_last_block(a, 1);
  // Captures nothing, so it converts to the C callback type; the string arrives through `user`.
  // Returning `n` reports the whole buffer as consumed.
  auto on_write = [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
  };
  if (archive_write_open(a, &out, nullptr, on_write, nullptr) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    switch (e.kind) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size belongs in the tar header, which precedes the data, so it must be set before
        // the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.target.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_hardlink(entry, e.target.c_str());
        break;
    }
    archive_write_header(a, entry);
    if (e.kind == TarEntry::File && !e.data.empty())
      archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing flushes the remaining compressed bytes into `out`, so the string is complete after
  // this call and not before.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace vellumio::testing
