// A scope folder with "vault" and "cache", and writers for the indexes, meeting files and
// action-items files the people graph reads.
#pragma once

#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vault/action_items.h"
#include "vault/cache/meetings_index.h"
#include "vault/cache/people_index.h"

namespace vellumio::graph::testing {

// Tests fill this by position, so the field order is part of its use. A person with no emails
// still gets a slug entry, but no address leads to them.
struct Person {
  std::string slug;
  std::string name;
  std::vector<std::string> emails;
};

struct Row {
  std::string id;
  std::string started_at;
  std::vector<std::string> attendees;
  std::vector<std::string> tags = {};
  std::string title = "";
  std::string folder = "";  // the meeting folder's name; the id when empty
};

// Items that leave out created_at share one timestamp, so a test that checks order by date has to
// give its own values.
struct Item {
  std::string id;
  std::string text;
  std::optional<std::string> assignee;
  vault::ActionStatus status = vault::ActionStatus::Open;
  std::string created_at = "2025-01-01T00:00:00+00:00";
  std::optional<std::string> due = std::nullopt;
};

// The path methods only join names onto tmp and create nothing; folders come into being when a
// writer runs. A fixture on which no writer has run therefore stands for an empty vault and cache.
struct GraphFixture {
  vellumio::testing::TempDir tmp;
  std::filesystem::path vault() const { return tmp / "vault"; }
  std::filesystem::path cache() const { return tmp / "cache"; }
  std::filesystem::path folders() const { return vault() / "folders"; }

  void people(const std::vector<Person>& list) const {
    vault::cache::PeopleIndex index;
    index.rebuilt_at = "2025-01-01T00:00:00+00:00";
    for (const auto& p : list) {
      index.by_slug[p.slug] = {p.name, false};
      // Addresses are keyed as written, with no lower-casing here. If two people share one, the
      // later in the list takes it.
      for (const auto& e : p.emails) index.by_email[e] = p.slug;
    }
    std::filesystem::create_directories(cache());
    auto st = vault::cache::write_people_index(cache(), index);
    // Throwing also works when a constructor calls this, where gtest's ASSERT macros cannot be
    // used, and it ends the test before it judges an index that was never written.
    if (!st) throw std::runtime_error(st.error().message());
  }

  void meetings(const std::vector<Row>& rows) const {
    vault::cache::MeetingsIndex index;
    index.rebuilt_at = "2025-01-01T00:00:00+00:00";
    index.vault_root = vault();
    for (const auto& r : rows) {
      vault::cache::MeetingSummary s;
      s.id = r.id;
      // Id and folder can differ, and the folder may be nested: id "s-1" with folder
      // "team/2025-03-01-planning" points two levels below folders().
      s.path = folders() / (r.folder.empty() ? r.id : r.folder);
      s.title = r.title.empty() ? "Meeting " + r.id : r.title;
      s.started_at = r.started_at;
      s.ended_at = r.started_at;
      s.attendee_emails = r.attendees;
      // Counts addresses, not people: someone listed under two addresses adds 2.
      s.attendee_count = r.attendees.size();
      s.tags = r.tags;
      index.meetings.push_back(std::move(s));
    }
    std::filesystem::create_directories(cache());
    auto st = vault::cache::write_meetings_index(cache(), index);
    if (!st) throw std::runtime_error(st.error().message());
  }

  // "<vault>/folders/<rel>/action-items.yml".
  void action_items(const std::string& rel, const std::vector<Item>& items) const {
    vault::ActionItemsFile file;
    for (const auto& i : items) {
      vault::ActionItem a;
      a.id = i.id;
      a.text = i.text;
      a.assignee = i.assignee;
      a.status = i.status;
      a.created_at = i.created_at;
      a.due = i.due;
      file.items.push_back(std::move(a));
    }
    auto st = vault::write_action_items(folders() / rel, file);
    if (!st) throw std::runtime_error(st.error().message());
  }

  // "<vault>/folders/<rel>/index.md" with the given frontmatter lines after the required keys,
  // and a body.
  void meeting_file(const std::string& rel, const std::string& title, const std::string& date,
                    const std::string& extra_yaml, const std::string& body = "",
                    const std::string& file_name = "index.md") const {
    std::filesystem::create_directories(folders() / rel);
    // Values are pasted in unescaped, so an apostrophe in title or date would end its YAML quotes
    // early. extra_yaml must end with a line feed, or the closing "---" joins its last line. The
    // session id follows the folder: rel "a" gives "s-a".
    vellumio::testing::write_file(
        folders() / rel / file_name,
        fmt::format("---\ntitle: '{}'\ntype: meeting\ndate: '{}'\nduration: '00:10:00'\n"
                    "modified_at: '{}'\nsession_id: s-{}\n{}---\n\n{}\n## Transcript\n",
                    title, date, date, rel, extra_yaml, body));
  }
};

}  // namespace vellumio::graph::testing
