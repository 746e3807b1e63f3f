// Internal glue shared by the PNG reader and writer: libpng's error
// handling turned into a plain success flag.
//
// libpng reports a fatal error by calling the error handler, which must not
// return; ours records the message and long-jumps back to the setjmp in
// PngTry. Only libpng frames and the lambda's own frame are left that way, so
// the lambdas given to PngTry must not hold objects with destructors when
// they call into libpng (buffers live in the caller, outside PngTry).
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace lumora::pngdetail {

// The message of the last libpng error, kept by the error handler.
struct PngErrorText {
  char text[256] = {0};
  void Set(const char* message) { std::snprintf(text, sizeof text, "%s", message ? message : "unknown error"); }
};

// Runs f; false when libpng raised an error inside it.
template <class F>
bool PngTry(png_structp png, F&& f) {
  if (setjmp(png_jmpbuf(png))) return false;
  f();
  return true;
}

}  // namespace lumora::pngdetail
