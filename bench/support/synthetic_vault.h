// The seeded synthetic vault the benchmarks share: N meetings (meeting file, transcript with
// its cleaned copy, screen context, action items), notes, captures, recording notes and person
// pages, words drawn from a Zipf-ranked vocabulary.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "vault/doc_kind.h"

namespace bench {
namespace fs = std::filesystem;
using vellumio::vault::DocKind;
using vellumio::vault::VaultDocument;

// A vocabulary ranked by frequency, drawn with a Zipf law (s = 1.07); about one word in twelve
// holds multi-byte letters.
class Vocabulary {
 public:
  Vocabulary(std::mt19937_64& rng, size_t size) {
    static const char* const kSyllables[] = {"ka",  "lo", "mi",  "ren", "to", "sa",  "vel", "un",
                                             "dor", "pe", "qui", "ba",  "es", "tor", "li",  "an"};
    static const char* const kAccented[] = {"é", "ü", "ø", "ж", "ß", "ñ", "日", "語", "ç", "ł"};
    std::uniform_int_distribution<int> syllables(1, 4), pick(0, 15), accent(0, 9);
    // Holds at most the first 64 accepted words. A repeat is redrawn only while this list is
    // filling, so ranks 0 to 63 are distinct, while later ranks may repeat any word.
    std::vector<std::string> seen;
    while (words_.size() < size) {
      std::string w;
      for (int i = syllables(rng); i > 0; --i) w += kSyllables[pick(rng)];
      // The index counts bytes, which is sound because the syllables are ASCII and only one accent
      // goes in: "kavel" has 5 bytes, so the cut falls at 2, giving "ka" + accent + "vel".
      if (rng() % 12 == 0) w.insert(w.size() / 2, kAccented[accent(rng)]);
      if (std::find(seen.begin(), seen.end(), w) != seen.end() && seen.size() < 64) continue;
      words_.push_back(w);
      if (seen.size() < 64) seen.push_back(w);
    }
    double total = 0;
    // Running sums, not normalised: rank 1 adds 1, rank 2 adds about 0.476, so the table starts 1,
    // 1.476. It must keep ascending for the binary search in draw().
    for (size_t r = 1; r <= size; ++r) cumulative_.push_back(total += 1.0 / std::pow(r, 1.07));
  }

  // Inverts the cumulative table: a uniform value of 1.2 passes 1 but not 1.476, so it lands on
  // index 1. The vocabulary must hold at least one word.
  const std::string& draw(std::mt19937_64& rng) const {
    std::uniform_real_distribution<double> u(0, cumulative_.back());
    size_t i =
        std::lower_bound(cumulative_.begin(), cumulative_.end(), u(rng)) - cumulative_.begin();
    return words_[std::min(i, words_.size() - 1)];
  }
  // The rank is zero-based, with the likeliest word at 0, and is not range-checked.
  const std::string& at_rank(size_t rank) const { return words_[rank]; }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
};

struct VaultStats {
  size_t meetings = 0, segments = 0, frames = 0, notes = 0, captures = 0, recordings = 0,
         people = 0, bytes = 0;
  std::string phrase;  // two words that stand next to each other in some transcript
};

// One generator feeds the vocabulary and then all the text, so an added, removed or reordered draw
// changes everything generated after it, even for the same seed.
class VaultWriter {
 public:
  VaultWriter(fs::path root, uint64_t seed)
      : root_(std::move(root)), rng_(seed), vocab_(rng_, 20000) {}

