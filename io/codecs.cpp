/*
 * Keeps one process-wide table of codecs and content tests keyed by file type, plus a single DPI
 * resampler. The first call that reaches the table seeds it from the built-in formats, and later
 * registrations replace or erase entries.
 */
#include "io/codecs.h"

#include <map>
#include <mutex>

#include "io/formats.h"
#include "io/registry.h"

namespace lumora {

namespace {

struct CodecTables {
  std::map<int, TIECodec> codecs;
  std::map<int, TIEContentTest> tests;
  TIEDpiResampler resampler;
};

// The tables, filled from the built-in formats on first use.
CodecTables& Tables() {
  static CodecTables tables = [] {
    CodecTables t;
    for (const TIEBuiltInFormat& f : IEBuiltInFormats()) {
      // A format without a folder gets no codec entry, but its content test is still kept.
      if (f.HasFolder) t.codecs[f.Codec.FileType] = f.Codec;
      if (f.Codec.ContentTest) t.tests[f.Codec.FileType] = f.Codec.ContentTest;
    }
    return t;
  }();
  return tables;
}

}  // namespace

void IERegisterCodec(int fileType, TIECodecReader read, TIECodecWriter write) {
  TIECodec codec;
  codec.FileType = fileType;
  codec.Read = std::move(read);
  codec.Write = std::move(write);
  IERegisterCodec(codec);
}

void IERegisterCodec(const TIECodec& codec) {
  if (codec.FileType == 0) return;
  // Replaces the whole entry but leaves the separate test map alone, so codec.ContentTest does not
  // change what IEFindContentTest returns.
  Tables().codecs[codec.FileType] = codec;
}

void IEUnregisterCodec(int fileType) { Tables().codecs.erase(fileType); }

// The pointer aims into the map: it survives changes to other types but dangles once this type is
// unregistered.
const TIECodec* IEFindCodec(int fileType) {
  auto& t = Tables();
  auto it = t.codecs.find(fileType);
  return it == t.codecs.end() ? nullptr : &it->second;
}

void IESetContentTest(int fileType, TIEContentTest test) {
  auto& t = Tables();
  // Empty tests are never stored, so a non-null IEFindContentTest result is callable.
  if (test)
    t.tests[fileType] = std::move(test);
  else
    t.tests.erase(fileType);
}

const TIEContentTest* IEFindContentTest(int fileType) {
  auto& t = Tables();
  auto it = t.tests.find(fileType);
  return it == t.tests.end() ? nullptr : &it->second;
}

void IESetDpiResampler(TIEDpiResampler resampler) { Tables().resampler = std::move(resampler); }

const TIEDpiResampler& IEGetDpiResampler() { return Tables().resampler; }

std::string IECodecName(int fileType) {
  if (const TIEBuiltInFormat* f = IEBuiltInFormat(fileType))
    if (!f->Codec.Name.empty()) return f->Codec.Name;
  if (const TIEFileFormatInfo* row = FindFormatById(fileType)) return row->Description;
  return "format " + std::to_string(fileType);
}

}  // namespace lumora
