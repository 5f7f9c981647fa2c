/*
 * Covers person pages, which are Markdown files with YAML front matter, and the voice profile such
 * a page may carry. A profile stores its embedding as base64 text; the page reader takes that text
 * as it is, and only decoding checks the bytes against the stated dimension. Parsing turns the
 * front matter into a struct, to_yaml and the page writer turn it back, and the tests compare both
 * directions, including keys the struct does not know. Error tests look for parts of the message,
 * because the reader wraps each cause in a context.
 */
#include "vault/notes/person.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "support/temp_dir.h"
#include "util/crypto.h"

namespace vellumio::vault {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using testing::TempDir;
using testing::write_file;

// Parses a page held in memory, so most tests need no file. It returns the front matter and the
// body together.
Result<PersonPage> parse(std::string_view text) {
  return parse_frontmatter(text, &PersonFrontmatter::from_yaml);
}

// Fills a vector with varied, repeatable values. The negative zero and the subnormal are there
// because a lossy conversion could change them unnoticed. n must be at least 1, since v[0] is set
// without a check.
std::vector<float> sample_embedding(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = std::sin(float(i) * 0.37f) * float(i % 7) - 0.5f;
  v[0] = -0.0f;
  if (n > 1) v[1] = 1e-40f;  // subnormal
  return v;
}

// Byte count and dimension are separate arguments so that a test can make them disagree. They fit
// when the count is four times the dimension, as with 768 and 192.
VoiceProfile profile_with_bytes(size_t byte_count, uint64_t dim) {
  return VoiceProfile{crypto::base64_encode(std::string(byte_count, '\x01')), dim, std::nullopt,
                      0.9, "t"};
}

TEST(VoiceEmbedding, RoundTripOfTheCurrentModelsSize) {
  std::vector<float> embedding = sample_embedding(kVoiceEmbeddingDim);
  VoiceProfile p = VoiceProfile::from_embedding(embedding, "session-1", kEnrollmentConfidence,
                                                "2025-03-01T10:15:00.250+00:00");
  // 256 floats of 4 bytes make 1024 bytes, which base64 turns into 342 groups of 4 characters, or
  // 1368. As 1024 is 3 * 341 + 1, the last group holds a single byte and ends in "==".
  EXPECT_EQ(p.embedding_b64.size(), 1368u);
  EXPECT_TRUE(p.embedding_b64.ends_with("=="));
  // A line break in the text would change how YAML has to write the value, so the encoding must
  // stay on one line.
  EXPECT_EQ(p.embedding_b64.find('\n'), std::string::npos);
  EXPECT_EQ(p.embedding_dim, 256u);
  EXPECT_FALSE(p.is_stale());

  auto decoded = decode_voice_embedding(p);
  ASSERT_TRUE(decoded) << decoded.error().full_message();
  ASSERT_EQ(decoded->size(), embedding.size());
  // The bits are compared because -0.0f == 0.0f holds, so comparing values would miss a lost sign.
  for (size_t i = 0; i < embedding.size(); ++i)
    EXPECT_EQ(std::bit_cast<uint32_t>((*decoded)[i]), std::bit_cast<uint32_t>(embedding[i])) << i;

  // Little-endian element bytes: 1.0f is 00 00 80 3F.
  EXPECT_EQ(encode_voice_embedding(std::vector<float>{1.0f}), "AACAPw==");
  // No elements give no text, not a padded group.
  EXPECT_EQ(encode_voice_embedding({}), "");
}

TEST(VoiceEmbedding, MalformedAndStaleProfiles) {
  // Stale and malformed are different things. 768 bytes are exactly 192 floats, so this profile
  // decodes, but its dimension is not the current 256, and it is reported as stale.
  VoiceProfile stale = profile_with_bytes(768, 192);
  auto decoded = decode_voice_embedding(stale);
  ASSERT_TRUE(decoded) << decoded.error().full_message();
  EXPECT_EQ(decoded->size(), 192u);
  EXPECT_TRUE(stale.is_stale());

  // 1023 bytes leave a remainder of 3 when divided by 4. 1020 divide evenly but yield 255 floats
  // where 256 were stated. The third text fails before any bytes exist, because "*" is not in the
  // base64 alphabet.
  struct Case {
    VoiceProfile profile;
    std::string_view error;
  } cases[] = {
      {profile_with_bytes(1023, 256), "embedding byte length 1023 is not a multiple of 4"},
      {profile_with_bytes(1020, 256),
       "embedding dimension mismatch: bytes imply 255, expected 256"},
      {VoiceProfile{"AAAA*AAA", 1, std::nullopt, 0.9, "t"}, "embedding_b64 is not valid base64"},
  };
  for (const auto& c : cases) {
    auto r = decode_voice_embedding(c.profile);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().full_message(), c.error);
  }
}

