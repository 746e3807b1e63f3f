// Writing a file so that a failed write never leaves a partial file and never
// destroys the file it was to replace.
//
// The target is looked at first: a regular file (or a symbolic link to one,
// or a dangling link, whose target path is written) is replaced; a missing
// file is created; a directory, a device, a FIFO or a socket is refused and
// never renamed over. A file the user may not write (mode 0444) is refused
// as cp refuses it.
//
// The data goes to an unnamed file in the target's folder (O_TMPFILE) that is
// linked into place on Commit; where the file system has no unnamed files, a
// named temporary file of fixed length (".lumora-XXXXXX.tmp", whatever the
// target's length) takes its place and is removed again when the process
// ends through SIGINT, SIGTERM or SIGHUP. So nothing is left behind after a
// failed or interrupted save, even after SIGKILL on a file system with
// unnamed files.
//
// Replacing renames a new file over the old one: the new file gets the old
// file's mode and (where permitted, as root) its owner and group, and a hard
// link of the old file keeps the old contents.
#pragma once

#include <string>

#include "image/stream.h"

namespace lumora {

class TIESafeFileWriter {
 public:
  TIESafeFileWriter() = default;
  ~TIESafeFileWriter();  // discards an uncommitted temporary file
  TIESafeFileWriter(const TIESafeFileWriter&) = delete;
  TIESafeFileWriter& operator=(const TIESafeFileWriter&) = delete;

  // Checks the target and creates the temporary file. False with a reason
  // in Error().
  bool Begin(const std::string& target);
  // The stream to write to (valid between Begin and Commit / Discard). Short
  // writes through it are remembered and make Commit fail.
  TStream& Stream() { return tracker_; }
  // Flushes, syncs, closes and puts the new file in place of the target.
  // False (and the temporary file removed, the target untouched) on any
  // write error, with a reason in Error() naming the system's reason.
  bool Commit();
  // Removes the temporary file; the target is untouched.
  void Discard();

  // Why Begin or Commit failed; after a failed write through Stream() (and
  // before Commit) "write failed: " and the system's reason.
  const std::string& Error() const;
  // Whether a write through Stream() failed, and the system's text for it.
  bool WriteFailed() const { return tracker_.failed; }
  std::string WriteErrorText() const;
  // The named temporary file, empty while an unnamed one is used.
  const std::string& TempName() const { return tempName_; }
  // The path that is finally written (the target with its links followed).
  const std::string& ResolvedTarget() const { return target_; }
  // Whether an unnamed temporary file is in use.
  bool Unnamed() const { return unnamed_; }

  // Test hook: false makes Begin skip the unnamed temporary file and take
  // the named fallback.
  static bool UseUnnamedFiles;

 private:
  // Passes everything to the file and notes short writes.
  class Tracker : public TStream {
   public:
    explicit Tracker(TFileStream& file) : file_(file) {}
    int64_t Read(void* buffer, int64_t count) override { return file_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
      int64_t n = file_.Write(buffer, count);
      if (count > 0 && n != count) Note();
      return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return file_.Seek(offset, origin); }
    int64_t Size() override { return file_.Size(); }
    bool SetSize(int64_t size) override {
      bool ok = file_.SetSize(size);
      if (!ok) Note();
      return ok;
    }
    void Note() {
      if (!failed) error = file_.Error();
      failed = true;
    }
    bool failed = false;
    int error = 0;

   private:
    TFileStream& file_;
  };

  bool Fail(const std::string& reason);
  void Forget();

  TFileStream file_;
  Tracker tracker_{file_};
  std::string target_;
  std::string folder_;
  std::string tempName_;
  std::string error_;
  mutable std::string writeError_;
  bool open_ = false;
  bool unnamed_ = false;
  bool existed_ = false;
  int slot_ = -1;  // entry of the signal clean-up list
};

// What kind of file a mode describes, as a phrase for messages ("a
// directory", "a FIFO", "a character device", ...).
std::string IEFileKindText(unsigned mode);

}  // namespace lumora
