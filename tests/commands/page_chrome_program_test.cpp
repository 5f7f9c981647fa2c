// Page icons, covers and cover positions, and the icon and cover uploads, through the real
// program's headless shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/vault_program_fixture.h"
#include "support/headless_program.h"
#include "support/temp_dir.h"
#include "vault/cache/notes_index.h"
#include "vault/folders/folders.h"
#include "vault/frontmatter.h"
#include "vault/notes/notes.h"

namespace vellumio::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::answered;
using vellumio::testing::HeadlessProgram;
using vellumio::testing::HeadlessRun;
using vellumio::testing::read_file;
using vellumio::testing::request_line;
using vellumio::testing::write_file;

using Call = std::pair<std::string, json>;

const json kPin = {{"kind", "emoji"}, {"value", "📌"}};
const json kAurora = {{"kind", "gallery"}, {"id", "aurora"}};

// Going through unsigned char keeps bytes above 0x7F positive: 0x89 is sent as 137, where a signed
// char would give -119.
json bytes_of(std::string_view s) {
  json out = json::array();
  for (unsigned char c : s) out.push_back(c);
  return out;
}

// Requests go through the running program, and the results are then read straight from the vault
// on disk, so both the answers and the stored files are checked.
class PageChromeProgram : public testing::VaultProgramTest {
 protected:
  fs::path vault() const { return scope_ / "vault"; }

  // Each request once the previous one is answered; `between` runs after request `after`.
  HeadlessRun converse(const std::vector<Call>& calls, int after = 0,
                       const std::function<void()>& between = nullptr) {
    // Ids are the position in the list plus one, so the first call is answered as id 1. The
    // default `after` of 0 therefore matches no request.
    std::vector<HeadlessProgram::Step> steps;
    for (size_t i = 0; i < calls.size(); ++i) {
      const int id = static_cast<int>(i) + 1;
      steps.push_back({request_line(id, calls[i].first, calls[i].second),
                       [id, after, between](const HeadlessRun& r) {
                         // Returning false means the answer has not arrived yet. Once it has,
                         // `between` runs before the step reports that it is done, so its file
                         // changes or reads fall before the next request.
                         if (r.answer(id).is_null()) return false;
                         if (id == after && between) between();
                         return true;
                       }});
    }
    return program_.converse(steps);
  }
  static vault::NoteFrontmatter note_block(const fs::path& file) {
    auto parsed = vault::parse_note_frontmatter(read_file(file));
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
    // here and an empty block handed back, which lets the caller's comparison go on.
    EXPECT_TRUE(parsed) << file;
    return parsed ? parsed->frontmatter : vault::NoteFrontmatter{};
  }
  // Comparing whole sets of names catches both files that should have gone and unexpected extras;
  // names starting with a dot are included.
  std::set<std::string> names_in(const fs::path& dir) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename());
    return out;
  }
};

