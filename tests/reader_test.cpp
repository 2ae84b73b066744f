// Free-format read statements on real files: records, separators, nulls, repeat counts,
// slashes, logical values, long records, and the failures that end the run.
#include "textio/reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/exit_codes.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "textio/runtime.h"
#include "textio/units.h"

namespace {

using testing_support::regex_escaped;
using testing_support::temp_file_pattern;
using testing_support::TempDir;
using testing_support::unit_line_pattern;

constexpr int kUnit = 10;
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();
constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();

// One item of a statement and what it holds afterwards. Every item holds 7 before its
// statement, so an item the statement leaves alone still holds 7 (I(7) or R(7)).
struct Item {
  char kind;      // 'i': 32-bit integer item, 'r': single-precision real item
  uint32_t bits;  // the integer, or the bit pattern of the real
};
Item I(int32_t v) { return {'i', static_cast<uint32_t>(v)}; }
Item R(float v) { return {'r', std::bit_cast<uint32_t>(v)}; }
Item Rbits(uint32_t bits) { return {'r', bits}; }

using Statement = std::vector<Item>;

std::string show(const Item& item) {
  char text[64];
  if (item.kind == 'i') {
    snprintf(text, sizeof text, "integer %" PRId32, static_cast<int32_t>(item.bits));
  } else {
    snprintf(text, sizeof text, "real 0x%08" PRIX32 " (%.9g)", item.bits,
             static_cast<double>(std::bit_cast<float>(item.bits)));
  }
  return text;
}

std::vector<std::string> show(const std::vector<Statement>& statements) {
  std::vector<std::string> shown;
  for (const Statement& s : statements) {
    for (const Item& item : s) shown.push_back(show(item));
    shown.push_back("--- end of statement");
  }
  return shown;
}

// The file's bytes with every LF preceded by CR.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Bytes made visible for a trace line.
std::string visible(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes.substr(0, 200)) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return bytes.size() > 200 ? out + "..." : out;
}

bool all_reals(const Statement& shape) {
  for (const Item& item : shape) {
    if (item.kind != 'r') return false;
  }
  return true;
}

// How a statement of real items only is read: one read_real per item, or read_reals
// for all of them at once, which must read exactly the same.
enum class Reals { one_call_each, one_call_for_all };

// Runs one read statement per entry on `unit`, with the entry's item kinds; returns
// the statements with the values their items hold afterwards.
std::vector<Statement> run_statements(int unit, const std::vector<Statement>& shapes,
                                      Reals reals_mode = Reals::one_call_each) {
  std::vector<Statement> got;
  for (const Statement& shape : shapes) {
    std::vector<int32_t> integers(shape.size(), 7);
    std::vector<float> reals(shape.size(), 7.0f);
    textio::begin_read(unit);
    bool together = reals_mode == Reals::one_call_for_all && all_reals(shape);
    if (together) textio::read_reals(reals.data(), reals.size());
    for (size_t i = 0; i < shape.size() && !together; ++i) {
      if (shape[i].kind == 'i') {
        textio::read_integer(integers[i]);
      } else {
        textio::read_real(reals[i]);
      }
    }
    textio::end_read();
    Statement values;
    for (size_t i = 0; i < shape.size(); ++i) {
      values.push_back(shape[i].kind == 'i' ? I(integers[i]) : R(reals[i]));
    }
    got.push_back(values);
  }
  return got;
}

// Writes `bytes` to a file, reads the statements from it and compares every item.
void expect_reads(const std::string& bytes, const std::vector<Statement>& expected) {
  SCOPED_TRACE("file: \"" + visible(bytes) + "\"");
  TempDir dir;
  dir.write("in.txt", bytes);
  for (Reals mode : {Reals::one_call_each, Reals::one_call_for_all}) {
    textio::open_unit(kUnit, dir.file("in.txt").c_str(), "old");
    std::vector<Statement> got = run_statements(kUnit, expected, mode);
    textio::close_unit(kUnit);
    EXPECT_EQ(show(got), show(expected))
        << (mode == Reals::one_call_each ? "one call per item" : "read_reals");
  }
}

