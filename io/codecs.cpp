#include "io/codecs.h"

#include <map>
#include <mutex>

#include "io/formats.h"

namespace lumora {

namespace {

struct CodecTables {
  std::map<int, TIECodec> codecs;
  std::map<int, TIEContentTest> tests;
  TIEDpiResampler resampler;
};

CodecTables& RawTables() {
  static CodecTables tables;
  return tables;
}

// Set while RegisterBuiltInCodecs runs, so its own registration calls reach
// the tables without re-entering the one-time registration.
thread_local int registering = 0;

// The tables with the built-in codecs registered (once, on first use).
CodecTables& Tables() {
  static std::once_flag once;
  std::call_once(once, [] {
    ++registering;
    RegisterBuiltInCodecs();
    --registering;
  });
  return RawTables();
}

CodecTables& TablesForUpdate() {
  if (registering) return RawTables();
  return Tables();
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
  TablesForUpdate().codecs[codec.FileType] = codec;
}

void IEUnregisterCodec(int fileType) { TablesForUpdate().codecs.erase(fileType); }

const TIECodec* IEFindCodec(int fileType) {
  auto& t = registering ? RawTables() : Tables();
  auto it = t.codecs.find(fileType);
  return it == t.codecs.end() ? nullptr : &it->second;
}

void IESetContentTest(int fileType, TIEContentTest test) {
  auto& t = TablesForUpdate();
  if (test)
    t.tests[fileType] = std::move(test);
  else
    t.tests.erase(fileType);
}

const TIEContentTest* IEFindContentTest(int fileType) {
  auto& t = registering ? RawTables() : Tables();
  auto it = t.tests.find(fileType);
  return it == t.tests.end() ? nullptr : &it->second;
}

void IESetDpiResampler(TIEDpiResampler resampler) { RawTables().resampler = std::move(resampler); }

const TIEDpiResampler& IEGetDpiResampler() { return RawTables().resampler; }

std::string IECodecName(int fileType) {
  switch (fileType) {
    case ioTIFF: return "TIFF";
    case ioGIF: return "GIF";
    case ioJPEG: return "JPEG";
    case ioPCX: return "PCX";
    case ioBMP: return "BMP";
    case ioICO: return "ICO";
    case ioCUR: return "CUR";
    case ioPNG: return "PNG";
    case ioWMF: return "WMF";
    case ioEMF: return "EMF";
    case ioTGA: return "TGA";
    case ioPXM: return "PXM";
    case ioJP2: return "JPEG 2000";
    case ioJ2K: return "JPEG 2000 code stream";
    case ioAVI: return "video";
    case ioWBMP: return "WBMP";
    case ioPS: return "PostScript";
    case ioPDF: return "PDF";
    case ioDCX: return "DCX";
    case ioRAW: return "camera RAW";
    case ioBMPRAW: return "raw bitmap";
    case ioPSD: return "PSD";
    case ioIEV: return "vector object";
    case ioLYR: return "layer";
    case ioALL: return "layers and objects";
    case ioDICOM: return "DICOM";
    case ioHDP: return "HD Photo";
    default: break;
  }
  if (const TIEFileFormatInfo* row = FindFormatById(fileType)) return row->Description;
  return "format " + std::to_string(fileType);
}

}  // namespace lumora