TEST_F(PageChromeProgram, NoteChromeIsRewrittenInThePageKeepingEverythingElse) {
  const fs::path inbox = folders() / "Inbox";
  write_file(inbox / "plan.md",
             "---\nkind: page\nicon:\n  kind: emoji\n  value: \"📌\"\n---\n\nBody\n");
  // The keys are deliberately in no alphabetical order, so a rewrite that sorted them would be
  // noticed.
  write_file(inbox / "order.md",
             "---\nzeta: 1\nkind: page\nalpha: [a, b]\ndisplay_name: Order\n---\n\nText\n");
  write_file(inbox / "bare.md", "Just text\n");
  write_file(inbox / "only.md", "---\nicon:\n  kind: emoji\n  value: x\n---\nBody\n");
  write_file(inbox / "crlf.md", "---\r\nkind: page\r\n---\r\n\r\nLine one\r\nLine two\r\n");
  // The unclosed bracket makes this block invalid YAML, and the request for this note must still
  // succeed without losing the text.
  write_file(inbox / "broken.md", "---\nkey: [unclosed\n---\nKept\n");
  write_file(inbox / "pos.md", "---\nkind: page\n---\n\nP\n");

  // The answers are checked by position: plan is 1, bare 2, only 3, crlf 4, broken 5, nope 6 and
  // order 7. Request 3 leaves out the icon altogether, which clears it just as the null in request
  // 1 does.
  std::vector<Call> calls = {
      {"set_note_icon", {{"noteId", "plan"}, {"icon", nullptr}}},
      {"set_note_cover", {{"noteId", "bare"}, {"cover", kAurora}}},
      {"set_note_icon", {{"noteId", "only"}}},
      {"set_note_cover", {{"noteId", "crlf"}, {"cover", kAurora}}},
      {"set_note_icon", {{"noteId", "broken"}, {"icon", kPin}}},
      {"set_note_icon", {{"noteId", "nope"}, {"icon", kPin}}},
      {"set_note_icon", {{"noteId", "order"}, {"icon", kPin}}},
  };
  // These repeats take ids 8 to 17 and set the same icon, so any drift such as an added blank line
  // or a moved key would pile up.
  for (int i = 0; i < 10; ++i) {
    calls.push_back({"set_note_icon", {{"noteId", "order"}, {"icon", kPin}}});
  }
  std::string order_after_first;
  // The snapshot is taken right after request 7, the first rewrite of order.md, and before the
  // repeats begin.
  auto run = converse(calls, 7, [&] { order_after_first = read_file(inbox / "order.md"); });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id = 1; id <= static_cast<int>(calls.size()); ++id) {
    // Request 6 names a note that does not exist; its error is checked further down.
    if (id == 6) continue;
    EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", nullptr}})) << id;
  }

  // Clearing the icon removes the key with its nested lines and leaves the rest of the page as it
  // was.
  EXPECT_EQ(read_file(inbox / "plan.md"), "---\nkind: page\n---\n\nBody\n");
  EXPECT_EQ(read_file(inbox / "bare.md"),
            "---\ncover:\n  kind: gallery\n  id: aurora\n---\n\nJust text\n");
  // With its only key gone the block stays, as an empty mapping, and a blank line is put between
  // it and the body.
  EXPECT_EQ(read_file(inbox / "only.md"), "---\n{}\n---\n\nBody\n");
  // A rewrite turns the CRLF line ends into LF throughout the file, body included, and places the
  // cover before the existing kind key.
  EXPECT_EQ(read_file(inbox / "crlf.md"),
            "---\ncover:\n  kind: gallery\n  id: aurora\nkind: page\n---\n\nLine one\nLine two\n");
  // A block that does not read becomes part of the body, whole.
  const std::string broken = read_file(inbox / "broken.md");
  EXPECT_TRUE(broken.ends_with("---\n\n---\nkey: [unclosed\n---\nKept\n")) << broken;
  EXPECT_TRUE(broken.starts_with("---\nicon:\n  kind: emoji\n")) << broken;
  EXPECT_EQ(run.answer(6)["err"], "Failed to set note icon: note 'nope' not found");

  // The other keys keep their place, after the chrome keys, and ten more rewrites leave the
  // file byte for byte as the first one wrote it.
  const std::string order = read_file(inbox / "order.md");
  // The order to expect is display_name, icon, then zeta, kind and alpha as they stood.
  // display_name was last in the file and moves to the front. The leading newline in the searches
  // matters for "kind:", which also appears indented inside the icon.
  EXPECT_LT(order.find("display_name: Order"), order.find("icon:"));
  EXPECT_LT(order.find("icon:"), order.find("\nzeta:"));
  EXPECT_LT(order.find("\nzeta:"), order.find("\nkind:"));
  EXPECT_LT(order.find("\nkind:"), order.find("\nalpha:"));
  EXPECT_TRUE(order.ends_with("---\n\nText\n")) << order;
  EXPECT_EQ(order, order_after_first);
}

