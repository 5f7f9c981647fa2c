// The meetings database half of adopting the anonymous scope: which rows move, what stays,
// conflicts, a failure midway and a second adoption, case by case.
#include "vault/anon_adopt_rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "portable/portable.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/anon_adopt.h"

namespace vellumio::vault {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Scopes {
  Scopes() {
    portable::set_portable_data_dir(tmp / "Data");
    portable::set_current_user_slug(slug);
  }
  ~Scopes() {
    portable::set_portable_data_dir(std::nullopt);
    portable::clear_active_user_slug();
  }
  fs::path anon() const { return tmp / "Data" / "users" / "anon"; }
  fs::path user() const { return tmp / "Data" / "users" / slug; }
  static db::MeetingDatabase database(const fs::path& root) {
    auto db = db::MeetingDatabase::init([root]() -> Result<fs::path> { return root; });
    EXPECT_TRUE(db);
    return *db;
  }
  // A meeting row, with its folder in that scope's vault when `folder` is set.
  static void meeting(const fs::path& root, const std::string& id,
                      std::optional<std::string> folder, const std::string& title = "Planning") {
    db::MeetingSession s;
    s.id = id;
    s.title = title;
    s.started_at = "2026-01-05T09:00:00Z";
    s.status = "completed";
    s.folder_id = folder;
    s.audio_path = root.string() + "/vault/folders/" + folder.value_or("x") + "/" + id + ".wav";
    s.mic_audio_path = id + "-mic.wav";
    s.metadata = R"({"stems":")" + root.string() + R"(/vault/folders/a/stems"})";
    s.created_at = s.updated_at = "2026-01-05T10:00:00Z";
    ASSERT_TRUE(database(root).insert_session(s));
    auto conn = *database(root).get_connection();
    ASSERT_TRUE(
        conn.execute("INSERT INTO session_artifacts (id, session_id, kind, content) VALUES "
                     "(?1, ?1, 'summary', 'text of ' || ?1)",
                     id));
    if (folder) write_file(root / "vault" / "folders" / *folder / "index.md", id);
  }
  static std::set<std::string> ids(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root / "meetings.db")) return out;
    auto conn = *db::Connection::open(root / "meetings.db");
    // Every database has its own Knowledge Chat row from its creation; it never moves.
    auto st = *conn.prepare("SELECT id FROM sessions WHERE id != '__knowledge__'");
    while (*st.step()) out.insert(st.column_text(0));
    return out;
  }
  static std::set<std::string> artifact_owners(const fs::path& root) {
    std::set<std::string> out;
    auto conn = *db::Connection::open(root / "meetings.db");
    auto st = *conn.prepare("SELECT session_id FROM session_artifacts");
    while (*st.step()) out.insert(st.column_text(0));
    return out;
  }

  TempDir tmp;
  std::string slug = portable::user_slug_for("abc");
};

