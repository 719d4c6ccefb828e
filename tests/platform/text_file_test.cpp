#include "platform/dos/text_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

using test_support::Slurp;
using test_support::Spit;

namespace fs = std::filesystem;

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    dos::ResetDos();
  }
  void TearDown() override { dos::ResetDos(); }
  std::string At(const std::string& relative) const { return root_ + "/" + relative; }

  // Every line of the file as a door reads it: ReadLn until Eof.
  std::vector<std::string> ReadAll(const std::string& content) {
    Spit(At("Read.Txt"), content);
    TextRec f;
    Assign(f, At("Read.Txt"));
    EXPECT_EQ(Reset(f), 0);
    std::vector<std::string> lines;
    // The cap of 100 lines ends the loop should Eof never turn true, so that such an error shows
    // as a failed comparison and not as a hang.
    while (!Eof(f) && lines.size() < 100) {
      ShortString line;
      EXPECT_EQ(ReadLn(f, line), 0);
      lines.push_back(line.str());
    }
    EXPECT_EQ(Close(f), 0);
    return lines;
  }

  test_support::ScratchDir scratch_{"text_file_test"};
  const std::string root_ = scratch_.Path();
};

using Lines = std::vector<std::string>;

TEST_F(TextFileTest, ReadingLines) {
  // A ShortString holds 255 characters: ReadLn keeps 255 of these 300 and must skip the other 45,
  // or they would come back as a line of their own before "next".
  const std::string longLine(300, 'x');
  const std::string edgeLine(127, 'e');  // its CR ends the first buffer, its LF starts the next
  struct Case {
    const char* what;
    std::string content;
    Lines lines;
  } cases[] = {
      {"CR LF lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"a last line without line end counts", "one\r\ntwo", {"one", "two"}},
      {"empty lines count", "\r\n\r\nthree\r\n", {"", "", "three"}},
      {"trailing spaces stay", "KVT  \r\n", {"KVT  "}},
      {"a long line is cut and its rest skipped", longLine + "\r\nnext\r\n", {longLine.substr(0, 255), "next"}},
      {"Ctrl-Z mid-line ends the file", "l1\r\nl2\r\nl3\r\nab\x1A" "cd\r\nl5\r\n", {"l1", "l2", "l3", "ab"}},
      {"Ctrl-Z at a line start", "l1\r\n\x1A" "l2\r\n", {"l1"}},
      {"an empty file", "", {}},
      {"lone LF and CR end lines too", "a\nb\rc", {"a", "b", "c"}},
      {"a line end split between buffers", edgeLine + "\r\nz", {edgeLine, "z"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadAll(c.content), c.lines) << c.what;
}

TEST_F(TextFileTest, CharactersAndLineEnds) {
  // The literal is split because d is a hex digit and would otherwise be taken into the \x1A
  // escape.
  Spit(At("Chars.Txt"), "ab\r\nc\x1A" "d");
  TextRec f;
  Assign(f, At("Chars.Txt"));
  ASSERT_EQ(Reset(f), 0);
  char ch = 0;
  std::string seen;
  // The loop stops at b, after two passes: Eoln is false before a and before b, and true once the
  // CR is the next character.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(Eoln(f));
    ASSERT_EQ(ReadChar(f, ch), 0);
    seen += ch;
    if (ch == 'b') {
      EXPECT_TRUE(Eoln(f));
    }
    if (ch == 'b') break;
  }
  EXPECT_EQ(seen, "ab");
  // ReadChar hands over CR and LF as ordinary characters, where ReadLn swallows them.
  ASSERT_EQ(ReadChar(f, ch), 0);
  EXPECT_EQ(ch, '\r');
  ASSERT_EQ(ReadChar(f, ch), 0);
  EXPECT_EQ(ch, '\n');
  ASSERT_EQ(ReadChar(f, ch), 0);
  EXPECT_EQ(ch, 'c');
  // A d still follows in the file, but the next character is Ctrl-Z, which counts as the end of
  // the file and of the line.
  EXPECT_TRUE(Eof(f));
  EXPECT_TRUE(Eoln(f));
  // at the mark, and past the physical end, a read gives the mark and stays there
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ReadChar(f, ch), 0);
    EXPECT_EQ(ch, '\x1A');
  }
  EXPECT_EQ(Close(f), 0);
}