struct ReadCase {
  std::string text;  // lines end in LF; every case runs again with CR LF line ends
  std::vector<Statement> statements;
};

TEST(ReadStatement, ValuesNullsRepeatsAndSlashes) {
  const ReadCase cases[] = {
      // Separators: blanks, tabs, commas, line ends.
      {"10 20 30\n", {{I(10), I(20), I(30)}}},
      {"10,20,30\n", {{I(10), I(20), I(30)}}},
      {"10 , 20,30\n", {{I(10), I(20), I(30)}}},
      {"10\t20 30\n", {{I(10), I(20), I(30)}}},
      {"10 20\n30\n", {{I(10), I(20), I(30)}}},
      {"10,\n20\n", {{I(10), I(20)}}},
      {"\n5\n", {{I(5)}}},
      {"\n  \n\t\n4 5\n", {{I(4), I(5)}}},
      // Every statement starts with a new record; the rest of the last one is dropped.
      {"10 20 30 40\n50\n", {{I(10), I(20)}, {I(50)}}},
      {"1\n2\n", {{}, {I(2)}}},
      {"5\n6", {{I(5)}, {I(6)}}},
      {"1 2", {{I(1), I(2)}}},
      // Null values: an item keeps its value.
      {"10,,30\n", {{I(10), I(7), I(30)}}},
      {"10, ,30\n", {{I(10), I(7), I(30)}}},
      {"10,,,30\n", {{I(10), I(7), I(7), I(30)}}},
      {",20\n", {{I(7), I(20)}}},
      {"  ,20\n", {{I(7), I(20)}}},
      {"10\n,20\n", {{I(10), I(7), I(20)}}},
      {"10,\n,20\n", {{I(10), I(7), I(20)}}},
      {",,\n4\n", {{I(7), I(7), I(4)}}},
      // A slash leaves the rest of the statement's items alone.
      {"10 /\n", {{I(10), I(7), I(7)}}},
      {"1,/\n", {{I(1), I(7), I(7)}}},
      {"1/2\n3\n", {{I(1), I(7)}, {I(3)}}},
      {"/\n5\n", {{R(7)}, {R(5)}}},
      // Repeat counts, with the repeated value converted for each item's kind.
      {"3*5\n", {{I(5), I(5), I(5)}}},
      {"2*\n9\n", {{I(7), I(7), I(9)}}},
      {"2* 9\n", {{I(7), I(7), I(9)}}},
      {"2*,5\n", {{I(7), I(7), I(5)}}},
      {"0*8 9\n", {{I(8), I(9)}}},
      {"-3*8 9\n", {{I(8), I(9)}}},
      {"2*1.5\n", {{I(1), R(1.5f)}}},
      {"3*2.5\n", {{R(2.5f), R(2.5f), R(2.5f)}}},
      {"2*1.5 3\n", {{R(1.5f), I(1), R(3)}}},
      {"2*-0.5 1e1\n", {{R(-0.5f), R(-0.5f), R(10)}}},
      {"2*5/ 9\n", {{I(5), I(5), I(7)}}},
      {"2*T\n", {{I(-1), R(-1)}}},
      {"3*4\n5\n", {{I(4)}, {I(5)}}},  // the repeat does not outlive its statement
      // Numbers for integer items.
      {"12.7 -3.9 1e3 +5 007\n", {{I(12), I(-3), I(1000), I(5), I(7)}}},
      {"-2147483648 2147483647\n", {{I(kMinInt), I(kMaxInt)}}},
      {"- + .\n", {{I(0), I(0), I(0)}}},
      // Logical values.
      {"T .false. t\n", {{I(-1), I(0), I(-1)}}},
      {"true,False .t.\n", {{R(-1), R(0), R(-1)}}},
      // Numbers for real items.
      {"1.5 .5 5. -2.25E2 1D-3 2.5q1 1.5+3\n",
       {{R(1.5f), R(0.5f), R(5), R(-225), Rbits(0x3A83126F), R(25), R(1500)}}},
      {"5 1.5e . 0.1\n", {{R(5), R(1.5f), R(0), Rbits(0x3DCCCCCD)}}},
      {"16777217 123456789\n", {{R(16777216.0f), R(123456792.0f)}}},
      {"1E-46 3.4028235E38\n", {{R(0), R(std::numeric_limits<float>::max())}}},
      {"5- 1-2 -0\n", {{R(5), R(0.01f), Rbits(0x80000000)}}},
      // Plain decimals in a row, then whatever ends the run of them.
      {"1.25 -2.5\t+3 4.\n5\n", {{R(1.25f), R(-2.5f), R(3), R(4), R(5)}}},
      {"1.5 2.5,3.5 ,4.5\n", {{R(1.5f), R(2.5f), R(3.5f), R(4.5f)}}},
      {"1.5 2.5,,3.5\n", {{R(1.5f), R(2.5f), R(7), R(3.5f)}}},
      {"1.5 2*2.5 3.5\n", {{R(1.5f), R(2.5f), R(2.5f), R(3.5f)}}},
      {"1.5 2.5/ 3.5\n", {{R(1.5f), R(2.5f), R(7)}}},
      {"1.5 2.5e1 3.5\n", {{R(1.5f), R(25), R(3.5f)}}},
      {"1.5 - 3.5\n", {{R(1.5f), Rbits(0x80000000), R(3.5f)}}},
      {"123456789012.345 1234567890123456\n",
       {{R(123456789012.345f), R(1234567890123456.0f)}}},
      {"1.5 2.5\n3.5 4.5 5.5\n6.5\n", {{R(1.5f), R(2.5f), R(3.5f)}, {R(6.5f)}}},
      // Runs of 1 to 9 digits on either side of the period (up to 7 are taken together).
      {"1 12 123 1234 12345 123456 1234567 12345678 123456789\n",
       {{R(1), R(12), R(123), R(1234), R(12345), R(123456), R(1234567), R(12345678),
         R(123456789)}}},
      {".5 -.25 +7.125 0.1234567 99.99999999 1234567.5 0012.0500\n",
       {{R(0.5f), R(-0.25f), R(7.125f), R(0.1234567f), R(99.99999999f), R(1234567.5f),
         R(12.05f)}}},
  };
  for (const ReadCase& c : cases) {
    expect_reads(c.text, c.statements);
    expect_reads(with_crlf(c.text), c.statements);
  }
}

