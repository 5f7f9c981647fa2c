// Creating capture notes, changing them under their lock and keeping their originals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

#include "support/temp_dir.h"
#include "vault/notes/capture.h"
#include "vault/notes/notes.h"
#include "vault/notes/recording_sections.h"

namespace vellumio::vault {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Sets just the fields the tests vary. The optional ones stay unset and so do not appear in the
// written note.
CaptureFrontmatter frontmatter(std::string display_name, std::string captured_at,
                               std::string source_type = "web") {
  CaptureFrontmatter fm;
  fm.display_name = std::move(display_name);
  fm.captured_at = std::move(captured_at);
  fm.source_type = std::move(source_type);
  return fm;
}

TEST(WriteCaptureNote, FileNames) {
  // The date is the first ten bytes of captured_at, so the seven bytes of "2026-01" are too few
  // and give "undated". A title without a usable character becomes "untitled". A taken name gets
  // the first free number: with "budget" and "budget-1" present, the result is "budget-2".
  struct Case {
    std::string display_name;
    std::string captured_at;
    std::vector<std::string> present;
    std::string expected;
  } cases[] = {
      {"?!… —", "2026-01-05T14:03:07Z", {}, "folders/Inbox/2026-01-05_untitled.md"},
      {"Budget",
       "2026-01-05T09:00:00Z",
       {"2026-01-05_budget.md", "2026-01-05_budget-1.md"},
       "folders/Inbox/2026-01-05_budget-2.md"},
      {"Budget", "2026-01", {}, "folders/Inbox/undated_budget.md"},
      {"Budget", "", {}, "folders/Inbox/undated_budget.md"},
      // Ten bytes would end inside "é".
      {"Budget", "2026-01-0\xC3\xA9T", {}, "folders/Inbox/undated_budget.md"},
      {"Budget", "2026-01-05", {}, "folders/Inbox/2026-01-05_budget.md"},
  };
  for (const auto& c : cases) {
    // A new vault for each case, so a number in the name can only come from the files listed in
    // that case.
    TempDir vault;
    fs::create_directories(vault / "folders/Inbox");
    for (const auto& name : c.present) write_file(vault / "folders/Inbox" / name, "x");
    auto rel = write_capture_note(vault.path(), "Inbox", frontmatter(c.display_name, c.captured_at),
                                  "text");
    ASSERT_TRUE(rel) << c.display_name << ": " << rel.error().full_message();
    EXPECT_EQ(*rel, c.expected) << c.display_name << " " << c.captured_at;
    EXPECT_TRUE(fs::is_regular_file(vault / *rel));
    for (const auto& name : c.present) EXPECT_EQ(read_file(vault / "folders/Inbox" / name), "x");
  }
}

// A page answers to its file name across the vault: the same page captured on the same day into
// two folders (or a page elsewhere of that name) does not make two pages of one id.
TEST(WriteCaptureNote, ANameAnotherFolderAnswersToIsPassedOver) {
  TempDir scope;
  const fs::path vault = scope / "vault";
  // This page takes "-1" for the whole vault. The first capture finds the plain name free; the
  // second meets that name in Inbox and "-1" in Clients, and so gets "-2" although its own folder
  // is empty.
  write_file(vault / "folders/Clients/2026-01-05_budget-1.md", "# a page of that name\n");
  auto first = write_capture_note(vault, "Inbox", frontmatter("Budget", "2026-01-05"), "t");
  auto second = write_capture_note(vault, "Research", frontmatter("Budget", "2026-01-05"), "t");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "folders/Inbox/2026-01-05_budget.md");
  EXPECT_EQ(*second, "folders/Research/2026-01-05_budget-2.md");
}

