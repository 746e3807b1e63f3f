/*
 * Runs the file, memory and borrowed-memory streams through the TStream operations, often giving
 * the same calls to two or three of them so that one checks the other. Path gives names inside a
 * folder made for the running test. Two views of a file matter: FileSize asks the disk while a
 * stream is open and so shows what is still buffered, while ReadWholeFile gives the final bytes
 * and must wait until the writing stream is closed or destroyed. Later tests turn to failures:
 * refused seeks, wrong open modes, a pipe that cannot rewind and a full device.
 */
#include "image/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace lumora {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder per test, removed afterwards.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "lumora-stream-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the name
    // is copied to dir_ only after it succeeds. If it fails, the test body is skipped but TearDown
    // still runs, with dir_ empty.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload reports trouble through ec instead of throwing out of TearDown; what
    // cannot be removed is left behind without failing the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (fs::path(dir_) / name).string(); }

  // Uses EXPECT because the ASSERT macros return without a value and so do not compile here. After
  // a failed load the caller still gets whatever m holds, and its own comparison runs too.
  static std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    TMemoryStream m;
    EXPECT_TRUE(m.LoadFromFile(path));
    return m.Data();
  }

  std::string dir_;
};

// The same n and seed give the same bytes on every platform, since the standard fixes the output
// of mt19937; the cast keeps the low 8 bits of each number.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The same random sequence of reads, writes, seeks and size changes on a file
// stream and on a memory stream must give the same results and the same bytes.
TEST_F(StreamTest, FileStreamMatchesMemoryStreamOnMixedOperations) {
  const std::string path = Path("mixed.bin");
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Create empties a file left by the previous seed, so both streams start each round with no
    // bytes and at position 0.
    TFileStream f(path, TFileMode::Create);
    ASSERT_TRUE(f.IsOpen());
    TMemoryStream m;
    std::mt19937 rng(seed);
    // Lengths around the 64 KiB buffer as well as tiny ones.
    const int64_t lengths[] = {1, 2, 3, 7, 100, 4096, 65535, 65536, 65537, 150000};
    auto pickLength = [&] { return lengths[rng() % 10]; };
    for (int step = 0; step < 400; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // Of seven equal outcomes, two write, two read, one seeks and one compares. The last changes
      // the size in one of four draws, so about 14 of the 400 steps do.
      switch (rng() % 7) {
        case 0:
        case 1: {
          std::vector<uint8_t> data = Pattern(size_t(pickLength()), rng());
          ASSERT_EQ(f.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
          ASSERT_EQ(m.Write(data.data(), int64_t(data.size())), int64_t(data.size()));
          break;
        }
        case 2:
        case 3: {
          int64_t n = pickLength();
          // Both buffers start with the same filler, so comparing them whole also covers the part
          // behind a short read, which neither stream may fill differently.
          std::vector<uint8_t> a(size_t(n), 0xEE), b(size_t(n), 0xEE);
          int64_t ra = f.Read(a.data(), n);
          int64_t rb = m.Read(b.data(), n);
          ASSERT_EQ(ra, rb);
          ASSERT_EQ(a, b);
          break;
        }
        case 4: {
          int64_t size = m.Size();
          int64_t offset;
          TSeekOrigin origin;
          switch (rng() % 3) {
            case 0:
              origin = TSeekOrigin::Begin;
              // Reaches from 0 to size + 9, so some seeks land past the end, where a later write
              // has to leave a gap.
              offset = size > 0 ? int64_t(rng() % uint64_t(size + 10)) : 0;
              break;
            case 1:
              origin = TSeekOrigin::Current;
              // Gives -100000 to 100000. The cast comes before the subtraction because the
              // generator's type is unsigned and would wrap instead of going negative. Targets
              // before the start must fail alike in both streams.
              offset = int64_t(rng() % 200001) - 100000;
              break;
            default:
              origin = TSeekOrigin::End;
              // Goes back by 0 to size + 4 bytes; the last four distances fall before the start
              // and must be refused.
              offset = -int64_t(rng() % uint64_t(size + 5));
              break;
          }
          ASSERT_EQ(f.Seek(offset, origin), m.Seek(offset, origin));
          break;
        }
        case 5:
          ASSERT_EQ(f.Size(), m.Size());
          ASSERT_EQ(f.Position(), m.Position());
          break;
        default: {
          if (rng() % 4 != 0) break;  // size changes are rarer
          int64_t size = m.Size();
          // Ranges from 0 to size + 69999, so it may cut the data or grow it by more than one 64
          // KiB buffer.
          int64_t newSize = int64_t(rng() % uint64_t(size + 70000));
          ASSERT_TRUE(f.SetSize(newSize));
          ASSERT_TRUE(m.SetSize(newSize));
          ASSERT_EQ(f.Position(), m.Position());
          break;
        }
      }
    }
    ASSERT_EQ(f.Size(), m.Size());
    // Close has to come first: bytes may still be waiting in the buffer, and a failure to write
    // them would not yet show in Error or in the file.
    f.Close();
    EXPECT_EQ(f.Error(), 0);
    EXPECT_EQ(ReadWholeFile(path), m.Data());
  }
}

