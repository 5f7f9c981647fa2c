// The documentation site in a window of the program's own, never on an address outside it.
#include <cctype>

#include "app_handle/shell.h"
#include "commands/support/support_commands.h"
#include "util/http/http.h"

#ifndef VELLUMIO_DOCS_BASE_URL
#error "VELLUMIO_DOCS_BASE_URL (the documentation site's address) comes from the build"
#endif

namespace vellumio::commands::support {
namespace {

constexpr std::string_view kDocsBase = VELLUMIO_DOCS_BASE_URL;
static_assert(kDocsBase.starts_with("https://") && kDocsBase.ends_with("/"),
              "the documentation base address is an https address ending in \"/\"");

constexpr std::string_view kDocsLabel = "docs";

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Why `url` is not a well-formed absolute URL, or none. The URL parser (curl's) lets through a
// "%" that starts no escape, which a URL allows only before two hexadecimal digits; the web view
// is not left to guess what such an address means.
std::optional<std::string> url_fault(std::string_view url) {
  if (auto checked = http::check_absolute_url(url); !checked) {
    std::string why = checked.error().message();
    // The parser's own words, without its generic lead.
    constexpr std::string_view kLead = "invalid URL: ";
    if (why.starts_with(kLead)) why.erase(0, kLead.size());
    return why;
  }
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] != '%') continue;
    if (i + 2 >= url.size() || !is_hex(url[i + 1]) || !is_hex(url[i + 2]))
      return std::string("invalid percent-encoding: \"%\" not followed by two hexadecimal digits");
    i += 2;
  }
  return std::nullopt;
}

}  // namespace

std::string_view docs_base_url() { return kDocsBase; }

Status open_docs_window(app::Shell& shell, std::string_view url) {
  if (!url.starts_with(kDocsBase)) return fail("Refusing to open a non-docs URL");
  if (shell.window(kDocsLabel)) {
    // The reader's place in the open page is kept: the window comes forward as it is. A failed
    // window operation changes nothing worth reporting.
    (void)shell.show_window(kDocsLabel);
    (void)shell.focus_window(kDocsLabel);
    return {};
  }
  if (auto why = url_fault(url)) return fail("Invalid docs URL: {}", *why);
  app::WindowConfig c;
  c.label = std::string(kDocsLabel);
  c.url = std::string(url);
  c.title = "Vellumio Docs";
  c.width = 1040;
  c.height = 760;
  c.min_width = 480;
  c.min_height = 400;
  auto created = shell.create_window(c);
  if (!created) return fail(std::move(created.error()).prefixed("Failed to open docs window"));
  return {};
}

}  // namespace vellumio::commands::support