TEST(PersonPage, MalformedOrStaleVoiceStillReads) {
  // The first two profiles cannot be decoded and the third is stale. If the reader decoded the
  // embedding, one damaged value would make the whole page, name and addresses included,
  // unreadable.
  for (const VoiceProfile& voice : {profile_with_bytes(1023, 256), profile_with_bytes(1020, 256),
                                    profile_with_bytes(768, 192)}) {
    PersonFrontmatter p = new_person_frontmatter("ada", "Ada", {}, "t");
    p.voice = voice;
    auto text = render_frontmatter(p.to_yaml(), "");
    ASSERT_TRUE(text);
    auto page = parse(*text);
    ASSERT_TRUE(page) << page.error().full_message();
    // The profile comes back unchanged, so saving the page again does not lose or repair a voice
    // the reader could not use.
    EXPECT_EQ(page->frontmatter.voice, voice);
  }
}

// A line of blanks and tabs is blank to the person who left it there; it does not make the
// page unreadable, wherever it stands, and a page without one reads exactly as before.
TEST(PersonPage, TabOnlyLineReadsAsBlank) {
  // The block is left open and without emails, so that each case can place its odd line both
  // between two keys and between a key and its list.
  const std::string head =
      "---\nslug: ada\nschema_version: 1\nname: Ada\ncreated_at: t\nupdated_at: t\n";
  for (const std::string blank : {"\t", " \t ", "\t\r"}) {
    SCOPED_TRACE(::testing::PrintToString(blank));
    auto page = parse(head + blank + "\nemails:\n" + blank + "\n- ada@example.com\n---\nBody\n");
    ASSERT_TRUE(page) << page.error().full_message();
    EXPECT_EQ(page->frontmatter.name, "Ada");
    EXPECT_EQ(page->frontmatter.emails, std::vector<std::string>{"ada@example.com"});
    EXPECT_THAT(page->body, HasSubstr("Body"));
  }
  // A tab inside a value is still the value's own.
  auto kept = parse(head + "emails: []\nnotes: |\n  one\n  \ttwo\n---\n");
  ASSERT_TRUE(kept) << kept.error().full_message();
}

TEST(PersonPage, WritesKeysInTableOrderKeepingUnknownTopLevelKeys) {
  // The known keys stand out of order, kind is missing, and the voice has a key of its own. One
  // unknown key appears twice and another is a number.
  constexpr std::string_view kPage =
      "---\n"
      "nickname: Ada\n"
      "updated_at: 2025-03-02T09:00:00+00:00\n"
      "voice:\n"
      "  enrolled_at: 2025-03-01T10:15:00.250+00:00\n"
      "  model: v1\n"
      "  confidence: 1\n"
      "  enrolled_from: session-1\n"
      "  embedding_dim: 1\n"
      "  embedding_b64: AACAPw==\n"
      "12: twelve\n"
      "emails:\n- ada@example.com\n- 42\n"
      "name: Ada Lovelace\n"
      "photo: photos/ada.png\n"
      "slug: ada-lovelace\n"
      "created_at: 2025-03-01T10:15:00.250+00:00\n"
      "schema_version: 0x10\n"
      "nickname: Countess\n"
      "---\n"
      "\n"
      "Met at the lab.\n";
  auto page = parse(kPage);
  ASSERT_TRUE(page) << page.error().full_message();
  const PersonFrontmatter& p = page->frontmatter;
  // The page names no kind, so this is the default.
  EXPECT_EQ(p.kind, "person");
  // The version is read as a YAML integer, so hexadecimal 0x10 is 16; it is written back in
  // decimal.
  EXPECT_EQ(p.schema_version, 16u);
  // A plain number in the list is taken as its text. The writer then has to quote it as '42', or
  // another YAML reader would see an integer.
  EXPECT_EQ(p.emails, (std::vector<std::string>{"ada@example.com", "42"}));
  ASSERT_TRUE(p.voice);
  EXPECT_EQ(p.voice->confidence, 1.0);
  // The three unknown entries make two: the second nickname replaces the value of the first but
  // keeps its place, so "Countess" is written before '12'.
  ASSERT_EQ(p.extra.size(), 2u);

  TempDir vault;
  ASSERT_TRUE(write_person_page(vault / "people/ada-lovelace.md", p, page->body));
  // Known keys come first in a fixed order, then the unknown ones. Unknown keys survive only at
  // the top level: "model" inside the voice is gone. The confidence 1 gains a fraction, which
  // keeps it a float for the next reader.
  EXPECT_EQ(read_file(vault / "people/ada-lovelace.md"),
            "---\n"
            "kind: person\n"
            "slug: ada-lovelace\n"
            "schema_version: 16\n"
            "name: Ada Lovelace\n"
            "emails:\n- ada@example.com\n- '42'\n"
            "photo: photos/ada.png\n"
            "voice:\n"
            "  embedding_b64: AACAPw==\n"
            "  embedding_dim: 1\n"
            "  enrolled_from: session-1\n"
            "  confidence: 1.0\n"
            "  enrolled_at: 2025-03-01T10:15:00.250+00:00\n"
            "created_at: 2025-03-01T10:15:00.250+00:00\n"
            "updated_at: 2025-03-02T09:00:00+00:00\n"
            "nickname: Countess\n"
            "'12': twelve\n"
            "---\n"
            "\n"
            "Met at the lab.\n");
}