  // With 100 meetings this gives 50 notes, 10 captures, 10 recordings and 20 people; with 0
  // meetings there is still one of each of those four. Paths depend only on the index, so a second
  // call rewrites the same files while the stats keep adding up.
  VaultStats write(size_t meetings) {
    for (size_t m = 0; m < meetings; ++m) write_meeting(m);
    for (size_t n = 0; n < std::max<size_t>(1, meetings / 2); ++n) {
      std::string dir = n % 3 == 0 ? "notes/projects" : "notes";
      // There is no `kind` line here, so bench_walk files a note as a Page.
      put(dir + "/note-" + std::to_string(n) + ".md", "---\ntitle: Note " + std::to_string(n) +
                                                          "\n---\n# " + sentence(6) + "\n\n" +
                                                          paragraph(80, 500));
      ++stats_.notes;
    }
    for (size_t c = 0; c < std::max<size_t>(1, meetings / 10); ++c) {
      put("folders/Web/capture-" + std::to_string(c) + ".md",
          "---\nkind: capture\nsource_url: https://example.test/" + std::to_string(c) + "\n---\n" +
              paragraph(150, 900));
      ++stats_.captures;
    }
    for (size_t r = 0; r < std::max<size_t>(1, meetings / 10); ++r) {
      put("folders/Recordings/rec-" + std::to_string(r) + "/index.md",
          "---\nkind: recording\ntitle: Recording " + std::to_string(r) + "\n---\n## Doc\n" +
              paragraph(60, 300));
      ++stats_.recordings;
    }
    for (size_t p = 0; p < std::max<size_t>(1, meetings / 5); ++p) {
      const std::string slug = "person-" + std::to_string(p);
      put("people/" + slug + ".md", "---\nkind: person\nslug: " + slug +
                                        "\nschema_version: 1\nname: Person " + std::to_string(p) +
                                        "\nemails: [p" + std::to_string(p) +
                                        "@example.test]\ncreated_at: 2025-01-01T00:00:00+00:00\n"
                                        "updated_at: 2025-01-01T00:00:00+00:00\n---\n" +
                                        sentence(20));
      ++stats_.people;
    }
    // A hidden folder the walk must not enter.
    put("notes/.obsidian/workspace.md", "hidden " + sentence(30));
    return stats_;
  }

  const Vocabulary& vocabulary() const { return vocab_; }

 private:
  // Binary mode keeps newlines untranslated, so the size added to the total matches the bytes in
  // the content.
  void put(const std::string& rel, const std::string& content) {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    stats_.bytes += content.size();
  }

  // Yields only vocabulary letters, spaces and commas, which is why callers can paste the result
  // into JSON strings without escaping.
  std::string sentence(size_t words) {
    std::string s;
    for (size_t i = 0; i < words; ++i) {
      if (i) s += rng_() % 9 == 0 ? ", " : " ";
      s += vocab_.draw(rng_);
    }
    return s;
  }
  std::string paragraph(size_t min_words, size_t max_words) {
    std::uniform_int_distribution<size_t> n(min_words, max_words);
    std::string out;
    for (size_t left = n(rng_); left > 0;) {
      // Sentences take 8 to 19 words and the last takes the remainder: 30 words may split as 12,
      // 15, 3. The min also keeps the unsigned `left` from wrapping below zero.
      size_t k = std::min<size_t>(left, 8 + rng_() % 12);
      out += sentence(k) + ".\n";
      left -= k;
    }
    return out;
  }

