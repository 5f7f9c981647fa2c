#include "vault/markdown/screen_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vellumio::vault::markdown {
namespace {

using vellumio::testing::TempDir;
using vellumio::testing::write_file;

OcrLine line(std::string text, float rank = 10, float conf = 0.9f) {
  return OcrLine{std::move(text), {0, 0, 100, rank}, conf};
}

ScreenContextFrame frame(uint64_t t_ms, std::vector<OcrLine> lines) {
  return ScreenContextFrame{t_ms, "screen", "h" + std::to_string(t_ms), std::move(lines)};
}

TEST(ScreenContextReader, ReadsBothFormsAndSkipsBadLines) {
  TempDir tmp;
  const auto path = tmp / "screen-context.jsonl";
  write_file(
      path,
      // object form, keys in another order, an unknown key, CRLF ending
      R"({"lines":[{"text":"Agenda","bbox":[1,2,3,4.5],"conf":0.75,"x":1}],)"
      R"("frame_hash":"a","t_ms":1000,"source":"display-1","extra":true})"
      "\r\n"
      "\n   \t\n"
      // array form, lines as arrays, integer numbers read as floats
      R"([2000,"display-1","b",[["Budget",[0,0,0,7],1]]])"
      "\n"
      // unreadable lines: fractional / exponent / negative time, three-number box,
      // missing key, trailing text, wrong array lengths, text not a string
      R"({"t_ms":1500.0,"source":"s","frame_hash":"c","lines":[]})"
      "\n"
      R"({"t_ms":1e3,"source":"s","frame_hash":"c","lines":[]})"
      "\n"
      R"({"t_ms":-1,"source":"s","frame_hash":"c","lines":[]})"
      "\n"
      R"({"t_ms":1,"source":"s","frame_hash":"c","lines":[{"text":"x","bbox":[1,2,3],"conf":1}]})"
      "\n"
      R"({"t_ms":1,"source":"s","lines":[]})"
      "\n"
      R"({"t_ms":1,"source":"s","frame_hash":"c","lines":[]} x)"
      "\n"
      R"([1,"s","c",[],5])"
      "\n"
      R"([1,"s","c",[["x",[1,2,3,4]]]])"
      "\n"
      R"({"t_ms":1,"source":"s","frame_hash":"c","lines":[{"text":5,"bbox":[1,2,3,4],"conf":1}]})"
      "\n"
      // a neighbour after the bad lines still reads; no final newline
      R"({"t_ms":3000,"source":"s","frame_hash":"d","lines":[]})");

  auto frames = read_screen_context_frames(path);
  ASSERT_TRUE(frames) << frames.error().full_message();
  std::vector<ScreenContextFrame> want = {
      {1000, "display-1", "a", {{"Agenda", {1, 2, 3, 4.5f}, 0.75f}}},
      {2000, "display-1", "b", {{"Budget", {0, 0, 0, 7}, 1}}},
      {3000, "s", "d", {}},
  };
  EXPECT_EQ(*frames, want);
}

TEST(ScreenContextReader, EmptyOrBlankFileGivesNoFramesAndNoOutline) {
  TempDir tmp;
  for (std::string content : {"", "\n\n  \r\n\t\n"}) {
    write_file(tmp / "s.jsonl", content);
    auto frames = read_screen_context_frames(tmp / "s.jsonl");
    ASSERT_TRUE(frames) << frames.error().full_message();
    EXPECT_TRUE(frames->empty());
    EXPECT_EQ(build_screen_context_outline(*frames), std::nullopt);
  }
}

TEST(ScreenContextReader, UnreadableFileIsAnError) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "dir.jsonl");
  write_file(tmp / "bad.jsonl", "{\"t_ms\":1}\n\xff\xfe\n");
  for (const auto& path : {tmp / "missing.jsonl", tmp / "dir.jsonl", tmp / "bad.jsonl"}) {
    auto frames = read_screen_context_frames(path);
    ASSERT_FALSE(frames) << path;
    EXPECT_TRUE(frames.error().full_message().starts_with("read sidecar " + path.string() + ": "))
        << frames.error().full_message();
  }
}

TEST(ScreenContextOutline, TimestampForms) {
  struct Case {
    double seconds;
    const char* want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{0, "00:00"}, Case{59.9, "00:59"}, Case{60, "01:00"},
                        Case{3599.99, "59:59"}, Case{3600, "1:00:00"}, Case{3661.5, "1:01:01"},
                        Case{36000, "10:00:00"}, Case{-5, "00:00"}, Case{nan, "00:00"}}) {
    EXPECT_EQ(format_outline_timestamp(c.seconds), c.want) << c.seconds;
  }
}

TEST(ScreenContextOutline, UnchangedTextGivesOneChapterTitledFromFirstFrame) {
  std::vector<ScreenContextFrame> frames = {
      frame(5000, {}),  // no lines: neither a chapter nor a comparison base
      frame(10000, {line("Quarterly Review", 30), line("revenue up", 10)}),
      frame(70000, {line("quarterly review", 50), line("Revenue up", 10), line("costs", 20)}),
  };
  EXPECT_EQ(build_screen_context_outline(frames),
            "### [00:10] Quarterly Review\n"
            "- Quarterly Review\n"
            "- costs\n"
            "- revenue up");
}