TEST(PersonPage, RequiredKeysAreCheckedInOrder) {
  constexpr std::string_view kVoice = "voice:\n  embedding_b64: ''\n";
  // Each row leaves out one key. When several are absent the first in the fixed order is named,
  // whatever the order in the file, as the reversed second row shows. The voice rows have no slug
  // either, yet the voice's own key is reported: nested values are read before the top-level keys
  // are checked for gaps. enrolled_from and photo are optional and never reported.
  struct Case {
    std::string yaml;
    std::string_view missing;
  } cases[] = {
      {"", "slug"},
      {"updated_at: u\ncreated_at: c\nemails: []\nname: N\nschema_version: 1\n", "slug"},
      {"slug: s\nname: N\nemails: []\ncreated_at: c\nupdated_at: u\n", "schema_version"},
      {"slug: s\nschema_version: 1\nemails: []\ncreated_at: c\nupdated_at: u\n", "name"},
      {"slug: s\nschema_version: 1\nname: N\ncreated_at: c\nupdated_at: u\n", "emails"},
      {"slug: s\nschema_version: 1\nname: N\nemails: []\nupdated_at: u\n", "created_at"},
      {"slug: s\nschema_version: 1\nname: N\nemails: []\ncreated_at: c\n", "updated_at"},
      {"voice:\n  enrolled_at: e\n  confidence: 1\n  embedding_dim: 1\n", "embedding_b64"},
      {std::string(kVoice) + "  enrolled_at: e\n  confidence: 1\n", "embedding_dim"},
      {std::string(kVoice) + "  embedding_dim: 0\n  enrolled_at: e\n", "confidence"},
      {std::string(kVoice) + "  embedding_dim: 0\n  confidence: 1\n", "enrolled_at"},
  };
  for (const auto& c : cases) {
    auto r = parse(fmt::format("---\n{}\n---\n", c.yaml));
    ASSERT_FALSE(r) << c.yaml;
    // Both the context and the cause are checked, since the message has to say which step failed
    // as well as what was wrong.
    EXPECT_THAT(r.error().full_message(), StartsWith("parsing YAML frontmatter: ")) << c.yaml;
    EXPECT_THAT(r.error().full_message(), HasSubstr(fmt::format("missing field `{}`", c.missing)))
        << c.yaml;
  }
}

// All required keys except emails, which each case adds in its own form. A key given here and
// again in a case counts as a duplicate.
constexpr std::string_view kBase =
    "slug: ada\nschema_version: 1\nname: Ada\ncreated_at: c\nupdated_at: u\n";