TEST_F(TextFileTest, AppendStartsAtAnEndMarkInTheLastRecord) {
  // 202 bytes: the last 128 begin at offset 74, so the mark at offset 1 lies outside them and is
  // kept as data.
  const std::string early = "a\x1A" + std::string(200, 'b');
  // 221 bytes: the last 128 begin at offset 93, so the mark at offset 200 is found and the file is
  // cut there, the 20 y included.
  const std::string marked = std::string(200, 'x') + "\x1A" + std::string(20, 'y');
  struct Case {
    const char* what;
    std::string before, after;
  } cases[] = {
      {"plain end", "old\r\n", "old\r\nnew\r\n"},
      {"a final Ctrl-Z is replaced", "old\r\n\x1A", "old\r\nnew\r\n"},
      {"a mark in the last 128 bytes cuts the file", marked, std::string(200, 'x') + "new\r\n"},
      {"a mark further back stays", early, early + "new\r\n"},
      {"an empty file", "", "new\r\n"},
  };
  for (const auto& c : cases) {
    Spit(At("Apply.Txt"), c.before);
    TextRec f;
    // The name differs in case from the file on disk; Append must find that file, as the
    // comparison below reads it under its original spelling.
    Assign(f, At("apply.txt"));
    ASSERT_EQ(Append(f), 0) << c.what;
    EXPECT_EQ(f.Mode, fmOutput) << c.what;
    EXPECT_EQ(WriteLn(f, "new"), 0) << c.what;
    EXPECT_EQ(Close(f), 0) << c.what;
    EXPECT_EQ(Slurp(At("Apply.Txt")), c.after) << c.what;
  }
  TextRec f;
  Assign(f, At("Missing.Txt"));
  EXPECT_EQ(Append(f), dos::kErrFileNotFound);
  EXPECT_EQ(f.Mode, fmClosed);
}

TEST_F(TextFileTest, WritesGoThroughTheBufferAndCloseFlushes) {
  TextRec f;
  Assign(f, At("Out.Txt"));
  Spit(At("Out.Txt"), "to be replaced");
  ASSERT_EQ(Rewrite(f), 0);
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    std::string line = "line " + std::to_string(i);
    ASSERT_EQ(WriteLn(f, line), 0);
    expected += line + "\r\n";
  }
  // The lines make 10 * 8 + 30 * 9 = 350 bytes and the tail brings them to 354: two buffers of
  // 128, and 98 bytes that reach the disk only through Close.
  ASSERT_EQ(WriteStr(f, "tail"), 0);
  expected += "tail";
  // a disk file holds only whole buffers until it is closed
  EXPECT_EQ(Slurp(At("Out.Txt")).size() % TextRec::kBufferSize, 0u);
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(Slurp(At("Out.Txt")), expected);
  // Five handles are open while the test holds no file; a higher count would mean that Close kept
  // one.
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

TEST_F(TextFileTest, IoResults) {
  Spit(At("In.Txt"), "x\r\n");
  TextRec never;  // not assigned
  EXPECT_EQ(Reset(never), kIoNotAssigned);

  TextRec f;
  ShortString line;
  Assign(f, At("In.Txt"));
  EXPECT_EQ(ReadLn(f, line), kIoNotOpen);
  EXPECT_EQ(WriteLn(f, "x"), kIoNotOpen);
  EXPECT_EQ(Close(f), kIoNotOpen);
  ASSERT_EQ(Reset(f), 0);
  EXPECT_EQ(WriteLn(f, "x"), kIoNotOutput);
  EXPECT_EQ(Flush(f), kIoNotOutput);
  ASSERT_EQ(Close(f), 0);

  Assign(f, At("New.Txt"));
  ASSERT_EQ(Rewrite(f), 0);
  EXPECT_EQ(ReadLn(f, line), kIoNotInput);
  char ch;
  EXPECT_EQ(ReadChar(f, ch), kIoNotInput);
  ASSERT_EQ(Close(f), 0);

  struct Case {
    std::string name;
    int result;
  } opens[] = {
      {At("Missing.Txt"), dos::kErrFileNotFound},
      {At("NoDir\\Missing.Txt"), dos::kErrPathNotFound},
      {root_, dos::kErrAccessDenied},
  };
  for (const auto& c : opens) {
    Assign(f, c.name);
    EXPECT_EQ(Reset(f), c.result) << c.name;
    EXPECT_EQ(f.Mode, fmClosed) << c.name;
  }
  Assign(f, At("NoDir\\New.Txt"));
  EXPECT_EQ(Rewrite(f), dos::kErrPathNotFound);

  // a disk that takes nothing more: the write that fills the buffer fails, and
  // so does every one after it (the buffer still holds what did not go out),
  // the close that flushes it too
  Assign(f, "/dev/full");
  ASSERT_EQ(Rewrite(f), 0);
  EXPECT_EQ(WriteLn(f, std::string(200, 'z')), kIoDiskWrite);
  EXPECT_EQ(WriteStr(f, "z"), kIoDiskWrite);
  EXPECT_EQ(Close(f), kIoDiskWrite);
  EXPECT_EQ(f.Mode, fmClosed);
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

// While it lives the host lets this process's files grow to `bytes` and no
// further: a write across that size is taken in part, as by a disk that fills.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t previous_ = SIG_DFL;
};

