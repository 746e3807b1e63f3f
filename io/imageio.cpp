/*
 * Loads and saves the attached image and reads image parameters, choosing the codec by id,
 * extension or content. Built-in ids are served by the codec table, run-time rows by their own
 * Reader or Writer. Loading ends in RunLoad, saving in RunSave and header reading in
 * RunReadParams, and these three turn whatever a codec throws into an Abort. An operation is
 * bracketed by Begin, which clears the last result, and Finish, which settles it and notifies
 * listeners. Callers therefore learn about failure from AbortFlag, AbortReason and AbortCode
 * rather than from an exception.
 */
#include "io/imageio.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "image/limits.h"
#include "image/mask.h"
#include "image/safefile.h"
#include "image/substream.h"
#include "io/registry.h"

namespace lumora {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsInternetAddress(const std::string& name) {
  std::string l = Lower(name);
  for (const char* scheme : {"http://", "https://", "ftp://", "ftps://"})
    if (l.rfind(scheme, 0) == 0) return true;
  return false;
}

// A failing call may leave errno at 0; EIO then stands in, so the message does not describe a
// success.
std::string OpenError(int e) { return std::string("cannot open file: ") + std::strerror(e ? e : EIO); }
std::string OpenError(const TFileStream& file) { return "cannot open file: " + file.ErrorText(); }

// Hooks through which the parameter records reach their TImageIO.
bool AttachedImageSize(TImageIO* owner, int& width, int& height) {
  if (!owner) return false;
  TIEBitmap* b = owner->AttachedIEBitmap();
  if (b) {
    width = b->Width();
    height = b->Height();
    return true;
  }
  // The size is taken straight from the TBitmap, so asking for it does not create the wrapper that
  // IEBitmap() would build.
  if (TBitmap* v = owner->AttachedBitmap()) {
    width = v->Width();
    height = v->Height();
    return true;
  }
  return false;
}

// Leaves both output strings untouched when the id has no row.
bool FormatInfo(int fileType, std::string& fullName, std::string& extensions) {
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  if (!row) return false;
  fullName = row->Description;
  extensions = row->Extensions;
  return true;
}

// The hooks are global and hold plain functions, so every TImageIO stores the same two pointers
// and repeating the assignment changes nothing.
void InstallHooks() {
  IOParamsOwnerHooks.attachedImageSize = &AttachedImageSize;
  IEFormatInfoHook = &FormatInfo;
}

// Ids whose stream saver is reached directly by SaveToStream: the built-in
// formats that can be written (or could, once their codec is built).
bool HasStreamSaver(int t) {
  const TIEBuiltInFormat* f = IEBuiltInFormat(t);
  return f && f->Writable;
}

// Ids that are built in, with or without a row in the format list.
bool IsBuiltInId(int t) {
  if (IEBuiltInFormat(t)) return true;
  const TIEFileFormatInfo* row = FindFormatById(t);
  return row && row->BuiltIn;
}

// Writes byte by byte, lowest first, so the result does not depend on the host's byte order: 300
// (0x12C) becomes 2C 01 00 00.
void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

// RunSave uses this to decide whether to convert before writing. For the Rgb24Or48 case
// IESaverKeeps48 then tells whether deep images go to 48 bits instead of 24.
bool IESaverConvertsTo24(int fileType) {
  const TIEBuiltInFormat* f = IEBuiltInFormat(fileType);
  return f && (f->Codec.WriterInput == TIEWriterInput::Rgb24 || f->Codec.WriterInput == TIEWriterInput::Rgb24Or48);
}

bool IESaverKeeps48(int fileType) {
  const TIEBuiltInFormat* f = IEBuiltInFormat(fileType);
  return f && f->Codec.WriterInput == TIEWriterInput::Rgb24Or48;
}

// Finds the built-in format that saves under an extension; "JPG" and ".jpg" are both looked up as
// ".jpg". The entries of SaveExtensions are compared exactly, so they have to be lower-case and
// carry their dot. The first descriptor listing the extension wins.
int IESaveTypeOfExtension(const std::string& extension) {
  std::string ext = Lower(extension);
  if (!ext.empty() && ext.front() != '.') ext.insert(ext.begin(), '.');
  // Neither an empty string nor a lone dot is an extension.
  if (ext.size() < 2) return ioUnknown;
  for (const TIEBuiltInFormat& f : IEBuiltInFormats()) {
    const std::string& list = f.Codec.SaveExtensions;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      // The whole entry is compared, so ".tif" does not match ".tiff".
      if (list.compare(start, end - start, ext) == 0) return f.Codec.FileType;
      start = end + 1;
    }
  }
  return ioUnknown;
}

// ---------------------------------------------------------------- lifetime

TImageIO::TImageIO() { Init(); }

TImageIO::TImageIO(TIEBitmap* bitmap) : bitmap_(bitmap) { Init(); }