TEST_F(StreamTest, ReadAfterWriteSeesPendingBytes) {
  TFileStream f(Path("rw.bin"), TFileMode::Create);
  ASSERT_TRUE(f.IsOpen());
  ASSERT_TRUE(f.WriteString("hello world"));
  EXPECT_EQ(f.Size(), 11);  // still in the buffer
  // The stream counts its 11 pending bytes as size, while the disk has received none of them.
  EXPECT_EQ(FileSize(Path("rw.bin")), 0);
  ASSERT_TRUE(f.SetPosition(6));
  char buf[5];
  ASSERT_TRUE(f.ReadBuffer(buf, 5));
  EXPECT_EQ(std::string(buf, 5), "world");
  // Overwrite inside data already read into the read buffer.
  ASSERT_TRUE(f.SetPosition(0));
  // Leaves the position at 2, however far the buffer has read ahead. The write must land there,
  // giving "he" + "LLO" + " world".
  ASSERT_TRUE(f.ReadBuffer(buf, 2));
  ASSERT_TRUE(f.WriteString("LLO"));
  ASSERT_TRUE(f.SetPosition(0));
  char all[11];
  ASSERT_TRUE(f.ReadBuffer(all, 11));
  EXPECT_EQ(std::string(all, 11), "heLLO world");
  ASSERT_TRUE(f.Flush());
  EXPECT_EQ(FileSize(Path("rw.bin")), 11);
}

TEST_F(StreamTest, ShortReadsAtTheEnd) {
  const std::string path = Path("short.bin");
  std::vector<uint8_t> data = Pattern(70000, 9);
  ASSERT_TRUE(TMemoryStream(data).SaveToFile(path));
  TFileStream f(path, TFileMode::Read);
  ASSERT_TRUE(f.IsOpen());
  std::vector<uint8_t> buf(100000);
  // 70000 - 10 = 69990, so a request for 100 bytes gets 10 and the next one gets 0.
  ASSERT_EQ(f.Seek(-10, TSeekOrigin::End), 69990);
  EXPECT_EQ(f.Read(buf.data(), 100), 10);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10), std::vector<uint8_t>(data.end() - 10, data.end()));
  EXPECT_EQ(f.Read(buf.data(), 100), 0);
  // Read reports how many bytes it got, while ReadBuffer succeeds only with the full count.
  EXPECT_FALSE(f.ReadBuffer(buf.data(), 1));
  // A large read past the end returns what there is.
  ASSERT_TRUE(f.SetPosition(1000));
  // 70000 - 1000 = 69000 bytes remain, more than the 64 KiB buffer holds, so one buffer fill
  // cannot serve the request.
  EXPECT_EQ(f.Read(buf.data(), 100000), 69000);
  // Beyond the end: a valid position, nothing to read.
  EXPECT_EQ(f.Seek(100, TSeekOrigin::End), 70100);
  EXPECT_EQ(f.Read(buf.data(), 10), 0);

  TMemoryStream m(data);
  m.Seek(-3, TSeekOrigin::End);
  EXPECT_EQ(m.Read(buf.data(), 10), 3);
  EXPECT_EQ(m.Read(buf.data(), 10), 0);
  TBorrowedMemoryStream b(data.data(), 5);
  EXPECT_EQ(b.Read(buf.data(), 10), 5);
  EXPECT_EQ(b.Read(buf.data(), 10), 0);
}