// DOS takes part of a write on a disk that fills and says so only in the
// count: the run-time reports it (101), and what did not go out waits at the
// front of the buffer, so that once there is room the file gets it, after
// what is on disk, neither lost nor written twice.
TEST_F(TextFileTest, APartialWriteKeepsTheRestForTheNextWrite) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += char('A' + i % 26);
  TextRec f;
  Assign(f, At("Part.Txt"));
  ASSERT_EQ(Rewrite(f), 0);
  {
    FileSizeLimit room(100);
    EXPECT_EQ(WriteStr(f, text), kIoDiskWrite);  // the buffer's 128 bytes, of which 100 went out
  }
  EXPECT_EQ(WriteStr(f, "!"), 0);
  EXPECT_EQ(Close(f), 0);
  EXPECT_EQ(Slurp(At("Part.Txt")), text.substr(0, TextRec::kBufferSize) + "!");
}

TEST_F(TextFileTest, ReopeningAnOpenFileClosesItFirst) {
  TextRec f;
  Assign(f, At("Twice.Txt"));
  ASSERT_EQ(Rewrite(f), 0);
  ASSERT_EQ(WriteLn(f, " "), 0);
  ASSERT_EQ(Append(f), 0);  // the first line reaches the disk before the append looks for the end
  ASSERT_EQ(WriteLn(f, " "), 0);
  ASSERT_EQ(Close(f), 0);
  EXPECT_EQ(Slurp(At("Twice.Txt")), " \r\n \r\n");
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

TEST_F(TextFileTest, AnEmptyNameIsStandardOutput) {
  std::string seen;
  // The sink holds a reference to the local string, so it has to be removed before the test
  // returns.
  SetStandardOutputSink([&](std::string_view text) { seen += text; });
  TextRec f;
  Assign(f, "");
  ASSERT_EQ(Append(f), 0);
  ASSERT_EQ(WriteLn(f, "record"), 0);
  EXPECT_EQ(seen, "record\r\n");  // a device gets every write statement at once
  ASSERT_EQ(Close(f), 0);
  uint16_t done = 0;
  EXPECT_EQ(dos::Write(dos::kStdOutput, "!", 1, done), 0);  // still open
  SetStandardOutputSink(nullptr);
  EXPECT_EQ(seen, "record\r\n!");
}

TEST_F(TextFileTest, IoCheckEndsTheProgramWithTheResult) {
  ResetRuntime();
  std::string seen;
  SetStandardOutputSink([&](std::string_view text) { seen += text; });
  // IoCheck lets 0 pass and ends the program on any other result, here from inside the lambda.
  // RunProgram then returns that result as the exit code, and the message goes to the sink.
  int code = RunProgram([&] {
    IoCheck(0);
    TextRec f;
    Assign(f, At("Missing.Txt"));
    IoCheck(Reset(f));
    seen += "not reached";
  });
  SetStandardOutputSink(nullptr);
  ResetRuntime();
  EXPECT_EQ(code, dos::kErrFileNotFound);
  EXPECT_EQ(seen.find("not reached"), std::string::npos);
  EXPECT_NE(seen.find("Runtime error 2 at "), std::string::npos) << seen;
}

}  // namespace
}  // namespace platform
