// The validity rules of routine files, the webhook destination rule and times of day.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "routines/definition.h"
#include "routines/schedule.h"
#include "util/text.h"

namespace vellumio::routines {
namespace {

// White space alone counts as empty.
bool blank(std::string_view s) { return text::trim(s).empty(); }

// Digits only, after at most one "+"; none past the 32-bit range.
std::optional<uint32_t> read_u32_decimal(std::string_view s) {
  // Only one sign is dropped: "+5" reads as 5, while "++5" fails in the loop at the second plus,
  // as "-5" does at the minus.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    // Checked after every digit, so the 64-bit sum cannot overflow however long the text is.
    // "4294967296" is refused at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return uint32_t(v);
}

// "localhost", "*.localhost", 127.0.0.0/8 and ::1, as curl gives the host (IPv6 in brackets).
bool is_loopback_host(std::string_view host) {
  std::string h = text::ascii_lower(host);
  // The dot is part of the suffix, so "mylocalhost" does not match.
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  // inet_pton takes no brackets, so "[::1]" is cut down to "::1" first.
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// Strings from curl_url_get must be released with curl_free.
struct CurlText {
  void operator()(char* s) const { curl_free(s); }
};
using CurlString = std::unique_ptr<char, CurlText>;

}  // namespace

std::optional<unsigned> parse_hhmm(std::string_view text) {
  text = text::trim(text);
  // Splits at the first colon, so "12:00:00" leaves "00:00" as the minutes, which fails at its
  // colon. " 7 : 5 " gives 7 * 60 + 5 = 425.
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hours = read_u32_decimal(text::trim(text.substr(0, colon)));
  auto minutes = read_u32_decimal(text::trim(text.substr(colon + 1)));
  if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return std::nullopt;
  return *hours * 60 + *minutes;
}

bool quiet_hours_contain(const QuietHours& window, unsigned minute_of_day) {
  auto start = parse_hhmm(window.start);
  auto end = parse_hhmm(window.end);
  if (!start || !end || *start == *end) return false;
  if (*start < *end) return minute_of_day >= *start && minute_of_day < *end;
  // The window crosses midnight. For 22:00 to 07:00 the ends are 1320 and 420: 23:30 (1410) is
  // inside by the first test, 06:59 (419) by the second, and 07:00 itself is outside.
  return minute_of_day >= *start || minute_of_day < *end;
}

Status validate_webhook_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail("destination is not a URL: {}", curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  std::string trimmed(text::trim(url));
  // Any scheme parses, so that a foreign one is named in its own message rather than refused as
  // "not a URL".
  CURLUcode rc =
      curl_url_set(handle.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail("destination is not a URL: {}", curl_url_strerror(rc));

  char* raw = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0);
  // Takes ownership at once, so the string is freed on every return below. The host is checked
  // before the scheme, so a URL that fails on both gets the host message.
  CurlString host(raw);
  if (rc != CURLUE_OK || !host || *host == '\0') return fail("destination has no host");

  // The first string now belongs to `host`; clearing the pointer keeps it from being owned twice
  // if the next call sets nothing.
  raw = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0);
  CurlString scheme_text(raw);
  std::string scheme = rc == CURLUE_OK && scheme_text ? text::ascii_lower(scheme_text.get()) : "";
  if (scheme == "https") return {};
  if (scheme == "http") {
    if (is_loopback_host(host.get())) return {};
    return fail("destination must use https (http is allowed only on localhost)");
  }
  return fail("destination must be an http(s) URL, got {}", scheme);
}

Status validate_routine(const RoutineFrontmatter& fm, std::string_view instructions) {
  if (blank(fm.id)) return fail("routine id is empty");
  if (blank(fm.display_name)) return fail("routine needs a name");

  // A webhook sends data and runs no agent, so every agent setting must be at its default.
  // Instructions are required only in the other branch, and a webhook that has some still passes.
  if (const WebhookAction* webhook = fm.webhook()) {
    VL_TRY(validate_webhook_url(webhook->url));
    if (!fm.tools.empty()) return fail("a webhook routine has no tools to call");
    if (fm.model) return fail("a webhook routine runs no model");
    if (fm.sandbox != SandboxMode::Sandboxed || fm.trust != TrustMode::ReadOnly) {
      return fail(
          "sandbox and trust describe an agent run; a webhook routine must leave them at their "
          "defaults");
    }
    if (!fm.autonomous_grants.empty()) return fail("a webhook routine cannot hold autonomy grants");
  } else if (blank(instructions)) {
    return fail("routine needs instructions");
  }

  const Trigger& trigger = fm.trigger;
  if (trigger.kind == TriggerKind::Schedule) {
    if (!fm.schedule) return fail("a scheduled routine needs a schedule");
    // Only checks that the text can be read; the parsed schedule is dropped.
    VL_TRY(parse_schedule(*fm.schedule));
  } else if (trigger.kind == TriggerKind::EventUpcoming) {
    if (!trigger.lead_minutes) return fail("an event routine needs a lead time");
    // Both limits are allowed: 1 and 1440 pass, 0 and 1441 do not.
    if (*trigger.lead_minutes < 1 || *trigger.lead_minutes > 1440) {
      return fail("lead time must be between 1 minute and 24 hours (got {})",
                  *trigger.lead_minutes);
    }
  }

  if (trigger.quiet_hours) {
    // The start is checked first, so its message wins when both ends are bad. Equal ends pass and
    // give a window that quiet_hours_contain treats as empty.
    for (const std::string* value : {&trigger.quiet_hours->start, &trigger.quiet_hours->end}) {
      // Quoted and escaped, so that blanks and line breaks in a hand-edited value show.
      if (!parse_hhmm(*value))
        return fail("quiet hours must be HH:MM (got {})", text::debug_quoted(*value));
    }
  }

  // A blank shortcut counts as unset and is accepted with any trigger.
  if (fm.shortcut && !blank(*fm.shortcut) && trigger.kind != TriggerKind::Manual) {
    return fail("a shortcut is only meaningful on a manual routine");
  }

  // Together with the next check, this makes grants present exactly when trust is autonomous.
  if (fm.trust == TrustMode::Autonomous && fm.autonomous_grants.empty()) {
    return fail("autonomous trust requires naming which tools the grant covers");
  }
  if (!fm.autonomous_grants.empty() && fm.trust != TrustMode::Autonomous) {
    return fail("autonomous_grants is only valid when trust is autonomous");
  }
  return {};
}

}  // namespace vellumio::routines
