#include "vault/chat/chat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "db/chat_message.h"
#include "portable/portable.h"
#include "util/atomic.h"
#include "util/json.h"
#include "util/log.h"
#include "util/text.h"
#include "util/time.h"

namespace vellumio::vault {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr log::Target kTarget{"vellumio_app_lib::vault::chat"};

// The six keys a line declares; every other key is an extra.
constexpr std::array<std::string_view, 6> kNamedKeys = {"id",    "role",        "content",
                                                        "model", "provider_id", "created_at"};

bool is_named_key(std::string_view key) {
  for (auto k : kNamedKeys)
    if (k == key) return true;
  return false;
}

std::string json_string(std::string_view s) { return json::dump(json::Json(std::string(s))); }

std::string_view type_name(const ordered_json& v) { return v.type_name(); }

Result<std::string> required_string(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  if (!it->is_string())
    return fail("invalid type: {}, expected a string for field `{}`", type_name(*it), key);
  return it->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const ordered_json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail("invalid type: {}, expected a string or null for field `{}`", type_name(*it), key);
  return std::optional<std::string>(it->get<std::string>());
}

Result<ChatMessage> parse_line(std::string_view line) {
  auto parsed = VL_TRY(json::parse_ordered(line));
  if (!parsed.is_object())
    return fail("invalid type: {}, expected a chat message object", type_name(parsed));
  ChatMessage m;
  m.id = VL_TRY(required_string(parsed, "id"));
  m.role = VL_TRY(required_string(parsed, "role"));
  m.content = VL_TRY(required_string(parsed, "content"));
  m.model = VL_TRY(optional_string(parsed, "model"));
  m.provider_id = VL_TRY(optional_string(parsed, "provider_id"));
  m.created_at = VL_TRY(required_string(parsed, "created_at"));
  for (auto& [key, value] : parsed.items()) {
    if (is_named_key(key)) continue;
    m.extra.emplace_back(key, json::dump(value));
  }
  return m;
}

Error scope_error(const Error& cause) {
  // The chat stores word a failed scope resolution as two layers of their own text.
  return Error::format("vault_root: {}: {}", portable::kAppDataError, cause.message());
}

// The last byte of an open file, or nothing when it is empty.
Result<std::optional<char>> last_byte(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(last_errno_error());
  if (st.st_size == 0) return std::optional<char>();
  char c = 0;
  ssize_t n = ::pread(fd, &c, 1, st.st_size - 1);
  if (n != 1) return fail(n < 0 ? last_errno_error() : Error("short read of the last byte"));
  return std::optional<char>(c);
}

}  // namespace

Result<std::string> ChatMessage::serialize() const {
  std::string out = "{\"id\":" + json_string(id) + ",\"role\":" + json_string(role) +
                    ",\"content\":" + json_string(content);
  if (model) out += ",\"model\":" + json_string(*model);
  if (provider_id) out += ",\"provider_id\":" + json_string(*provider_id);
  out += ",\"created_at\":" + json_string(created_at);
  for (const auto& [key, value] : extra) {
    // A line must read back as the record it was written from: an extra may neither repeat
    // a declared key nor hold anything but one JSON value.
    if (is_named_key(key)) return fail("extra field `{}` repeats a message field", key);
    auto v = json::parse_ordered(value);
    if (!v) return fail(std::move(v.error()).context("extra field `{}`", key));
    out += "," + json_string(key) + ":" + json::dump(*v);
  }
  out += "}";
  return out;
}

db::ChatMessage ChatMessage::to_front_end(std::string session_id) const {
  return db::ChatMessage{.id = id,
                         .session_id = std::move(session_id),
                         .role = role,
                         .content = content,
                         .model = model,
                         .provider_id = provider_id,
                         .created_at = created_at};
}

std::string new_chat_id(const Clock& clock) {
  static std::atomic<uint64_t> counter{0};
  uint64_t k = counter.fetch_add(1, std::memory_order_relaxed);
  auto since = clock.wall_now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) ns = 0;
  return fmt::format("chat-{}-{}", ns, k);
}

std::string utc_now_rfc3339(const Clock& clock) {
  return time::format_rfc3339_utc_millis(clock.wall_now());
}

Status validate_conversation_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= kMaxConversationIdBytes;
  for (char c : id) {
    if (!ok) break;
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
  }
  if (!ok) return fail("invalid conversation id: {}", id);
  return {};
}

Result<fs::path> chat_vault_root() {
  auto scope = portable::user_scope_dir();
  if (!scope) return fail(scope_error(scope.error()));
  return *scope / "vault";
}

Result<fs::path> conversations_dir() {
  fs::path dir = VL_TRY(chat_vault_root()) / "chats" / "knowledge";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(os_error(ec).context("creating conversations dir {}", dir.string()));
  return dir;
}

Result<fs::path> conversation_path(std::string_view id) {
  VL_TRY(validate_conversation_id(id));
  auto dir = VL_TRY(conversations_dir());
  return dir / fmt::format("{}.jsonl", id);
}

Status append_chat_message(const fs::path& file, const ChatMessage& msg) {
  if (auto reg = SelfWriteRegistry::installed()) reg->record(file);
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(os_error(ec).context("creating parent dirs for {}", file.string()));
  }
  int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(last_errno_error().context("opening {} for append", file.string()));
  auto close_fd = std::unique_ptr<int, void (*)(int*)>(&fd, [](int* f) { ::close(*f); });

  auto text = VL_TRY(msg.serialize());
  // A write that failed half-way leaves a fragment without its line feed; end it first so the
  // new record stands whole on a line of its own (the fragment stays, and reads report it).
  auto last = VL_TRY(last_byte(fd));
  std::string line;
  line.reserve(text.size() + 2);
  if (last && *last != '\n') line += '\n';
  line += text;
  line += '\n';
  return write_all_synced(fd, line);
}

