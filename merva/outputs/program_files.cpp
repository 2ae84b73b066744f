/*
 * Writes the text grids and segment lists that relumin and segdrape read, and parses grey levels
 * and draped segments back from text. Output goes through TextWriter, which gathers text in memory
 * and must be closed to deliver the last of it; a grid comes in through IntegerScanner, segment
 * records line by line. The range checks stand apart from the writers, which do not repeat them,
 * so values have to be checked before a file is begun. The two programs take dimensions and
 * spacings in opposite orders.
 */
#include "program_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <CLI/CLI.hpp>

#include "failure.h"

namespace merva {

namespace {

[[noreturn]] void fail_file(const std::string& doing, const std::string& path, int error) {
  // errno 0 would read "Success".
  throw Failure("cannot " + doing + " " + path + ": " +
                (error == 0 ? std::string("unknown error") : std::string(std::strerror(error))));
}

// The result of fclose is dropped here, which is enough for a file being read or abandoned;
// TextWriter::close calls fclose itself to see write errors.
struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File open_file(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) fail_file("open", path, errno);
  return file;
}

// A new file for writing: never one that exists, nor a link's target.
File create_file(const std::string& path) {
  // O_EXCL refuses a name that is taken even by a dangling link. The umask still cuts down the
  // mode 0666.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) fail_file("create", path, errno);
  File file(fdopen(fd, "wb"));
  if (!file) {
    // close() may change errno, so the reason is saved first. Nothing owns the descriptor until
    // fdopen succeeds, hence the close by hand.
    const int error = errno;
    close(fd);
    fail_file("create", path, error);
  }
  return file;
}

// Text written through a large buffer: the grids run to hundreds of megabytes.
class TextWriter {
 public:
  // The extra 256 bytes leave room for the line that crosses the flush mark; a longer line only
  // makes the string grow.
  explicit TextWriter(const std::string& path) : path_(path), file_(create_file(path)) {
    buffer_.reserve(kFlushAt + 256);
  }
  void text(const char* s) { buffer_ += s; }
  void integer(int64_t v) {
    append([v](char* p, char* e) { return std::to_chars(p, e, v); });
  }
  // The shortest digits that read back to `v`.
  void real(float v) {
    append([v](char* p, char* e) { return std::to_chars(p, e, v); });
  }
  // Flushing happens only at the end of a line, so the buffer holds at most about 1 MiB plus one
  // line.
  void end_line() {
    buffer_ += '\n';
    if (buffer_.size() >= kFlushAt) flush();
  }
  // Must be the last call: destruction without it closes the file but drops the buffered text.
  // release() keeps the deleter from closing the file a second time, and the result of fclose
  // matters because stdio may meet a full disk only when it empties its own buffer.
  void close() {
    flush();
    FILE* f = file_.release();
    if (std::fclose(f) != 0) fail_file("write", path_, errno);
  }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  template <typename Convert>
  void append(Convert convert) {
    // 32 characters hold the longest results: 20 for -9223372036854775808, the lowest int64_t, and
    // fewer for a float in its shortest form. The error code of to_chars is therefore not
    // consulted.
    char digits[32];
    auto result = convert(digits, digits + sizeof digits);
    buffer_.append(digits, result.ptr);
  }
  void flush() {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_.get()) != buffer_.size()) {
      fail_file("write", path_, errno);
    }
    buffer_.clear();
  }
  std::string path_;
  File file_;
  std::string buffer_;
};

// `values` must hold at least columns x rows values, row after row; their number is not checked
// here.
template <typename Value, typename Write>
void write_rows(TextWriter& out, const std::vector<Value>& values, int columns, int rows,
                Write write) {
  for (int r = 0; r < rows; ++r) {
    // The offset is computed in size_t because it can pass the range of int: 50000 x 50000 is 2.5
    // billion.
    const Value* row = values.data() + static_cast<size_t>(r) * columns;
    for (int c = 0; c < columns; ++c) {
      if (c > 0) out.text(" ");
      write(row[c]);
    }
    out.end_line();
  }
}