TEST(AdoptAnonymousSessions, CaseByCase) {
  struct Case {
    const char* what;
    std::function<void(const Scopes&)> before;  // the scopes as sign-in finds them
    std::set<std::string> user;                 // the user's rows afterwards
    std::set<std::string> anon;                 // the anonymous rows afterwards
    size_t conflicts;                           // "[adopt] session … already exists" lines
    bool user_database;                         // whether the user's database exists afterwards
  };
  const Case cases[] = {
      {"nothing to adopt: no anonymous database", [](const Scopes&) {}, {}, {}, 0, false},
      {"nothing to adopt: only the Knowledge Chat row every database has",
       [](const Scopes& s) { (void)Scopes::database(s.anon()); },
       {},
       {},
       0,
       false},
      {"nothing to adopt: an anonymous database without sessions",
       [](const Scopes& s) {
         fs::create_directories(s.anon());
         auto conn = *db::Connection::open(s.anon() / "meetings.db");
         ASSERT_TRUE(conn.execute_batch("CREATE TABLE sessions (id TEXT PRIMARY KEY);"));
       },
       {},
       {},
       0,
       false},
      {"rows with and without folders",
       [](const Scopes& s) {
         Scopes::meeting(s.anon(), "moved", "moved");  // its folder went with the vault
         fs::remove_all(s.anon() / "vault" / "folders" / "moved");
         Scopes::meeting(s.anon(), "kept", "kept");  // its folder is still in the anon vault
         Scopes::meeting(s.anon(), "dictation-1", std::nullopt);
         Scopes::meeting(s.user(), "users-own", "own");
       },
       {"moved", "dictation-1", "users-own"},
       {"kept"},
       0,
       true},
      {"conflict: the same id with other content",
       [](const Scopes& s) {
         Scopes::meeting(s.anon(), "both", std::nullopt, "Anon title");
         Scopes::meeting(s.user(), "both", std::nullopt, "User title");
       },
       {"both"},
       {"both"},
       1,
       true},
      {"the same row in both (differing in its times only) is no conflict",
       [](const Scopes& s) {
         Scopes::meeting(s.anon(), "same", std::nullopt);
         Scopes::meeting(s.user(), "same", std::nullopt);
         auto conn = *Scopes::database(s.user()).get_connection();
         ASSERT_TRUE(conn.execute("UPDATE sessions SET updated_at = 'later'"));
       },
       {"same"},
       {},
       0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scopes s;
    c.before(s);
    log::CaptureSink sink;
    auto counts = adopt_anonymous_sessions(s.anon(), s.user(), s.slug);
    ASSERT_TRUE(counts) << counts.error().message();
    EXPECT_EQ(Scopes::ids(s.user()), c.user);
    EXPECT_EQ(Scopes::ids(s.anon()), c.anon);
    EXPECT_EQ(counts->conflicts, c.conflicts);
    EXPECT_EQ(sink.count("already exists in '" + s.slug + "'; keeping the user's row"),
              c.conflicts);
    EXPECT_EQ(fs::exists(s.user() / "meetings.db"), c.user_database);
    if (c.user.contains("moved")) {
      // The row, its artifact and its paths moved to the user's scope.
      EXPECT_EQ(Scopes::artifact_owners(s.user()),
                (std::set<std::string>{"moved", "dictation-1", "users-own"}));
      auto row = *Scopes::database(s.user()).get_session("moved");
      ASSERT_TRUE(row);
      EXPECT_EQ(row->audio_path, s.user().string() + "/vault/folders/moved/moved.wav");
      EXPECT_EQ(row->mic_audio_path, "moved-mic.wav");
      EXPECT_EQ(row->metadata, R"({"stems":")" + s.user().string() + R"(/vault/folders/a/stems"})");
      EXPECT_EQ(row->title, "Planning");
      EXPECT_EQ(Scopes::artifact_owners(s.anon()), (std::set<std::string>{"kept"}));
    }
    if (c.conflicts)
      EXPECT_EQ((*Scopes::database(s.user()).get_session("both"))->title, "User title");
  }
}

// A failure inside the copy (here a trigger of the user's database refusing one row) leaves
// both databases as they were; the next run, once the cause is gone, adopts everything.
TEST(AdoptAnonymousSessions, AFailureMidwayChangesNeitherDatabase) {
  Scopes s;
  for (const char* id : {"a-first", "b-refused", "c-last"})
    Scopes::meeting(s.anon(), id, std::nullopt);
  {
    auto conn = *Scopes::database(s.user()).get_connection();
    ASSERT_TRUE(conn.execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON sessions WHEN NEW.id = 'b-refused' "
        "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  }
  auto failed = adopt_anonymous_sessions(s.anon(), s.user(), s.slug);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("disk is full"), std::string::npos)
      << failed.error().message();
  EXPECT_TRUE(Scopes::ids(s.user()).empty());
  EXPECT_EQ(Scopes::ids(s.anon()), (std::set<std::string>{"a-first", "b-refused", "c-last"}));
  EXPECT_EQ(Scopes::artifact_owners(s.anon()).size(), 3u);

  {
    auto conn = *Scopes::database(s.user()).get_connection();
    ASSERT_TRUE(conn.execute_batch("DROP TRIGGER refuse;"));
  }
  auto again = adopt_anonymous_sessions(s.anon(), s.user(), s.slug);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->adopted, 3u);
  EXPECT_EQ(Scopes::ids(s.user()), (std::set<std::string>{"a-first", "b-refused", "c-last"}));
  EXPECT_TRUE(Scopes::ids(s.anon()).empty());
}

// Through the whole adoption: the vault walk moves the folders, the rows follow, the marker is
// written after both; signed out again and back, only what is new is adopted, without warnings.
TEST(AdoptAnonymousSessions, ASecondAdoptionTakesOnlyWhatIsNew) {
  Scopes s;
  Scopes::meeting(s.anon(), "first", "first");
  log::CaptureSink sink;
  adopt_anonymous_data();
  EXPECT_EQ(Scopes::ids(s.user()), (std::set<std::string>{"first"}));
  EXPECT_TRUE(Scopes::ids(s.anon()).empty());
  EXPECT_TRUE(fs::exists(s.user() / "vault" / "folders" / "first" / "index.md"));
  EXPECT_TRUE(fs::exists(s.user() / "vault" / ".vellumio" / kAdoptMarker));
  EXPECT_TRUE(sink.contains(
      log::Level::info,
      "[adopt] adopted 1 sessions from the anon meetings database into '" + s.slug + "'"));

  Scopes::meeting(s.anon(), "second", "second");
  log::CaptureSink again;
  adopt_anonymous_data();
  EXPECT_EQ(Scopes::ids(s.user()), (std::set<std::string>{"first", "second"}));
  EXPECT_TRUE(Scopes::ids(s.anon()).empty());
  for (const auto& line : again.lines()) EXPECT_NE(line.level, log::Level::warn) << line.text;
}

// A meeting made while signed out whose folder name the account's vault already has comes over
// whole under the first name free in both vaults, with its row pointing there; the account's
// meeting of that name keeps its folder, files and row. A meeting still recording stays where
// it is, row and all, until a later adoption.
TEST(AdoptAnonymousSessions, AMeetingWhoseFolderNameIsTakenComesOverUnderAFreeName) {
  Scopes s;
  const fs::path inbox = fs::path("vault") / "folders" / "Inbox";
  Scopes::meeting(s.user(), "mine", "Inbox/standup", "Standup");
  write_file(s.user() / inbox / "standup" / "mine.wav", "my audio");
  Scopes::meeting(s.anon(), "signed-out", "Inbox/standup", "Standup");
  write_file(s.anon() / inbox / "standup" / "signed-out.wav", "signed-out audio");
  write_file(s.anon() / inbox / "standup" / "transcript.jsonl", "signed-out words");
  write_file(s.user() / inbox / "standup-1" / "index.md", "---\nkind: page\n---\n");  // taken
  Scopes::meeting(s.anon(), "busy", "Inbox/review", "Review");
  Scopes::meeting(s.user(), "my-review", "Inbox/review", "Review");
  {
    auto conn = *Scopes::database(s.anon()).get_connection();
    ASSERT_TRUE(conn.execute("UPDATE sessions SET status = 'recording' WHERE id = 'busy'"));
  }

  log::CaptureSink sink;
  adopt_anonymous_data();

  EXPECT_EQ(Scopes::ids(s.user()), (std::set<std::string>{"mine", "signed-out", "my-review"}));
  EXPECT_EQ(Scopes::ids(s.anon()), (std::set<std::string>{"busy"}));
  auto db = Scopes::database(s.user());
  auto mine = *db.get_session("mine");
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->folder_id, "Inbox/standup");
  auto adopted = *db.get_session("signed-out");
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->folder_id, "Inbox/standup-2");
  EXPECT_EQ(adopted->audio_path,
            (s.user() / inbox / "standup-2" / "signed-out.wav").generic_string());
  EXPECT_EQ(read_file(s.user() / inbox / "standup-2" / "signed-out.wav"), "signed-out audio");
  EXPECT_EQ(read_file(s.user() / inbox / "standup-2" / "transcript.jsonl"), "signed-out words");
  EXPECT_EQ(read_file(s.user() / inbox / "standup-2" / "index.md"), "signed-out");
  EXPECT_EQ(read_file(s.user() / inbox / "standup" / "index.md"), "mine");
  EXPECT_EQ(read_file(s.user() / inbox / "standup" / "mine.wav"), "my audio");
  EXPECT_FALSE(fs::exists(s.user() / inbox / "standup" / "signed-out.wav"));
  EXPECT_FALSE(fs::exists(s.anon() / inbox / "standup"));
  EXPECT_FALSE(fs::exists(s.anon() / inbox / "standup-2"));
  // The busy one: whole, in the anonymous scope.
  EXPECT_EQ(read_file(s.anon() / inbox / "review" / "index.md"), "busy");
  EXPECT_EQ(read_file(s.user() / inbox / "review" / "index.md"), "my-review");
  EXPECT_TRUE(sink.contains(log::Level::warn,
                            "[adopt] could not make room for the anon meeting "
                            "Inbox/review: Cannot move folder"));
}

}  // namespace
}  // namespace vellumio::vault