// A line ends at LF and the CR directly before that LF is not part of the record, so
// mixed line ends read alike and a lone CR LF is an empty record.
TEST(ReadStatement, LineEndsAreLfWithAnOptionalCr) {
  expect_reads("1\r\n2\n3\r\n", {{I(1)}, {I(2)}, {I(3)}});
  expect_reads("\r\n\n\r\n8\r\n", {{I(8)}});
}

// Reads past the first read of a unit's file (256 KiB, doubling afterwards): a
// record that straddles reads, a CR LF split between two reads, a line of megabytes.
TEST(ReadStatement, RecordsLongerThanOneRead) {
  constexpr size_t kFirstRead = 256 * 1024;

  // 3000 values on one line of about 300 KiB, then a short line.
  std::string line;
  Statement values;
  for (int32_t i = 1; i <= 3000; ++i) {
    line += std::to_string(i * 7919 % 100003) + std::string(100, ' ');
    values.push_back(I(i * 7919 % 100003));
  }
  ASSERT_GT(line.size(), kFirstRead);
  expect_reads(line + "\n42\n", {values, {I(42)}});
  expect_reads(with_crlf(line + "\n42\n"), {values, {I(42)}});

  // A line of 5 MB after a short one, so that the long record starts inside a read.
  std::string blanks(5 * 1024 * 1024, ' ');
  expect_reads("0\n1" + blanks + "2\n3\n", {{I(0)}, {I(1), I(2)}, {I(3)}});
  expect_reads("0\r\n1" + blanks + "2\r\n3\r\n", {{I(0)}, {I(1), I(2)}, {I(3)}});

  // A last line without LF that ends just before, at or just after the end of a read.
  for (size_t size = kFirstRead - 1; size <= kFirstRead + 1; ++size) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    expect_reads(std::string(size - 1, ' ') + "9", {{I(9)}});
  }

  // The CR and LF of "5\r\n" on either side of the end of the first and second reads.
  for (size_t boundary : {kFirstRead, 2 * kFirstRead}) {
    for (size_t cr_at = boundary - 2; cr_at <= boundary + 1; ++cr_at) {
      SCOPED_TRACE("CR at byte " + std::to_string(cr_at));
      expect_reads(std::string(cr_at - 1, ' ') + "5\r\n6\r\n", {{I(5)}, {I(6)}});
    }
  }
}

