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

// The file: URI GIO gives the path (percent-encoded); empty when it gives none.
std::string file_uri(const std::filesystem::path& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  g_object_unref(file);
  return text;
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
  return launch(file_uri(path));
}

Status open_uri_with_default_handler(std::string_view uri) { return launch(std::string(uri)); }

namespace {

// FileManager1.ShowItems on the session bus; false when there is no bus or no such service.
bool show_items_over_dbus(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &error);
  const bool ok = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  if (error != nullptr) g_error_free(error);
  g_object_unref(bus);
  return ok;
}

}  // namespace

Status reveal_in_file_manager(const std::filesystem::path& path) {
  VL_TRY(check_openable(path));
  if (show_items_over_dbus(file_uri(path))) return {};
  std::filesystem::path parent = path.parent_path();
  return open_with_default_handler(parent.empty() ? path : parent);
}

}  // namespace vellumio::platform