TImageIO::~TImageIO() = default;

void TImageIO::Init() {
  InstallHooks();
  params_ = std::make_unique<TIOParamsVals>(this);
  // The callback captures this, and progress_ points at members of this object. They would still
  // refer to the old object after a copy or a move, so both have to be set up anew for each
  // instance.
  progress_.callback = [this](int percent) {
    if (OnProgress) OnProgress(*this, percent);
  };
  progress_.sender = this;
  progress_.io = this;
  progress_.abortFlag = &AbortFlag;
  progress_.abortReason = &AbortReason;
  progress_.abortCode = &AbortCode;
}

// Attaching one kind of bitmap detaches the other. Passing nullptr clears only this kind and
// leaves an attached TBitmap in place. The bitmap is held by a raw pointer and is not deleted
// here, so it has to outlive its attachment.
void TImageIO::SetAttachedIEBitmap(TIEBitmap* bitmap) {
  bitmap_ = bitmap;
  if (bitmap) {
    vcl_ = nullptr;
    vclWrapper_.reset();
  }
}

void TImageIO::SetAttachedBitmap(TBitmap* bitmap) {
  vcl_ = bitmap;
  // The wrapper belongs to the previously attached TBitmap; IEBitmap() makes a new one when it is
  // next needed.
  vclWrapper_.reset();
  if (bitmap) bitmap_ = nullptr;
}

// The one place that decides which image the operations work on. An attached TBitmap is wrapped
// again on each call, but the wrapper object stays the same until another bitmap is attached,
// which RunLoad relies on when it compares pointers. Returns nullptr when nothing is attached, and
// the callers turn that into an abort.
TIEBitmap* TImageIO::IEBitmap() {
  if (bitmap_) return bitmap_;
  if (!vcl_) return nullptr;
  if (!vclWrapper_) vclWrapper_ = std::make_unique<TIEBitmap>();
  vclWrapper_->WrapVclBitmap(vcl_, false);
  return vclWrapper_.get();
}

// The first non-empty reason wins together with its code. Later calls raise the flag again but do
// not replace the text, so a general "write error" from an outer catch cannot hide the more exact
// message of a codec.
void TImageIO::Abort(const std::string& reason, TIEResult code) {
  AbortFlag = true;
  if (AbortReason.empty()) {
    AbortReason = reason;
    AbortCode = code;
  }
}

// Has to run before the first Abort of an operation: a reason left from the previous one would
// otherwise be kept in place of the new one.
void TImageIO::Begin() {
  AbortFlag = false;
  AbortReason.clear();
  AbortCode = TIEResult::Ok;
  progress_.lastPercent = -1;
  progress_.per = 0;
}

void TImageIO::Finish() {
  // AbortFlag can be raised directly, without Abort, for example by a progress handler. It gets a
  // general reason here so that the flag does not arrive without a text.
  if (AbortFlag && AbortReason.empty()) {
    AbortReason = "aborted";
    if (AbortCode == TIEResult::Ok) AbortCode = TIEResult::BadData;
  }
  // The flag is what counts: a reason or code recorded without it is dropped, so success shows as
  // an empty reason and Ok.
  if (!AbortFlag) {
    AbortReason.clear();
    AbortCode = TIEResult::Ok;
  }
  // Sent after an abort too, so 100 means that the operation has ended, not that it succeeded.
  if (progress_.callback) progress_.callback(100);
  progress_.lastPercent = 100;
  if (OnFinishWork) OnFinishWork(*this);
}

// ---------------------------------------------------------------- loading

const TIECodecReader* TImageIO::ReaderOf(int fileType) {
  // The Reader of a built-in row is a placeholder that does nothing. It tells only whether reading
  // is possible; the reader that does the work comes from the codec table. The pointer returned
  // for a run-time row points into that row, so the row must not be removed while a load is using
  // it.
  if (IsBuiltInId(fileType)) {
    const TIEFileFormatInfo* row = FindFormatById(fileType);
    // An unlisted built-in format has no row, which is no error here; the codec lookup then
    // decides.
    if (row && !row->Reader) {
      Abort(row->Description + " files cannot be read", TIEResult::Unsupported);
      return nullptr;
    }
    const TIECodec* codec = IEFindCodec(fileType);
    if (!codec || !codec->Read) {
      Abort(IECodecName(fileType) + " codec not available", TIEResult::Unsupported);
      return nullptr;
    }
    return &codec->Read;
  }
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  if (!row) {
    Abort("unknown file type " + std::to_string(fileType), TIEResult::Unsupported);
    return nullptr;
  }
  if (!row->Reader) {
    Abort(row->Description + " files cannot be read", TIEResult::Unsupported);
    return nullptr;
  }
  return &row->Reader;
}

