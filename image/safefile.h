// Writing a file so that a failed write never leaves a partial file and never
// destroys the file it was to replace: the data goes to a temporary file in
// the target's folder, which is renamed over the target only on Commit.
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

  // Creates the temporary file. False with a reason in Error().
  bool Begin(const std::string& target);
  // The stream to write to (valid between Begin and Commit / Discard). Short
  // writes through it are remembered and make Commit fail.
  TStream& Stream() { return tracker_; }
  // Flushes, closes and renames the temporary file over the target. False
  // (and the temporary file removed, the target untouched) on any write
  // error, with a reason in Error().
  bool Commit();
  // Removes the temporary file; the target is untouched.
  void Discard();

  const std::string& Error() const { return error_; }
  const std::string& TempName() const { return tempName_; }

 private:
  // Passes everything to the file and notes short writes.
  class Tracker : public TStream {
   public:
    explicit Tracker(TFileStream& file) : file_(file) {}
    int64_t Read(void* buffer, int64_t count) override { return file_.Read(buffer, count); }
    int64_t Write(const void* buffer, int64_t count) override {
      int64_t n = file_.Write(buffer, count);
      if (count > 0 && n != count) failed = true;
      return n;
    }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override { return file_.Seek(offset, origin); }
    int64_t Size() override { return file_.Size(); }
    bool SetSize(int64_t size) override {
      bool ok = file_.SetSize(size);
      if (!ok) failed = true;
      return ok;
    }
    bool failed = false;

   private:
    TFileStream& file_;
  };

  TFileStream file_;
  Tracker tracker_{file_};
  std::string target_;
  std::string tempName_;
  std::string error_;
  bool open_ = false;
};

}  // namespace lumora