// Leaves the line open so that write_shade_parameters can add a fifth number to it; each caller
// ends the line itself.
void write_header(TextWriter& out, int n1, int n2, float d1, float d2) {
  out.integer(n1);
  out.text(" ");
  out.integer(n2);
  out.text(" ");
  out.real(d1);
  out.text(" ");
  out.real(d2);
}

// Whitespace-separated integers from a file, read in large pieces and converted in
// place: a tile's "MERVA.sh" runs to a hundred megabytes.
class IntegerScanner {
 public:
  explicit IntegerScanner(const std::string& path)
      : path_(path), file_(open_file(path)), buffer_(1 << 20) {}
  // The next integer; fails at the end of the file or on anything else.
  int64_t next(const char* what) {
    if (!skip_blanks()) throw Failure(path_ + ": ends before " + what);
    size_t end = token_end();
    int64_t value = 0;
    // These pointers are taken only after token_end(), since a refill moves the bytes and may
    // reallocate the buffer.
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The whole token has to be consumed: "12.5" stops at the dot and is refused, as are "+5" and
    // a number beyond 64 bits.
    if (ec != std::errc() || ptr != last) {
      throw Failure(path_ + ": '" + std::string(first, last) + "' where " + what + " should be");
    }
    begin_ = end;
    return value;
  }
  bool at_end() { return !skip_blanks(); }

 private:
  static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  // Keeps the unread bytes and appends what the file holds next; false at its end.
  bool refill() {
    // The unread bytes slide to the front, so earlier indexes into the buffer no longer hold after
    // a refill. The two ranges may overlap, which memcpy does not allow.
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // an absurdly long token
    const size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_.get());
    if (n == 0 && std::ferror(file_.get())) fail_file("read", path_, errno);
    end_ += n;
    return n > 0;
  }
  bool skip_blanks() {
    while (true) {
      while (begin_ < end_ && blank(buffer_[begin_])) ++begin_;
      if (begin_ < end_) return true;
      if (!refill()) return false;
    }
  }
  // The end of the token at begin_, reading on when it reaches the end of the buffer.
  size_t token_end() {
    size_t k = begin_;
    while (true) {
      while (k < end_ && !blank(buffer_[k])) ++k;
      if (k < end_) return k;
      // A refill sets begin_ to 0, so the position is carried over as an offset: with begin_ at
      // 100 and k at 104, the search goes on at 4.
      const size_t offset = k - begin_;
      // The last token of a file needs no blank after it; it ends where the data ends.
      if (!refill()) return end_;
      k = begin_ + offset;
    }
  }
  std::string path_;
  File file_;
  std::vector<char> buffer_;
  // The unread bytes run from begin_ up to, but not including, end_.
  size_t begin_ = 0, end_ = 0;
};

}  // namespace

// Gives the same digits as TextWriter::real: 0.1f becomes "0.1", not the longer expansion of its
// value as a double.
std::string real_text(float v) {
  char digits[32];
  auto result = std::to_chars(digits, digits + sizeof digits, v);
  return std::string(digits, result.ptr);
}

// Rows come first in this header: 3 rows of 5 columns, 30 apart between rows and 20 along a row,
// begin with "3 5 30 20". Each double is narrowed to float without a test, and 1e39 would go out
// as "inf", so check_single_elevations has to run earlier.
void write_relumin_dem(const std::string& path, const std::vector<double>& values, int columns,
                       int rows, Spacing spacing) {
  TextWriter out(path);
  write_header(out, rows, columns, spacing.between_rows, spacing.along_row);
  out.end_line();
  write_rows(out, values, columns, rows, [&](double v) { out.real(static_cast<float>(v)); });
  out.close();
}

namespace {

// The fewest digits that read back to `v`.
std::string shortest(double v) {
  char digits[32];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
}

// A double too large for a float turns infinite in the cast, so 1e39 is refused along with
// infinities and NaN. Lost digits are accepted.
bool fits_single(double v) { return std::isfinite(static_cast<float>(v)); }

bool fits_whole(double v) {
  const double whole = std::round(v);
  return whole >= INT32_MIN && whole <= INT32_MAX;  // false for a NaN
}

}  // namespace