// A last line that ends in CR without a following LF is read as if the LF followed it,
// so that CR is not part of the record either. Run in a child, since a wrong reading
// ends the process.
TEST(ReadStatementDeathTest, LastLineEndingInCrWithoutLf) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto reads = [](const std::string& bytes, const std::vector<Statement>& expected) {
    TempDir dir;
    dir.write("in.txt", bytes);
    textio::open_unit(kUnit, dir.file("in.txt").c_str(), "old");
    // Where an open file keeps its directory from going (Windows), the directory stays.
    std::error_code ignored;
    std::filesystem::remove_all(dir.path(), ignored);
    bool same = show(run_statements(kUnit, expected)) == show(expected);
    textio::close_unit(kUnit);
    return same;
  };
  const ReadCase cases[] = {{"1 2\r", {{I(1), I(2)}}}, {"1\n5\r", {{I(1)}, {I(5)}}}};
  for (const ReadCase& c : cases) {
    EXPECT_EXIT(std::exit(reads(c.text, c.statements) ? 0 : 1), testing::ExitedWithCode(0), "")
        << "file: \"" << visible(c.text) << "\"";
  }
}

TEST(OpenUnit, StatusUnknownCreatesAnEmptyFileAndOpeningNeverShortens) {
  TempDir dir;
  textio::open_unit(kUnit, dir.file("new.txt").c_str(), "UNKNOWN");
  textio::close_unit(kUnit);
  EXPECT_TRUE(dir.exists("new.txt"));
  EXPECT_EQ(dir.read("new.txt"), "");

  dir.write("old.txt", "1 2\n3\n");
  for (const char* status : {"Old", "unknown"}) {
    textio::open_unit(kUnit, dir.file("old.txt").c_str(), status);
    std::vector<Statement> first_value = {{I(1)}};
    EXPECT_EQ(show(run_statements(kUnit, first_value)), show(first_value)) << status;
    textio::close_unit(kUnit);
    EXPECT_EQ(dir.read("old.txt"), "1 2\n3\n") << status;
  }
  textio::close_unit(kUnit);  // a unit that is not open is no error
}

// After set_single_threaded, the caller's statements go on as before, and a statement
// begun on any other thread is a fault of the program that ends the process at once.
TEST(SingleThreadedDeathTest, StatementOnAnotherThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  dir.write("in.txt", "1 2\n3\n");
  const std::string name = dir.file("in.txt");
  auto read_first = [&name] {
    textio::open_unit(kUnit, name.c_str(), "old");
    std::vector<Statement> first_value = {{I(1)}};
    bool same = show(run_statements(kUnit, first_value)) == show(first_value);
    textio::close_unit(kUnit);
    return same;
  };
  EXPECT_EXIT(
      {
        textio::set_single_threaded();
        if (!read_first()) std::exit(1);
        std::thread other([&read_first] { read_first(); });
        other.join();
        std::exit(2);
      },
      testing_support::ended_by_abort, "");
}

// ---- Failures: the message on the error stream and the message number as exit status.

// In a death test's child: opens the file, removes the directory (the child ends
// without returning to do so, and the open unit keeps the file readable), then runs
// one read statement with the given item kinds.
void read_in_child(const TempDir& dir, const std::string& name, const std::string& kinds) {
  textio::open_unit(kUnit, dir.file(name).c_str(), "old");
  std::error_code ignored;  // an open file may keep its directory (Windows)
  std::filesystem::remove_all(dir.path(), ignored);
  Statement shape;
  for (char kind : kinds) shape.push_back({kind, 0});
  run_statements(kUnit, {shape});
}

