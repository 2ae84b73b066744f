// Output statements and their fields against the output rules: free-format integers
// six to a record, fixed layouts of real and integer fields (segdrape's and arbitrary
// ones), each real rounded from its exact value. The file must hold exactly the records
// written, whatever it held before; a file never written keeps its old bytes.
//
// Input: byte 0 gives the length of the old file's content (taken from the input's
// end); then statements, each starting with a byte whose low two bits choose its kind:
//   0  free format: a count byte (0 to 15), then 4 bytes per integer;
//   1  segdrape's layout: 4 bytes per item, reals and integers in the layout's order;
//   2  a layout of its own: a count byte (1 to 6 fields), per field a kind byte (real,
//      integer or blank skip), a width byte and a decimals byte, then 4 bytes per item.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "textio/fields.h"
#include "textio/units.h"
#include "textio/writer.h"

namespace {

using textio::LayoutField;

constexpr int kUnit = 20;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool has(size_t n) const { return size_ - at_ >= n; }
  uint8_t byte() { return has(1) ? data_[at_++] : 0; }
  uint32_t word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | byte();
    return w;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One field of an expected record: the texts it may hold (two for a value exactly
// halfway between two roundings, whose rounding is the implementer's choice), or any
// text of its width for a value that is not finite.
struct Expected {
  std::vector<std::string> texts;
  int any_width = -1;
};

std::string right_aligned(const std::string& text, int width) {
  if (static_cast<int>(text.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

// The field text for the decimal digits of |x| rounded to `decimals` places.
std::string real_text(bool negative, std::string digits, int decimals, int width) {
  while (static_cast<int>(digits.size()) < decimals + 1) digits.insert(0, "0");
  size_t first = digits.find_first_not_of('0');
  bool zero = first == std::string::npos;
  std::string integer = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size() - 1));
  std::string fraction = digits.substr(digits.size() - static_cast<size_t>(decimals));
  std::string sign = negative && !zero ? "-" : "";
  std::string text = sign + integer + "." + fraction;
  if (static_cast<int>(text.size()) > width && integer == "0") text = sign + "." + fraction;
  return right_aligned(text, width);
}

// Adds one unit in the last place of a digit string.
std::string plus_one(std::string digits) {
  int i = static_cast<int>(digits.size()) - 1;
  for (; i >= 0 && digits[static_cast<size_t>(i)] == '9'; --i) digits[static_cast<size_t>(i)] = '0';
  if (i < 0) return "1" + digits;
  ++digits[static_cast<size_t>(i)];
  return digits;
}

Expected real_field(float x, int width, int decimals) {
  Expected e;
  if (!std::isfinite(x)) {
    e.any_width = width;
    return e;
  }
  // Every float is a finite binary fraction, and the C library prints it exactly.
  char exact[256];
  snprintf(exact, sizeof exact, "%.160f", std::fabs(static_cast<double>(x)));
  std::string s = exact;
  size_t period = s.find('.');
  std::string kept = s.substr(0, period) + s.substr(period + 1, static_cast<size_t>(decimals));
  std::string rest = s.substr(period + 1 + static_cast<size_t>(decimals));
  std::string half = "5" + std::string(rest.size() - 1, '0');
  bool negative = std::signbit(x);
  int order = rest.compare(half);
  if (order < 0) {
    e.texts.push_back(real_text(negative, kept, decimals, width));
  } else if (order > 0) {
    e.texts.push_back(real_text(negative, plus_one(kept), decimals, width));
  } else {
    e.texts.push_back(real_text(negative, kept, decimals, width));
    e.texts.push_back(real_text(negative, plus_one(kept), decimals, width));
  }
  return e;
}

Expected integer_field(int32_t v, int width) {
  return Expected{{right_aligned(std::to_string(v), width)}};
}

Expected blanks(int width) { return Expected{{std::string(static_cast<size_t>(width), ' ')}}; }

using Record = std::vector<Expected>;

float as_float(uint32_t w) {
  float f;
  memcpy(&f, &w, sizeof f);
  return f;
}

// The statements of a run, to replay on the library.
struct Item {
  bool real;
  float x;
  int32_t v;
};
struct Statement {
  bool free_format;
  std::vector<LayoutField> fields;
  std::vector<Item> items;
};

std::vector<Statement> plan;
std::vector<Record> expected;

void plan_free_format(Input& in) {
  Statement s{true, {}, {}};
  int count = in.byte() % 16;
  for (int i = 0; i < count; ++i) s.items.push_back({false, 0.0f, static_cast<int32_t>(in.word())});
  // Six 12-column fields to a record; a statement without items writes one blank.
  if (count == 0) expected.push_back({blanks(1)});
  for (int i = 0; i < count; ++i) {
    if (i % 6 == 0) expected.emplace_back();
    expected.back().push_back(integer_field(s.items[static_cast<size_t>(i)].v, 12));
  }
  plan.push_back(std::move(s));
}

void plan_layout(Input& in, std::vector<LayoutField> fields) {
  Statement s{false, std::move(fields), {}};
  Record record;
  for (const LayoutField& f : s.fields) {
    if (f.kind == LayoutField::Kind::blank) {
      record.push_back(blanks(f.width));
    } else if (f.kind == LayoutField::Kind::real) {
      float x = as_float(in.word());
      s.items.push_back({true, x, 0});
      record.push_back(real_field(x, f.width, f.decimals));
    } else {
      int32_t v = static_cast<int32_t>(in.word());
      s.items.push_back({false, 0.0f, v});
      record.push_back(integer_field(v, f.width));
    }
  }
  expected.push_back(std::move(record));
  plan.push_back(std::move(s));
}

std::vector<LayoutField> own_layout(Input& in) {
  std::vector<LayoutField> fields;
  int count = 1 + in.byte() % 6;
  for (int i = 0; i < count; ++i) {
    // Every field is at least one column wide, as in every layout of the programs.
    uint8_t kind = in.byte() % 3;
    int width = 1 + in.byte() % textio::kMaxFieldWidth;
    int decimals = in.byte() % (textio::kMaxDecimals + 1);
    if (kind == 0) fields.push_back({LayoutField::Kind::real, width, decimals});
    if (kind == 1) fields.push_back({LayoutField::Kind::integer, width, 0});
    if (kind == 2) fields.push_back({LayoutField::Kind::blank, 1 + width % 8, 0});
  }
  // The programs' layouts end with a field that takes an item.
  while (!fields.empty() && fields.back().kind == LayoutField::Kind::blank) fields.pop_back();
  return fields;
}

void run_plan() {
  textio::open_unit(kUnit, "OUT.txt", "unknown");
  for (const Statement& s : plan) {
    if (s.free_format) {
      textio::begin_write(kUnit);
      for (const Item& item : s.items) textio::write_integer(item.v);
      textio::end_write();
      continue;
    }
    textio::Layout layout{s.fields.data(), s.fields.size()};
    textio::begin_layout_write(kUnit, layout);
    for (const Item& item : s.items) {
      if (item.real) {
        textio::layout_real(item.x);
      } else {
        textio::layout_integer(item.v);
      }
    }
    textio::end_layout_write();
  }
  textio::close_unit(kUnit);
}

// Matches the file against the expected records; returns an empty string or what
// differs.
std::string mismatch(const std::string& file) {
  size_t at = 0;
  for (size_t r = 0; r < expected.size(); ++r) {
    for (const Expected& e : expected[r]) {
      bool ok = false;
      if (e.any_width >= 0) {
        ok = file.size() - at >= static_cast<size_t>(e.any_width);
        if (ok) at += static_cast<size_t>(e.any_width);
      }
      for (const std::string& text : e.texts) {
        if (!ok && file.compare(at, text.size(), text) == 0) {
          ok = true;
          at += text.size();
        }
      }
      if (!ok) {
        return "record " + std::to_string(r + 1) + " at byte " + std::to_string(at) + ": want \"" +
               (e.texts.empty() ? "" : e.texts[0]) + "\"";
      }
    }
    if (file.compare(at, 2, "\r\n") != 0)
      return "record " + std::to_string(r + 1) + " has no CR LF";
    at += 2;
  }
  if (at != file.size()) return "bytes after the last record";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t old_size = std::min<size_t>(data[0], size - 1);
  std::string old(reinterpret_cast<const char*>(data) + size - old_size, old_size);
  Input in(data + 1, size - 1 - old_size);
  plan.clear();
  expected.clear();
  while (in.has(1) && plan.size() < 16) {
    switch (in.byte() & 3) {
      case 0:
        plan_free_format(in);
        break;
      case 1:
        plan_layout(in, std::vector<LayoutField>(std::begin(terrain::kSegmentRecord),
                                                 std::end(terrain::kSegmentRecord)));
        break;
      default: {
        std::vector<LayoutField> fields = own_layout(in);
        if (!fields.empty()) plan_layout(in, std::move(fields));
        break;
      }
    }
  }

  fuzz::start_library();
  fuzz::remove_all_files();
  fuzz::clear_diagnostics();
  if (old_size > 0) fuzz::set_file("/fuzz/OUT.txt", old);
  std::optional<uint32_t> status = fuzz::run_until_exit(run_plan);
  if (status) {
    fprintf(stderr, "the run ended with status %#x:\n%s\n", *status, fuzz::diagnostics().c_str());
    abort();
  }
  std::string file = fuzz::file("/fuzz/OUT.txt").value_or("<none>");
  std::string problem =
      plan.empty() ? (file == (old_size > 0 ? old : std::string()) ? "" : "the old file changed")
                   : mismatch(file);
  if (!problem.empty()) {
    fprintf(stderr, "%s\nfile:\n%s\n", problem.c_str(), file.c_str());
    abort();
  }
  return 0;
}
