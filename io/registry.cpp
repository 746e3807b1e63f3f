// The built-in formats: the codec folders' descriptors, the formats known
// without a folder, and the listing and detection orders.
#include "io/registry.h"

#include <algorithm>
#include <map>

#include "codecs/peek.h"
#include "codecs/tiff/tiff.h"
#include "io/detect.h"

namespace lumora {

// The build lists every codec folder in io/codec_folders.inc (one
// LUMORA_CODEC_FOLDER_ENTRY(folder) line per codecs/<folder>/<folder>_codec.cpp).
#define LUMORA_CODEC_FOLDER_ENTRY(folder) LUMORA_CODEC_FOLDER(folder);
#include "io/codec_folders.inc"
#undef LUMORA_CODEC_FOLDER_ENTRY

namespace {

// The order of the format list. HD Photo is only listed once a codec folder
// declares it.
constexpr int kListingOrder[] = {
    ioTIFF, ioGIF, ioJPEG, ioPCX, ioBMP, ioBMPRAW, ioICO, ioCUR, ioPNG, ioDICOM, ioWMF, ioEMF, ioTGA,
    ioPXM,  ioWBMP, ioJP2, ioJ2K, ioPS, ioPDF, ioDCX, ioRAW, ioPSD, ioIEV, ioLYR, ioALL, ioHDP,
};

// The order of content detection: strong signatures first, then formats
// with weaker header checks, then JPEG (a start-of-image marker anywhere in
// the first bytes), the rows added at run time and last camera RAW.
constexpr int kDetectionOrder[] = {
    ioGIF,  ioPCX, ioBMP, ioHDP, ioTIFF, ioPNG, ioDICOM, ioICO, ioCUR, ioTGA, ioPXM, ioJP2, ioJ2K, ioAVI, ioDCX,
    ioWMF,  ioEMF, ioPSD, ioIEV, ioLYR,  ioALL, ioJPEG,  kIEDetectRunTimeRows, ioRAW,
};

// A format this build knows without a codec folder.
struct KnownFormat {
  int id;
  const char* name;
  const char* description;
  const char* extensions;
  const char* saveExtensions;
  bool read, write, listed;
  bool (*test)(TStream&);
};

bool TestDicom(TStream& s) {
  TIEPeek p(s);
  return p.Equals(128, "DICM");
}
bool TestAvi(TStream& s) {
  TIEPeek p(s);
  return p.Equals(0, "RIFF") && p.Equals(8, "AVI ");
}

constexpr KnownFormat kKnownFormats[] = {
    {ioBMPRAW, "raw bitmap", "Raw Bitmap", "", "", true, true, true, nullptr},
    {ioDICOM, "DICOM", "DICOM Bitmap", "DCM;DIC;DICOM;V2", "", true, false, true, &TestDicom},
    {ioRAW, "camera RAW", "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2", "", true, false, true,
     nullptr},
    {ioIEV, "vector object", "Vectorial objects", "IEV", "", true, true, true, nullptr},
    {ioLYR, "layer", "Layers", "LYR", "", true, true, true, nullptr},
    {ioALL, "layers and objects", "Layers and objects", "ALL", "", true, true, true, nullptr},
    {ioAVI, "video", "", "", "", false, false, false, &TestAvi},
    {ioHDP, "HD Photo", "", "", ".hdp;.wdp", false, true, false, &IETestHdPhoto},
};

std::vector<TIEBuiltInFormat> Collect() {
  TIECodecList list;
#define LUMORA_CODEC_FOLDER_ENTRY(folder) LumoraDeclareCodecs_##folder(list);
#include "io/codec_folders.inc"
#undef LUMORA_CODEC_FOLDER_ENTRY

  std::map<int, TIEBuiltInFormat> byId;
  for (const TIECodec& codec : list.Codecs()) {
    if (codec.FileType == ioUnknown || byId.count(codec.FileType)) continue;
    TIEBuiltInFormat f;
    f.Codec = codec;
    f.HasFolder = true;
    f.Readable = bool(codec.Read);
    f.Writable = bool(codec.Write);
    byId.emplace(codec.FileType, std::move(f));
  }
  for (const KnownFormat& k : kKnownFormats) {
    if (byId.count(k.id)) continue;
    TIEBuiltInFormat f;
    f.Codec.FileType = k.id;
    f.Codec.Name = k.name;
    f.Codec.Description = k.description;
    f.Codec.Extensions = k.extensions;
    f.Codec.SaveExtensions = k.saveExtensions;
    if (k.test) f.Codec.ContentTest = k.test;
    f.Readable = k.read;
    f.Writable = k.write;
    f.Listed = k.listed;
    byId.emplace(k.id, std::move(f));
  }

  std::vector<TIEBuiltInFormat> out;
  for (int id : kListingOrder) {
    auto it = byId.find(id);
    if (it == byId.end() || !it->second.Listed) continue;
    out.push_back(std::move(it->second));
    byId.erase(it);
  }
  for (auto& [id, f] : byId)
    if (f.Listed) out.push_back(std::move(f));
  for (auto& [id, f] : byId)
    if (!f.Listed) out.push_back(std::move(f));
  return out;
}

}  // namespace

const std::vector<TIEBuiltInFormat>& IEBuiltInFormats() {
  static const std::vector<TIEBuiltInFormat> formats = Collect();
  return formats;
}

const TIEBuiltInFormat* IEBuiltInFormat(int fileType) {
  for (const TIEBuiltInFormat& f : IEBuiltInFormats())
    if (f.Codec.FileType == fileType) return &f;
  return nullptr;
}

const std::vector<int>& IEDetectionOrder() {
  static const std::vector<int> order = [] {
    std::vector<int> o(std::begin(kDetectionOrder), std::end(kDetectionOrder));
    std::vector<int> rest;
    for (const TIEBuiltInFormat& f : IEBuiltInFormats())
      if (f.Codec.ContentTest && std::find(o.begin(), o.end(), f.Codec.FileType) == o.end())
        rest.push_back(f.Codec.FileType);
    std::sort(rest.begin(), rest.end());
    o.insert(o.end(), rest.begin(), rest.end());
    return o;
  }();
  return order;
}

}  // namespace lumora
