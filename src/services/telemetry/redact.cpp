#include "telemetry/redact.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "util/crypto.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::telemetry {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::telemetry"};

enum class Replacement { kHome, kTmp, kEmail, kIp, kIp6 };

struct PatternSpec {
  const char* pattern;
  Replacement replacement;
  // Text that every match contains: a text without it is not searched at all.
  std::string_view needle;
};

// In the order they are applied. Linux home folders come first: the other five are written for
// the platforms the support excerpts also come from.
constexpr std::array<PatternSpec, 6> kPatterns = {{
    {R"(/home/[^/\s]+(/[^\s]*)?)", Replacement::kHome, "/home/"},
    {R"(/Users/[^/\s]+(/[^\s]*)?)", Replacement::kHome, "/Users/"},
    {R"(/private/var/folders/[^\s]+)", Replacement::kTmp, "/private/var/folders/"},
    {R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)", Replacement::kEmail, "@"},
    {R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)", Replacement::kIp, "."},
    {R"(\b(?:[0-9a-fA-F]{1,4}:){2,7}[0-9a-fA-F]{1,4}\b)", Replacement::kIp6, ":"},
}};

pcre2_code* compile(size_t i, uint32_t options) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPatterns[i].pattern),
                                       PCRE2_ZERO_TERMINATED, options, &code, &offset, nullptr);
  if (compiled == nullptr) {
    // The patterns are fixed: this is a build of PCRE2 without Unicode support.
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    log::error(kTarget, "[telemetry] redaction pattern {} does not compile: {}", i,
               reinterpret_cast<const char*>(message));
    return nullptr;
  }
  // Without a JIT (some architectures) the interpreter does the same work.
  (void)pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  return compiled;
}

// Each pattern twice: with Unicode classes, and with ASCII ones for text that is ASCII
// throughout. On such text the two sets match alike (\d, \s, \w and so \b agree on every ASCII
// character), and the ASCII set spares the Unicode property look-ups at every position, which
// are most of the cost of a log line.
class CompiledPatterns {
 public:
  CompiledPatterns() {
    for (size_t i = 0; i < kPatterns.size(); ++i) {
      unicode_[i] = compile(i, PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF);
      ascii_[i] = compile(i, 0);
    }
  }
  ~CompiledPatterns() {
    for (auto* c : unicode_) pcre2_code_free(c);
    for (auto* c : ascii_) pcre2_code_free(c);
  }
  CompiledPatterns(const CompiledPatterns&) = delete;
  CompiledPatterns& operator=(const CompiledPatterns&) = delete;

  pcre2_code* at(size_t i, bool ascii_text) const {
    return ascii_text && ascii_[i] != nullptr ? ascii_[i] : unicode_[i];
  }

 private:
  std::array<pcre2_code*, kPatterns.size()> unicode_{};
  std::array<pcre2_code*, kPatterns.size()> ascii_{};
};

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

const CompiledPatterns& patterns() {
  static const CompiledPatterns* compiled = new CompiledPatterns();  // lives to the exit
  return *compiled;
}

// One per thread, large enough for every pattern's groups.
struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(4, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

void append_replacement(std::string& out, Replacement r, std::string_view matched) {
  switch (r) {
    case Replacement::kHome:
      out += "<home>";
      return;
    case Replacement::kTmp:
      out += "<tmp>";
      return;
    case Replacement::kEmail:
      out += "<email:";
      out += crypto::sha256_hex(matched).substr(0, 8);
      out += '>';
      return;
    case Replacement::kIp:
      out += "<ip>";
      return;
    case Replacement::kIp6:
      out += "<ip6>";
      return;
  }
}

// Every non-overlapping match of `code` in `in`, replaced; nothing matched: false and `out`
// untouched.
bool replace_all(pcre2_code* code, Replacement r, std::string_view in, std::string& out) {
  thread_local MatchData md;
  if (code == nullptr || md.data == nullptr) return false;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(in.data());
  PCRE2_SIZE offset = 0;
  size_t copied = 0;
  bool any = false;
  while (offset <= in.size()) {
    int rc = pcre2_match(code, subject, in.size(), offset, 0, md.data, nullptr);
    if (rc < 0) break;  // no (further) match, or a matching limit: the rest stays as it is
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    if (!any) {
      out.clear();
      out.reserve(in.size());
      any = true;
    }
    out.append(in.substr(copied, ov[0] - copied));
    append_replacement(out, r, in.substr(ov[0], ov[1] - ov[0]));
    copied = ov[1];
    // No pattern matches empty text; should one ever, step over a byte rather than loop.
    offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
  }
  if (any) out.append(in.substr(copied));
  return any;
}

constexpr std::array<std::string_view, 11> kSensitiveWords = {
    "transcript",   "text",      "audio_path", "prompt", "meeting_title", "note_body",
    "chat_message", "user_name", "api_key",    "token",  "password"};

}  // namespace

std::string redact_str(std::string_view text) {
  const CompiledPatterns& compiled = patterns();
  // The placeholders are ASCII, so the text's kind holds through every replacement.
  const bool ascii = is_ascii(text);
  std::string current(text);
  std::string next;
  for (size_t i = 0; i < kPatterns.size(); ++i) {
    if (current.find(kPatterns[i].needle) == std::string::npos) continue;
    if (replace_all(compiled.at(i, ascii), kPatterns[i].replacement, current, next))
      current.swap(next);
  }
  return current;
}

bool is_sensitive_key(std::string_view key) {
  std::string lower = text::to_lower_full(key);
  for (std::string_view word : kSensitiveWords)
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

void redact_json(nlohmann::json& value) {
  if (value.is_string()) {
    value = redact_str(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (auto& element : value) redact_json(element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_sensitive_key(it.key()))
        *it = std::string(kRedactedValue);
      else
        redact_json(*it);
    }
  }
}

}  // namespace vellumio::telemetry