TEST_F(StreamTest, SeekFailuresLeaveThePosition) {
  std::vector<uint8_t> data = Pattern(50, 3);
  const std::string path = Path("seek.bin");
  ASSERT_TRUE(TMemoryStream(data).SaveToFile(path));
  TFileStream f(path, TFileMode::ReadWrite);
  TMemoryStream m(data);
  TBorrowedMemoryStream b(data.data(), data.size());
  TStream* streams[] = {&f, &m, &b};
  for (TStream* s : streams) {
    // Position 20 of 50 is the base for the refused seeks: 20 - 21 and 50 - 51 both give -1, and
    // 20 + INT64_MAX does not fit in 64 bits. None of them may move the position.
    ASSERT_EQ(s->Seek(20, TSeekOrigin::Begin), 20);
    EXPECT_EQ(s->Seek(-1, TSeekOrigin::Begin), -1);
    EXPECT_EQ(s->Seek(-21, TSeekOrigin::Current), -1);
    EXPECT_EQ(s->Seek(-51, TSeekOrigin::End), -1);
    EXPECT_EQ(s->Seek(INT64_MAX, TSeekOrigin::Current), -1);  // overflow
    EXPECT_EQ(s->Position(), 20);
    EXPECT_FALSE(s->SetPosition(-5));
    EXPECT_EQ(s->Seek(-50, TSeekOrigin::End), 0);
    EXPECT_EQ(s->Size(), 50);
  }
  // A stream that was never opened answers calls without crashing: Seek gives -1, the others 0.
  TFileStream closed;
  EXPECT_EQ(closed.Seek(0, TSeekOrigin::Begin), -1);
  EXPECT_EQ(closed.Size(), 0);
  uint8_t x;
  EXPECT_EQ(closed.Read(&x, 1), 0);
  EXPECT_EQ(closed.Write(&x, 1), 0);
}

TEST_F(StreamTest, EndianHelpers) {
  TMemoryStream m;
  // The values are picked so that correct byte order yields 1 to 13 in sequence: 0x0302
  // little-endian is stored as 2, 3 and 0x0809 big-endian as 8, 9.
  ASSERT_TRUE(m.WriteU8(0x01));
  ASSERT_TRUE(m.WriteU16LE(0x0302));
  ASSERT_TRUE(m.WriteU32LE(0x07060504));
  ASSERT_TRUE(m.WriteU16BE(0x0809));
  ASSERT_TRUE(m.WriteU32BE(0x0A0B0C0D));
  std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  EXPECT_EQ(m.Data(), expected);

  // The same helpers through a buffered file.
  const std::string path = Path("endian.bin");
  TFileStream f(path, TFileMode::Create);
  ASSERT_TRUE(f.WriteU16BE(0xFFFE));
  ASSERT_TRUE(f.WriteU32LE(0x80000001u));
  ASSERT_TRUE(f.SetPosition(0));
  uint16_t w = 0;
  uint32_t d = 0;
  // Reads in the opposite order to the write, so the bytes FF FE come back as 0xFEFF and 01 00 00
  // 80 as 0x01000080.
  ASSERT_TRUE(f.ReadU16LE(w));
  EXPECT_EQ(w, 0xFEFF);
  ASSERT_TRUE(f.ReadU32BE(d));
  EXPECT_EQ(d, 0x01000080u);
  f.Close();
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{0xFF, 0xFE, 0x01, 0x00, 0x00, 0x80}));

  m.SetPosition(0);
  uint8_t b = 0;
  ASSERT_TRUE(m.ReadU8(b));
  ASSERT_TRUE(m.ReadU16LE(w));
  EXPECT_EQ(w, 0x0302);
  ASSERT_TRUE(m.ReadU32LE(d));
  EXPECT_EQ(d, 0x07060504u);
  ASSERT_TRUE(m.ReadU16BE(w));
  EXPECT_EQ(w, 0x0809);
  ASSERT_TRUE(m.ReadU32BE(d));
  EXPECT_EQ(d, 0x0A0B0C0Du);
  // At the end, or with too few bytes left, the helpers fail.
  EXPECT_FALSE(m.ReadU8(b));
  m.Seek(-3, TSeekOrigin::End);
  EXPECT_FALSE(m.ReadU32LE(d));
  m.Seek(-1, TSeekOrigin::End);
  EXPECT_FALSE(m.ReadU16BE(w));
}