// A bad option raises CLI11's ValidationError under the option's name, unlike bad values in a
// grid, which raise Failure.
void check_option_value(const std::string& option, double value, ProgramNumber kind) {
  const bool single = kind == ProgramNumber::kSingle;
  if (single ? fits_single(value) : fits_whole(value)) return;
  throw CLI::ValidationError(option, shortest(value) + (single ? " is not a finite number in single precision, as relumin reads it"
                                                               : " is not a whole number of 32 bits once rounded, as segdrape reads it"));
}

void check_single_elevations(const std::vector<double>& values, int columns,
                             const std::string& source) {
  for (size_t k = 0; k < values.size(); ++k) {
    if (fits_single(values[k])) continue;
    // Positions are counted from 1: with 5 columns, index 7 is row 2, column 3.
    throw Failure(source + ": the elevation at row " + std::to_string(k / columns + 1) +
                  ", column " + std::to_string(k % columns + 1) + " (" + shortest(values[k]) +
                  ") is beyond the single-precision reals relumin reads");
  }
}

std::vector<int32_t> segdrape_elevations(const std::vector<double>& values, int columns,
                                         const std::string& source) {
  std::vector<int32_t> whole(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    // Halves go away from zero: 12.5 becomes 13 and -12.5 becomes -13.
    const double v = std::round(values[k]);
    // Written as a negated test so that a NaN, for which both comparisons are false, fails too. It
    // must come before the cast, which is undefined outside the range.
    if (!(v >= INT32_MIN && v <= INT32_MAX)) {
      throw Failure(source + ": the elevation at row " + std::to_string(k / columns + 1) +
                    ", column " + std::to_string(k % columns + 1) +
                    " does not fit the whole numbers segdrape reads");
    }
    whole[k] = static_cast<int32_t>(v);
  }
  return whole;
}

// Columns come first here, though the values are laid out as in write_relumin_dem: 3 rows of 5
// columns with the same spacings begin with "5 3 20 30".
void write_segdrape_dem(const std::string& path, const std::vector<int32_t>& values, int columns,
                        int rows, Spacing spacing) {
  TextWriter out(path);
  write_header(out, columns, rows, spacing.along_row, spacing.between_rows);
  out.end_line();
  write_rows(out, values, columns, rows, [&](int32_t v) { out.integer(v); });
  out.close();
}

// One line in relumin's order, rows before columns, with the sun elevation as its fifth number.
void write_shade_parameters(const std::string& path, int columns, int rows, Spacing spacing,
                            float sun_elevation) {
  TextWriter out(path);
  write_header(out, rows, columns, spacing.between_rows, spacing.along_row);
  out.text(" ");
  out.real(sun_elevation);
  out.end_line();
  out.close();
}

// The count stands on a line of its own, so an empty list still gives a file, holding just "0".
void write_segments(const std::string& path, const std::vector<GridSegment>& segments) {
  TextWriter out(path);
  out.integer(static_cast<int64_t>(segments.size()));
  out.end_line();
  for (const GridSegment& s : segments) {
    out.real(s.x1);
    out.text(" ");
    out.real(s.y1);
    out.text(" ");
    out.real(s.x2);
    out.text(" ");
    out.real(s.y2);
    out.end_line();
  }
  out.close();
}

// The row length comes before the row count, and the levels follow in file order. The two spacings
// are thrown away but must still parse as integers.
ShadeGrid read_shade_grid(const std::string& path) {
  IntegerScanner in(path);
  ShadeGrid grid;
  const int64_t width = in.next("the row length");
  const int64_t height = in.next("the row count");
  in.next("the first spacing");
  in.next("the second spacing");
  if (width < 0 || height < 0 || width * height > (int64_t{1} << 34)) {
    throw Failure(path + ": its header gives " + std::to_string(width) + " x " +
                  std::to_string(height) + " grey levels");
  }
  grid.width = static_cast<int>(width);
  grid.height = static_cast<int>(height);
  grid.levels.resize(static_cast<size_t>(width * height));
  for (int32_t& level : grid.levels) {
    const int64_t v = in.next("a grey level");
    // next() gives 64 bits, so the range is tested before the value is narrowed.
    if (v < INT32_MIN || v > INT32_MAX) throw Failure(path + ": grey level out of range");
    level = static_cast<int32_t>(v);
  }
  // Blanks may follow the last level but no further token; a header that is too small would
  // otherwise go unnoticed.
  if (!in.at_end()) throw Failure(path + ": holds more values than its header says");
  return grid;
}

