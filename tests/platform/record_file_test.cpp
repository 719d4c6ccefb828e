/*
 * Exercises files read and written by record number, counted from 0, and compares the results with
 * the bytes on disk. A case binds a path and a record size with Assign, opens the file with Reset
 * (contents kept) or Rewrite (contents dropped), then moves through it with Seek, ReadRecord and
 * WriteRecord. Calls return an I/O result, 0 for success. The access and sharing of an open come
 * from the shared dos::FileMode(), so a case sets it before it opens.
 */
#include "platform/dos/record_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/text_file.h"

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

using test_support::Slurp;
using test_support::Spit;

namespace fs = std::filesystem;

class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    dos::ResetDos();
  }
  void TearDown() override { dos::ResetDos(); }
  std::string At(const std::string& relative) const { return root_ + "/" + relative; }

  // Declared before root_, which is initialised from it.
  test_support::ScratchDir scratch_{"record_file_test"};
  const std::string root_ = scratch_.Path();
};

TEST_F(RecordFileTest, WriteSeekAndReadByNumber) {
  RecordFile f;
  Assign(f, At("Confer.Cfg"), 4);
  Spit(At("Confer.Cfg"), "old contents");
  ASSERT_EQ(Rewrite(f), 0);
  for (const char* record : {"AAAA", "BBBB", "CCCC"}) ASSERT_EQ(WriteRecord(f, record), 0);
  EXPECT_EQ(FileSizeRecords(f), 3u);
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(Slurp(At("Confer.Cfg")), "AAAABBBBCCCC");

  ASSERT_EQ(Reset(f), 0);
  // The fifth byte stays zero and ends the 4-byte record for EXPECT_STREQ.
  char record[5] = {};
  ASSERT_EQ(Seek(f, 2), 0);
  ASSERT_EQ(ReadRecord(f, record), 0);
  EXPECT_STREQ(record, "CCCC");
  ASSERT_EQ(Seek(f, 1), 0);
  // Record 1 is bytes 4 to 7; the write leaves the position at record 2, so the next read needs no
  // Seek.
  ASSERT_EQ(WriteRecord(f, "bbbb"), 0);
  EXPECT_EQ(FileSizeRecords(f), 3u);
  ASSERT_EQ(ReadRecord(f, record), 0);  // the position moved on past the record written
  EXPECT_STREQ(record, "CCCC");
  // past the end: read past end, and the record keeps what it held
  std::memcpy(record, "keep", 4);
  ASSERT_EQ(Seek(f, 3), 0);
  EXPECT_EQ(ReadRecord(f, record), kIoReadPastEnd);
  EXPECT_STREQ(record, "keep");
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(Slurp(At("Confer.Cfg")), "AAAAbbbbCCCC");
}

TEST_F(RecordFileTest, AShortLastRecordFillsOnlyWhatIsThere) {
  Spit(At("Pcedoor.Da1"), "123456789A");  // two records of 4 and 2 bytes more
  RecordFile f;
  // The name differs in case from the file just made, and Reset must still find it.
  Assign(f, At("PCEDOOR.DA1"), 4);
  ASSERT_EQ(Reset(f), 0);
  EXPECT_EQ(FileSizeRecords(f), 2u);
  char record[5] = "....";
  // Record 2 starts at byte 8 of 10: "9A" is read, the last two dots stay, and the result still
  // says past the end.
  ASSERT_EQ(Seek(f, 2), 0);
  EXPECT_EQ(ReadRecord(f, record), kIoReadPastEnd);
  EXPECT_STREQ(record, "9A..");
  ASSERT_EQ(Close(f), 0);
}

TEST_F(RecordFileTest, OpensWithTheKitWideMode) {
  Spit(At("Bbs.Dat"), "12345678");
  RecordFile f;
  Assign(f, At("Bbs.Dat"), 4);
  uint16_t other = 0;

  dos::FileMode() = 0x12;  // exclusive
  ASSERT_EQ(Reset(f), 0);
  EXPECT_EQ(dos::Open(At("Bbs.Dat"), dos::kAccessRead | dos::kShareDenyNone, other), dos::kErrAccessDenied);
  ASSERT_EQ(Close(f), 0);

  dos::FileMode() = 0x22;  // others may read
  ASSERT_EQ(Rewrite(f), 0);
  EXPECT_EQ(dos::Open(At("Bbs.Dat"), dos::kAccessRead | dos::kShareDenyNone, other), 0);
  dos::Close(other);
  EXPECT_EQ(dos::Open(At("Bbs.Dat"), dos::kAccessWrite | dos::kShareDenyNone, other), dos::kErrAccessDenied);
  ASSERT_EQ(Close(f), 0);

  dos::FileMode() = 0;  // read only
  // The Rewrite above emptied the file, so it is filled again to show that the refused write
  // changes nothing.
  Spit(At("Bbs.Dat"), "12345678");
  ASSERT_EQ(Reset(f), 0);
  EXPECT_EQ(WriteRecord(f, "xxxx"), dos::kErrAccessDenied);
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(Slurp(At("Bbs.Dat")), "12345678");
  // DOS starts a program with five standard handles; a higher count would mean that an open above
  // left one behind.
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

TEST_F(RecordFileTest, IoResults) {
  RecordFile f;
  char record[4];
  Assign(f, At("Missing.Dat"), 4);
  EXPECT_EQ(Reset(f), dos::kErrFileNotFound);
  // A failed Reset leaves the file closed, so the calls below answer kIoNotOpen and the size is 0.
  EXPECT_EQ(f.Mode, fmClosed);
  EXPECT_EQ(ReadRecord(f, record), kIoNotOpen);
  EXPECT_EQ(WriteRecord(f, record), kIoNotOpen);
  EXPECT_EQ(Seek(f, 0), kIoNotOpen);
  EXPECT_EQ(Close(f), kIoNotOpen);
  EXPECT_EQ(FileSizeRecords(f), 0u);
  Assign(f, At("NoDir\\Missing.Dat"), 4);
  EXPECT_EQ(Reset(f), dos::kErrPathNotFound);
  EXPECT_EQ(Rewrite(f), dos::kErrPathNotFound);
  // Without an Assign there is no name to open, which has a result of its own.
  RecordFile never;
  EXPECT_EQ(Reset(never), kIoNotAssigned);
}

}  // namespace
}  // namespace platform