TEST(WriteCaptureNote, FolderIds) {
  // Refused are the empty id, rooted ids, a drive letter, and ".." as a whole component behind
  // either separator. "a/..b" is accepted further down because there the dots merely begin a name.
  for (std::string_view refused : {"", "/x", "\\x", "C:x", "Inbox/../..", "a\\..\\b", ".."}) {
    TempDir vault;
    auto rel = write_capture_note(vault.path(), refused, frontmatter("A", "2026-01-05"), "t");
    ASSERT_FALSE(rel) << refused;
    EXPECT_EQ(rel.error().full_message(), fmt::format("invalid capture folder '{}'", refused));
    // The refusal must come before any folder is made, so even "folders" may not appear.
    EXPECT_TRUE(fs::is_empty(vault.path())) << refused;
  }
  for (std::string_view accepted : {"Inbox", "a/b", "a/..b", "Research/2026"}) {
    TempDir vault;
    auto rel = write_capture_note(vault.path(), accepted, frontmatter("A", "2026-01-05"), "t");
    ASSERT_TRUE(rel) << accepted << ": " << rel.error().full_message();
    EXPECT_EQ(*rel, fmt::format("folders/{}/2026-01-05_a.md", accepted));
    EXPECT_TRUE(fs::is_regular_file(vault / "folders" / accepted / "2026-01-05_a.md"));
  }
}

TEST(WriteCaptureNote, BodyHeadingsAndText) {
  // The source type is matched exactly, case included, so "YouTube" gets the general heading. The
  // text is trimmed at both ends; an empty one keeps its place, which leaves four line breaks
  // between the two headings.
  struct Case {
    std::string source_type;
    std::string text;
    std::string body;
  } cases[] = {
      {"youtube", "x", "## Transcript\n\nx\n\n## Notes\n"},
      {"media", "x", "## Transcript\n\nx\n\n## Notes\n"},
      {"podcast", "x", "## Transcript\n\nx\n\n## Notes\n"},
      {"YouTube", "x", "## Content\n\nx\n\n## Notes\n"},
      {"web", "x", "## Content\n\nx\n\n## Notes\n"},
      {"pdf", "x", "## Content\n\nx\n\n## Notes\n"},
      {"web", " \n\tword \n ", "## Content\n\nword\n\n## Notes\n"},
      {"web", "", "## Content\n\n\n\n## Notes\n"},
  };
  for (const auto& c : cases) {
    TempDir vault;
    auto rel = write_capture_note(vault.path(), "Inbox",
                                  frontmatter("A", "2026-01-05T00:00:00Z", c.source_type), c.text);
    ASSERT_TRUE(rel) << rel.error().full_message();
    auto note = read_capture_frontmatter(vault / *rel);
    ASSERT_TRUE(note) << note.error().full_message();
    EXPECT_EQ(note->body, c.body) << c.source_type << " " << c.text;
  }
}

TEST(WriteCaptureNote, GoldenBytes) {
  TempDir vault;
  // The colon followed by a space would be read as a mapping in plain YAML, which is why this
  // title is quoted in the output. In the file name both become a single hyphen.
  CaptureFrontmatter full = frontmatter("Talk: part 1", "2026-01-05T14:03:07Z", "youtube");
  full.source_url = "https://www.youtube.com/watch?v=abc";
  full.author = "Ada";
  full.duration_secs = 754;
  full.original = "2026-01-05_talk-part-1.mp3";
  full.summarized_at = "2026-01-06T10:00:00Z";
  full.read_at = "2026-01-07T10:00:00Z";
  auto rel = write_capture_note(vault.path(), "Inbox", full, "hello");
  ASSERT_TRUE(rel) << rel.error().full_message();
  EXPECT_EQ(*rel, "folders/Inbox/2026-01-05_talk-part-1.md");
  // Compared byte for byte, which fixes the order of the fields and the blank line after the
  // block. A change to either shows up here even when the note would still parse.
  EXPECT_EQ(read_file(vault / *rel),
            "---\n"
            "kind: capture\n"
            "display_name: 'Talk: part 1'\n"
            "source_url: https://www.youtube.com/watch?v=abc\n"
            "source_type: youtube\n"
            "captured_at: 2026-01-05T14:03:07Z\n"
            "author: Ada\n"
            "duration_secs: 754\n"
            "original: 2026-01-05_talk-part-1.mp3\n"
            "summarized_at: 2026-01-06T10:00:00Z\n"
            "read_at: 2026-01-07T10:00:00Z\n"
            "---\n"
            "\n"
            "## Transcript\n\nhello\n\n## Notes\n");

  // Unset optional fields are left out altogether, not written with empty values.
  auto bare =
      write_capture_note(vault.path(), "Inbox", frontmatter("Plain", "2026-01-05T14:03:07Z"), "");
  ASSERT_TRUE(bare) << bare.error().full_message();
  EXPECT_EQ(read_file(vault / *bare),
            "---\n"
            "kind: capture\n"
            "display_name: Plain\n"
            "source_type: web\n"
            "captured_at: 2026-01-05T14:03:07Z\n"
            "---\n"
            "\n"
            "## Content\n\n\n\n## Notes\n");
}

