#include "io/formats.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <memory>

namespace lumora {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct BuiltInRow {
  int id;
  const char* description;
  const char* extensions;
  bool read;
  bool write;
  uint16_t page;
};

// The built-in rows in registration order. The HD Photo row (29) is there
// because the build always has its reader (jxrlib); it has no writer.
constexpr BuiltInRow kBuiltInRows[] = {
    {ioTIFF, "TIFF Bitmap", "TIF;TIFF;FAX;G3N;G3F;XIF", true, true, ppTIFF},
    {ioGIF, "CompuServe Bitmap", "GIF", true, true, ppGIF},
    {ioJPEG, "JPEG Bitmap", "JPG;JPEG;JPE;JIF", true, true, ppJPEG},
    {ioPCX, "PaintBrush", "PCX", true, true, ppPCX},
    {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true, ppBMP},
    {ioBMPRAW, "Raw Bitmap", "", true, true, 0},
    {ioICO, "Windows Icon", "ICO", true, true, 0},
    {ioCUR, "Windows Cursor", "CUR", true, false, 0},
    {ioPNG, "Portable Network Graphics", "PNG", true, true, ppPNG},
    {ioDICOM, "DICOM Bitmap", "DCM;DIC;DICOM;V2", true, false, 0},
    {ioWMF, "Windows Metafile", "WMF", true, false, 0},
    {ioEMF, "Enhanced Windows Metafile", "EMF", true, false, 0},
    {ioTGA, "Targa Bitmap", "TGA;TARGA;VDA;ICB;VST;PIX", true, true, ppTGA},
    {ioPXM, "Portable Pixmap, GrayMap, BitMap", "PXM;PPM;PGM;PBM", true, true, 0},
    {ioWBMP, "Wireless Bitmap", "WBMP", true, true, 0},
    {ioJP2, "JPEG2000", "JP2", true, true, ppJ2000},
    {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true, ppJ2000},
    {ioPS, "PostScript Level 2", "PS;EPS", false, true, 0},
    {ioPDF, "Adobe PDF", "PDF", false, true, 0},
    {ioDCX, "Multipage PCX", "DCX", true, true, 0},
    {ioRAW, "Camera RAW", "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2;DNG;ARW;RW2;NRW;CR3;ERF;KDC;MEF;MOS;3FR;IIQ;RWL;SRW", true, false, 0},
    {ioPSD, "Photoshop PSD", "PSD", true, true, 0},
    {ioIEV, "Vectorial objects", "IEV", true, true, 0},
    {ioLYR, "Layers", "LYR", true, true, 0},
    {ioALL, "Layers and objects", "ALL", true, true, 0},
    {ioHDP, "Microsoft HD Photo", "WDP;HDP;JXR", true, false, 0},
};

using RowList = std::deque<std::unique_ptr<TIEFileFormatInfo>>;

RowList& Rows() {
  static RowList rows = [] {
    RowList r;
    for (const BuiltInRow& b : kBuiltInRows) {
      auto row = std::make_unique<TIEFileFormatInfo>();
      row->FileType = b.id;
      row->Description = b.description;
      row->Extensions = b.extensions;
      row->BuiltIn = 1;
      row->OptionsPage = b.page;
      // Placeholders: the built-in code paths do the work.
      if (b.read) row->Reader = [](TIEReadContext&) {};
      if (b.write) row->Writer = [](TIEWriteContext&) {};
      r.push_back(std::move(row));
    }
    return r;
  }();
  return rows;
}

}  // namespace

std::vector<std::string> TIEFileFormatInfo::ExtensionList() const {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= Extensions.size()) {
    size_t end = Extensions.find(';', start);
    if (end == std::string::npos) end = Extensions.size();
    std::string e = Extensions.substr(start, end - start);
    // Tolerate blanks and dots around run-time extensions.
    while (!e.empty() && (e.front() == ' ' || e.front() == '.')) e.erase(e.begin());
    while (!e.empty() && e.back() == ' ') e.pop_back();
    if (!e.empty()) out.push_back(e);
    start = end + 1;
  }
  return out;
}

std::string TIEFileFormatInfo::FirstExtension() const {
  auto list = ExtensionList();
  return list.empty() ? std::string() : list.front();
}

std::vector<const TIEFileFormatInfo*> IEFileFormats() {
  std::vector<const TIEFileFormatInfo*> out;
  for (auto& r : Rows()) out.push_back(r.get());
  return out;
}

bool IEAddFileFormat(const TIEFileFormatInfo& info) {
  if (info.FileType == ioUnknown) return false;
  RowList& rows = Rows();
  for (auto& r : rows) {
    if (r->FileType != info.FileType) continue;
    if (r->BuiltIn) return false;
    *r = info;
    r->BuiltIn = 0;
    return true;
  }
  auto row = std::make_unique<TIEFileFormatInfo>(info);
  row->BuiltIn = 0;
  rows.push_back(std::move(row));
  return true;
}

bool IERemoveFileFormat(int fileType) {
  RowList& rows = Rows();
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if ((*it)->FileType == fileType && !(*it)->BuiltIn) {
      rows.erase(it);
      return true;
    }
  }
  return false;
}

const TIEFileFormatInfo* FindFormatById(int fileType) {
  for (auto& r : Rows())
    if (r->FileType == fileType) return r.get();
  return nullptr;
}

const TIEFileFormatInfo* FindFormatByExtension(const std::string& extension) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext.front() == '.') ext.erase(ext.begin());
  if (ext.empty()) return nullptr;
  for (auto& r : Rows())
    for (const std::string& e : r->ExtensionList())
      if (Lower(e) == ext) return r.get();
  return nullptr;
}

int FileTypeOfExtension(const std::string& extension) {
  const TIEFileFormatInfo* row = FindFormatByExtension(extension);
  return row ? row->FileType : ioUnknown;
}

std::string IEExtractExtension(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  return Lower(fileName.substr(dot));
}

bool IsReadableFile(const std::string& fileName) {
  const TIEFileFormatInfo* row = FindFormatByExtension(IEExtractExtension(fileName));
  return row && row->Reader;
}

}  // namespace lumora
