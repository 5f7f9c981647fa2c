// The two quick note pickers, `search_notes` and `list_recent_notes`, over a generated
// notes index of N entries, against reading the same file and parsing it with nlohmann alone,
// interleaved in one run. Both pickers answer from one read of the index, so their cost should
// stay close to that parse.
//
//   notes_pickers_bench [--notes 20000] [--runs 40]
//
// Goal the figures are read against: each picker's median <= 1.3 x the plain parse's median.
// The search needle matches no title, so every title is lower-cased and scanned.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vault/cache/notes_index.h"
#include "vault/notes/note_search.h"

namespace {
namespace fs = std::filesystem;
using vellumio::vault::cache::NotesIndex;
using vellumio::vault::cache::NoteSummary;
using Clock = std::chrono::steady_clock;

// The fixed seed makes repeated runs of one build draw the same titles, folders and stamps, so
// their figures can be compared.
NotesIndex synthetic_index(const fs::path& vault, size_t n) {
  std::mt19937_64 rng(11);
  // Some words hold letters outside ASCII, so lower-casing the titles has multi-byte UTF-8 to
  // handle too.
  static const char* const kWords[] = {"weekly", "plan",   "design", "review", "été",
                                       "budget", "Straße", "hiring", "launch", "roadmap",
                                       "Notes",  "Σύνοψη", "retro",  "draft",  "ideas"};
  static const char* const kFolders[] = {"",      "Projects/Alpha", "Projects/Beta",
                                         "Inbox", "Areas/Health",   "Reading"};
  // The 15 is the length of kWords, as the 6 below is that of kFolders. Shorten a list without
  // lowering its number and the draw can read past the array's end.
  auto word = [&] { return std::string(kWords[rng() % 15]); };
  NotesIndex index;
  index.rebuilt_at = "2026-12-01T08:00:00+00:00";
  for (size_t i = 0; i < n; ++i) {
    NoteSummary s;
    // The entry number keeps slugs, and so paths, distinct although the words repeat.
    s.slug = word() + "-" + std::to_string(i);
    s.title = word() + " " + word() + " " + std::to_string(i);
    s.folder = kFolders[rng() % 6];
    s.path = vault / "folders" / (s.folder.empty() ? "" : s.folder) / (s.slug + ".md");
    char stamp[40];
    // Days stop at 28, so each stamp is a real date in February too.
    std::snprintf(stamp, sizeof stamp, "2026-%02zu-%02zuT%02zu:%02zu:00+00:00", 1 + rng() % 12,
                  1 + rng() % 28, rng() % 24, rng() % 60);
    s.created_at = stamp;
    s.updated_at = stamp;
    // Entries 0, 10, 20 and so on are captures: 2000 of the default 20000.
    if (i % 10 == 0) s.note_kind = vellumio::vault::cache::NoteKind::Capture;
    index.notes.push_back(std::move(s));
  }
  return index;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy because it sorts. An even count gives the upper of the two middle values: for 40
// times, index 20, the 21st smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  size_t notes = 20000;
  size_t runs = 40;
  // Arguments are read in pairs; an unknown flag is skipped with its value, and a last flag
  // without one is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--notes")) notes = std::strtoul(argv[i + 1], nullptr, 10);
    if (!std::strcmp(argv[i], "--runs")) runs = std::strtoul(argv[i + 1], nullptr, 10);
  }
  // The process id keeps benches running at the same time out of each other's folder.
  const fs::path root =
      fs::temp_directory_path() / ("notes_pickers_bench." + std::to_string(getpid()));
  const fs::path cache = root / "cache";
  fs::create_directories(cache);
  if (!vellumio::vault::cache::write_notes_index(cache, synthetic_index(root / "vault", notes))) {
    std::fprintf(stderr, "could not write the index\n");
    return 1;
  }
  const fs::path file = cache / vellumio::vault::cache::kNotesIndexFile;
  const auto bytes = fs::file_size(file);

  size_t sink = 0;
  // The plain parse must stay first: times[0] is the base of the ratios, and the goal check skips
  // index 0.
  const std::vector<std::pair<const char*, std::function<void()>>> sides = {
      {"plain parse",
       [&] {
         std::ifstream in(file, std::ios::binary);
         std::stringstream text;
         text << in.rdbuf();
         auto j = nlohmann::json::parse(text.str());
         sink += j["notes"].size();
       }},
      {"search_notes",
       [&] {
         auto rows = vellumio::vault::search_notes(cache, root / "vault", "no such title here",
                                                   std::nullopt);
         // The needle matches nothing, so a successful search returns no rows; the added 1 still
         // tells it from a failed one.
         sink += rows ? rows->size() + 1 : 0;
       }},
      {"list_recent_notes",
       [&] {
         auto rows = vellumio::vault::list_recent_notes(cache, std::nullopt);
         sink += rows ? rows->size() : 0;
       }},
  };
  std::vector<std::vector<double>> times(sides.size());
  // Two extra rounds leave exactly `runs` times for each side: 42 rounds for 40.
  for (size_t r = 0; r < runs + 2; ++r) {
    // Taking turns within a round spreads a slow spell of the machine over the three sides.
    for (size_t s = 0; s < sides.size(); ++s) {
      auto t0 = Clock::now();
      sides[s].second();
      auto t1 = Clock::now();
      if (r >= 2) times[s].push_back(millis(t1 - t0));  // two warm-up rounds
    }
  }
  std::printf("notes-index.json: %zu entries, %.1f MiB; %zu interleaved runs\n", notes,
              double(bytes) / (1024.0 * 1024.0), runs);
  const double base = median(times[0]);
  bool within = true;
  for (size_t s = 0; s < sides.size(); ++s) {
    const double m = median(times[s]);
    const double ratio = m / base;
    // With a base of 50 ms, a picker at 60 ms has ratio 1.20 and passes, while 66 ms gives 1.32
    // and misses the goal.
    if (s > 0 && ratio > 1.3) within = false;
    std::printf("  %-18s median %7.2f ms  min %7.2f ms  ratio %.2f\n", sides[s].first, m,
                *std::min_element(times[s].begin(), times[s].end()), ratio);
  }
  std::printf("goal (each picker <= 1.3 x plain parse): %s\n", within ? "met" : "NOT met");
  // With an error code, a failed clean-up doesn't throw and leaves the result as it is.
  std::error_code ec;
  fs::remove_all(root, ec);
  // A missed goal is only printed; status 2 means that no side counted anything.
  return sink == 0 ? 2 : 0;
}