namespace {

// A field of a segdrape.dat record, blanks around it dropped.
std::string field(const std::string& record, size_t first, size_t width) {
  // substr throws std::out_of_range when `first` lies beyond the record, so the record's length
  // has to be checked beforehand.
  std::string text = record.substr(first, width);
  const size_t a = text.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  // In "  12 " the first non-blank is at 2 and the last at 3, so 2 characters are kept. A field of
  // blanks alone has already given an empty text.
  return text.substr(a, text.find_last_not_of(' ') - a + 1);
}

double coordinate(const std::string& text, const std::string& where) {
  double v = 0;
  // from_chars ignores the locale, so the decimal sign is a point whatever the user's settings.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    throw Failure(where + ": '" + text + "' is not a coordinate");
  }
  return v;
}

std::optional<int32_t> elevation(const std::string& text, const std::string& where) {
  // Exactly five asterisks give an empty optional; any other text that is not a whole number fails
  // below.
  if (text == "*****") return std::nullopt;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
    throw Failure(where + ": '" + text + "' is not an elevation");
  }
  return v;
}

}  // namespace

std::vector<DrapedSegment> read_draped_segments(const std::string& path) {
  File file = open_file(path);
  std::vector<DrapedSegment> segments;
  std::string line;
  int64_t count = -1;
  size_t line_number = 0;
  auto next_line = [&]() {
    line.clear();
    int c;
    while ((c = std::fgetc(file.get())) != EOF && c != '\n') line += static_cast<char>(c);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ++line_number;
    return c != EOF || !line.empty();
  };
  if (!next_line()) throw Failure(path + ": is empty");
  {
    const std::string text = field(line, 0, line.size());
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) {
      throw Failure(path + ": the first line should hold the segment count");
    }
  }
  while (next_line()) {
    const std::string where = path + " line " + std::to_string(line_number);
    // An empty line among the records fails here as well. The check has to precede the cutting
    // into fields, which goes by position alone.
    if (line.size() != terrain::kSegmentRecordWidth) {
      throw Failure(where + ": a record has " + std::to_string(terrain::kSegmentRecordWidth) +
                    " characters");
    }
    // The fields of the record in their order, blanks between them skipped.
    std::vector<std::string> fields;
    size_t column = 0;
    for (const terrain::RecordField& f : terrain::kSegmentRecord) {
      if (f.kind != terrain::RecordField::Kind::blank) fields.push_back(field(line, column, f.width));
      column += static_cast<size_t>(f.width);
    }
    DrapedSegment s;
    // The indexes rely on terrain::kSegmentRecord listing its non-blank fields in the order x1,
    // y1, z1, x2, y2, z2; a change to that table must be matched here.
    s.x1 = coordinate(fields[0], where);
    s.y1 = coordinate(fields[1], where);
    s.z1 = elevation(fields[2], where);
    s.x2 = coordinate(fields[3], where);
    s.y2 = coordinate(fields[4], where);
    s.z2 = elevation(fields[5], where);
    segments.push_back(s);
  }
  // A negative count is taken as 0, so -1 without records passes, while a count of 3 with 2
  // records fails.
  if (static_cast<int64_t>(segments.size()) != std::max<int64_t>(count, 0)) {
    throw Failure(path + ": holds " + std::to_string(segments.size()) +
                  " records but its count says " + std::to_string(count) +
                  "; did segdrape stop early?");
  }
  return segments;
}

}  // namespace merva
