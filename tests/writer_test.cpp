// Output statements on real files: free-format records, fixed layouts, the cutting off
// of an old file at the first record, and refused writes.
#include "textio/writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"
#include "textio/units.h"
#include "write_statements.h"

namespace {

using testing_support::Segment;
using testing_support::TempDir;
using testing_support::write_free;
using testing_support::write_segment;

// Runs output statements against real files and compares the bytes left on disk with text spelled
// out here. A case opens the unit on out.txt in its own temporary directory, sends values through
// write_free, write_segment or a begin/end layout pair, closes the unit and reads the file back.
// The cut-off test also reads while the unit is still open. The cases share one unit number, so
// each closes it before the next open.
constexpr int kUnit = 20;
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

// The count is of blanks put in front, not a final width: pad(9, "498") is 12 columns.
std::string pad(int blanks, const std::string& text) { return std::string(blanks, ' ') + text; }
std::string line(const std::string& text) { return text + "\r\n"; }

// Free-format fields of the values first..last: 12 columns each, right-aligned.
std::string fields(int first, int last) {
  std::string text;
  for (int v = first; v <= last; ++v) {
    // An int has at most 11 characters, sign included, so the blank count below stays at 1 or
    // more.
    std::string digits = std::to_string(v);
    text += pad(12 - static_cast<int>(digits.size()), digits);
  }
  return text;
}

// Both ends are included; last must stay below kMaxInt, or ++v would overflow before the loop
// could end.
std::vector<int32_t> range(int32_t first, int32_t last) {
  std::vector<int32_t> values;
  for (int32_t v = first; v <= last; ++v) values.push_back(v);
  return values;
}

TEST(FreeFormatWrite, Table) {
  const struct {
    // One inner list per statement, an empty one being a statement without values; a case needs at
    // least one, since the failure message reads statements[0].
    std::vector<std::vector<int32_t>> statements;
    std::string expected;
  } cases[] = {
      {{{498, 498, 30, 30}}, line(pad(9, "498") + pad(9, "498") + pad(10, "30") + pad(10, "30"))},
      {{range(1, 8)}, line(fields(1, 6)) + line(fields(7, 8))},
      {{range(1, 12)}, line(fields(1, 6)) + line(fields(7, 12))},
      {{range(1, 13)}, line(fields(1, 6)) + line(fields(7, 12)) + line(fields(13, 13))},
      {{{}}, line(" ")},
      {{{kMinInt}}, line(pad(1, "-2147483648"))},
      {{{kMaxInt}}, line(pad(2, "2147483647"))},
      {{{0}}, line(pad(11, "0"))},
      {{{25}}, line(pad(10, "25"))},
      // Small values are copied from a table of ready fields; its edges and beyond.
      {{{-1, 99, 100, 255, 256, 1000}},
       line(pad(10, "-1") + pad(10, "99") + pad(9, "100") + pad(9, "255") + pad(9, "256") +
            pad(8, "1000"))},
      // A statement never shares a record with another.
      {{{1}, {2, 3}}, line(fields(1, 1)) + line(fields(2, 3))},
      {{{}, {}}, line(" ") + line(" ")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    textio::open_unit(kUnit, dir.file("out.txt").c_str(), "unknown");
    for (const std::vector<int32_t>& values : c.statements) write_free(kUnit, values);
    textio::close_unit(kUnit);
    EXPECT_EQ(dir.read("out.txt"), c.expected)
        << "first statement of " << c.statements[0].size() << " values";
  }
}

TEST(LayoutWrite, SegmentRecords) {
  TempDir dir;
  textio::open_unit(kUnit, dir.file("out.txt").c_str(), "unknown");
  write_segment(kUnit, {1234.5f, 678.25f, 456, -12.3f, 0.5f, -7});
  // Overflow and rounding: 100000.00 and -10000.00 (from -9999.996) need 9 characters in 8
  // columns, 123456 and -10000 need 6 in 5, so all four become asterisks. -0.004 rounds to zero
  // and loses its sign; 0.025f is stored slightly above 0.025, so it is no tie and gives 0.03.
  write_segment(kUnit, {100000.0f, -9999.996f, 123456, -0.004f, 0.025f, -10000});
  textio::close_unit(kUnit);
  // Reals in columns 1-8, 10-17, 25-32 and 34-41, integers in 19-23 and 43-47.
  std::string first =
      " 1234.50 "
      "  678.25 "
      "  456 "
      "  -12.30 "
      "    0.50 "
      "   -7";
  std::string second =
      "******** "
      "******** "
      "***** "
      "    0.00 "
      "    0.03 "
      "*****";
  // Four reals of 8, two integers of 5 and five single blanks between them make 47; a miscounted
  // literal stops the test here, before the file is compared.
  ASSERT_EQ(first.size(), 47u);
  ASSERT_EQ(second.size(), 47u);
  EXPECT_EQ(dir.read("out.txt"), line(first) + line(second));
}

// What one statement of `layout` writes to a new file, its items given by `items`.
template <typename Items>
std::string layout_statement(const textio::Layout& layout, Items items) {
  TempDir dir;
  textio::open_unit(kUnit, dir.file("out.txt").c_str(), "unknown");
  textio::begin_layout_write(kUnit, layout);
  // The item calls name no unit or layout, so they have to run between begin and end.
  items();
  textio::end_layout_write();
  textio::close_unit(kUnit);
  return dir.read("out.txt");
}

TEST(LayoutWrite, BlankSkipsBetweenAndBeforeFields) {
  using Kind = textio::LayoutField::Kind;
  const textio::LayoutField layout_fields[] = {
      {Kind::blank, 3}, {Kind::integer, 4}, {Kind::real, 6, 1},
      {Kind::blank, 2}, {Kind::real, 5, 3},
  };
  const textio::Layout layout{layout_fields, 5};
  // Three items serve five fields, because a blank field takes none; the record is 3 + 4 + 6 + 2 +
  // 5 = 20 columns.
  std::string written = layout_statement(layout, [] {
    textio::layout_integer(12);
    textio::layout_real(2.5f);
    textio::layout_real(0.25f);
  });
  EXPECT_EQ(written, line("   "
                          "  12"
                          "   2.5"
                          "  "
                          "0.250"));
}

TEST(LayoutWrite, ZeroWidthFieldFirstInAFileWritesNothingForIt) {
  using Kind = textio::LayoutField::Kind;
  const textio::LayoutField layout_fields[] = {{Kind::integer, 0}, {Kind::integer, 3}};
  const textio::Layout layout{layout_fields, 2};
  // The zero-width field still uses up its item: if it did not, 5 would land in the second field
  // and the record would read "  5".
  std::string written = layout_statement(layout, [] {
    textio::layout_integer(5);
    textio::layout_integer(7);
  });
  EXPECT_EQ(written, line("  7"));
}

// Opening never shortens a file; the first record written cuts off what followed it,
// and each record is in the file as soon as its statement ends.
TEST(WriteStatement, FirstRecordCutsOffTheOldContent) {
  // About 149,000 bytes, far longer than the records written below, so any old text left behind
  // them would show.
  std::string old_content;
  for (int i = 0; i < 10000; ++i) old_content += line("old line " + std::to_string(i));

  for (const char* status : {"unknown", "old"}) {
    SCOPED_TRACE(status);
    TempDir dir;
    dir.write("out.txt", old_content);
    textio::open_unit(kUnit, dir.file("out.txt").c_str(), status);
    EXPECT_EQ(dir.read("out.txt"), old_content);
    write_free(kUnit, {1, 2});
    // Read before close_unit, so the record must already be on disk and the old tail gone.
    EXPECT_EQ(dir.read("out.txt"), line(fields(1, 2)));
    write_segment(kUnit, {1234.5f, 678.25f, 456, -12.3f, 0.5f, -7});
    write_free(kUnit, {3});
    // Later records, of either kind, are appended; only the first one cuts.
    EXPECT_EQ(dir.read("out.txt"), line(fields(1, 2)) +
                                       line(" 1234.50   678.25   456   -12.30     0.50    -7") +
                                       line(fields(3, 3)));
    textio::close_unit(kUnit);
  }
}

TEST(WriteStatement, FileNeverWrittenKeepsItsContent) {
  for (const char* status : {"unknown", "old"}) {
    TempDir dir;
    // Bare line feeds, unlike the CR LF of written records, so even rewritten line ends would fail
    // the comparison.
    dir.write("out.txt", "1 2 3\n4 5 6\n");
    textio::open_unit(kUnit, dir.file("out.txt").c_str(), status);
    textio::close_unit(kUnit);
    EXPECT_EQ(dir.read("out.txt"), "1 2 3\n4 5 6\n") << status;
  }
}

}  // namespace