TEST(PersonPage, ValueForms) {
  // An empty "emails:" reads as an empty list, but an explicit null is refused. For voice and
  // photo, null, "~" and nothing at all mean absent. A known key given twice is an error, while a
  // repeated unknown key is not.
  struct Case {
    std::string yaml;        // after kBase
    std::string_view error;  // "" when the page reads
  } cases[] = {
      {"emails:\n", ""},
      {"emails: []\nvoice: ~\n", ""},
      {"emails: []\nvoice: null\nphoto: NULL\n", ""},
      {"emails: []\nvoice:\nphoto:\n", ""},
      {"emails: ~\n", "expected a sequence"},
      {"emails: null\n", "expected a sequence"},
      {"emails: []\nvoice: yes\n", "expected struct VoiceProfile"},
      {"emails: []\nvoice: [1]\n", "expected struct VoiceProfile"},
      {"emails: []\nslug: again\n", "duplicate field `slug`"},
      {"emails: [[a]]\n", "expected a string"},
      {"emails: []\nschema_version: 4294967296\n", "duplicate field `schema_version`"},
  };
  for (const auto& c : cases) {
    // No line break is added before the closing line, so each case must end with its own;
    // otherwise "---" would become part of the last value.
    auto r = parse(fmt::format("---\n{}{}---\n", kBase, c.yaml));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.yaml << ": " << r.error().full_message();
      EXPECT_TRUE(r->frontmatter.emails.empty());
      EXPECT_FALSE(r->frontmatter.voice);
      EXPECT_FALSE(r->frontmatter.photo);
      // All accepted forms must produce the same output: absent voice and photo are left out
      // instead of being written as null, and the empty list is written as "[]".
      auto yaml = yaml::emit(r->frontmatter.to_yaml());
      EXPECT_EQ(*yaml,
                "kind: person\nslug: ada\nschema_version: 1\nname: Ada\nemails: []\n"
                "created_at: c\nupdated_at: u\n");
    } else {
      ASSERT_FALSE(r) << c.yaml;
      EXPECT_THAT(r.error().full_message(), HasSubstr(c.error)) << c.yaml;
    }
  }

  // 4294967296 is 2 to the power 32, one more than an unsigned 32-bit integer can hold. In the
  // table the same number fails earlier as a duplicate, so the range is tested on its own here.
  // The page also lacks a name, so finding schema_version in the message shows that the value
  // itself was refused.
  auto big = parse("---\nslug: s\nschema_version: 4294967296\n---\n");
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().full_message(), HasSubstr("schema_version"));
  auto negative = parse("---\nslug: s\nschema_version: -1\n---\n");
  ASSERT_FALSE(negative);

  // The front matter must be a mapping; a list is valid YAML but cannot fill the struct.
  auto list = parse("---\n- a\n---\n");
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().full_message(), HasSubstr("expected struct PersonFrontmatter"));

  // Text fields keep the characters of a plain value, whatever type YAML would give it: 7, true
  // and even "~" arrive as strings. So "kind: ~" does not bring back the default. The version
  // accepts a leading plus sign.
  auto texts = parse(
      "---\nslug: 7\nschema_version: +1\nname: ~\nemails: []\ncreated_at: true\n"
      "updated_at: u\nkind: ~\n---\n");
  ASSERT_TRUE(texts) << texts.error().full_message();
  EXPECT_EQ(texts->frontmatter.slug, "7");
  EXPECT_EQ(texts->frontmatter.name, "~");
  EXPECT_EQ(texts->frontmatter.kind, "~");
  EXPECT_EQ(texts->frontmatter.created_at, "true");
}

TEST(PersonPage, ConfidenceForms) {
  struct Case {
    std::string_view yaml;
    double value;
    std::string_view written;
  } cases[] = {
      {"0.9", 0.9, "0.9"},           {"1", 1.0, "1.0"},     {".inf", INFINITY, ".inf"},
      {"-.inf", -INFINITY, "-.inf"}, {".nan", NAN, ".nan"},
  };
  for (const auto& c : cases) {
    auto r = parse(fmt::format(
        "---\n{}emails: []\nvoice:\n  embedding_b64: ''\n  embedding_dim: 0\n  confidence: {}\n"
        "  enrolled_at: e\n---\n",
        kBase, c.yaml));
    ASSERT_TRUE(r) << c.yaml << ": " << r.error().full_message();
    double got = r->frontmatter.voice->confidence;
    // NaN is not equal to itself, so EXPECT_EQ would fail even on a correct result.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.value);
    }
    auto yaml = yaml::emit(r->frontmatter.voice->to_yaml());
    // The line feed in the pattern closes the number; without it "0.9" would also match a longer
    // value such as 0.90000000000000002.
    EXPECT_THAT(*yaml, HasSubstr(fmt::format("confidence: {}\n", c.written)));
  }
}

