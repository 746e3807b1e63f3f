// libjpeg error manager and stream source / destination managers.
#include "codecs/jpeg/jpeg_lib.h"

#include <cctype>
#include <cstring>

namespace lumora::jpegdetail {

namespace {

ErrorManager& Manager(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }

// The library's own formatter (from jpeg_std_error): it fills the message's
// parameters ("Bogus DQT index 7", "Unsupported JPEG process: SOF type 0xcf").
void (*g_libraryFormat)(j_common_ptr, char*) = nullptr;

// libjpeg does not expect this handler to return, so it leaves by the long jump to the setjmp in
// JpegTry. The text is copied into the fixed array of the error manager, which outlives the jump.
void ErrorExit(j_common_ptr cinfo) {
  ErrorManager& err = Manager(cinfo);
  {
    // Scoped so the text is gone before the long jump.
    const std::string text = MessageText(err.pub, err.pub.msg_code);
    std::snprintf(err.message, sizeof err.message, "%s", text.c_str());
  }
  err.lastCode = err.pub.msg_code;
  err.lastParam = err.pub.msg_parm.i[0];
  std::longjmp(err.jump, 1);
}

// libjpeg sends warnings with level -1 and trace messages with 0 and up. Since this replaces the
// standard handler, it has to keep num_warnings up to date itself.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level != -1) return;  // trace output
  ErrorManager& err = Manager(cinfo);
  ++err.warnings;
  ++err.pub.num_warnings;
  err.lastWarningCode = err.pub.msg_code;
  if (err.pub.msg_code == JWRN_HIT_MARKER) err.entropyCut = true;
}

// Left empty so that libjpeg does not print to stderr.
void OutputMessage(j_common_ptr) {}

void FormatMessage(j_common_ptr cinfo, char* buffer) {
  const std::string text = MessageText(*cinfo->err, cinfo->err->msg_code);
  std::snprintf(buffer, JMSG_LENGTH_MAX, "%s", text.c_str());
}

void ResetErrorManager(j_common_ptr cinfo) {
  ErrorManager& err = Manager(cinfo);
  err.warnings = 0;
  err.lastWarningCode = 0;
  err.pub.num_warnings = 0;
  err.pub.msg_code = 0;
}

// Called by libjpeg as its progress monitor. The decompressor check comes before the cast because
// a compressor has no input_scan_number. With the default limit, scan 500 still passes and scan
// 501 jumps out, with lastCode -1 because no library message code applies.
void ScanMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  const auto* limit = reinterpret_cast<const ScanLimit*>(cinfo->progress);
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= limit->maxScans) return;
  ErrorManager& err = Manager(cinfo);
  std::snprintf(err.message, sizeof err.message, "too many scans (more than %d)", limit->maxScans);
  err.lastCode = -1;
  std::longjmp(err.jump, 1);
}

// ---- source

SourceManager& Source(j_decompress_ptr cinfo) { return *reinterpret_cast<SourceManager*>(cinfo->src); }

void InitSourceFn(j_decompress_ptr) {}

// Returns TRUE in every case, so the decoder is not suspended for lack of input. When the stream
// has run dry it gets the two bytes of an end marker and can finish with what it has.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  SourceManager& src = Source(cinfo);
  int64_t n = src.stream->Read(src.buffer, int64_t(kJpegBufferSize));
  if (n <= 0) {
    if (src.startOfFile && src.progress) src.progress->Abort("JPEG: no data");
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src.buffer[0] = 0xFF;
    src.buffer[1] = JPEG_EOI;
    n = 2;
    src.insertedEoi = true;
  }
  src.pub.next_input_byte = src.buffer;
  src.pub.bytes_in_buffer = size_t(n);
  src.startOfFile = false;
  return TRUE;
}

// Skips by refilling rather than seeking. With 10 bytes buffered and full reads, a skip of 70000
// leaves 69990, then 4454 after one refill, which the next buffer covers. Past the end of the data
// each refill still supplies 2 bytes, so the loop ends.
void SkipInputData(j_decompress_ptr cinfo, long count) {
  SourceManager& src = Source(cinfo);
  if (count <= 0) return;
  size_t left = size_t(count);
  while (left > src.pub.bytes_in_buffer) {
    left -= src.pub.bytes_in_buffer;
    FillInputBuffer(cinfo);
  }
  src.pub.next_input_byte += left;
  src.pub.bytes_in_buffer -= left;
}

void TermSource(j_decompress_ptr) {}

// ---- destination

DestinationManager& Destination(j_compress_ptr cinfo) {
  return *reinterpret_cast<DestinationManager*>(cinfo->dest);
}

void InitDestinationFn(j_compress_ptr cinfo) {
  DestinationManager& d = Destination(cinfo);
  d.pub.next_output_byte = d.buffer;
  d.pub.free_in_buffer = kJpegBufferSize;
}

