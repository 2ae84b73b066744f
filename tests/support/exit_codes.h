// The exit code a test sees from a process of its own that ended with a condition
// value, or by abort(). The build says how many bits the platform passes on: POSIX
// systems keep the low 8 (29 for 0xC000001D), Windows all 32.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

#ifndef MERVA_EXIT_STATUS_BITS
#error "the build defines MERVA_EXIT_STATUS_BITS, 8 or 32"
#endif

namespace testing_support {

constexpr int exit_code_of(uint32_t condition) {
  return MERVA_EXIT_STATUS_BITS == 32 ? static_cast<int>(condition)
                                      : static_cast<int>(condition & 0xFFu);
}

constexpr int severe_exit_code(int number) {
  return exit_code_of(0xC0000000u + static_cast<uint32_t>(number));
}

// For a death test: whether the child ended by abort(), which on Windows exits with
// status 3 and elsewhere is the signal SIGABRT.
inline bool ended_by_abort(int status) {
#if MERVA_EXIT_STATUS_BITS == 32
  return status == 3;
#else
  return testing::KilledBySignal(SIGABRT)(status);
#endif
}

}  // namespace testing_support
