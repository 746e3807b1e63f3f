/*
 * Works out which format a stream or file holds and reconciles the answer with the file name.
 * Detect tries the framed-stream tags first, then the content tests in the order of
 * IEDetectionOrder. DetectStreamFormat turns a throwing test into ioUnknown, and the file
 * functions apply the extension rules to the id it returns.
 */
#include "io/detect.h"

#include <cstring>
#include <exception>
#include <vector>

#include "codecs/peek.h"
#include "io/codecs.h"
#include "io/formats.h"
#include "io/registry.h"

namespace lumora {

namespace {

bool RunTest(TIEPeek& p, TStream& stream, int fileType) {
  const TIEContentTest* test = IEFindContentTest(fileType);
  if (!test || !*test) return false;
  // A test may read ahead, so the position is put back on both sides of it and the next test sees
  // the same bytes.
  p.Restore();
  bool yes = (*test)(stream);
  p.Restore();
  return yes;
}

int Detect(TStream& stream) {
  TIEPeek p(stream);

  // Framed stream data: the 12-byte header starts with the format's tag.
  if (p.Size() > 12)
    for (const TIEBuiltInFormat& f : IEBuiltInFormats())
      if (f.Codec.StreamHeaderTag && p.TextEquals(12, 5, f.Codec.StreamHeaderTag)) return f.Codec.FileType;

  // The first test that accepts wins, so the order decides between formats whose checks overlap.
  for (int id : IEDetectionOrder()) {
    if (id != kIEDetectRunTimeRows) {
      if (RunTest(p, stream, id)) return id;
      continue;
    }
    for (const TIEFileFormatInfo* row : IEFileFormats()) {
      if (row->BuiltIn || !row->Probe) continue;
      p.Restore();
      bool yes = row->Probe(stream);
      p.Restore();
      if (yes) return row->FileType;
    }
  }
  return ioUnknown;
}

}  // namespace

const char* IEStreamHeaderTag(int fileType) {
  const TIEBuiltInFormat* f = IEBuiltInFormat(fileType);
  return f ? f->Codec.StreamHeaderTag : nullptr;
}

int DetectStreamFormat(TStream& stream) {
  int64_t pos = stream.Position();
  int result = ioUnknown;
  try {
    result = Detect(stream);
  } catch (...) {
    result = ioUnknown;
  }
  if (pos >= 0) stream.SetPosition(pos);
  return result;
}

int DetectFileFormat(const std::string& fileName, bool verifyWithExtension) {
  if (fileName.empty() || !FileExists(fileName)) return ioUnknown;
  int content = ioUnknown;
  try {
    TFileStream file;
    if (!file.Open(fileName, TFileMode::Read)) return ioUnknown;
    content = DetectStreamFormat(file);
  } catch (...) {
    return ioUnknown;
  }
  return DetectFileFormatOfContent(fileName, content, verifyWithExtension);
}

int DetectFileFormatOfContent(const std::string& fileName, int content, bool verifyWithExtension) {
  const TIEFileFormatInfo* row = FindFormatByExtension(IEExtractExtension(fileName));
  // Has to come before the mismatch check below, which would turn a RAW name with TIFF content
  // into ioUnknown.
  if (row && row->FileType == ioRAW && content == ioTIFF) return ioRAW;
  // The extension of a run-time row outranks the content, even content that was recognized as
  // something else.
  if (row && !row->BuiltIn) return row->FileType;
  if (verifyWithExtension && content != ioUnknown) {
    if (!row || content == ioICO || content == ioCUR) return row ? row->FileType : ioUnknown;
    if (row->FileType != content) return ioUnknown;
  }
  return content;
}

}  // namespace lumora
