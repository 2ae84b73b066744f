// Read statements of integer and real items over arbitrary file bytes, against the
// reference reader: the same values in every item, and the same failure, if any.
//
// Input: byte 0 chooses the number of statements (1 to 4, bits 0-1), how many bytes one
// read hands back (bits 2-4) and whether a run of real items is read by one read_reals
// call (bit 5); then two bytes per statement, the item count (0 to 8) and the kinds (bit
// k set: item k is real); the rest is the file.
//
// When the file has a line feed, the first statement's count of reals is also read from
// the first record by plain_reals, which either refuses it or agrees with the reference
// on every value without a failure, and shows a token as its field would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "reference_reader.h"
#include "textio/fields.h"
#include "textio/plain_reals.h"
#include "textio/reader.h"
#include "textio/units.h"

namespace {

constexpr int kUnit = 10;
constexpr int kMaxItems = 8;
constexpr size_t kChunks[] = {0, 1, 2, 3, 5, 8, 64, 4096};

struct Statement {
  int count = 0;
  uint8_t real_mask = 0;
};

// The items of every statement: integers and reals side by side, chosen by the mask.
struct Items {
  int32_t integers[4][kMaxItems];
  float reals[4][kMaxItems];
};

void fill(Items& items) {
  for (auto& row : items.integers) {
    for (int32_t& v : row) v = 7;
  }
  for (auto& row : items.reals) {
    for (float& v : row) v = 7.0f;
  }
}

bool same(const Items& a, const Items& b) { return memcmp(&a, &b, sizeof a) == 0; }

void print(const char* title, const Items& items, int statements, const Statement* s) {
  fprintf(stderr, "%s:", title);
  for (int i = 0; i < statements; ++i) {
    fprintf(stderr, " [");
    for (int k = 0; k < s[i].count; ++k) {
      if (s[i].real_mask >> k & 1) {
        fprintf(stderr, " %a", static_cast<double>(items.reals[i][k]));
      } else {
        fprintf(stderr, " %d", items.integers[i][k]);
      }
    }
    fprintf(stderr, " ]");
  }
  fprintf(stderr, "\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int statements = 1 + (data[0] & 3);
  size_t header = 1 + 2 * static_cast<size_t>(statements);
  if (size < header) return 0;
  Statement plan[4];
  for (int i = 0; i < statements; ++i) {
    plan[i].count = data[1 + 2 * i] % (kMaxItems + 1);
    plan[i].real_mask = data[2 + 2 * i];
  }
  std::string bytes(reinterpret_cast<const char*>(data) + header, size - header);

  // The reference first.
  static Items expected, got;
  fill(expected);
  int expected_message = 0;
  reference::Reader reader(bytes);
  try {
    for (int i = 0; i < statements; ++i) {
      reader.begin();
      for (int k = 0; k < plan[i].count; ++k) {
        if (plan[i].real_mask >> k & 1) {
          reader.item(expected.reals[i][k]);
        } else {
          reader.item(expected.integers[i][k]);
        }
      }
    }
  } catch (const reference::Failure& f) {
    expected_message = f.message;
  }

  // Then the library, on a memory file.
  fuzz::start_library();
  fuzz::remove_all_files();
  fuzz::clear_diagnostics();
  fuzz::set_read_chunk(kChunks[(data[0] >> 2) & 7]);
  fuzz::set_file("/fuzz/IN.txt", bytes);
  fill(got);
  static const Statement* run_plan;
  static int run_statements;
  static bool runs_of_reals;
  run_plan = plan;
  run_statements = statements;
  runs_of_reals = (data[0] >> 5 & 1) != 0;
  std::optional<uint32_t> status = fuzz::run_until_exit([] {
    textio::open_unit(kUnit, "IN.txt", "old");
    for (int i = 0; i < run_statements; ++i) {
      textio::begin_read(kUnit);
      for (int k = 0; k < run_plan[i].count;) {
        bool real = run_plan[i].real_mask >> k & 1;
        if (real && runs_of_reals) {
          int end = k;
          while (end < run_plan[i].count && (run_plan[i].real_mask >> end & 1)) ++end;
          textio::read_reals(&got.reals[i][k], static_cast<size_t>(end - k));
          k = end;
        } else if (real) {
          textio::read_real(got.reals[i][k++]);
        } else {
          textio::read_integer(got.integers[i][k++]);
        }
      }
      textio::end_read();
    }
    textio::close_unit(kUnit);
  });
  if (status) textio::unlock_statement();

  int got_message = status ? static_cast<int>(*status & 0xFFFF) : 0;
  bool status_ok = !status || (*status >> 30) == 3;
  std::string want_diagnostic;
  if (expected_message != 0) {
    static const char* const kTexts[] = {
        "end-of-file during read", "list-directed I/O syntax error", "input conversion error"};
    const char* text = expected_message == 24   ? kTexts[0]
                       : expected_message == 59 ? kTexts[1]
                                                : kTexts[2];
    want_diagnostic = "forrtl: severe (" + std::to_string(expected_message) + "): " + text +
                      ", unit 10, file /fuzz/IN.txt\r\r\n";
  }
  bool diagnostic_ok =
      fuzz::diagnostics().compare(0, want_diagnostic.size(), want_diagnostic) == 0 &&
      (expected_message != 0 || fuzz::diagnostics().empty());
  if (!same(expected, got) || got_message != expected_message || !status_ok || !diagnostic_ok) {
    fprintf(stderr, "message: library %d, reference %d\n", got_message, expected_message);
    print("library  ", got, statements, plan);
    print("reference", expected, statements, plan);
    fprintf(stderr, "diagnostic:\n%s\n", fuzz::diagnostics().c_str());
    abort();
  }

  if (bytes.find('\n') != std::string::npos) {
    const size_t count = static_cast<size_t>(plan[0].count);
    // Exactly the bytes, so that a read past them is seen; and the bytes followed by
    // more, which lets plain_reals find a short record's tokens all at once.
    for (size_t after : {size_t{0}, size_t{72}}) {
      std::unique_ptr<char[]> text(new char[bytes.size() + after]);
      memcpy(text.get(), bytes.data(), bytes.size());
      memset(text.get() + bytes.size(), '7', after);
      textio::PlainReal plain[kMaxItems];
      if (textio::plain_reals(text.get(), text.get() + bytes.size() + after, plain, count) ==
          nullptr) {
        continue;
      }
      float want[kMaxItems];
      reference::Reader one(bytes);
      try {
        one.begin();
        for (size_t k = 0; k < count; ++k) one.item(want[k]);
      } catch (const reference::Failure& f) {
        fprintf(stderr, "plain_reals took a record the reference fails on (%d)\n", f.message);
        abort();
      }
      for (size_t k = 0; k < count; ++k) {
        if (memcmp(&want[k], &plain[k].value, sizeof(float)) != 0) {
          fprintf(stderr, "plain_reals and the reference differ in item %zu\n", k);
          abort();
        }
        // A token used as its field's text must be what the field shows.
        char field[8];
        textio::format_real_field(plain[k].value, 8, plain[k].token.fraction_digits, field);
        if (plain[k].shown != 0 && memcmp(&plain[k].shown, field, 8) != 0) {
          fprintf(stderr, "plain_reals shows item %zu as the field does not\n", k);
          abort();
        }
      }
    }
  }
  return 0;
}