  void write_meeting(size_t m) {
    // For m = 30 this is "folders/Team 2/2025-04-meeting-30", with day 03 below. The month stays
    // within 1 to 9, so the fixed "0" pads it, and the day stops at 28, so it exists in every
    // month.
    std::string dir = "folders/Team " + std::to_string(m % 7) + "/2025-0" +
                      std::to_string(1 + m % 9) + "-meeting-" + std::to_string(m);
    // A meeting file as the program writes one, so that the derived indexes take it in.
    const std::string day = "2025-0" + std::to_string(1 + m % 9) + "-" + (m % 28 < 9 ? "0" : "") +
                            std::to_string(1 + m % 28);
    put(dir + "/index.md", "---\ntitle: Meeting " + std::to_string(m) +
                               "\ntype: meeting\ndate: " + day +
                               "T09:00:00Z\nduration: 00:30:00\nstatus: completed\n"
                               "attendees:\n  - email: person" +
                               std::to_string(m % 40) + "@example.com\nmodified_at: " + day +
                               "T10:00:00Z\n---\n## Summary\n" + paragraph(40, 120));
    std::string transcript, cleaned;
    std::uniform_int_distribution<size_t> lines(150, 450), words(4, 24);
    uint64_t t = 0;
    for (size_t i = lines(rng_); i > 0; --i) {
      std::string text = sentence(words(rng_));
      // Taken once, from the first text without a comma, so that a single space separates the two
      // words and the phrase occurs verbatim in the file: "ka lo mi ren" gives "ka lo". It stays
      // empty if no text qualifies.
      if (stats_.phrase.empty() && text.find(' ') != std::string::npos &&
          text.find(',') == std::string::npos)
        stats_.phrase = text.substr(0, text.find(' ', text.find(' ') + 1));
      std::string line =
          "{\"speaker\":\"S" + std::to_string(i % 4) + "\",\"start_ms\":" + std::to_string(t) +
          ",\"end_ms\":" + std::to_string(t + 2500) + ",\"text\":\"" + text + "\"}\n";
      transcript += line;
      cleaned += line;
      // Segments last 2500 ms and start 3000 ms apart, leaving 500 ms of silence: the third runs
      // from 6000 to 8500.
      t += 3000;
      ++stats_.segments;
    }
    put(dir + "/transcript.jsonl", transcript);
    put(dir + "/transcript.cleaned.jsonl", cleaned);  // must not be indexed
    std::string screen;
    // Counts down, so the frames are written latest first, from f * 60000 ms down to 60000.
    for (size_t f = 10 + rng_() % 20; f > 0; --f) {
      screen += "{\"t_ms\":" + std::to_string(f * 60000) + ",\"lines\":[";
      for (size_t l = 3 + rng_() % 6; l > 0; --l)
        screen += "{\"text\":\"" + sentence(3 + rng_() % 8) + "\"}" + (l > 1 ? "," : "");
      screen += "]}\n";
      ++stats_.frames;
    }
    put(dir + "/screen-context.jsonl", screen);
    put(dir + "/action-items.yml", "- text: " + sentence(6) + "\n  done: false\n");
    ++stats_.meetings;
  }

  fs::path root_;
  // Must stay declared before vocab_, whose constructor draws from it; members are initialised in
  // declaration order.
  std::mt19937_64 rng_;
  Vocabulary vocab_;
  VaultStats stats_;
};

// Stands in for the vault document walk: markdown files under "folders", "notes" and
// "people", hidden entries skipped, classified by the frontmatter `kind` line or by place.
inline std::vector<VaultDocument> bench_walk(const fs::path& vault) {
  // Filled in directory iteration order, which is unspecified; sort before relying on positions.
  std::vector<VaultDocument> out;
  for (const char* top : {"folders", "notes", "people"}) {
    if (!fs::is_directory(vault / top)) continue;
    // An explicit iterator, because the loop body has to call disable_recursion_pending() on it.
    for (auto it = fs::recursive_directory_iterator(vault / top);
         it != fs::recursive_directory_iterator(); ++it) {
      std::string name = it->path().filename().string();
      if (name.starts_with(".")) {
        // Skipping the entry alone is not enough: workspace.md inside .obsidian has no leading dot
        // and would be listed if the walk went in.
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || it->path().extension() != ".md") continue;
      std::ifstream in(it->path());
      std::string line, kind;
      // Frontmatter counts only if the very first line is exactly "---"; an empty file leaves
      // `line` empty and `kind` unset.
      std::getline(in, line);
      if (line == "---")
        while (std::getline(in, line) && line != "---")
          if (line.starts_with("kind: ")) kind = line.substr(6);
      // A recognised kind wins over the place, so a capture under "people" stays a Capture. A
      // missing or unknown kind becomes Person there and Page elsewhere.
      DocKind k = kind == "meeting"                                  ? DocKind::Meeting
                  : kind == "capture"                                ? DocKind::Capture
                  : kind == "recording"                              ? DocKind::Recording
                  : kind == "person" || std::string(top) == "people" ? DocKind::Person
                                                                     : DocKind::Page;
      out.push_back({it->path(), k});
    }
  }
  return out;
}

}  // namespace bench
