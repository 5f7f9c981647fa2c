// The arguments of the plugin commands the pages call, as the pages send them (camelCase keys),
// and the update feed's offer. The router reads each request's arguments into its record
// (plugin_router.cpp says how leniently); the catalogue describes the pages' side from these
// declarations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/wire_record.h"

namespace vellumio::plugins {

// A file-type filter of an open or save dialog.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};
VELLUMIO_WIRE_RECORD(DialogFilter, name, extensions)

// "ask" and "confirm": a question; "kind" is "info", "warning" or "error".
struct DialogAskArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> okLabel;
  std::optional<std::string> cancelLabel;
};
VELLUMIO_WIRE_RECORD(DialogAskArgs, message, title, kind, okLabel, cancelLabel)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(DialogAskArgs, "title", "kind", "okLabel", "cancelLabel")

struct DialogMessageArgs {
  std::string message;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  std::optional<std::string> okLabel;
};
VELLUMIO_WIRE_RECORD(DialogMessageArgs, message, title, kind, okLabel)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(DialogMessageArgs, "title", "kind", "okLabel")

struct DialogOpenOptions {
  std::optional<std::string> title;
  std::optional<std::string> defaultPath;
  bool directory = false;  // folders instead of files
  bool multiple = false;   // several may be picked
  std::vector<DialogFilter> filters;
};
VELLUMIO_WIRE_RECORD(DialogOpenOptions, title, defaultPath, directory, multiple, filters)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(DialogOpenOptions, "title", "defaultPath")
VELLUMIO_WIRE_DEFAULTED(DialogOpenOptions, "directory", "multiple", "filters")

struct DialogOpenArgs {
  DialogOpenOptions options;
};
VELLUMIO_WIRE_RECORD(DialogOpenArgs, options)

// What an open dialog picked: one path, or every path when several may be picked.
struct DialogPicked {
  std::variant<std::string, std::vector<std::string>> paths;
};
VELLUMIO_WIRE_UNTAGGED_BY(DialogPicked, paths, "Path", "Paths")
VELLUMIO_WIRE_NOTES(DialogPicked, {"Path", " One picked path."},
                    {"Paths", " Every picked path, when several may be picked."})

struct DialogSaveOptions {
  std::optional<std::string> title;
  std::optional<std::string> defaultPath;  // a bare file name starts in the documents folder
  std::vector<DialogFilter> filters;
};
VELLUMIO_WIRE_RECORD(DialogSaveOptions, title, defaultPath, filters)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(DialogSaveOptions, "title", "defaultPath")
VELLUMIO_WIRE_DEFAULTED(DialogSaveOptions, "filters")

struct DialogSaveArgs {
  DialogSaveOptions options;
};
VELLUMIO_WIRE_RECORD(DialogSaveArgs, options)

struct ClipboardWriteTextArgs {
  std::string text;
};
VELLUMIO_WIRE_RECORD(ClipboardWriteTextArgs, text)

// An absolute path inside the file scope.
struct FsPathArgs {
  std::string path;
};
VELLUMIO_WIRE_RECORD(FsPathArgs, path)

struct FsWriteOptions {
  bool append = false;
};
VELLUMIO_WIRE_RECORD(FsWriteOptions, append)
VELLUMIO_WIRE_DEFAULTED(FsWriteOptions, "append")

struct FsWriteTextFileArgs {
  std::string path;
  std::string data;
  FsWriteOptions options;
};
VELLUMIO_WIRE_RECORD(FsWriteTextFileArgs, path, data, options)
VELLUMIO_WIRE_DEFAULTED(FsWriteTextFileArgs, "options")

struct NotificationOptions {
  std::string title;
  std::optional<std::string> body;
  std::optional<std::string> icon;
};
VELLUMIO_WIRE_RECORD(NotificationOptions, title, body, icon)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(NotificationOptions, "body", "icon")

struct NotificationNotifyArgs {
  NotificationOptions options;
};
VELLUMIO_WIRE_RECORD(NotificationNotifyArgs, options)

// A mailto:, tel:, http:// or https:// address.
struct OpenerUrlArgs {
  std::string url;
};
VELLUMIO_WIRE_RECORD(OpenerUrlArgs, url)

struct OpenerPathArgs {
  std::string path;
};
VELLUMIO_WIRE_RECORD(OpenerPathArgs, path)

struct OpenerRevealArgs {
  std::vector<std::string> paths;
};
VELLUMIO_WIRE_RECORD(OpenerRevealArgs, paths)

struct ProcessExitArgs {
  std::optional<int32_t> code;  // none: 0
};
VELLUMIO_WIRE_RECORD(ProcessExitArgs, code)
VELLUMIO_WIRE_OMITTED_WHEN_EMPTY(ProcessExitArgs, "code")

// A store file by its name under the data root.
struct StoreLoadArgs {
  std::string path;
};
VELLUMIO_WIRE_RECORD(StoreLoadArgs, path)

struct StoreRidArgs {
  uint32_t rid = 0;
};
VELLUMIO_WIRE_RECORD(StoreRidArgs, rid)

struct StoreKeyArgs {
  uint32_t rid = 0;
  std::string key;
};
VELLUMIO_WIRE_RECORD(StoreKeyArgs, rid, key)

// The pages keep only text in their stores (the store itself takes any JSON value).
struct StoreSetArgs {
  uint32_t rid = 0;
  std::string key;
  std::string value;
};
VELLUMIO_WIRE_RECORD(StoreSetArgs, rid, key, value)

// A newer build the update feed offers.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> body;
  std::optional<std::string> date;
};
VELLUMIO_WIRE_RECORD(UpdateOffer, version, body, date)
VELLUMIO_WIRE_DEFAULTED(UpdateOffer, "body", "date")

}  // namespace vellumio::plugins