Status save_conversation_message(std::string_view conversation_id, const ChatMessage& msg) {
  auto path = VL_TRY(conversation_path(conversation_id));
  std::lock_guard lock(conversation_lock(conversation_id));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail("conversation {} does not exist", conversation_id);
  return append_chat_message(path, msg);
}

namespace {

// Hands every line that is not blank, in order, to `take` with its number, its text and its
// record (or why it is none); an error of `take` ends the read with it. A missing file has no
// lines.
template <class Take>
Status for_each_line(const fs::path& file, Take take) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  std::FILE* f = std::fopen(file.c_str(), "rbe");
  if (!f) return fail(last_errno_error());
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, &std::fclose);
  std::setvbuf(f, nullptr, _IOFBF, 8192);

  std::string line;
  for (size_t number = 0;; ++number) {
    line.clear();
    int c = 0;
    while ((c = std::fgetc(f)) != EOF && c != '\n') line.push_back(char(c));
    if (c == EOF) {
      if (std::ferror(f)) return fail(last_errno_error().context("reading line {}", number));
      if (line.empty()) break;  // no text after the last line feed
    }
    const bool readable = text::is_valid_utf8(line);
    if (readable && text::trim(line).empty()) {
      if (c == EOF) break;
      continue;
    }
    Result<ChatMessage> msg =
        fail(Error("stream did not contain valid UTF-8").context("reading line {}", number));
    if (readable) {
      msg = parse_line(line);
      if (!msg) msg = fail(std::move(msg.error()).context("parsing line {}", number));
    }
    VL_TRY(take(line, std::move(msg)));
    if (c == EOF) break;
  }
  return {};
}

// Every line's record in order; a line that is not a record either fails the whole read or,
// when `pass_over_bad_lines`, is left out with a warning.
Result<std::vector<ChatMessage>> read_messages(const fs::path& file, bool pass_over_bad_lines) {
  std::vector<ChatMessage> out;
  VL_TRY(for_each_line(file, [&](const std::string&, Result<ChatMessage> msg) -> Status {
    if (msg) {
      out.push_back(std::move(*msg));
    } else if (pass_over_bad_lines) {
      log::warn(kTarget, "[chat-jsonl] {}: passing over a line that does not read: {}",
                file.string(), msg.error().full_message());
    } else {
      return fail(std::move(msg.error()));
    }
    return {};
  }));
  return out;
}

}  // namespace

Result<std::vector<ChatMessage>> read_jsonl_messages(const fs::path& file) {
  return read_messages(file, false);
}

Result<std::vector<ChatMessage>> read_readable_messages(const fs::path& file) {
  return read_messages(file, true);
}

Result<std::vector<StoredLine>> read_stored_lines(const fs::path& file) {
  std::vector<StoredLine> out;
  VL_TRY(for_each_line(file, [&](const std::string& text, Result<ChatMessage> msg) -> Status {
    StoredLine line;
    if (msg)
      line.record = std::move(*msg);
    else
      line.text = text;
    out.push_back(std::move(line));
    return {};
  }));
  return out;
}

Status rewrite_stored_lines(const fs::path& file, const std::vector<StoredLine>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line.record ? VL_TRY(line.record->serialize()) : line.text;
    text += '\n';
  }
  return atomic_write(file, text);
}

Result<std::vector<ChatMessage>> load_conversation(std::string_view conversation_id) {
  auto path = VL_TRY(conversation_path(conversation_id));
  auto all = VL_TRY(read_readable_messages(path));
  std::vector<ChatMessage> out;
  out.reserve(all.size());
  for (auto& m : all)
    if (m.role != kMetaRole) out.push_back(std::move(m));
  return out;
}

ChatMessage conversation_meta_line(std::string conversation_id, std::string title,
                                   std::string created_at) {
  return ChatMessage{.id = std::move(conversation_id),
                     .role = std::string(kMetaRole),
                     .content = std::move(title),
                     .created_at = std::move(created_at)};
}

Status rewrite_conversation(const fs::path& file, const std::vector<ChatMessage>& messages) {
  std::string text;
  for (const auto& m : messages) {
    text += VL_TRY(m.serialize());
    text += '\n';
  }
  return atomic_write(file, text);
}

std::string title_from_first_line(std::string_view text) {
  std::string_view chosen;
  bool found = false;
  while (!found) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!text::trim(line).empty()) {
      chosen = line;
      found = true;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (!found) return std::string(kNewChatTitle);

  std::string joined;
  for (std::string_view word : text::split_white_space(chosen)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }

  if (text::char_count(joined) <= kMaxTitleChars) return joined;
  return std::string(text::truncate_chars(joined, kMaxTitleChars)) + "\u2026";
}

std::string title_from_messages(const std::vector<ChatMessage>& messages) {
  for (const auto& m : messages)
    if (m.role == "user") return title_from_first_line(m.content);
  return std::string(kNewChatTitle);
}

std::mutex& conversation_lock(std::string_view conversation_id) {
  static std::mutex table_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;  // guarded
  std::lock_guard lock(table_mutex);
  auto it = table.find(conversation_id);
  if (it == table.end())
    it = table.emplace(std::string(conversation_id), std::make_unique<std::mutex>()).first;
  return *it->second;
}

}  // namespace vellumio::vault