// Runs one reader and brings image and parameters into their final state. Expects Begin to have
// been called and leaves Finish to the caller. The steps after the reader also run when it
// aborted, so whatever it delivered still gets its resolution and file type.
void TImageIO::RunLoad(TStream& stream, int fileType, const TIECodecReader& reader) {
  TIEBitmap* bitmap = IEBitmap();
  if (!bitmap) {
    Abort("no image attached", TIEResult::Unsupported);
    return;
  }
  params_->ClearMetadata();
  bitmap->RemoveAlphaChannel(false);
  TIEMask mask;
  TIEReadContext ctx{stream, bitmap, *params_, progress_, &mask, false, this};
  // Called only to discard a refusal left over from earlier work, which would otherwise be blamed
  // on this load.
  IETakeLimitRefusal();
  try {
    reader(ctx);
  } catch (const std::bad_alloc&) {
    Abort("out of memory", TIEResult::OutOfMemory);
  } catch (const std::exception& e) {
    Abort(std::string("read error: ") + e.what());
  } catch (...) {
    Abort("read error");
  }
  // A reader whose image was refused by the limits: the limit is the reason.
  if (std::string limit = IETakeLimitRefusal(); !limit.empty() && (AbortFlag || bitmap->IsEmpty())) {
    // Set directly because Abort would keep the reason that the reader has already recorded.
    AbortFlag = true;
    AbortReason = limit;
  }
  // A resolution below 2 counts as missing. Each axis is judged alone, so 1 x 72 becomes 300 x 72,
  // and AfterLoad then sees two different values.
  if (params_->DpiX() < 2) params_->SetDpiX(300);
  if (params_->DpiY() < 2) params_->SetDpiY(300);
  try {
    // The mask has to be applied before AfterLoad, which may resample the bitmap to another size
    // but does not touch the mask.
    if (!mask.IsEmpty() && !bitmap->IsEmpty()) mask.CopyToAlpha(bitmap);
    AfterLoad(bitmap);
  } catch (const std::bad_alloc&) {
    Abort("out of memory", TIEResult::OutOfMemory);
  } catch (...) {
    Abort("read error");
  }
  // The source may be a plain stream, so the name is cleared here; the file loaders set it after
  // this call returns.
  params_->FileName.clear();
  params_->FileType = fileType;
  // The wrapper of an attached TBitmap does not keep an alpha channel, not even one just made from
  // the mask.
  if (vcl_ && bitmap == vclWrapper_.get()) bitmap->RemoveAlphaChannel(false);
}

// Makes the two resolutions equal by resampling the shorter side, or the width of a square image.
// A 1000 x 500 image at 200 x 100 dpi gets the height 500 / 100 * 200 = 1000 and ends at 200 x 200
// dpi. Without an installed resampler the image and its resolutions stay as they are.
void TImageIO::AfterLoad(TIEBitmap* bitmap) {
  if (!AutoAdjustDPI || AbortFlag) return;
  const int dx = params_->DpiX(), dy = params_->DpiY();
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  const TIEDpiResampler& resampler = IEGetDpiResampler();
  if (!resampler || bitmap->IsEmpty()) return;
  int w = bitmap->Width(), h = bitmap->Height();
  const bool adjustHeight = h < w;
  if (adjustHeight)
    h = int(std::trunc(double(h) / dy * dx));
  else
    w = int(std::trunc(double(w) / dx * dy));
  // Truncation can reach 0 for a very narrow image: a width of 1 at 200 x 100 dpi gives 0.5.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (FilteredAdjustDPI) bitmap->ConvertTo(ie24RGB);
  resampler(*bitmap, w, h, FilteredAdjustDPI);
  if (adjustHeight)
    params_->SetDpiY(dx);
  else
    params_->SetDpiX(dy);
}

void TImageIO::LoadBuiltInStream(TStream& stream, int fileType) {
  const TIECodecReader* reader = ReaderOf(fileType);
  if (!reader) return;
  const char* tag = IEStreamHeaderTag(fileType);
  // The stream header is optional. Data with and without it is accepted, and only formats that
  // declare a tag are checked for one.
  if (tag) {
    const int64_t start = stream.Position();
    uint8_t header[12];
    // The zero after the four tag characters is part of the match; the three bytes behind it are
    // not looked at. The length is little-endian, so 10 27 00 00 means 10000 bytes.
    if (stream.Read(header, 12) == 12 && std::memcmp(header, tag, 4) == 0 && header[4] == 0) {
      const uint32_t length = uint32_t(header[8]) | (uint32_t(header[9]) << 8) | (uint32_t(header[10]) << 16) |
                              (uint32_t(header[11]) << 24);
      // The reader gets a window on the framed data alone. With the header at position 50 and a
      // length of 10000 the window begins at 62, and when it has its full length the stream is
      // left at 10062, ready for whatever follows.
      TIEWindowStream framed(stream, start + 12, length);
      RunLoad(framed, fileType, *reader);
      // Leave the stream exactly after the framed data.
      stream.SetPosition(start + 12 + framed.Size());
      return;
    }
    // The bytes just read belong to the image itself, so the reader has to start from them again.
    stream.SetPosition(start);
  }
  RunLoad(stream, fileType, *reader);
}