TEST_F(StreamTest, CopyFromCopiesTheRestOrACount) {
  std::vector<uint8_t> data = Pattern(200000, 5);
  TBorrowedMemoryStream src(data.data(), data.size());
  ASSERT_TRUE(src.SetPosition(100));
  TFileStream f(Path("copy.bin"), TFileMode::Create);
  // A count of 0 means everything from the source's current position: 200000 - 100 = 199900 bytes.
  EXPECT_EQ(f.CopyFrom(src, 0), 199900);  // all the rest
  EXPECT_EQ(f.Size(), 199900);
  ASSERT_TRUE(src.SetPosition(0));
  TMemoryStream m;
  EXPECT_EQ(m.CopyFrom(src, 10), 10);
  EXPECT_EQ(m.Data(), std::vector<uint8_t>(data.begin(), data.begin() + 10));
  ASSERT_TRUE(src.SetPosition(199995));
  EXPECT_EQ(m.CopyFrom(src, 100), 5);  // only what is left
  EXPECT_EQ(m.CopyFrom(src, -1), 0);
  f.Close();
  EXPECT_EQ(ReadWholeFile(Path("copy.bin")), std::vector<uint8_t>(data.begin() + 100, data.end()));
}

TEST_F(StreamTest, OpenModesAndFailures) {
  const std::string path = Path("modes.bin");
  TFileStream missing(Path("none.bin"), TFileMode::Read);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(missing.Error(), ENOENT);
  // ReadWrite needs an existing file; the next check makes sure that the failed open did not
  // create one.
  EXPECT_FALSE(TFileStream(Path("none.bin"), TFileMode::ReadWrite).IsOpen());
  EXPECT_FALSE(FileExists(Path("none.bin")));

  // A folder is not a file.
  TFileStream folder(dir_, TFileMode::Read);
  EXPECT_FALSE(folder.IsOpen());
  EXPECT_EQ(folder.Error(), EISDIR);
  EXPECT_FALSE(FileExists(dir_));
  // -1 keeps "no such file" apart from an empty file, whose size is 0.
  EXPECT_EQ(FileSize(dir_), -1);
  EXPECT_EQ(FileSize(Path("none.bin")), -1);

  {
    TFileStream c(path, TFileMode::Create);
    ASSERT_TRUE(c.IsOpen());
    EXPECT_EQ(c.FileName(), path);
    ASSERT_TRUE(c.WriteString("0123456789"));
  }  // the destructor flushes
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(FileSize(path), 10);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The umask can only be read by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a umask of 077 the expected mode is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }());

  {
    TFileStream r(path, TFileMode::Read);
    ASSERT_TRUE(r.IsOpen());
    EXPECT_EQ(r.Write("x", 1), 0);  // read-only
    EXPECT_FALSE(r.SetSize(2));
    char buf[10];
    EXPECT_TRUE(r.ReadBuffer(buf, 10));
    EXPECT_EQ(std::string(buf, 10), "0123456789");
  }
  {
    TFileStream rw(path, TFileMode::ReadWrite);  // keeps the content
    ASSERT_TRUE(rw.IsOpen());
    EXPECT_EQ(rw.Size(), 10);
    ASSERT_TRUE(rw.Seek(0, TSeekOrigin::End) == 10);
    ASSERT_TRUE(rw.WriteString("ab"));
    // The size is 12 with "ab" at the end, then cut to 4. Those two bytes must not reach the disk
    // afterwards, or the file would be longer than "0123".
    ASSERT_TRUE(rw.SetSize(4));
    EXPECT_EQ(rw.Position(), 4);  // clamped to the new size
  }
  EXPECT_EQ(ReadWholeFile(path), (std::vector<uint8_t>{'0', '1', '2', '3'}));
  {
    TFileStream c(path, TFileMode::Create);  // truncates
    ASSERT_TRUE(c.IsOpen());
    EXPECT_EQ(c.Size(), 0);
  }
  EXPECT_EQ(FileSize(path), 0);

  // Descriptors opened by the stream are not inherited by child programs.
  TFileStream r(path, TFileMode::Read);
  ASSERT_TRUE(r.IsOpen());
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Entries here are links named after descriptor numbers. They hold resolved paths, hence
    // canonical for the comparison, in case the temporary folder is itself reached through a link.
    if (fs::read_symlink(e.path(), ec) != fs::canonical(path)) continue;
    int fd = std::atoi(e.path().filename().c_str());
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ++found;
  }
  // Exactly one match proves that the loop found the descriptor at all, and that the earlier
  // streams on this path have closed theirs.
  EXPECT_EQ(found, 1);
}

