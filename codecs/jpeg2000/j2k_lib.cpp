// OpenJPEG streams over TStream and the library's message handlers.
#include "codecs/jpeg2000/j2k_lib.h"

#include <algorithm>
#include <cstdint>

namespace lumora::j2kdetail {

namespace {

// Adapts OpenJPEG's stream callbacks to a TStream, so that the reader and writer can run the codec
// on data that starts anywhere in a larger stream. TJ2kStreamData is the state the callbacks
// share: base turns library offsets into stream positions, and length bounds a read or, at -1,
// lifts the bound for writing. What goes wrong inside a library call is kept in TJ2kMessages and
// writeFailed, for the caller to look at once the call has returned.
constexpr OPJ_SIZE_T kChunk = OPJ_SIZE_T(1) << 16;

void OnError(const char* msg, void* client) {
  auto* m = static_cast<TJ2kMessages*>(client);
  if (m && m->error.empty() && msg) m->error = msg;
}
void OnWarning(const char* msg, void* client) {
  auto* m = static_cast<TJ2kMessages*>(client);
  if (m && m->warning.empty() && msg) m->warning = msg;
}
void OnInfo(const char*, void*) {}

OPJ_SIZE_T ReadFn(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* d = static_cast<TJ2kStreamData*>(user);
  const int64_t pos = d->stream->Position();
  const int64_t end = d->base + d->length;
  // The library takes -1, not 0, as the end of the data.
  if (pos < d->base || pos >= end || count == 0) return OPJ_SIZE_T(-1);
  // Cut to what is left: with base 100, length 50 and the position at 140, a request for 65536
  // bytes reads 10.
  const int64_t want = std::min<int64_t>(int64_t(std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(INT64_MAX))), end - pos);
  const int64_t n = d->stream->Read(buffer, want);
  return n > 0 ? OPJ_SIZE_T(n) : OPJ_SIZE_T(-1);
}

OPJ_SIZE_T WriteFn(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* d = static_cast<TJ2kStreamData*>(user);
  if (count == 0) return 0;
  const int64_t n = d->stream->Write(buffer, int64_t(count));
  if (n != int64_t(count)) {
    // Lets the writer tell a failed stream from a failure of the encoder itself.
    d->writeFailed = true;
    return OPJ_SIZE_T(-1);
  }
  return count;
}

OPJ_OFF_T SkipFn(OPJ_OFF_T count, void* user) {
  auto* d = static_cast<TJ2kStreamData*>(user);
  const int64_t pos = d->stream->Position();
  if (pos < 0) return -1;
  int64_t target = pos + count;
  if (target < d->base) return -1;
  // A skip beyond the end of a reading stream stops there and returns the shorter distance; a
  // further skip from the end moves nothing and gives -1.
  if (d->length >= 0 && target > d->base + d->length) target = d->base + d->length;
  if (d->stream->Seek(target, TSeekOrigin::Begin) != target) return -1;
  const int64_t moved = target - pos;
  return (moved == 0 && count != 0) ? -1 : OPJ_OFF_T(moved);
}

OPJ_BOOL SeekFn(OPJ_OFF_T offset, void* user) {
  auto* d = static_cast<TJ2kStreamData*>(user);
  if (offset < 0) return OPJ_FALSE;
  if (d->length >= 0 && offset > d->length) return OPJ_FALSE;
  const int64_t target = d->base + offset;
  return d->stream->Seek(target, TSeekOrigin::Begin) == target ? OPJ_TRUE : OPJ_FALSE;
}

}  // namespace

void InstallHandlers(opj_codec_t* codec, TJ2kMessages& messages) {
  opj_set_error_handler(codec, &OnError, &messages);
  opj_set_warning_handler(codec, &OnWarning, &messages);
  opj_set_info_handler(codec, &OnInfo, &messages);
}

opj_stream_t* CreateReadStream(TJ2kStreamData& data) {
  opj_stream_t* s = opj_stream_create(kChunk, OPJ_TRUE);
  if (!s) return nullptr;
  // No free function is passed, so data stays the caller's.
  opj_stream_set_user_data(s, &data, nullptr);
  opj_stream_set_user_data_length(s, OPJ_UINT64(std::max<int64_t>(0, data.length)));
  opj_stream_set_read_function(s, &ReadFn);
  opj_stream_set_skip_function(s, &SkipFn);
  opj_stream_set_seek_function(s, &SeekFn);
  return s;
}

opj_stream_t* CreateWriteStream(TJ2kStreamData& data) {
  data.length = -1;  // no end while writing
  opj_stream_t* s = opj_stream_create(kChunk, OPJ_FALSE);
  if (!s) return nullptr;
  opj_stream_set_user_data(s, &data, nullptr);
  opj_stream_set_write_function(s, &WriteFn);
  opj_stream_set_skip_function(s, &SkipFn);
  // Writing needs seeks too: the length of a JP2 code stream box is known only after the code
  // stream, and the library goes back to fill it in.
  opj_stream_set_seek_function(s, &SeekFn);
  return s;
}

std::string LibraryReason(const TJ2kMessages& messages, const char* fallback) {
  std::string text = messages.error;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // The fallback is returned as it is, so callers put the "JPEG 2000: " prefix into it themselves.
  if (text.empty()) return fallback;
  return "JPEG 2000: " + text;
}

}  // namespace lumora::j2kdetail