TEST(WriteCaptureNote, ConcurrentCapturesOfOneTitleKeepEveryNote) {
  TempDir vault;
  constexpr int kThreads = 16;
  // Sized before the threads start: each thread writes only its own element, so the vector needs
  // no lock and never reallocates.
  std::vector<std::string> rels(kThreads);
  std::vector<std::thread> threads;
  std::latch start(kThreads);
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Holds the threads until all 16 have arrived, so that they look for a free name at the same
      // moment.
      start.arrive_and_wait();
      auto rel =
          write_capture_note(vault.path(), "Inbox", frontmatter("Budget", "2026-01-05T09:00:00Z"),
                             fmt::format("text {}", i));
      // An error's text takes the place of the path, so a failed capture shows up when the notes
      // are read back.
      rels[i] = rel ? *rel : rel.error().full_message();
    });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(rels.begin(), rels.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  // Distinct paths alone would not show that each file kept its own text. 16 different bodies
  // prove that no capture overwrote another.
  std::set<std::string> texts;
  for (const auto& rel : rels) {
    auto note = read_capture_frontmatter(vault / rel);
    ASSERT_TRUE(note) << rel << ": " << note.error().full_message();
    texts.insert(note->body);
  }
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads));
}

TEST(UpdateCaptureNote, ConcurrentChangesToOneNoteAreAllKept) {
  TempDir vault;
  for (int round = 0; round < 20; ++round) {
    auto rel = write_capture_note(vault.path(), "Inbox",
                                  frontmatter(fmt::format("Note {}", round), "2026-01-05"), "t");
    ASSERT_TRUE(rel) << rel.error().full_message();
    fs::path note = vault / *rel;
    Status marked, summarized;
    std::thread a([&] {
      // The change is made to the note handed to the callback. Had either thread worked from a
      // copy read before the other one saved, its write would undo the other's field, and one of
      // the checks below would fail.
      marked = update_capture_note(note, [](CaptureNote& c) -> Status {
        c.frontmatter.read_at = "2026-01-06T00:00:00Z";
        return {};
      });
    });
    std::thread b([&] {
      summarized = update_capture_note(note, [](CaptureNote& c) -> Status {
        // Starts from c.body, the text as it is at the time of the change, and puts the new
        // section ahead of the existing ones.
        c.body = upsert_markdown_section(c.body, "## Summary", "short");
        c.frontmatter.summarized_at = "2026-01-06T00:00:01Z";
        return {};
      });
    });
    a.join();
    b.join();
    ASSERT_TRUE(marked && summarized);
    auto after = read_capture_frontmatter(note);
    ASSERT_TRUE(after) << after.error().full_message();
    EXPECT_TRUE(after->frontmatter.read_at) << round;
    EXPECT_TRUE(after->frontmatter.summarized_at) << round;
    EXPECT_EQ(after->body, "## Summary\n\nshort\n\n## Content\n\nt\n\n## Notes\n") << round;
  }
}

// A save of the capture's page and the program's summary of it take turns: the summary's mark
// and the typed notes both stay, whichever lands last.
TEST(UpdateCaptureNote, APageSaveRacingTheSummaryKeepsBoth) {
  TempDir scope;
  const fs::path vault = scope / "vault";
  for (int round = 0; round < 50; ++round) {
    auto rel = write_capture_note(vault, "Inbox",
                                  frontmatter(fmt::format("Page {}", round), "2026-01-05"), "t");
    ASSERT_TRUE(rel) << rel.error().full_message();
    const fs::path note = vault / *rel;
    // A whole page body without a summary section. The checks therefore ask for the summarized_at
    // mark and the typed line, not for the section, which a later page save may replace.
    const std::string typed = fmt::format("## Content\n\nt\n\n## Notes\n\nmine {}\n", round);
    Status summarized;
    std::jthread summary([&] {
      summarized = update_capture_note(note, [](CaptureNote& c) -> Status {
        c.body = upsert_markdown_section(c.body, "## Summary", "short");
        c.frontmatter.summarized_at = "2026-01-06T00:00:01Z";
        return {};
      });
    });
    auto saved = update_note_file_at(scope.path(), note, "page", typed, std::nullopt);
    // The status is written by the other thread, so it may be read only after the join.
    summary.join();
    ASSERT_TRUE(saved) << saved.error().full_message();
    ASSERT_TRUE(summarized) << summarized.error().full_message();
    auto after = read_capture_frontmatter(note);
    ASSERT_TRUE(after) << after.error().full_message();
    EXPECT_TRUE(after->frontmatter.summarized_at) << round;
    EXPECT_THAT(after->body, ::testing::HasSubstr(fmt::format("mine {}", round))) << round;
  }
}