TEST_F(StreamTest, WritingAfterTheEndLeavesZeros) {
  TFileStream f(Path("gap.bin"), TFileMode::Create);
  TMemoryStream m;
  for (TStream* s : {static_cast<TStream*>(&f), static_cast<TStream*>(&m)}) {
    ASSERT_TRUE(s->WriteString("ab"));
    ASSERT_EQ(s->Seek(5, TSeekOrigin::Begin), 5);
    // Seeking past the end does not change the size; the write at 5 does, to 6, with zeros at 2 to
    // 4.
    EXPECT_EQ(s->Size(), 2);
    ASSERT_TRUE(s->WriteString("z"));
    EXPECT_EQ(s->Size(), 6);
  }
  f.Close();
  std::vector<uint8_t> expected = {'a', 'b', 0, 0, 0, 'z'};
  EXPECT_EQ(m.Data(), expected);
  EXPECT_EQ(ReadWholeFile(Path("gap.bin")), expected);
}

TEST_F(StreamTest, AttachedPipeReadsInSequence) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "pipe data", 9), 9);
  // With the writing end closed, the reader meets the end of the data; otherwise the request for
  // 10 bytes below could wait forever after the remaining 5.
  close(fds[1]);
  TFileStream p;
  ASSERT_TRUE(p.Attach(fds[0], "pipe"));
  char buf[4];
  ASSERT_TRUE(p.ReadBuffer(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "pipe");
  EXPECT_EQ(p.Position(), 4);
  EXPECT_EQ(p.Seek(0, TSeekOrigin::Begin), -1);  // cannot go back
  EXPECT_EQ(p.Seek(0, TSeekOrigin::End), -1);
  char rest[10];
  EXPECT_EQ(p.Read(rest, 10), 5);
  EXPECT_EQ(std::string(rest, 5), " data");
  EXPECT_FALSE(p.SetSize(0));
}

// A device that refuses every write: failures must surface, also those of
// bytes that sat in the buffer when an unrelated call flushed them.
TEST_F(StreamTest, WriteFailuresAreReported) {
  if (!FileExists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TFileStream f("/dev/full", TFileMode::ReadWrite);
  ASSERT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Write("0123456789", 10), 10);  // buffered
  EXPECT_FALSE(f.Flush());
  EXPECT_EQ(f.Error(), ENOSPC);
  std::vector<uint8_t> big(200000, 1);
  // 200000 bytes exceed the 64 KiB buffer, so part must go to the device at once and the returned
  // count has to fall short.
  EXPECT_LT(f.Write(big.data(), int64_t(big.size())), int64_t(big.size()));

  TFileStream g("/dev/full", TFileMode::ReadWrite);
  ASSERT_TRUE(g.IsOpen());
  EXPECT_EQ(g.Write("abc", 3), 3);
  uint8_t b;
  g.Read(&b, 1);  // flushes the pending bytes, which fail
  // The result of the read is ignored on purpose: the lost bytes must still be reported by this
  // later Flush.
  EXPECT_FALSE(g.Flush());

  EXPECT_FALSE(TMemoryStream(big).SaveToFile("/dev/full"));
}

TEST_F(StreamTest, MemoryStreamsSetSizeAndLoad) {
  TMemoryStream m;
  EXPECT_FALSE(m.SetSize(-1));
  ASSERT_TRUE(m.SetSize(3));
  EXPECT_EQ(m.Data(), (std::vector<uint8_t>{0, 0, 0}));
  m.Seek(0, TSeekOrigin::End);
  ASSERT_TRUE(m.SetSize(1));
  EXPECT_EQ(m.Position(), 1);
  m.Clear();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.Position(), 0);
  EXPECT_FALSE(m.LoadFromFile(Path("none.bin")));

  uint8_t raw[3] = {1, 2, 3};
  TBorrowedMemoryStream b(raw, 3);
  EXPECT_EQ(b.Write(raw, 1), 0);
  EXPECT_FALSE(b.SetSize(1));
  EXPECT_EQ(b.Size(), 3);
}

}  // namespace
}  // namespace lumora
