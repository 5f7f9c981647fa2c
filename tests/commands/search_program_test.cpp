// The window's search through the real program's headless shell, over a data root made of a
// vault's files alone (no meetings database rows): meetings found by their transcripts, one
// result each under its meeting file's title, and notes found by their body text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/vault_program_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::request;
using vellumio::testing::write_file;

class SearchProgram : public testing::VaultProgramTest {
 protected:
  fs::path vault() const { return scope_ / "vault"; }

  // A meeting folder as another machine's vault holds it: its meeting file (no session id) and
  // its transcript.
  void add_meeting(const std::string& folder, const std::string& title, const std::string& day,
                   const std::vector<std::string>& lines) {
    write_file(folders() / folder / "index.md",
               "---\ntitle: " + title + "\ntype: meeting\ndate: " + day +
                   "T09:00:00Z\nduration: 00:30:00\nstatus: completed\nattendees:\n"
                   "  - email: ana@example.com\nmodified_at: " +
                   day + "T10:00:00Z\n---\n## Summary\nA talk.\n");
    std::string transcript;
    uint64_t t = 0;
    for (const std::string& text : lines) {
      transcript +=
          json{{"start_ms", t}, {"end_ms", t + 1000}, {"speaker", "Ana"}, {"text", text}}.dump() +
          "\n";
      t += 1000;
    }
    write_file(folders() / folder / "transcript.jsonl", transcript);
  }
};

TEST_F(SearchProgram, MeetingsFromFilesAloneAreListedEachWithItsTitleAndNotesByTheirBody) {
  add_meeting("Work/2025-03-01-dock", "Dock survey", "2025-03-01",
              {"we looked at the dock", "the pilings are rotten", "and the pilings lean"});
  add_meeting("Work/2025-03-02-harbour", "Harbour review", "2025-03-02",
              {std::string(150, 'x') + " then someone said the pilings must go"});
  add_meeting("Field/2025-03-03-pier", "Pier walk", "2025-03-03", {"Pilings!"});
  add_meeting("Field/2025-03-04-budget", "Budget", "2025-03-04", {"numbers only"});
  write_file(vault() / "notes" / "harbour-log.md",
             "# Harbour log\n\nNothing in the title. The east pier stands on oak pilings.\n");
  write_file(vault() / "notes" / "groceries.md", "# Groceries\n\nmilk\n");

  // The meetings search waits for start-up's indexing; the notes search then reads its result.
  const HeadlessRun run = program_.converse(
      {{request(1, "search_sessions", {{"query", "pilings"}, {"limit", 20}}),
        [](const HeadlessRun& r) { return !r.answer(1).is_null(); }},
       {request(2, "search_notes", {{"query", "pilings"}, {"limit", 20}}), nullptr}});
  ASSERT_EQ(run.status, 0) << run.err;

  const json groups = run.answer(1)["ok"];
  ASSERT_TRUE(groups.is_array()) << run.answer(1).dump();
  std::map<std::string, json> by_title;
  for (const json& g : groups) by_title[g["session_title"].get<std::string>()] = g;
  ASSERT_EQ(by_title.size(), 3u) << groups.dump() << run.err;
  struct Want {
    std::string title, folder, started_at;
    size_t matches;
  };
  for (const Want& w :
       {Want{"Dock survey", "Work/2025-03-01-dock", "2025-03-01T09:00:00Z", 2},
        Want{"Harbour review", "Work/2025-03-02-harbour", "2025-03-02T09:00:00Z", 1},
        Want{"Pier walk", "Field/2025-03-03-pier", "2025-03-03T09:00:00Z", 1}}) {
    ASSERT_TRUE(by_title.count(w.title)) << w.title << " in " << groups.dump();
    const json& g = by_title[w.title];
    EXPECT_EQ(g["session_id"], "") << w.title;
    EXPECT_EQ(g["folder_id"], w.folder) << w.title;
    EXPECT_EQ(g["session_started_at"], w.started_at) << w.title;
    ASSERT_EQ(g["matches"].size(), w.matches) << g.dump();
    for (const json& m : g["matches"]) {
      EXPECT_EQ(m["source"], "transcript");
      const std::string shown = m["matched_text"].get<std::string>();
      // The word is in sight within the 140 characters a result row shows.
      EXPECT_LT(shown.find("ilings"), 120u) << shown;
    }
  }

  const json notes = run.answer(2)["ok"];
  ASSERT_TRUE(notes.is_array()) << run.answer(2).dump();
  ASSERT_EQ(notes.size(), 1u) << notes.dump();
  EXPECT_EQ(notes[0]["note_id"], "harbour-log");
  EXPECT_EQ(notes[0]["title"], "Harbour log");
  EXPECT_NE(notes[0]["excerpt"].get<std::string>().find("oak pilings"), std::string::npos)
      << notes.dump();
}

}  // namespace
}  // namespace vellumio::commands

