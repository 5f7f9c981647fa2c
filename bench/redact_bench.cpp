// redact_str on a 200-byte log line against a peer that compiles the same six patterns on every
// call (the same replacements, the interpreter, no pattern kept). Plain timings, best of five
// rounds; prints both costs per call and their ratio.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>

#include "telemetry/redact.h"
#include "util/crypto.h"

namespace {

// Checks that two ways of scrubbing a log line agree, then times them against each other. compare
// brings each line to 200 bytes, stops with false if redact_str and peer_redact differ, and
// otherwise runs both through best_ns_per_call. The exit status tells of agreement alone; the
// ratio is just printed. This table and the one below are read by the same index, and each pattern
// runs over the text the one before it produced, so their order counts.
constexpr std::array<const char*, 6> kPatterns = {
    R"(/home/[^/\s]+(/[^\s]*)?)",     R"(/Users/[^/\s]+(/[^\s]*)?)",
    R"(/private/var/folders/[^\s]+)", R"(\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b)",
    R"(\b\d{1,3}(?:\.\d{1,3}){3}\b)", R"(\b(?:[0-9a-fA-F]{1,4}:){2,7}[0-9a-fA-F]{1,4}\b)",
};
// The nullptr marks the email pattern, whose replacement is worked out from the matched text.
constexpr std::array<const char*, 6> kFixed = {"<home>", "<home>", "<tmp>",
                                               nullptr,  "<ip>",   "<ip6>"};

std::string peer_redact(std::string text) {
  for (size_t i = 0; i < kPatterns.size(); ++i) {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPatterns[i]), PCRE2_ZERO_TERMINATED,
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &off, nullptr);
    // Sized from the pattern, so a match returns a positive count; 0 would mean too few slots and
    // end the loop below.
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    std::string out;
    size_t copied = 0, at = 0;
    while (at <= text.size() && pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()),
                                            text.size(), at, 0, md, nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      out.append(text, copied, ov[0] - copied);
      if (kFixed[i])
        out += kFixed[i];
      else
        out += "<email:" +
               vellumio::crypto::sha256_hex(text.substr(ov[0], ov[1] - ov[0])).substr(0, 8) + ">";
      copied = at = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    // append throws when its start lies past the end, hence the min.
    out.append(text, std::min(copied, text.size()));
    text = std::move(out);
    pcre2_match_data_free(md);
    pcre2_code_free(code);
  }
  return text;
}

// Takes the fastest round, since interruptions can only add time.
template <class F>
double best_ns_per_call(F&& f, int calls) {
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / calls);
  }
  return best;
}

}  // namespace

// One line's figures; false when the two disagree on it.
bool compare(const char* label, std::string line) {
  line.resize(200, ' ');
  // Checked before timing, as a ratio between differing results would mean nothing.
  if (vellumio::telemetry::redact_str(line) != peer_redact(line)) {
    std::fprintf(stderr, "the two disagree:\n%s\n%s\n",
                 vellumio::telemetry::redact_str(line).c_str(), peer_redact(line).c_str());
    return false;
  }
  // Volatile, so the timed calls cannot be optimised away.
  volatile size_t sink = 0;
  double ours =
      best_ns_per_call([&] { sink += vellumio::telemetry::redact_str(line).size(); }, 20000);
  double peer = best_ns_per_call([&] { sink += peer_redact(line).size(); }, 2000);
  std::printf("%s\n", label);
  std::printf("  redact_str (patterns compiled once):    %8.0f ns per 200-byte line\n", ours);
  std::printf("  peer (six patterns compiled per call):  %8.0f ns per 200-byte line\n", peer);
  std::printf("  ratio: %.3f (limit 0.2)\n", ours / peer);
  return true;
}

int main() {
  // 10:15:30 fits the last pattern and becomes <ip6>; 03:04:05 stays, as there is no word boundary
  // between T and 0.
  const char* line =
      "2026-01-02T03:04:05.678Z [vellumio_app_lib::sync][WARN] [sync] upload of "
      "/home/ann/.local/share/x/m.md for ann@example.com via 10.1.2.3 failed at 10:15:30, "
      "retrying after the next pass";
  const char* unicode_line =
      "2026-01-02T03:04:05.678Z [vellumio_app_lib::sync][WARN] [sync] upload of "
      "/home/zo\u00eb/.local/share/x/m.md for zoe@example.com via 10.1.2.3 failed at 10:15:30, "
      "retrying after the next pass";
  bool ok = compare("an ASCII log line", line);
  // compare stands before && so that the second line is measured even if the first failed.
  ok = compare("a log line with a character beyond ASCII", unicode_line) && ok;
  return ok ? 0 : 1;
}
