#include "platform/opener.h"

#include <gio/gio.h>

#include <string>

namespace vellumio::platform {
namespace {

Status launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text =
      error != nullptr && error->message != nullptr ? error->message : "the default handler failed";
  if (error != nullptr) g_error_free(error);
  return fail(Error(text));
}

}  // namespace

Status check_openable(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    return fail("{}: No such file or directory", path.string());
  return {};
}

Status open_with_default_handler(const std::filesystem::path& path) {
  // GIO resolves the handler from the file's type, which a missing file does not have; its
  // own message for that is long-winded, so the plain system text is given instead.
  VL_TRY(check_openable(path));
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return launch(text);
}

Status open_uri_with_default_handler(std::string_view uri) { return launch(std::string(uri)); }

}  // namespace vellumio::platform
