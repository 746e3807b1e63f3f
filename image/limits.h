// The resource limits of the engine: how large an image, how many frames or
// pages, how much memory for in-memory images and how large one allocation
// a file may ask for. Every reader checks the size its header declares
// against them before it allocates, and every operation checks the size of
// its result; a file beyond a limit fails with a message that names the
// limit and how to raise it.
//
// The limits are set from the command line ("--limit pixels=N,memory=SIZE")
// or the settings file ("Limits" with the same text).
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

struct TIELimits {
  // Largest width x height of one image (one gigapixel).
  int64_t Pixels = 1000000000;
  // Largest width and largest height of one image.
  int64_t Width = 1000000;
  int64_t Height = 1000000;
  // Bytes of pixel rows an image keeps in memory before its rows go to a
  // temporary file; -1 = from the machine's memory.
  int64_t Memory = -1;
  // Most frames or pages read from one file.
  int64_t Frames = 10000;
  // Largest single buffer a reader or writer allocates (4 GiB).
  int64_t Allocation = int64_t(4) << 30;
};

// The limits in force (process-wide; a worker process takes its parent's).
const TIELimits& IELimits();
// Makes limits the ones in force; the memory budget goes to TIEBitmap.
void IESetLimits(const TIELimits& limits);

// "" when an image of width x height is within the limits; otherwise the
// reason, e.g. "the image of 50000 x 50000 pixels is beyond the limit of
// 1000000000 pixels (raise it with --limit pixels=N)".
std::string IECheckImageSize(int64_t width, int64_t height);
// "" when a file of that many frames or pages may be read.
std::string IECheckFrameCount(int64_t frames);
// "" when one buffer of that many bytes may be allocated.
std::string IECheckAllocation(int64_t bytes);

// The last refusal of IECheckImageSize made by an allocation on this
// thread (TIEBitmap::Allocate), so that the load bracket can name the limit
// instead of a reader's "out of memory". Taking it clears it.
void IENoteLimitRefusal(const std::string& reason);
std::string IETakeLimitRefusal();

// Parses "name=value,name=value": names pixels, width, height, memory,
// frames, allocation (also "alloc"); sizes with an optional K, M, G or T
// (powers of 1024; "KB", "MiB"... also accepted); pixels also with K, M, G
// (powers of 1000, "1G" is a gigapixel); "memory=auto" is -1. Values not
// named keep what `limits` holds. False with a message in error.
bool IEParseLimits(const std::string& text, TIELimits& limits, std::string& error);
// The text IEParseLimits reads back to the same limits.
std::string IELimitsText(const TIELimits& limits);

}  // namespace lumora
