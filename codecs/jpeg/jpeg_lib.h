// Internal glue between libjpeg and the streams of this system: the error
// manager (errors never leave the process: they long-jump back to JpegTry),
// the 64 KiB stream source and destination managers, and the message texts.
//
// Rules for code around JpegTry: the lambda given to it may call into
// libjpeg, but must not hold objects with destructors at that moment (they
// would be skipped by the long jump); buffers belong to the caller.
#pragma once

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "image/stream.h"
#include "codecs/progress.h"

namespace lumora::jpegdetail {

constexpr size_t kJpegBufferSize = 65536;

// The error manager of one read or write call.
struct ErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg's pointer is ours
  jmp_buf jump;
  TProgressRec* progress = nullptr;
  int warnings = 0;
  int lastCode = 0;
  int lastWarningCode = 0;
  int lastParam = 0;  // the first number of the last error message
  bool entropyCut = false;  // a scan's coded data ended before its last block
  char message[JMSG_LENGTH_MAX + 16] = {0};
};

// Sets up err (libjpeg's standard tables, our handlers) and returns its
// libjpeg part for cinfo.err.
jpeg_error_mgr* InitErrorManager(ErrorManager& err, TProgressRec* progress);

// The library's English text of a message code, with every argument shown
// as "?" ("Invalid component ID ? in SOS").
std::string MessageText(const jpeg_error_mgr& err, int code);

// Runs f; false when libjpeg raised a fatal error inside it (the error
// message is then in err.message and the abort flag is set).
template <class F>
bool JpegTry(ErrorManager& err, F&& f) {
  if (setjmp(err.jump)) return false;
  f();
  return true;
}

// A cap on the number of scans a progressive file may have: every scan
// walks the whole image again, so thousands of tiny scans would keep the
// decoder busy for hours. Real files have a few dozen at most.
constexpr int kJpegMaxScans = 500;
struct ScanLimit {
  jpeg_progress_mgr pub;
  int maxScans = kJpegMaxScans;
};
// Installs the scan limit on a decompressor; past it the decoder stops with
// the error "too many scans".
void InstallScanLimit(j_decompress_ptr cinfo, ScanLimit& limit);

// A frame header giving 0 lines with the number in a DNL segment after the
// first scan: out gets the data from start (the start of image) to the end
// of the stream, with the frame header's number of lines patched in. False
// (out empty) when the frame gives its height or no DNL segment follows.
bool ReadWithDnlHeight(TStream& stream, int64_t start, std::vector<uint8_t>& out);

// Stream source: a 64 KiB buffer filled from the stream. At the end of the
// data it supplies an end-of-image marker (noting that it did); when nothing
// at all could be read the abort flag is set.
struct SourceManager {
  jpeg_source_mgr pub;
  TStream* stream = nullptr;
  TProgressRec* progress = nullptr;
  JOCTET* buffer = nullptr;  // kJpegBufferSize bytes, owned by the caller
  bool startOfFile = true;
  bool insertedEoi = false;  // the data ended before the image did
};
void InitSource(j_decompress_ptr cinfo, SourceManager& src, TStream& stream, JOCTET* buffer,
                TProgressRec* progress);
// Points the source at another stream (after a tables-only stream).
void ResetSource(SourceManager& src, TStream& stream);
// Moves the stream back over the bytes read ahead but not used.
void ReturnUnusedInput(SourceManager& src);

// Stream destination: a 64 KiB buffer written to the stream when full and at
// the end; a short write sets the abort flag and stops the compressor.
struct DestinationManager {
  jpeg_destination_mgr pub;
  TStream* stream = nullptr;
  TProgressRec* progress = nullptr;
  JOCTET* buffer = nullptr;  // kJpegBufferSize bytes, owned by the caller
};
void InitDestination(j_compress_ptr cinfo, DestinationManager& dest, TStream& stream, JOCTET* buffer,
                     TProgressRec* progress);

}  // namespace lumora::jpegdetail