TEST(ScreenContextOutline, ChaptersNeedChangedTextAndThirtySeconds) {
  std::vector<ScreenContextFrame> frames = {
      frame(0, {line("alpha beta gamma")}),
      // Entirely new text 20 s in: too soon for a chapter, yet the next frame compares with it.
      frame(20000, {line("delta epsilon zeta")}),
      // Same words as the frame before, so unchanged although far from the first.
      frame(35000, {line("delta epsilon zeta")}),
      // Changed and 40 s after the chapter's start: a new chapter.
      frame(40000, {line("eta theta iota")}),
      // Changed but only 29.999 s after the last chapter.
      frame(69999, {line("kappa lambda mu")}),
      frame(3640000, {line("nu xi omicron")}),
  };
  EXPECT_EQ(build_screen_context_outline(frames),
            "### [00:00] alpha beta gamma\n"
            "- alpha beta gamma\n"
            "- delta epsilon zeta\n"
            "### [00:40] eta theta iota\n"
            "- eta theta iota\n"
            "- kappa lambda mu\n"
            "### [1:00:40] nu xi omicron\n"
            "- nu xi omicron");
}

TEST(ScreenContextOutline, OverlapAtThresholdIsNoChange) {
  // 7 shared words of 20 in the union: exactly 0.35, not below it.
  std::string shared = "s1 s2 s3 s4 s5 s6 s7";
  std::vector<ScreenContextFrame> frames = {
      frame(0, {line(shared + " a1 a2 a3 a4 a5 a6")}),
      frame(60000, {line(shared + " b1 b2 b3 b4 b5 b6 b7")}),
  };
  auto outline = build_screen_context_outline(frames);
  ASSERT_TRUE(outline);
  EXPECT_EQ(outline->find("### [01:00]"), std::string::npos) << *outline;
  // One word fewer in common and it is a change.
  frames[1].lines[0].text = "s1 s2 s3 s4 s5 s6 b1 b2 b3 b4 b5 b6 b7 b8";
  outline = build_screen_context_outline(frames);
  ASSERT_TRUE(outline);
  EXPECT_NE(outline->find("### [01:00] s1 s2"), std::string::npos) << *outline;
}

TEST(ScreenContextOutline, TitleChoiceAndSlideNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<ScreenContextFrame> frames = {
      // Lines under two characters: "Slide 1".
      frame(0, {line(" a "), line("b", 99)}),
      // Ties go to the later line; low confidence still counts for the title.
      frame(60000, {line("first big", 40), line("x", 90), line("second big", 40, 0.1f)}),
      // Every line below the confidence bar: no block, but the number 3 is used.
      frame(120000, {line("q", 1, 0.2f), line("w", 1, 0.49f)}),
      frame(180000, {line("z")}),
      // A NaN rank takes over; long titles are cut at 120 characters.
      frame(240000, {line(std::string(130, 'T') + " tail", 1000), line("nan rank", nan)}),
      frame(300000, {line("small", 1), line(std::string(125, 'L'), 5)}),
  };
  EXPECT_EQ(build_screen_context_outline(frames),
            "### [00:00] Slide 1\n"
            "- b\n"
            "- a\n"
            "### [01:00] second big\n"
            "- x\n"
            "- first big\n"
            "### [03:00] Slide 4\n"
            "- z\n"
            "### [04:00] nan rank\n"
            "- " +
                std::string(130, 'T') +
                " tail\n"
                "- nan rank\n"
                "### [05:00] " +
                std::string(120, 'L') +
                "\n"
                "- " +
                std::string(125, 'L') +
                "\n"
                "- small");
}

TEST(ScreenContextOutline, LinesAreDistinctConfidentAndCapped) {
  std::vector<OcrLine> many;
  for (int i = 0; i < 15; ++i) many.push_back(line("item " + std::to_string(i), float(i)));
  std::vector<ScreenContextFrame> frames = {
      frame(1000, {line("Roadmap", 5), line("  roadmap  ", 50), line("   ", 60),
                   line("noisy", 70, 0.3f), line("nan conf", 80, std::nanf(""))}),
      frame(2000, many),
  };
  // Only the first spelling of "Roadmap" is kept, with its own rank; equal ranks keep the order
  // of appearance; the 12 highest ranks are listed. The title ignores confidence.
  std::string want = "### [00:01] nan conf\n";
  for (int i = 14; i >= 4; --i) {
    want += "- item " + std::to_string(i) + "\n";
    if (i == 6) want += "- Roadmap\n";
  }
  want.resize(want.size() - 1);
  EXPECT_EQ(build_screen_context_outline(frames), want);
}

TEST(ScreenContextOutline, BlockThatCrossesTheCapIsDroppedWithAllLater) {
  // Chapter 1: heading plus 12 lines of 1203 bytes, about 14.5 kB; equal ranks, so the title
  // comes from the last line.
  std::vector<OcrLine> big;
  for (int i = 0; i < 12; ++i) big.push_back(line(std::string(1200, char('a' + i))));
  std::vector<ScreenContextFrame> frames = {
      frame(0, big),
      frame(60000, {line(std::string(1000, 'x')), line(std::string(1000, 'y'))}),
      frame(120000, {line("short")}),
  };
  auto outline = build_screen_context_outline(frames);
  ASSERT_TRUE(outline);
  EXPECT_LE(outline->size(), kOutlineMaxBytes);
  EXPECT_EQ(outline->find("### [01:00]"), std::string::npos);
  EXPECT_EQ(outline->find("short"), std::string::npos);
  EXPECT_TRUE(outline->starts_with("### [00:00] " + std::string(120, 'l') + "\n- "));

  // Without the middle chapter the short one fits.
  frames.erase(frames.begin() + 1);
  outline = build_screen_context_outline(frames);
  ASSERT_TRUE(outline);
  EXPECT_TRUE(outline->ends_with("### [02:00] short\n- short")) << outline->substr(14000);
}

}  // namespace
}  // namespace vellumio::vault::markdown