void TImageIO::LoadStreamFormat(TStream& stream, int fileType) {
  Begin();
  // Checked first so that the stream is not read when there is nothing to load into.
  if (!IEBitmap())
    Abort("no image attached", TIEResult::Unsupported);
  else
    LoadBuiltInStream(stream, fileType);
  Finish();
}

// For run-time rows: the file goes to the reader as it is, without a look for a stream header. The
// caller supplies Begin and Finish.
void TImageIO::LoadFileWithReader(const std::string& fileName, int fileType, const TIECodecReader& reader) {
  TFileStream file;
  if (!file.Open(fileName, TFileMode::Read)) {
    Abort(OpenError(file), TIEResult::IOError);
    return;
  }
  RunLoad(file, fileType, reader);
  params_->FileName = fileName;
}

void TImageIO::LoadFileFormat(const std::string& fileName, int fileType) {
  Begin();
  if (!IEBitmap()) {
    Abort("no image attached", TIEResult::Unsupported);
    Finish();
    return;
  }
  if (fileName.empty()) {
    Abort("empty file name", TIEResult::Unsupported);
    Finish();
    return;
  }
  // The reader is looked up before the file is opened, so an unsupported format is reported as
  // such even when the file is missing.
  if (const TIECodecReader* reader = ReaderOf(fileType)) {
    TFileStream file;
    if (!file.Open(fileName, TFileMode::Read)) {
      Abort(OpenError(file), TIEResult::IOError);
    } else {
      // LoadBuiltInStream looks the reader up again, so for built-in ids the lookup above serves
      // only as an early check.
      if (IsBuiltInId(fileType))
        LoadBuiltInStream(file, fileType);
      else
        RunLoad(file, fileType, *reader);
      params_->FileName = fileName;
    }
  }
  Finish();
}

// Chooses the format by the extension alone; LoadFromFileByContent is the variant that looks at
// the bytes first.
void TImageIO::LoadFromFile(const std::string& fileName) {
  if (!IEBitmap()) {
    // Nothing to load into.
    Begin();
    Abort("no image attached", TIEResult::Unsupported);
    return;
  }
  if (fileName.empty()) {
    Begin();
    Abort("empty file name", TIEResult::Unsupported);
    Finish();
    return;
  }
  if (IsInternetAddress(fileName)) {
    Begin();
    Abort("loading from an internet address is not supported", TIEResult::Unsupported);
    Finish();
    return;
  }
  const std::string ext = IEExtractExtension(fileName);
  // Dispatched before the row lookup, so this extension does not depend on a row listing it.
  if (ext == ".avi") {
    LoadFileFormat(fileName, ioAVI);
    return;
  }
  const TIEFileFormatInfo* row = FindFormatByExtension(ext);
  if (!row) {
    Begin();
    Abort(ext.empty() ? "file name has no extension" : "unknown file extension \"" + ext + "\"", TIEResult::Unsupported);
    Finish();
    return;
  }
  if (row->BuiltIn) {
    LoadFileFormat(fileName, row->FileType);
    return;
  }
  Begin();
  if (!row->Reader)
    Abort(row->Description + " files cannot be read", TIEResult::Unsupported);
  else
    LoadFileWithReader(fileName, row->FileType, row->Reader);
  Finish();
}

// Detection runs without verification, so recognized content wins over a wrong extension, apart
// from the RAW and run-time rules in DetectFileFormatOfContent. Unknown content falls back to the
// extension.
void TImageIO::LoadFromFileByContent(const std::string& fileName) {
  int type = DetectFileFormat(fileName, false);
  if (type != ioUnknown)
    LoadFromFileAs(fileName, type);
  else
    LoadFromFile(fileName);
}

void TImageIO::LoadFromFileAs(const std::string& fileName, int fileType) {
  // ioUnknown asks for detection. When that fails, an empty name, a missing file and unknown
  // content each get their own reason.
  if (fileType == ioUnknown) {
    int type = DetectFileFormat(fileName, false);
    if (type == ioUnknown) {
      Begin();
      if (fileName.empty())
        Abort("empty file name", TIEResult::Unsupported);
      else if (!FileExists(fileName))
        Abort(OpenError(ENOENT), TIEResult::IOError);
      else
        Abort("unknown file format", TIEResult::Unsupported);
      Finish();
      return;
    }
    fileType = type;
  }
  // LoadFileFormat has its own Begin and Finish. Calling it after the Begin below would end the
  // operation twice and notify the listeners twice.
  if (IsBuiltInId(fileType)) {
    LoadFileFormat(fileName, fileType);
    return;
  }
  Begin();
  const TIECodecReader* reader = ReaderOf(fileType);
  if (reader) {
    if (!IEBitmap())
      Abort("no image attached", TIEResult::Unsupported);
    else
      LoadFileWithReader(fileName, fileType, *reader);
  }
  Finish();
}