struct FailCase {
  std::string text;   // lines end in LF; every case runs again with CR LF line ends
  std::string kinds;  // item kinds of the one read statement: 'i' integer, 'r' real
  int message;
};

TEST(ReadStatementDeathTest, MalformedInputAndEndOfFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FailCase cases[] = {
      // A character that cannot belong to the value.
      {"12a\n", "i", 59},
      {"abc\n", "r", 59},
      {"1.2.3\n", "r", 59},
      {"1e2e3\n", "i", 59},
      {"e5\n", "r", 59},
      {"*5\n", "i", 59},
      {"2**\n", "ii", 59},  // the repeated value is an asterisk with nothing before it
      {"2a*3\n", "i", 59},  // a repeat count is a numeric token first
      {"e*4\n", "i", 59},
      {")\n", "i", 59},
      {"5 )\n", "ii", 59},
      {"1\r2\n", "i", 59},    // a CR not before the LF stays in the record
      {"12\r\r\n", "i", 59},  // only the CR directly before the LF is dropped
      // Well-formed characters, unusable value.
      {"5-\n", "i", 64},
      {"2147483648\n", "i", 64},
      {"-2147483649\n", "i", 64},
      {"3.5E38\n", "r", 64},
      {"1e+-3\n", "r", 64},
      {"'12'\n", "r", 64},
      {"\"12\"\n", "i", 64},
      {"'it''s\nmine' 5\n", "i", 64},  // a quoted text may go on over records
      {"2.5*3\n", "i", 64},
      // No record left.
      {"1 2\n", "iii", 24},
      {"", "", 24},
      {"", "r", 24},
      {"1 2\n\x1A\n3\n", "iii", 24},
      {"\x1A\n", "", 24},
      {"'12\n", "i", 24},
      {"'12\n5\n", "r", 24},
  };
  for (const FailCase& c : cases) {
    for (const std::string& bytes : {c.text, with_crlf(c.text)}) {
      SCOPED_TRACE("file: \"" + visible(bytes) + "\", items: " + c.kinds);
      TempDir dir;
      dir.write("in.txt", bytes);
      EXPECT_EXIT(read_in_child(dir, "in.txt", c.kinds),
                  testing::ExitedWithCode(testing_support::severe_exit_code(c.message)),
                  unit_line_pattern(c.message, kUnit, temp_file_pattern(dir, "in.txt")));
    }
  }
}

// The message names the file by its full path: blanks around the name dropped, the
// name completed against the current directory, "." and ".." resolved.
TEST(OpenUnitDeathTest, MissingFileIsNamedByItsFullPath) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* name = "merva-test-no-such-file.txt";
  // The root directory of the current drive, "/" on POSIX systems.
  const std::string missing = (std::filesystem::current_path().root_path() / name).string();
  ASSERT_FALSE(std::filesystem::exists(missing));
  std::string given = std::string("  tmp/./../") + name + "  ";
  EXPECT_EXIT(
      {
        if (chdir("/") != 0) std::abort();
        textio::open_unit(kUnit, given.c_str(), "old");
      },
      testing::ExitedWithCode(testing_support::severe_exit_code(29)),
      unit_line_pattern(29, kUnit, regex_escaped(missing)));
}

// A name the file system cannot take (a part longer than 255 characters, here as the
// 256 the name is cut to) is a file name error, named as given.
TEST(OpenUnitDeathTest, NameTooLongIsAFileNameError) {
  const std::string name(300, 'n');
  std::error_code error;
  (void)std::filesystem::status(std::string(256, 'n'), error);
  if (error != std::errc::filename_too_long) {
    GTEST_SKIP() << "this system does not report a 256-character name as too long: "
                 << error.message();
  }
  EXPECT_EXIT(textio::open_unit(kUnit, name.c_str(), "unknown"),
              testing::ExitedWithCode(testing_support::severe_exit_code(43)),
              unit_line_pattern(43, kUnit, std::string(256, 'n')));
}

}  // namespace