TEST_F(PageChromeProgram, CoverPositionIsClampedForNotesAndFoldersAndRefusedForSessions) {
  write_file(folders() / "Inbox/pos.md", "---\nkind: page\n---\n\nP\n");
  fs::create_directories(folders() / "Projects");
  auto note = [](double p) {
    return Call{"set_cover_position",
                {{"pageRef", {{"kind", "note"}, {"id", "pos"}}}, {"position", p}}};
  };
  auto folder = [](double p) {
    return Call{"set_cover_position",
                {{"pageRef", {{"kind", "folder"}, {"id", "Projects"}}}, {"position", p}}};
  };
  // Values outside 0 to 1 are moved to the nearest end: 1.7 is stored as 1.0 and -0.2 as 0.0,
  // while 0.25 is kept as given.
  std::vector<std::pair<double, double>> table = {{1.7, 1.0}, {-0.2, 0.0}, {0.25, 0.25}};
  for (const auto& [given, stored] : table) {
    const std::string before_session = read_file(folders() / "Inbox/pos.md");
    // The session request uses 0.4, a value within range, so its refusal comes from the kind of
    // page and not from the number.
    auto run = converse({note(given),
                         folder(given),
                         {"set_cover_position",
                          {{"pageRef", {{"kind", "session"}, {"id", "s1"}}}, {"position", 0.4}}}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(2), (json{{"id", 2}, {"ok", nullptr}}));
    EXPECT_EQ(run.answer(3)["err"], "cover position cannot be set on a session directly");
    EXPECT_EQ(note_block(folders() / "Inbox/pos.md").cover_position, stored) << given;
    auto index = vault::read_folder_index(folders() / "Projects");
    // Two checks in one: the index was read without error, and the folder actually has one.
    ASSERT_TRUE(index && *index) << given;
    EXPECT_EQ((*index)->cover_position, stored) << given;
  }
  // The integer form is a number too.
  auto run = converse({note(1)});
  EXPECT_EQ(run.answer(1), (json{{"id", 1}, {"ok", nullptr}}));
  // The last row of the table left 0.25 in this note, so finding 1.0 shows that this request was
  // written.
  EXPECT_EQ(note_block(folders() / "Inbox/pos.md").cover_position, 1.0);
}

TEST_F(PageChromeProgram, FolderChromeGoesToTheFolderPageOrTheMeetingFile) {
  const std::string meeting =
      "---\ntype: meeting\ntitle: Standup\nsession_id: s1\ndate: 2026-01-01T09:00:00Z\n"
      "duration: 0s\nmodified_at: 2026-01-01T09:00:00Z\n---\n\n# Notes\n\nKeep me\n";
  write_file(folders() / "Standup/index.md", meeting);
  // Old is marked as a meeting by meeting.yml alone and has no index.md, the file that would have
  // to hold the icon.
  write_file(folders() / "Old/meeting.yml", "title: Old\n");
  // Here the icon is a plain string in the older file, not a mapping with a kind; it has to
  // survive the move to index.md.
  write_file(folders() / "Legacy/.folder.yml", "display_name: Legacy Name\nicon: \"🎯\"\n");
  fs::create_directories(folders() / "Projects");
  // Requests 2, 5 and 6 must fail and the others succeed. The empty id in request 3 is the folders
  // root, and requests 7 and 8 set and then clear the cover of the same folder.
  auto run = converse({
      {"set_folder_icon", {{"folderId", "Standup"}, {"icon", kPin}}},
      {"set_folder_icon", {{"folderId", "Old"}, {"icon", kPin}}},
      {"set_folder_icon", {{"folderId", ""}, {"icon", kPin}}},
      {"set_folder_cover", {{"folderId", "Legacy"}, {"cover", kAurora}}},
      {"set_folder_icon", {{"folderId", "../outside"}, {"icon", kPin}}},
      {"set_folder_cover", {{"folderId", "Nope"}, {"cover", kAurora}}},
      {"set_folder_cover", {{"folderId", "Projects"}, {"cover", kAurora}}},
      {"set_folder_cover", {{"folderId", "Projects"}, {"cover", nullptr}}},
  });
  ASSERT_EQ(run.status, 0) << run.err;
  for (int id : {1, 3, 4, 7, 8})
    EXPECT_EQ(run.answer(id), (json{{"id", id}, {"ok", nullptr}})) << id;

  // The meeting file holds the icon; its body and other keys stay.
  const std::string standup = read_file(folders() / "Standup/index.md");
  // The meeting is read with the general parser, so its own keys, such as session_id, can be
  // looked up beside the new icon.
  auto doc = vault::parse_frontmatter(standup);
  ASSERT_TRUE(doc);
  ASSERT_NE(doc->get("icon"), nullptr) << standup;
  EXPECT_NE(doc->get("session_id"), nullptr) << standup;
  EXPECT_TRUE(standup.ends_with("# Notes\n\nKeep me\n")) << standup;
  EXPECT_NE(standup.find("kind: emoji"), std::string::npos) << standup;

  EXPECT_EQ(run.answer(2)["err"],
            "Failed to set folder icon: meeting marker missing in " + (folders() / "Old").string());
  // The failed request must not create an index.md, which would leave a folder page inside a
  // meeting folder.
  EXPECT_FALSE(fs::exists(folders() / "Old/index.md"));

  auto root = vault::read_folder_index(folders());
  ASSERT_TRUE(root && *root);
  EXPECT_TRUE((*root)->icon.has_value());

  // Setting only the cover carries the display name and icon over from .folder.yml into the folder
  // page and then removes the old file, so nothing is kept in two places.
  auto legacy = vault::read_folder_index(folders() / "Legacy");
  ASSERT_TRUE(legacy && *legacy);
  EXPECT_EQ((*legacy)->display_name, "Legacy Name");
  EXPECT_TRUE((*legacy)->icon.has_value());
  EXPECT_TRUE((*legacy)->cover.has_value());
  EXPECT_FALSE(fs::exists(folders() / "Legacy/.folder.yml"));

  EXPECT_EQ(run.answer(5)["err"], "Failed to set folder icon: invalid folder_id: ../outside");
  EXPECT_EQ(run.answer(6)["err"], "Failed to set folder cover: Folder 'Nope' not found");
  auto projects = vault::read_folder_index(folders() / "Projects");
  // Clearing the cover leaves the folder page in place, so the index must still be there and only
  // the cover be absent.
  ASSERT_TRUE(projects && *projects);
  EXPECT_FALSE((*projects)->cover.has_value());
}

TEST_F(PageChromeProgram, UploadsStoreIconsInThePoolAndCoversBesideTheirPage) {
  const fs::path projects = folders() / "Projects";
  // A new folder cover should replace only this file. The three beside it have similar names but
  // are a note's cover, a file without an extension and a page, and they must stay.
  write_file(projects / ".cover.png", "old png");
  write_file(projects / ".cover-Plan.png", "a note's cover");
  write_file(projects / ".cover", "no extension");
  write_file(projects / ".cover.md", "a page of the user's");
  const fs::path notes = folders() / "Notes";
  write_file(notes / "Plan.md", "---\nkind: page\n---\n\nPlan\n");
  // Plan's earlier cover has another extension than the one uploaded below, so replacing it means
  // deleting this file, while Other's cover stays.
  write_file(notes / ".cover-Plan.webp", "old webp");
  write_file(notes / ".cover-Other.png", "other note");
  write_file(scope_ / "outside/Leak.md", "# Not the vault's\n");
  write_file(scope_ / "outside/.cover-Leak.webp", "not the vault's");
  fs::create_directories(folders() / "Meet");
  db::MeetingSession with_folder;
  with_folder.id = "s1";
  with_folder.started_at = "2026-01-01T00:00:00Z";
  with_folder.folder_id = "Meet";
  ASSERT_TRUE(db_->insert_session(with_folder));
  db::MeetingSession without = with_folder;
  // s2 is a copy of s1 without a folder, which leaves its cover no place to go.
  without.id = "s2";
  without.folder_id.reset();
  ASSERT_TRUE(db_->insert_session(without));

  // The length of 9 keeps the final zero byte, which would be lost if the string were built from
  // the literal alone.
  const json png = bytes_of(std::string("\x89PNG\r\n\x1a\n\x00", 9));
  auto icon = [&](std::string ext, json bytes) {
    return Call{"upload_icon_image", {{"bytes", std::move(bytes)}, {"ext", std::move(ext)}}};
  };
  auto cover = [&](json ref, std::string ext, json bytes) {
    json args = {{"bytes", std::move(bytes)}, {"ext", std::move(ext)}};
    // A null ref leaves pageRef out of the request entirely; such a cover goes to the shared pool
    // instead of beside a page.
    if (!ref.is_null()) args["pageRef"] = std::move(ref);
    return Call{"upload_cover_image", std::move(args)};
  };
  auto ref = [](const char* kind, const char* id) { return json{{"kind", kind}, {"id", id}}; };
  auto run = converse(
      {
          icon(".PNG", png),                                         // 1
          icon(" jpeg ", png),                                       // 2
          icon("bmp", png),                                          // 3
          icon("", png),                                             // 4
          icon("png", png),                                          // 5
          icon("gif", json::array()),                                // 6
          cover(ref("folder", "Projects"), "jpg", bytes_of("new")),  // 7
          cover(ref("note", "Plan"), "png", bytes_of("plan")),       // 8
          cover(ref("session", "s1"), "webp", bytes_of("meet")),     // 9
          cover(ref("session", "s2"), "png", png),                   // 10
          cover(ref("session", "gone"), "png", png),                 // 11
          cover(nullptr, "svg", bytes_of("<svg/>")),                 // 12
          cover(ref("note", "ghost"), "png", png),                   // 13
          cover(ref("folder", "../x"), "png", png),                  // 14
          cover(ref("folder", "Projects"), "tiff", png),             // 15
          cover(ref("note", "Leak"), "png", png),                    // 16
      },
      1, [&] {
        // Start-up's rebuild has indexed the vault by now; the note cover reads this index.
        vault::cache::NotesIndex index;
        // The index is written by hand after request 1 and before request 8, the first that looks
        // up a note. It lists Plan and Leak but not "ghost", so request 13 finds no entry.
        index.rebuilt_at = "2026-01-03T00:00:00+00:00";
        vault::cache::NoteSummary plan;
        plan.slug = "Plan";
        plan.path = notes / "Plan.md";
        plan.title = "Plan";
        plan.created_at = plan.updated_at = "2026-01-01T00:00:00+00:00";
        index.notes.push_back(plan);
        // An entry naming a file outside the vault names no note.
        plan.slug = "Leak";
        plan.path = scope_ / "outside/Leak.md";
        index.notes.push_back(plan);
        ASSERT_TRUE(vault::cache::write_notes_index(scope_ / "cache", index));
      });
  ASSERT_EQ(run.status, 0) << run.err;

  // Pool files get a UUID as their name, so only the shape can be checked: for a png icon, 14
  // characters of ".assets/icons/", 36 of UUID, a dot and 3 of extension make 54. The returned
  // path is relative to the vault.
  auto pool_file = [&](int id, const std::string& pool, const std::string& ext) -> fs::path {
    const json ok = run.answer(id)["ok"];
    EXPECT_EQ(ok["kind"], "image") << run.answer(id).dump();
    const std::string path = ok.value("path", "");
    const std::string head = ".assets/" + pool + "/";
    EXPECT_TRUE(path.starts_with(head)) << path;
    EXPECT_TRUE(path.ends_with("." + ext)) << path;
    EXPECT_EQ(path.size(), head.size() + 36 + 1 + ext.size()) << path;
    return vault() / path;
  };
  const fs::path first = pool_file(1, "icons", "png");
  EXPECT_EQ(read_file(first), std::string("\x89PNG\r\n\x1a\n\x00", 9));
  // The extension is trimmed, and ".PNG" above also loses its dot and capitals, but "jpeg" is not
  // shortened to "jpg".
  pool_file(2, "icons", "jpeg");
  EXPECT_EQ(run.answer(3)["err"], "unsupported image extension: bmp");
  EXPECT_EQ(run.answer(4)["err"], "unsupported image extension: ");
  const fs::path second = pool_file(5, "icons", "png");
  // Uploading the same bytes twice gives two files; the pool does not merge equal content, so one
  // icon never depends on another's file.
  EXPECT_NE(first, second);
  EXPECT_EQ(read_file(second), read_file(first));
  // An empty icon is accepted and stored as a file of zero bytes, unlike a page asset, where an
  // empty payload is refused.
  const fs::path empty = pool_file(6, "icons", "gif");
  ASSERT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);

  EXPECT_EQ(run.answer(7)["ok"],
            (json{{"kind", "image"}, {"path", "folders/Projects/.cover.jpg"}}));
  EXPECT_EQ(read_file(projects / ".cover.jpg"), "new");
  // Only .cover.png has gone, replaced by .cover.jpg; the three look-alikes are still there.
  EXPECT_EQ(names_in(projects),
            (std::set<std::string>{".cover.jpg", ".cover-Plan.png", ".cover", ".cover.md"}));

  EXPECT_EQ(run.answer(8)["ok"]["path"], "folders/Notes/.cover-Plan.png");
  // The old .cover-Plan.webp was removed although its extension differs from the new one, and the
  // other note's cover was left alone.
  EXPECT_EQ(names_in(notes),
            (std::set<std::string>{"Plan.md", ".cover-Plan.png", ".cover-Other.png"}));
  // The upload stores the image and returns its path but does not touch the page; setting the
  // cover on the note is a separate request.
  EXPECT_EQ(read_file(notes / "Plan.md"), "---\nkind: page\n---\n\nPlan\n");

  // A session's cover lands in the folder its database row names, under the plain folder cover
  // name.
  EXPECT_EQ(run.answer(9)["ok"]["path"], "folders/Meet/.cover.webp");
  EXPECT_EQ(run.answer(10)["err"], "session 's2' has no folder_id");
  // An unknown session gives the same message as one that has no folder.
  EXPECT_EQ(run.answer(11)["err"], "session 'gone' has no folder_id");
  const fs::path pooled = pool_file(12, "covers", "svg");
  EXPECT_EQ(read_file(pooled), "<svg/>");
  EXPECT_EQ(run.answer(13)["err"], "note 'ghost' not found");
  EXPECT_EQ(run.answer(14)["err"], "invalid folder_id: ../x");
  EXPECT_EQ(run.answer(15)["err"], "unsupported image extension: tiff");
  // Leak is in the index, but its path lies outside the vault, so it is answered like a note that
  // does not exist.
  EXPECT_EQ(run.answer(16)["err"], "note 'Leak' not found");
  // The set is unchanged on both counts: no new cover was written beside Leak.md, and its old webp
  // was not cleared away as Plan's was.
  EXPECT_EQ(names_in(scope_ / "outside"), (std::set<std::string>{"Leak.md", ".cover-Leak.webp"}));
}

}  // namespace
}  // namespace vellumio::commands