void TImageIO::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  int type = DetectStreamFormat(stream);
  // Returns before Begin, so the image and the abort fields keep their earlier values and
  // OnFinishWork is not called.
  if (type == ioUnknown) return;
  stream.SetPosition(start);
  LoadFromStreamAs(stream, type);
}

void TImageIO::LoadFromStreamAs(TStream& stream, int fileType) {
  if (fileType == ioUnknown) {
    LoadFromStream(stream);
    return;
  }
  // Metafiles, PostScript and PDF have no stream loader.
  if (fileType == ioWMF || fileType == ioEMF || fileType == ioPS || fileType == ioPDF) return;
  if (IsBuiltInId(fileType)) {
    LoadStreamFormat(stream, fileType);
    return;
  }
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  if (!row) return;
  Begin();
  const TIECodecReader* reader = ReaderOf(fileType);
  if (reader) RunLoad(stream, fileType, *reader);
  Finish();
}

// ---------------------------------------------------------------- parameters

void TImageIO::RunReadParams(TStream& stream, int fileType) {
  const TIECodecReader* reader = ReaderOf(fileType);
  if (!reader) return;
  // Whatever pixels the reader delivers go into this scratch bitmap, so the attached image stays
  // unchanged and none has to be attached. The context also passes true where RunLoad passes
  // false, which tells the reader that only the parameters are wanted.
  TIEBitmap scratch;
  TIEMask mask;
  // Shared by the framed and the plain case. The default resolution and the resampling of RunLoad
  // do not apply here, so the parameters stay as the reader stored them.
  auto run = [&](TStream& s) {
    TIEReadContext ctx{s, &scratch, *params_, progress_, &mask, true, this};
    try {
      (*reader)(ctx);
    } catch (const std::bad_alloc&) {
      Abort("out of memory", TIEResult::OutOfMemory);
    } catch (const std::exception& e) {
      Abort(std::string("read error: ") + e.what());
    } catch (...) {
      Abort("read error");
    }
  };
  // Same header rules as in LoadBuiltInStream; run-time formats are read without looking for a
  // frame.
  const char* tag = IsBuiltInId(fileType) ? IEStreamHeaderTag(fileType) : nullptr;
  if (tag) {
    const int64_t start = stream.Position();
    uint8_t header[12];
    if (stream.Read(header, 12) == 12 && std::memcmp(header, tag, 4) == 0 && header[4] == 0) {
      const uint32_t length = uint32_t(header[8]) | (uint32_t(header[9]) << 8) | (uint32_t(header[10]) << 16) |
                              (uint32_t(header[11]) << 24);
      TIEWindowStream framed(stream, start + 12, length);
      run(framed);
      stream.SetPosition(start + 12 + framed.Size());
      return;
    }
    stream.SetPosition(start);
  }
  run(stream);
}

void TImageIO::ReadParamsAs(const std::string& fileName, int fileType) {
  Begin();
  // Both are in place while the reader runs. After an abort the type goes back to ioUnknown, but
  // the name stays.
  params_->FileType = fileType;
  params_->FileName = fileName;
  if (fileName.empty()) {
    Abort("empty file name", TIEResult::Unsupported);
  } else if (fileType == ioUnknown) {
    // Unlike in LoadFromFileAs, ioUnknown does not ask for detection here; ReadParams does that.
    if (!FileExists(fileName))
      Abort(OpenError(ENOENT), TIEResult::IOError);
    else
      Abort("unknown file format", TIEResult::Unsupported);
  } else {
    TFileStream file;
    if (!file.Open(fileName, TFileMode::Read))
      Abort(OpenError(file), TIEResult::IOError);
    else
      RunReadParams(file, fileType);
  }
  if (AbortFlag) params_->FileType = ioUnknown;
  Finish();
}

void TImageIO::ReadParams(const std::string& fileName) {
  // One open of the file serves the detection and the header read.
  Begin();
  params_->FileName = fileName;
  params_->FileType = ioUnknown;
  TFileStream file;
  if (fileName.empty()) {
    Abort("empty file name", TIEResult::Unsupported);
  } else if (!file.Open(fileName, TFileMode::Read)) {
    Abort(OpenError(file), TIEResult::IOError);
  } else {
    int content = ioUnknown;
    try {
      content = DetectStreamFormat(file);
    } catch (...) {
      content = ioUnknown;
    }
    // RunReadParams reads from the current position, so the file has to be at its start again.
    file.SetPosition(0);
    // Verification is on here, unlike in the load functions: TIFF content under a .bmp name is an
    // error, not a reason to read it as TIFF.
    const int type = DetectFileFormatOfContent(fileName, content, true);
    if (type != ioUnknown) {
      params_->FileType = type;
      RunReadParams(file, type);
    } else if (content != ioUnknown) {
      // Tell a content that disagrees with the extension from unknown content.
      Abort("content (" + IECodecName(content) + ") does not match the file extension");
    } else {
      Abort("unknown file format", TIEResult::Unsupported);
    }
  }
  if (AbortFlag) params_->FileType = ioUnknown;
  Finish();
}