TEST(PersonPage, NewPageThenEnrolmentKeepsBodyAndExtra) {
  TempDir vault;
  auto path = vault / "people/ada.md";
  PersonFrontmatter fresh =
      new_person_frontmatter("ada", "Ada", {"ada@example.com"}, "2025-03-01T10:15:00+00:00");
  ASSERT_TRUE(write_person_page(path, fresh, ""));
  std::string written = read_file(path);
  // With an empty body the file ends right after the closing line, without the blank line that
  // otherwise separates the two.
  EXPECT_TRUE(written.ends_with("updated_at: 2025-03-01T10:15:00+00:00\n---\n")) << written;
  auto back = read_person_frontmatter(path);
  ASSERT_TRUE(back) << back.error().full_message();
  // Equality over the whole struct also shows that writing does not stamp a time: updated_at is
  // whatever the caller put in, which is why the enrolment below sets it.
  EXPECT_EQ(back->frontmatter, fresh);
  EXPECT_EQ(back->body, "");

  // A hand-edited page: a body and a key of its own.
  write_file(path, written + "\nNotes on Ada.\n");
  auto page = read_person_frontmatter(path);
  ASSERT_TRUE(page);
  PersonFrontmatter p = page->frontmatter;
  p.extra.emplace_back("team", yaml::Node::string("lab"));
  p.voice = profile_with_bytes(768, 192);  // an earlier enrolment, replaced whole below
  ASSERT_TRUE(write_person_page(path, p, page->body));

  // The page is read again from disk before the change, so the new voice is applied to what the
  // file holds and not to a copy in memory.
  page = read_person_frontmatter(path);
  ASSERT_TRUE(page);
  p = page->frontmatter;
  p.voice = VoiceProfile::from_embedding(sample_embedding(kVoiceEmbeddingDim), "session-2",
                                         kEnrollmentConfidence, "2025-03-02T08:00:00+00:00");
  p.updated_at = "2025-03-02T08:00:00+00:00";
  ASSERT_TRUE(write_person_page(path, p, page->body));

  auto after = read_person_frontmatter(path);
  ASSERT_TRUE(after) << after.error().full_message();
  // The blank line before the text is a separator and not part of the body. If it were counted,
  // each read and write would add another one.
  EXPECT_EQ(after->body, "Notes on Ada.\n");
  EXPECT_EQ(after->frontmatter.created_at, "2025-03-01T10:15:00+00:00");
  // A key this code does not know must survive two writes, one of which replaces the voice, or a
  // user's own data would vanish at enrolment.
  ASSERT_EQ(after->frontmatter.extra.size(), 1u);
  EXPECT_EQ(after->frontmatter.extra[0].first, "team");
  ASSERT_TRUE(after->frontmatter.voice);
  EXPECT_FALSE(after->frontmatter.voice->is_stale());
  EXPECT_EQ(after->frontmatter.voice->confidence, 0.9);
  // The number must be written in its short form; a float widened to a double would appear here
  // with a tail of extra digits.
  EXPECT_THAT(read_file(path), HasSubstr("  confidence: 0.9\n"));
  EXPECT_TRUE(decode_voice_embedding(*after->frontmatter.voice));
}

TEST(PersonPage, ReadErrorsCarryTheFrontmatterContexts) {
  TempDir vault;
  auto missing = read_person_frontmatter(vault / "people/nobody.md");
  ASSERT_FALSE(missing);
  // The path is part of the message, so a failure among many pages can be traced to its file.
  EXPECT_THAT(missing.error().full_message(),
              StartsWith("reading frontmatter file " + (vault / "people/nobody.md").string()));

  // The voice lacks only its confidence. An incomplete profile makes the page fail, unlike one
  // whose embedding is damaged but whose keys are all there.
  write_file(vault / "people/broken.md",
             fmt::format("---\n{}emails: []\nvoice:\n  embedding_b64: ''\n  embedding_dim: 0\n"
                         "  enrolled_at: e\n---\nbody\n",
                         kBase));
  auto broken = read_person_frontmatter(vault / "people/broken.md");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().full_message(), StartsWith("parsing YAML frontmatter: "));
  EXPECT_THAT(broken.error().full_message(), HasSubstr("missing field `confidence`"));
}

}  // namespace
}  // namespace vellumio::vault