// Writes the full buffer without consulting free_in_buffer, which libjpeg does not keep current
// for this call.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  DestinationManager& d = Destination(cinfo);
  if (d.stream->Write(d.buffer, int64_t(kJpegBufferSize)) != int64_t(kJpegBufferSize)) {
    // The abort reason must be set first, because ERREXIT does not come back.
    if (d.progress) d.progress->Abort("JPEG: write failed", TIEResult::IOError);
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
  d.pub.next_output_byte = d.buffer;
  d.pub.free_in_buffer = kJpegBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  DestinationManager& d = Destination(cinfo);
  // What is still unwritten: with 65000 bytes free, 536 are left to write.
  const int64_t count = int64_t(kJpegBufferSize - d.pub.free_in_buffer);
  if (count > 0 && d.stream->Write(d.buffer, count) != count) {
    if (d.progress) d.progress->Abort("JPEG: write failed", TIEResult::IOError);
    ERREXIT(cinfo, JERR_FILE_WRITE);
  }
}

}  // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& err, TProgressRec* progress) {
  jpeg_std_error(&err.pub);
  // Saved before format_message is replaced below. MessageText calls this saved pointer; going
  // through err.pub.format_message would lead back to FormatMessage and recurse.
  if (!g_libraryFormat) g_libraryFormat = err.pub.format_message;
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.format_message = FormatMessage;
  err.pub.reset_error_mgr = ResetErrorManager;
  err.progress = progress;
  err.warnings = 0;
  err.lastCode = 0;
  err.lastWarningCode = 0;
  err.entropyCut = false;
  err.message[0] = 0;
  return &err.pub;
}

// The error's current code goes through the library's formatter, which fills in the real
// parameters. Any other code has no parameters at hand, so its template is copied with "?" for
// each argument.
std::string MessageText(const jpeg_error_mgr& err, int code) {
  if (code == err.msg_code && g_libraryFormat && code > 0 && code <= err.last_jpeg_message) {
    // The current message: its parameters are still in msg_parm. The
    // formatter reaches the manager only through cinfo->err.
    jpeg_common_struct common;
    std::memset(&common, 0, sizeof common);
    common.err = const_cast<jpeg_error_mgr*>(&err);
    char buffer[JMSG_LENGTH_MAX];
    buffer[0] = 0;
    g_libraryFormat(&common, buffer);
    buffer[JMSG_LENGTH_MAX - 1] = 0;
    if (buffer[0]) return buffer;
  }
  const char* format = nullptr;
  if (code > 0 && code <= err.last_jpeg_message && err.jpeg_message_table) format = err.jpeg_message_table[code];
  if (!format) return "Bogus message code ?";
  std::string out;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      ++p;
      continue;
    }
    // Skip flags, width, precision and length up to the conversion letter.
    ++p;
    while (*p && !std::isalpha(static_cast<unsigned char>(*p))) ++p;
    while (*p == 'l' || *p == 'h') ++p;
    // For "0x%02x" the loops above pass "02" and stop at the "x", so the result is "0x?". The
    // check that follows keeps the for loop from stepping past the terminating zero of a template
    // that ends early.
    out += '?';
    if (!*p) break;
  }
  return out;
}

// Just the address is stored, so limit has to live as long as the decompressor uses it.
void InstallScanLimit(j_decompress_ptr cinfo, ScanLimit& limit) {
  limit.pub.progress_monitor = ScanMonitor;
  limit.pub.pass_counter = limit.pub.pass_limit = 0;
  limit.pub.completed_passes = limit.pub.total_passes = 0;
  cinfo->progress = &limit.pub;
}

void InitSource(j_decompress_ptr cinfo, SourceManager& src, TStream& stream, JOCTET* buffer,
                TProgressRec* progress) {
  src.pub.init_source = InitSourceFn;
  src.pub.fill_input_buffer = FillInputBuffer;
  src.pub.skip_input_data = SkipInputData;
  src.pub.resync_to_restart = jpeg_resync_to_restart;
  src.pub.term_source = TermSource;
  // An empty buffer makes the decoder's first read go through FillInputBuffer.
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
  src.stream = &stream;
  src.progress = progress;
  src.buffer = buffer;
  src.startOfFile = true;
  src.insertedEoi = false;
  cinfo->src = &src.pub;
}

// Drops what was buffered from the earlier stream but keeps the callbacks, the buffer and the
// progress record. With startOfFile set again, an empty second stream also raises the abort.
void ResetSource(SourceManager& src, TStream& stream) {
  src.stream = &stream;
  src.pub.bytes_in_buffer = 0;
  src.pub.next_input_byte = nullptr;
  src.startOfFile = true;
  src.insertedEoi = false;
}

void ReturnUnusedInput(SourceManager& src) {
  // After an inserted end marker the buffered bytes did not come from the stream, so there is
  // nothing to move back over.
  if (src.insertedEoi || src.pub.bytes_in_buffer == 0 || !src.stream) return;
  src.stream->Seek(-int64_t(src.pub.bytes_in_buffer), TSeekOrigin::Current);
  src.pub.bytes_in_buffer = 0;
}

// The output pointers are not set here; InitDestinationFn does that when libjpeg starts the
// compression.
void InitDestination(j_compress_ptr cinfo, DestinationManager& dest, TStream& stream, JOCTET* buffer,
                     TProgressRec* progress) {
  dest.pub.init_destination = InitDestinationFn;
  dest.pub.empty_output_buffer = EmptyOutputBuffer;
  dest.pub.term_destination = TermDestination;
  dest.stream = &stream;
  dest.progress = progress;
  dest.buffer = buffer;
  cinfo->dest = &dest.pub;
}

}  // namespace lumora::jpegdetail