void TImageIO::ReadParamsFromStreamAs(TStream& stream, int fileType) {
  Begin();
  params_->FileType = fileType;
  params_->FileName.clear();
  if (fileType == ioUnknown)
    Abort("unknown file format", TIEResult::Unsupported);
  else
    RunReadParams(stream, fileType);
  if (AbortFlag) params_->FileType = ioUnknown;
  Finish();
}

// Unknown content is passed on as ioUnknown and ends as an "unknown file format" abort, whereas
// LoadFromStream returns without one.
void TImageIO::ReadParamsFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  int type = DetectStreamFormat(stream);
  stream.SetPosition(start);
  ReadParamsFromStreamAs(stream, type);
}

// ---------------------------------------------------------------- saving

int64_t IEOutputSizeLimitForTests = -1;

int64_t IEMaxOutputBytes(int fileType) {
  switch (fileType) {
    // 32-bit file sizes or offsets: BMP's file and image sizes, TIFF's
    // (classic) offsets, the offsets of ICO images, DCX pages and TGA's
    // extension area, PSD's section lengths.
    case ioBMP: case ioTIFF: case ioICO: case ioDCX: case ioTGA: case ioPSD:
      // A value of 0 or more in the test variable replaces the limit; its default of -1 selects
      // 4294967295 bytes.
      return IEOutputSizeLimitForTests >= 0 ? IEOutputSizeLimitForTests : int64_t(UINT32_MAX);
    default:
      // A negative result means no limit, and RunSave then skips its size check.
      return -1;
  }
}

// Prepares the pixels, runs the writer and checks the size of the output. The conversion works on
// the attached image itself, so the image keeps the converted pixel format after the save.
void TImageIO::RunSave(TStream& stream, int fileType, const TIECodecWriter& writer, bool convertTo24) {
  TIEBitmap* bitmap = IEBitmap();
  if (!bitmap) {
    Abort("no image attached", TIEResult::Unsupported);
    return;
  }
  if (bitmap->IsEmpty()) {
    Abort("the image is empty", TIEResult::Unsupported);
    return;
  }
  try {
    const TIEPixelFormat format = bitmap->PixelFormat();
    // ie1g and ie24RGB go to the writer unchanged. An ie16g image becomes ieRGB48 for a writer
    // that takes 48 bits and ie24RGB for one that does not; the remaining formats become ie24RGB.
    if (convertTo24 && format != ie1g && format != ie24RGB) {
      if (IESaverKeeps48(fileType) && (format == ie16g || format == ieRGB48))
        bitmap->ConvertTo(ieRGB48);
      else
        bitmap->ConvertTo(ie24RGB);
    }
    // StreamHeaders applies to file saves too, because SaveFileWith also comes through here.
    // LoadFileFormat can read such files, since it goes through LoadBuiltInStream.
    const char* tag = (StreamHeaders && IsBuiltInId(fileType)) ? IEStreamHeaderTag(fileType) : nullptr;
    if (tag) {
      // Frame the data: tag, zero byte, three zero bytes, 32-bit length.
      TMemoryStream data;
      TIEWriteContext ctx{data, bitmap, *params_, progress_, this};
      writer(ctx);
      // The data is still only in memory, so an aborted framed save leaves the target stream
      // untouched.
      if (AbortFlag) return;
      if (data.Size() > int64_t(UINT32_MAX)) {
        Abort("image data too large for a stream header", TIEResult::Unsupported);
        return;
      }
      // The zeros matter: the loaders accept a header only when the byte after the tag is 0.
      uint8_t header[12] = {0};
      std::memcpy(header, tag, 4);
      PutLE32(header + 8, uint32_t(data.Size()));
      if (!stream.WriteBuffer(header, 12) || !stream.WriteBuffer(data.Memory(), data.Size()))
        Abort("write error", TIEResult::IOError);
    } else {
      const int64_t start = stream.Position();
      TIEWriteContext ctx{stream, bitmap, *params_, progress_, this};
      writer(ctx);
      // A format whose size fields cannot express the output: refused
      // rather than written with wrapped fields (a file saver then
      // discards the new file).
      const int64_t limit = IEMaxOutputBytes(fileType);
      // Counts from the start position to the end of the stream, so data that was in front of the
      // image is left out: a start of 100 and a size of 1100 give 1000 bytes.
      const int64_t written = stream.Size() - start;
      if (!AbortFlag && limit >= 0 && start >= 0 && written > limit)
        Abort(IECodecName(fileType) + ": the output of " + std::to_string(written) +
              " bytes is larger than the format can hold (" + std::to_string(limit) + " bytes)");
    }
  } catch (const std::bad_alloc&) {
    Abort("out of memory", TIEResult::OutOfMemory);
  } catch (const std::exception& e) {
    Abort(std::string("write error: ") + e.what(), TIEResult::IOError);
  } catch (...) {
    Abort("write error", TIEResult::IOError);
  }
}