TEST(UpdateCaptureNote, FailedChangeLeavesTheFile) {
  TempDir vault;
  auto rel = write_capture_note(vault.path(), "Inbox", frontmatter("A", "2026-01-05"), "t");
  ASSERT_TRUE(rel);
  std::string before = read_file(vault / *rel);
  // The callback alters the note before it fails. That change exists only in memory: the error is
  // passed on as it is and the file keeps its bytes.
  auto r = update_capture_note(vault / *rel, [](CaptureNote& c) -> Status {
    c.body = "changed";
    return fail("no");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no");
  EXPECT_EQ(read_file(vault / *rel), before);
}

TEST(AttachCaptureOriginal, CopiesBesideTheNoteAndNamesIt) {
  TempDir vault, outside;
  auto rel = write_capture_note(vault.path(), "Inbox", frontmatter("Report", "2026-01-05"), "t");
  ASSERT_TRUE(rel);
  // The second pass attaches again with different bytes. The copy takes its name from the note and
  // the given extension, not from "download.tmp", so it replaces the first copy.
  for (std::string_view bytes : {"%PDF-1 first", "%PDF-1 second"}) {
    write_file(outside / "download.tmp", bytes);
    auto ok = attach_capture_original(vault.path(), *rel, outside / "download.tmp", "pdf");
    ASSERT_TRUE(ok) << ok.error().full_message();
    EXPECT_EQ(read_file(vault / "folders/Inbox/2026-01-05_report.pdf"), bytes);
    auto note = read_capture_frontmatter(vault / *rel);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->frontmatter.original, "2026-01-05_report.pdf");
    EXPECT_EQ(note->body, "## Content\n\nt\n\n## Notes\n");
  }
  // Listing the whole folder shows that neither a numbered second copy nor a temporary stays
  // behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(vault / "folders/Inbox"))
    names.push_back(e.path().filename().string());
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre("2026-01-05_report.md", "2026-01-05_report.pdf"));
}

TEST(AttachCaptureOriginal, FailedCopyLeavesNoteAndNoPartialFile) {
  TempDir vault, outside;
  auto rel = write_capture_note(vault.path(), "Inbox", frontmatter("Report", "2026-01-05"), "t");
  ASSERT_TRUE(rel);
  std::string before = read_file(vault / *rel);
  auto missing = attach_capture_original(vault.path(), *rel, outside / "gone.pdf", "pdf");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_message(), "No such file or directory");
  // A folder cannot be read as a file: the copy fails after the temporary sibling exists.
  auto folder = attach_capture_original(vault.path(), *rel, outside.path(), "pdf");
  ASSERT_FALSE(folder);
  // The note may name an original only once the copy is in place, so after both failures it must
  // be unchanged to the byte.
  EXPECT_EQ(read_file(vault / *rel), before);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(vault / "folders/Inbox"))
    names.push_back(e.path().filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("2026-01-05_report.md"));
}

TEST(AttachCaptureOriginal, RefusesAPathOutsideTheCaptureFolders) {
  TempDir vault, outside;
  write_file(outside / "a.pdf", "x");
  // The source file exists, so only the note's path can be the cause of the refusal. It comes
  // before anything is written, which leaves the vault empty.
  auto r = attach_capture_original(vault.path(), "../escape.md", outside / "a.pdf", "pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "invalid capture rel_path '../escape.md'");
  EXPECT_TRUE(fs::is_empty(vault.path()));
}

}  // namespace
}  // namespace vellumio::vault
