/*
 * Makes the program the desktop's handler for a URL scheme in two steps: a desktop entry that can
 * open such URLs, then a line in mimeapps.list that names this entry as the default. Both steps
 * use the same file name, which links them. Each compares the new text with what is on disk and
 * writes only on a difference, so repeating a registration normally touches nothing. The text edit
 * is a pure function of its arguments, apart from all file access.
 */
#include "platform/deep_link.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/desktop_entry.h"
#include "util/file.h"
#include "util/replace_file.h"

namespace vellumio::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultSection = "[Default Applications]";

// Returns a view into `s`, so the text must outlive it. A carriage return is cut at the back only,
// which lets lines with CRLF endings compare equal.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Writes `bytes` to `target` through a temporary sibling (readable by the user only).
Status replace_text(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) return fail("creating {}: {}", target.parent_path().string(), ec.message());
  return replace_file_owner_only(target, bytes);
}

class XdgSchemeRegistrar final : public SchemeRegistrar {
 public:
  explicit XdgSchemeRegistrar(fs::path program) : program_(std::move(program)) {}

  // The entry goes first, so the default never names a file that is yet to be written. If the
  // second step fails the entry stays, and a later call finds it unchanged and tries the list
  // again.
  Status register_scheme(std::string_view scheme) override {
    auto data = VL_TRY(xdg_base_dir("XDG_DATA_HOME", ".local/share"));
    auto config = VL_TRY(xdg_base_dir("XDG_CONFIG_HOME", ".config"));
    const std::string file = url_handler_file_name(scheme);
    const fs::path entry = data / "applications" / file;
    // Written at every start: an entry that already reads the same is left as it is, since
    // replacing it waits for the disk (a flush) before the program serves its first request.
    const std::string text = url_handler_entry(program_, scheme);
    auto current = read_file_if_exists(entry);
    if (!current || !current->has_value() || **current != text)
      if (auto w = replace_text(entry, text); !w)
        return fail("writing {}: {}", entry.string(), w.error().message());
    const fs::path list = config / "mimeapps.list";
    auto old = read_file_if_exists(list);
    // Unlike the entry, which can be rebuilt whole, this file also holds other programs' defaults.
    // A failed read must stop here: taken as empty, it would be overwritten with our line alone. A
    // missing file is no error and starts as "".
    if (!old) return fail("reading {}: {}", list.string(), old.error().message());
    std::string updated = with_default_scheme_handler(old->value_or(""), scheme, file);
    if (old->has_value() && **old == updated) return {};
    if (auto w = replace_text(list, updated); !w)
      return fail("writing {}: {}", list.string(), w.error().message());
    return {};
  }

 private:
  fs::path program_;
};

}  // namespace

std::string url_handler_file_name(std::string_view scheme) {
  return std::string(scheme) + "-url-handler.desktop";
}

std::string url_handler_entry(const fs::path& program, std::string_view scheme) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vellumio\n"
         "Exec=" +
         desktop_exec_value(program) +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/" +
         std::string(scheme) + ";\n";
}

std::string with_default_scheme_handler(std::string_view mimeapps, std::string_view scheme,
                                        std::string_view desktop_file) {
  const std::string key = "x-scheme-handler/" + std::string(scheme);
  const std::string line = key + "=" + std::string(desktop_file);
  std::vector<std::string> lines;
  {
    std::string_view rest = mimeapps;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      lines.emplace_back(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  bool in_section = false;
  // Stays empty until the section is seen. It is then the line count, in case the section is the
  // last, or the index of the next header.
  std::optional<size_t> section_end;  // index to insert before
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string_view t = trim(lines[i]);
    if (t.starts_with("[")) {
      if (in_section) {
        section_end = i;
        break;
      }
      in_section = t == kDefaultSection;
      if (in_section) section_end = lines.size();
      continue;
    }
    if (!in_section) continue;
    auto eq = t.find('=');
    // Both sides of the comparison are trimmed, so "key = old.desktop" is found too. The whole
    // line is replaced, and the first match ends the search.
    if (eq != std::string_view::npos && trim(t.substr(0, eq)) == key) {
      lines[i] = line;
      done = true;
    }
  }
  if (!done) {
    if (section_end) {
      // After the section's last non-blank line, so a blank separator stays where it was.
      size_t at = *section_end;
      while (at > 0 && trim(lines[at - 1]).empty()) --at;
      // For the lines "[Default Applications]", "a=b", "", "[Other]" the section ends at 3, the
      // blank moves `at` to 2, and the new line lands right after "a=b".
      lines.insert(lines.begin() + static_cast<long>(at), line);
    } else {
      while (!lines.empty() && lines.back().empty()) lines.pop_back();
      // One blank line separates the new section from earlier content; an empty file gets none.
      if (!lines.empty()) lines.emplace_back();
      lines.emplace_back(kDefaultSection);
      lines.push_back(line);
    }
  }
  std::string out;
  // A last line without a newline gains one. Text that already ends in one gets no extra blank
  // line, as the split yields no empty tail.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::shared_ptr<SchemeRegistrar> make_xdg_scheme_registrar(fs::path program) {
  if (program.empty()) program = own_program_path();
  return std::make_shared<XdgSchemeRegistrar>(std::move(program));
}

}  // namespace vellumio::platform