// The writer of a built-in id, or nullptr with AbortFlag and a reason.
static const TIECodecWriter* BuiltInWriter(TImageIO& io, int fileType) {
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  // As in ReaderOf, the row tells only whether writing is possible, and the writer itself comes
  // from the codec table.
  if (row && !row->Writer) {
    io.Abort(row->Description + " files cannot be written", TIEResult::Unsupported);
    return nullptr;
  }
  const TIECodec* codec = IEFindCodec(fileType);
  if (!codec || !codec->Write) {
    io.Abort(IECodecName(fileType) + " codec not available", TIEResult::Unsupported);
    return nullptr;
  }
  return &codec->Write;
}

void TImageIO::SaveBuiltInStream(TStream& stream, int fileType) {
  if (!IEBitmap()) {
    Abort("no image attached", TIEResult::Unsupported);
    return;
  }
  const TIECodecWriter* writer = BuiltInWriter(*this, fileType);
  if (!writer) return;
  RunSave(stream, fileType, *writer, IESaverConvertsTo24(fileType));
}

void TImageIO::SaveStreamFormat(TStream& stream, int fileType) {
  Begin();
  SaveBuiltInStream(stream, fileType);
  Finish();
}

void TImageIO::SaveFileWith(const std::string& fileName, int fileType, const TIECodecWriter& writer,
                            bool convertTo24) {
  TIEBitmap* bitmap = IEBitmap();
  if (!bitmap) {
    Abort("no image attached", TIEResult::Unsupported);
    return;
  }
  // Image checks come before out.Begin, so a save with nothing to write does not start on the
  // target file.
  if (bitmap->IsEmpty()) {
    Abort("the image is empty", TIEResult::Unsupported);
    return;
  }
  TIESafeFileWriter out;
  if (!out.Begin(fileName)) {
    Abort(out.Error(), TIEResult::IOError);
    return;
  }
  RunSave(out.Stream(), fileType, writer, convertTo24);
  // Any abort counts, whether it came from the codec, the size limit or a progress handler, so
  // incomplete output is discarded instead of committed.
  if (AbortFlag) {
    // A codec that stopped on a failed write names the system's reason too
    // ("BMP: write failed: No space left on device").
    if (out.WriteFailed() && AbortReason.find(out.WriteErrorText()) == std::string::npos)
      AbortReason += ": " + out.WriteErrorText();
    out.Discard();
  } else if (!out.Commit()) {
    Abort(out.Error(), TIEResult::IOError);
  }
  // Also reached after a failed write or commit; only the early returns above leave the previous
  // name and type in place.
  params_->FileName = fileName;
  params_->FileType = fileType;
}

// A null writer needs no branch of its own, because BuiltInWriter has already recorded the reason.
void TImageIO::SaveFileFormat(const std::string& fileName, int fileType) {
  Begin();
  if (fileName.empty()) {
    Abort("empty file name", TIEResult::Unsupported);
  } else if (!IEBitmap()) {
    Abort("no image attached", TIEResult::Unsupported);
  } else if (const TIECodecWriter* writer = BuiltInWriter(*this, fileType)) {
    SaveFileWith(fileName, fileType, *writer, IESaverConvertsTo24(fileType));
  }
  Finish();
}

// Callers pass either a file name or a stream and nullptr for the other. Without a file name the
// stream is dereferenced, so it must not be null then.
void TImageIO::SaveThroughRow(const std::string* fileName, TStream* stream, const TIEFileFormatInfo* row) {
  // Rows added at run time: through their Writer, on an ie24RGB (or ie1g)
  // image.
  if (!row->Writer) {
    Abort(row->Description + " files cannot be written", TIEResult::Unsupported);
    return;
  }
  if (fileName)
    SaveFileWith(*fileName, row->FileType, row->Writer, true);
  else
    RunSave(*stream, row->FileType, row->Writer, true);
}