namespace vellumio::commands {
namespace {

// The log the program keeps in its state folder, from byte `from` on.
std::string log_since(const HeadlessProgram& program, size_t from) {
  const fs::path file = program.home() / "state/com.vellumio.desktop/logs/vellumio.log";
  std::string text = fs::exists(file) ? vellumio::testing::read_file(file) : "";
  return from < text.size() ? text.substr(from) : "";
}

// The number after `head` in the last line of `text` holding it, or -1.
long number_after(const std::string& text, const std::string& head) {
  const size_t at = text.rfind(head);
  if (at == std::string::npos) return -1;
  return std::stol(text.substr(at + head.size()));
}

// An exit during start-up's indexing does not wait for it: what was indexed by then is kept,
// and the next start reads only the files that were left. Counted in files read, not timed.
TEST_F(SearchProgram, AnExitDuringStartUpIndexingKeepsItsWorkForTheNextStart) {
  const size_t meetings = 160;
  std::string line = "the quay and the pilings and the boats and the long walk home again";
  for (size_t m = 0; m < meetings; ++m) {
    std::string transcript;
    for (int i = 0; i < 250; ++i)
      transcript += json{{"start_ms", i * 1000},
                         {"end_ms", i * 1000 + 900},
                         {"text", line + " " + std::to_string(m) + " " + std::to_string(i)}}
                        .dump() +
                    "\n";
    write_file(folders() / ("Harbour/m-" + std::to_string(m)) / "transcript.jsonl", transcript);
  }
  // First start: once the indexing has begun writing, the end of input asks for the exit. The
  // first start writes an empty index first ("gen-1.build", compacted into "gen-1"): the
  // rebuild's writing has begun when a later generation's staging folder stands beside it.
  const fs::path index_dir = scope_ / "cache" / "fts.idx";
  auto writing = [&](const HeadlessRun& r) {
    if (r.answer(1).is_null()) return false;
    std::error_code ec;
    std::optional<long> staging, committed;
    for (const auto& e : fs::directory_iterator(index_dir, ec)) {
      std::string name = e.path().filename().string();
      if (!name.starts_with("gen-") || !e.is_directory(ec)) continue;
      const bool build = name.ends_with(".build");
      const long n = std::atol(name.c_str() + 4);
      auto& slot = build ? staging : committed;
      slot = slot ? std::max(*slot, n) : n;
    }
    return staging && committed && *staging > *committed;
  };
  HeadlessRun first = program_.converse({{request(1, "list_recent_notes"), writing}});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string first_log = log_since(program_, 0);
  const size_t first_end = first_log.size();
  const long read_first = number_after(first_log, "[search] stopped after ");
  if (read_first < 0) {
    // This machine indexed everything before the exit came: nothing to go on from.
    EXPECT_NE(first_log.find("[search] indexed "), std::string::npos) << first_log;
    GTEST_SKIP() << "start-up's indexing finished before the exit";
  }
  const long files = number_after(first_log, fmt::format("stopped after {} of ", read_first));
  ASSERT_GE(files, long(meetings)) << first_log;
  ASSERT_LT(read_first, files) << first_log;

  // Second start: the search waits for start-up's indexing, which reads only what was left; the
  // input ends only once it has answered, so a slow machine's exit does not stop that indexing.
  HeadlessRun second = program_.converse(
      {{request(2, "search_sessions", {{"query", "pilings"}, {"limit", 5}}), answered(2)}});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string second_log = log_since(program_, first_end);
  EXPECT_NE(second_log.find(fmt::format("[search] read {} of {} files ({} from an unfinished",
                                        files - read_first, files, read_first)),
            std::string::npos)
      << second_log;
  EXPECT_GE(number_after(second_log, "[search] indexed "), long(meetings * 250)) << second_log;

  // Third start: nothing is read again.
  const size_t second_end = first_end + second_log.size();
  HeadlessRun third = program_.converse(
      {{request(3, "search_sessions", {{"query", "pilings"}, {"limit", 5}}), answered(3)}});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(log_since(program_, second_end).find("[search] read "), std::string::npos);
}

}  // namespace
}  // namespace vellumio::commands
