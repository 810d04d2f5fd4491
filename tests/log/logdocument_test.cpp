/*
 * Tests the log's text model without any widget: edits by the operator, undo and redo, places in
 * the text, and lines appended by the program. A test builds a LogDocument through appendLine,
 * sets anchor and cursor with select, and edits through replaceSelection, which takes a LogStore
 * fragment to put in place of the selection. Places are pairs of line and byte offset in UTF-8, so
 * a Chinese character counts three. The recurring rule is that appended lines are no undo steps
 * and keep their order behind whatever undo brings back.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ui/log/logdocument.h"

namespace kqt::test {
namespace {

using Lines = std::vector<std::string>;

// Copies the lines, so the result does not depend on the document's storage after later edits.
Lines linesOf(const LogDocument& doc) {
  Lines lines;
  for (std::size_t i = 0; i < doc.lineCount(); ++i) lines.emplace_back(doc.lineView(i));
  return lines;
}

// Filled through appendLine, so the document starts with nothing to undo and the first edit of a
// test is its only step.
LogDocument documentOf(const Lines& lines) {
  LogDocument doc;
  for (const std::string& line : lines) doc.appendLine(line);
  return doc;
}

// Neighbouring fragment lines stand for a line break between them: {"x"} has none, and {"", ""} is
// a bare break.
LogStore fragmentOf(const Lines& lines) {
  LogStore fragment;
  for (const std::string& line : lines) fragment.append(line);
  return fragment;
}

// The cursor may lie before the anchor. closeTyping ends a running typing step, so the next edit
// cannot merge into one made before the selection moved.
void select(LogDocument& doc, LogPos anchor, LogPos cursor) {
  doc.setAnchor(anchor);
  doc.setCursor(cursor);
  doc.closeTyping();
}

struct EditCase {
  const char* name;
  LogPos anchor;
  LogPos cursor;
  Lines put;  // the fragment's lines; {""} puts nothing in
  Lines after;
  LogPos cursorAfter;
};
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class LogDocumentEditTest : public ::testing::TestWithParam<EditCase> {};

// In bytes, the lines are 9, 18 and 7 long. The second has "CRC" at 0 to 2 and then five
// characters of three bytes each, which is where offsets such as {1, 9} come from.
const Lines kStart{"AI0=4.000", "CRC校验失败！", "DO1=01 "};

TEST_P(LogDocumentEditTest, EditsAndUndoesAndRedoes) {
  LogDocument doc = documentOf(kStart);
  select(doc, GetParam().anchor, GetParam().cursor);
  // The flag false marks an edit that stands as a step of its own, so one undo has to bring back
  // kStart exactly and leave nothing further to undo.
  ASSERT_TRUE(doc.replaceSelection(fragmentOf(GetParam().put), false));
  EXPECT_EQ(linesOf(doc), GetParam().after);
  EXPECT_EQ(doc.cursor(), GetParam().cursorAfter);
  EXPECT_FALSE(doc.hasSelection());
  ASSERT_TRUE(doc.canUndo());
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(linesOf(doc), kStart);
  EXPECT_FALSE(doc.canUndo());
  ASSERT_TRUE(doc.redo());
  EXPECT_EQ(linesOf(doc), GetParam().after);
  EXPECT_EQ(doc.cursor(), GetParam().cursorAfter);
  EXPECT_FALSE(doc.canRedo());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogDocumentEditTest,
    ::testing::Values(
        EditCase{"type_into_a_line", {0, 3}, {0, 3}, {"x"}, {"AI0x=4.000", "CRC校验失败！", "DO1=01 "}, {0, 4}},
        EditCase{
            "replace_within_a_line", {0, 4}, {0, 9}, {"20.000"}, {"AI0=20.000", "CRC校验失败！", "DO1=01 "}, {0, 10}},
        EditCase{"delete_backwards_selection", {1, 9}, {1, 3}, {""}, {"AI0=4.000", "CRC失败！", "DO1=01 "}, {1, 3}},
        EditCase{"delete_across_lines", {0, 2}, {2, 3}, {""}, {"AI=01 "}, {0, 2}},
        EditCase{"break_a_line", {2, 4}, {2, 4}, {"", ""}, {"AI0=4.000", "CRC校验失败！", "DO1=", "01 "}, {3, 0}},
        EditCase{"paste_lines_over_a_selection",
                 {0, 0},
                 {1, 3},
                 {"两行", "粘贴"},
                 {"两行", "粘贴校验失败！", "DO1=01 "},
                 {1, 6}},
        EditCase{"wipe_everything", {0, 0}, {2, 7}, {"x"}, {"x"}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// replaceSelection reports false when nothing changes, and records no step that undo would then
// spend without effect.
TEST(LogDocumentTest, NothingSelectedAndNothingPutInIsNoStep) {
  LogDocument doc = documentOf(kStart);
  select(doc, {1, 2}, {1, 2});
  EXPECT_FALSE(doc.replaceSelection(fragmentOf({""}), false));
  EXPECT_FALSE(doc.canUndo());
}

// The flag true lets consecutive edits merge into one step. closeTyping plays the part of a cursor
// move: "Z" comes after "abc" in the text but is undone by itself.
TEST(LogDocumentTest, TypedCharactersAreOneStepUntilTheCursorMoves) {
  LogDocument doc = documentOf({"fird"});
  select(doc, {0, 2}, {0, 2});
  for (const char* typed : {"a", "b", "c"}) doc.replaceSelection(fragmentOf({typed}), true);
  EXPECT_EQ(linesOf(doc), (Lines{"fiabcrd"}));
  doc.closeTyping();
  doc.replaceSelection(fragmentOf({"Z"}), true);
  EXPECT_EQ(linesOf(doc), (Lines{"fiabcZrd"}));
  doc.undo();
  EXPECT_EQ(linesOf(doc), (Lines{"fiabcrd"})) << "the character typed after the move is a step of its own";
  doc.undo();
  EXPECT_EQ(linesOf(doc), (Lines{"fird"})) << "the three typed together go back as one";
  EXPECT_FALSE(doc.canUndo());
}

TEST(LogDocumentTest, NewEditDropsWhatCouldBeRedone) {
  LogDocument doc = documentOf({"first"});
  select(doc, {0, 5}, {0, 5});
  doc.replaceSelection(fragmentOf({"!"}), false);
  doc.undo();
  ASSERT_TRUE(doc.canRedo());
  doc.replaceSelection(fragmentOf({"?"}), false);
  EXPECT_FALSE(doc.canRedo());
  EXPECT_FALSE(doc.redo());
}

// Undo works on the edited place, not on the end of the log: the single line "x" turns back into
// three, and the two appended lines move from indexes 1 and 2 to 3 and 4.
TEST(LogDocumentTest, ProgramLinesAreNeverUndoStepsAndStayAfterWhatUndoBringsBack) {
  LogDocument doc = documentOf({"AI0=4.000", "AI1=20.000", "DO1=01 "});
  select(doc, {0, 0}, doc.end());
  doc.replaceSelection(fragmentOf({"x"}), true);
  doc.appendLine("send");
  doc.appendLine("AI0=5.000");
  EXPECT_EQ(linesOf(doc), (Lines{"x", "send", "AI0=5.000"}));
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(linesOf(doc), (Lines{"AI0=4.000", "AI1=20.000", "DO1=01 ", "send", "AI0=5.000"}));
  EXPECT_FALSE(doc.undo()) << "the appended lines are no steps";
  EXPECT_EQ(linesOf(doc), (Lines{"AI0=4.000", "AI1=20.000", "DO1=01 ", "send", "AI0=5.000"}));
  ASSERT_TRUE(doc.redo());
  EXPECT_EQ(linesOf(doc), (Lines{"x", "send", "AI0=5.000"}));
}

TEST(LogDocumentTest, CursorAndAnchorKeepTheirPlacesWhenLinesAreAppended) {
  LogDocument doc = documentOf({"first", "second"});
  select(doc, {0, 2}, {1, 3});
  doc.appendLine("third");
  doc.appendLine("fourth");
  EXPECT_EQ(doc.anchor(), (LogPos{0, 2}));
  EXPECT_EQ(doc.cursor(), (LogPos{1, 3}));
  EXPECT_EQ(doc.selectedText(), "rst\nsec");
}

TEST(LogDocumentTest, UndoOfAWipeAcrossManyChunksKeepsEveryLine) {
  Lines expected;
  LogDocument doc;
  for (int i = 0; i < 20000; ++i) {
    expected.push_back("2026-12-15 10:00:00 line " + std::to_string(i));
    doc.appendLine(expected.back());
  }
  select(doc, {100, 5}, {19000, 7});
  doc.replaceSelection(fragmentOf({""}), false);
  EXPECT_EQ(doc.lineCount(), 1100U);
  doc.appendLine("after");
  expected.emplace_back("after");
  doc.undo();
  EXPECT_EQ(linesOf(doc), expected);
}

// appendLine returns true when the line fills the empty document's own first line. Once the
// operator has emptied the text, it returns false and the line goes below, since filling the
// emptied line would mix program text into what undo restores.
TEST(LogDocumentTest, EmptyLogTakesTheFirstLineUnlessTheOperatorEditedIt) {
  LogDocument fresh;
  EXPECT_TRUE(fresh.isEmpty());
  EXPECT_TRUE(fresh.appendLine("first"));
  EXPECT_EQ(linesOf(fresh), (Lines{"first"}));

  LogDocument edited = documentOf({"only"});
  select(edited, {0, 0}, edited.end());
  edited.replaceSelection(fragmentOf({""}), false);
  ASSERT_TRUE(edited.isEmpty());
  EXPECT_FALSE(edited.appendLine("next"));
  edited.undo();
  EXPECT_EQ(linesOf(edited), (Lines{"only", "next"})) << "the operator's edit and the next line stay apart";
}

TEST(LogDocumentTest, ClearForgetsTextStepsAndPlaces) {
  LogDocument doc = documentOf(kStart);
  select(doc, {1, 0}, {1, 3});
  doc.replaceSelection(fragmentOf({"x"}), false);
  doc.clear();
  EXPECT_TRUE(doc.isEmpty());
  EXPECT_FALSE(doc.canUndo());
  EXPECT_EQ(doc.cursor(), LogPos{});
  EXPECT_EQ(doc.anchor(), LogPos{});
}

struct ClampCase {
  const char* name;
  LogPos in;
  LogPos out;
};
void PrintTo(const ClampCase& c, std::ostream* os) { *os << c.name; }

class LogDocumentClampTest : public ::testing::TestWithParam<ClampCase> {};

// A line too far down becomes the last line with its offset kept, {9, 2} to {2, 2}; an offset past
// the end becomes the line's length. An offset inside a character moves back to its first byte, so
// an edit there cannot split UTF-8.
TEST_P(LogDocumentClampTest, BringsAPlaceOntoACharacter) {
  const LogDocument doc = documentOf(kStart);
  EXPECT_EQ(doc.clamp(GetParam().in), GetParam().out);
}

// "CRC校验失败！": "校" takes bytes 3 to 5.
INSTANTIATE_TEST_SUITE_P(Cases, LogDocumentClampTest,
                         ::testing::Values(ClampCase{"inside_ascii", {0, 4}, {0, 4}},
                                           ClampCase{"past_the_line_end", {0, 99}, {0, 9}},
                                           ClampCase{"past_the_last_line", {9, 2}, {2, 2}},
                                           ClampCase{"inside_a_chinese_character", {1, 5}, {1, 3}},
                                           ClampCase{"on_a_chinese_character", {1, 6}, {1, 6}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines are joined by a newline with none after the last, and the order of the two places does not
// matter.
TEST(LogDocumentTest, TextBetweenTwoPlacesInEitherOrder) {
  const LogDocument doc = documentOf(kStart);
  EXPECT_EQ(doc.text({0, 4}, {2, 3}), "4.000\nCRC校验失败！\nDO1");
  EXPECT_EQ(doc.text({2, 3}, {0, 4}), "4.000\nCRC校验失败！\nDO1");
  EXPECT_EQ(doc.text({1, 3}, {1, 9}), "校验");
  EXPECT_EQ(doc.text({0, 0}, doc.end()), "AI0=4.000\nCRC校验失败！\nDO1=01 ");
}

}  // namespace
}  // namespace kqt::test
