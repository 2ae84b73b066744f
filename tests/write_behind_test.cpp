// The writing thread on a real file: pieces reach it whole and in order, and the file
// position passes between the thread and its caller without a byte out of place.
#include "textio/write_behind.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "textio/platform.h"

namespace {

using testing_support::TempDir;
using textio::WriteBehind;
namespace platform = textio::platform;

class WriteBehindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("out.dat", "an older and longer file, cut after the new records\n");
    platform::OpenResult opened = platform::open_file(dir_.file("out.dat").c_str(), true);
    ASSERT_EQ(opened.error, platform::OpenError::none);
    file_ = opened.file;
  }
  void TearDown() override { EXPECT_EQ(platform::close_file(file_), 0); }

  // A small ring and few pieces, so that pieces start again at its front and the
  // queue fills many times.
  std::unique_ptr<WriteBehind> start_writer() {
    return WriteBehind::start(file_, position_, truncate_pending_, 64, 4);
  }

  TempDir dir_;
  platform::FileHandle file_{};
  uint64_t position_ = 0;
  bool truncate_pending_ = true;
};

TEST_F(WriteBehindTest, PiecesAroundTheRingArriveInOrder) {
  std::string expected;
  {
    auto writer = start_writer();
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 2000; ++i) {
      std::string record = std::string(static_cast<size_t>(i % 31), 'a' + i % 26) + "\n";
      ASSERT_TRUE(writer->queue(record.data(), record.size()));
      expected += record;
    }
  }
  EXPECT_EQ(position_, expected.size());
  EXPECT_FALSE(truncate_pending_);
  EXPECT_EQ(dir_.read("out.dat"), expected);
}

TEST_F(WriteBehindTest, CallerWritesBetweenPiecesAtTheRightPlace) {
  auto writer = start_writer();
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->queue("a\n", 2));
  writer->drain();
  EXPECT_EQ(position_, 2u);
  EXPECT_FALSE(truncate_pending_);
  // What the caller writes for itself moves the position the thread goes on from.
  ASSERT_EQ(textio::put_piece(file_, true, "bb\n", 3, position_, truncate_pending_), 0);
  ASSERT_TRUE(writer->queue("c\n", 2));
  writer.reset();
  EXPECT_EQ(position_, 7u);
  EXPECT_EQ(dir_.read("out.dat"), "a\nbb\nc\n");
}

// Pieces written from the caller's own buffers go in their turn among copied ones, and
// a buffer is given back only once its piece is in the file.
TEST_F(WriteBehindTest, PiecesInPlaceArriveInTurnAndAreGivenBackWhenWritten) {
  std::string expected;
  {
    auto writer = start_writer();
    ASSERT_NE(writer, nullptr);
    for (int i = 0; i < 300; ++i) {
      std::string record = std::string(static_cast<size_t>(i % 7), 'a' + i % 26) + "\n";
      if (i % 3 != 0) {
        ASSERT_TRUE(writer->queue(record.data(), record.size()));
        expected += record;
        continue;
      }
      // Larger than the ring: only ever written from where it is.
      std::string buffer = std::string(100, 'A' + i % 26) + record;
      uint64_t ticket;
      ASSERT_TRUE(writer->queue_in_place(buffer.data(), buffer.size(), ticket));
      expected += buffer;
      if (i % 2 == 0) {
        writer->wait_for(ticket);
      } else {
        while (!writer->written_through(ticket)) std::this_thread::yield();
      }
      ASSERT_EQ(dir_.read("out.dat").substr(0, expected.size()), expected);
    }
  }
  EXPECT_EQ(position_, expected.size());
  EXPECT_EQ(dir_.read("out.dat"), expected);
}

}  // namespace