void TImageIO::SaveToFile(const std::string& fileName) {
  if (fileName.empty()) {
    Begin();
    Abort("empty file name", TIEResult::Unsupported);
    return;
  }
  const std::string ext = IEExtractExtension(fileName);
  // The save lists are asked before the format rows, because they decide which format an extension
  // is written as. ioUnknown is 0 and falls through to the rows.
  if (int type = IESaveTypeOfExtension(ext)) {
    SaveFileFormat(fileName, type);
    return;
  }
  const TIEFileFormatInfo* row = FindFormatByExtension(ext);
  if (row && row->BuiltIn && row->Writer) {
    // A built-in row reached through one of its other extensions (".xif",
    // ".pix"): its own saver writes it.
    SaveFileFormat(fileName, row->FileType);
    return;
  }
  Begin();
  if (!row)
    Abort(ext.empty() ? "file name has no extension" : "unknown file extension \"" + ext + "\"", TIEResult::Unsupported);
  else if (!row->Writer)
    Abort(row->Description + " files cannot be written", TIEResult::Unsupported);
  else
    SaveThroughRow(&fileName, nullptr, row);
  Finish();
}

void TImageIO::SaveToStream(TStream& stream, int fileType) {
  // SaveStreamFormat brings its own Begin and Finish, so it is called before the Begin below,
  // which serves run-time rows and errors.
  if (HasStreamSaver(fileType)) {
    SaveStreamFormat(stream, fileType);
    return;
  }
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  if (row && row->BuiltIn && row->Writer) {
    SaveStreamFormat(stream, fileType);
    return;
  }
  Begin();
  if (!row)
    Abort("unknown file type " + std::to_string(fileType), TIEResult::Unsupported);
  else if (!row->Writer)
    Abort(row->Description + " files cannot be written", TIEResult::Unsupported);
  else
    SaveThroughRow(nullptr, &stream, row);
  Finish();
}

// ---------------------------------------------------------------- extras

void TImageIO::AddGifFrameToFile(const std::string& fileName) {
  // The existing file is loaded into memory, the frame is appended there, and the result is
  // written back only if nothing aborted. A failing codec therefore leaves the file as it was.
  Begin();
  TIEBitmap* bitmap = IEBitmap();
  const TIECodec* codec = IEFindCodec(ioGIF);
  if (!bitmap) {
    Abort("no image attached", TIEResult::Unsupported);
  } else if (bitmap->IsEmpty()) {
    Abort("the image is empty", TIEResult::Unsupported);
  } else if (!codec || !codec->AppendFrame) {
    Abort("GIF codec not available", TIEResult::Unsupported);
  } else {
    TMemoryStream data;
    if (!data.LoadFromFile(fileName)) {
      Abort(OpenError(errno), TIEResult::IOError);
    } else {
      TIOParamsVals& p = *params_;
      // The screen grows to hold the frame but does not shrink: a frame 100 wide at left 50 needs
      // 150, so a screen of 120 becomes 150 and one of 200 stays. The new size remains in the
      // parameters.
      p.GifScreenWidth = std::max(p.GifScreenWidth, p.GifFrameLeft + bitmap->Width());
      p.GifScreenHeight = std::max(p.GifScreenHeight, p.GifFrameTop + bitmap->Height());
      data.SetPosition(0);
      try {
        TIEWriteContext ctx{data, bitmap, p, progress_, this};
        codec->AppendFrame(ctx);
      } catch (const std::bad_alloc&) {
        Abort("out of memory", TIEResult::OutOfMemory);
      } catch (const std::exception& e) {
        Abort(std::string("write error: ") + e.what(), TIEResult::IOError);
      } catch (...) {
        Abort("write error", TIEResult::IOError);
      }
      if (!AbortFlag) {
        TIESafeFileWriter out;
        // Evaluation stops at the first failure, so Commit runs only after all the data has been
        // written.
        if (!out.Begin(fileName) || !out.Stream().WriteBuffer(data.Memory(), data.Size()) || !out.Commit())
          Abort(out.Error().empty() ? "write error" : out.Error(), TIEResult::IOError);
      }
    }
  }
  Finish();
}

void TImageIO::ReplaceJpegFileExif(const std::string& fileName) {
  // Needs no attached image: the file's bytes go from source to target in memory, with the markers
  // taken from the parameters. The file is replaced only when that succeeded.
  Begin();
  const TIECodec* codec = IEFindCodec(ioJPEG);
  if (!codec || !codec->RewriteMarkers) {
    Abort("JPEG codec not available", TIEResult::Unsupported);
  } else {
    TMemoryStream source;
    if (!source.LoadFromFile(fileName)) {
      Abort(OpenError(errno), TIEResult::IOError);
    } else {
      TMemoryStream target;
      bool ok = false;
      try {
        source.SetPosition(0);
        // The codec gets no write context here, so it reports failure through its result; an
        // exception counts as the same failure.
        ok = codec->RewriteMarkers(source, target, *params_);
      } catch (...) {
        ok = false;
      }
      if (!ok) {
        Abort("the JPEG markers could not be rewritten");
      } else {
        TIESafeFileWriter out;
        if (!out.Begin(fileName) || !out.Stream().WriteBuffer(target.Memory(), target.Size()) || !out.Commit())
          Abort(out.Error().empty() ? "write error" : out.Error(), TIEResult::IOError);
      }
    }
  }
  Finish();
}

}  // namespace lumora
