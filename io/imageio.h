// TImageIO: the I/O object of one image. It is attached to one TIEBitmap (or
// a borrowed legacy TBitmap), owns the image's TIOParamsVals, picks the codec
// from the file name's extension or the stream's content, and wraps every
// codec call in the same bracket (metadata reset, progress, AbortFlag,
// resolution and alpha post-processing, finish notification).
//
// Nothing here throws: a failure sets AbortFlag and puts a message naming the
// reason in AbortReason ("JPEG codec not available", "cannot open file: No
// such file or directory", ...).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "image/bitmap.h"
#include "image/ioparams.h"
#include "image/stream.h"
#include "io/codecs.h"
#include "io/detect.h"
#include "io/formats.h"
#include "codecs/progress.h"

namespace lumora {

class TImageIO {
 public:
  TImageIO();
  explicit TImageIO(TIEBitmap* bitmap);
  ~TImageIO();
  TImageIO(const TImageIO&) = delete;
  TImageIO& operator=(const TImageIO&) = delete;

  // ---- the attached image
  TIEBitmap* AttachedIEBitmap() const { return bitmap_; }
  void SetAttachedIEBitmap(TIEBitmap* bitmap);
  // A borrowed legacy bitmap store, wrapped into a TIEBitmap for each call.
  // Loads into it drop the alpha channel.
  TBitmap* AttachedBitmap() const { return vcl_; }
  void SetAttachedBitmap(TBitmap* bitmap);
  // The bitmap the operations work on (the wrapper for a legacy store), or
  // nullptr.
  TIEBitmap* IEBitmap();

  TIOParamsVals& Params() { return *params_; }
  const TIOParamsVals& Params() const { return *params_; }

  // ---- status and settings
  bool AbortFlag = false;
  // Why the last operation failed; empty after a successful one.
  std::string AbortReason;
  // The kind of the last failure (Ok after a successful operation), set with
  // the reason: bad data, unsupported, partial image, out of memory, I/O error.
  TIEResult AbortCode = TIEResult::Ok;
  // Sets AbortFlag and records the reason and its code (the first one given
  // wins).
  void Abort(const std::string& reason, TIEResult code = TIEResult::BadData);

  // Frame JPEG, TIFF and PCX stream output with the 12-byte header.
  bool StreamHeaders = false;
  // Resample loaded images whose horizontal and vertical resolutions differ
  // (needs a resampler, see IESetDpiResampler).
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool NativePixelFormat() const { return params_->NativePixelFormat; }
  void SetNativePixelFormat(bool v) { params_->NativePixelFormat = v; }
  TColor Background = clWhite;

  // Fired by the codecs' progress reports and with 100 when an operation
  // finishes. A handler may set AbortFlag to make the codec stop.
  std::function<void(TImageIO& sender, int percent)> OnProgress;
  std::function<void(TImageIO& sender)> OnFinishWork;
  // The record handed to the codecs.
  TProgressRec& Progress() { return progress_; }

  // ---- loading
  // By the file name's extension (the load the batch driver uses).
  void LoadFromFile(const std::string& fileName);
  // By content when it is recognised, else by extension.
  void LoadFromFileByContent(const std::string& fileName);
  // With a given format; 0 detects from content.
  void LoadFromFileAs(const std::string& fileName, int fileType);
  // Detects the content; when nothing is recognised the call changes nothing
  // at all (not even AbortFlag).
  void LoadFromStream(TStream& stream);
  void LoadFromStreamAs(TStream& stream, int fileType);

  // ---- saving
  // By the file name's extension (the save the batch driver uses). The file
  // is replaced only when the writer succeeded.
  void SaveToFile(const std::string& fileName);
  void SaveToStream(TStream& stream, int fileType);

  // ---- parameters only
  // Detects the format (checked against the extension) and reads the
  // header into Params; Params.FileType is 0 on failure.
  void ReadParams(const std::string& fileName);
  void ReadParamsAs(const std::string& fileName, int fileType);
  void ReadParamsFromStream(TStream& stream);
  void ReadParamsFromStreamAs(TStream& stream, int fileType);

  // ---- per-format operations (by id)
  void LoadFileFormat(const std::string& fileName, int fileType);
  void LoadStreamFormat(TStream& stream, int fileType);
  void SaveFileFormat(const std::string& fileName, int fileType);
  void SaveStreamFormat(TStream& stream, int fileType);

  void LoadFileTiff(const std::string& f) { LoadFileFormat(f, ioTIFF); }
  void LoadStreamTiff(TStream& s) { LoadStreamFormat(s, ioTIFF); }
  void SaveFileTiff(const std::string& f) { SaveFileFormat(f, ioTIFF); }
  void SaveStreamTiff(TStream& s) { SaveStreamFormat(s, ioTIFF); }
  void LoadFileGif(const std::string& f) { LoadFileFormat(f, ioGIF); }
  void LoadStreamGif(TStream& s) { LoadStreamFormat(s, ioGIF); }
  void SaveFileGif(const std::string& f) { SaveFileFormat(f, ioGIF); }
  void SaveStreamGif(TStream& s) { SaveStreamFormat(s, ioGIF); }
  void LoadFileJpeg(const std::string& f) { LoadFileFormat(f, ioJPEG); }
  void LoadStreamJpeg(TStream& s) { LoadStreamFormat(s, ioJPEG); }
  void SaveFileJpeg(const std::string& f) { SaveFileFormat(f, ioJPEG); }
  void SaveStreamJpeg(TStream& s) { SaveStreamFormat(s, ioJPEG); }
  void LoadFilePcx(const std::string& f) { LoadFileFormat(f, ioPCX); }
  void LoadStreamPcx(TStream& s) { LoadStreamFormat(s, ioPCX); }
  void SaveFilePcx(const std::string& f) { SaveFileFormat(f, ioPCX); }
  void SaveStreamPcx(TStream& s) { SaveStreamFormat(s, ioPCX); }
  void LoadFileBmp(const std::string& f) { LoadFileFormat(f, ioBMP); }
  void LoadStreamBmp(TStream& s) { LoadStreamFormat(s, ioBMP); }
  void SaveFileBmp(const std::string& f) { SaveFileFormat(f, ioBMP); }
  void SaveStreamBmp(TStream& s) { SaveStreamFormat(s, ioBMP); }
  void LoadFileIco(const std::string& f) { LoadFileFormat(f, ioICO); }
  void LoadStreamIco(TStream& s) { LoadStreamFormat(s, ioICO); }
  void SaveFileIco(const std::string& f) { SaveFileFormat(f, ioICO); }
  void SaveStreamIco(TStream& s) { SaveStreamFormat(s, ioICO); }
  void LoadFileCur(const std::string& f) { LoadFileFormat(f, ioCUR); }
  void LoadStreamCur(TStream& s) { LoadStreamFormat(s, ioCUR); }
  void LoadFilePng(const std::string& f) { LoadFileFormat(f, ioPNG); }
  void LoadStreamPng(TStream& s) { LoadStreamFormat(s, ioPNG); }
  void SaveFilePng(const std::string& f) { SaveFileFormat(f, ioPNG); }
  void SaveStreamPng(TStream& s) { SaveStreamFormat(s, ioPNG); }
  void LoadFileWmf(const std::string& f) { LoadFileFormat(f, ioWMF); }
  void LoadFileEmf(const std::string& f) { LoadFileFormat(f, ioEMF); }
  void LoadFileTga(const std::string& f) { LoadFileFormat(f, ioTGA); }
  void LoadStreamTga(TStream& s) { LoadStreamFormat(s, ioTGA); }
  void SaveFileTga(const std::string& f) { SaveFileFormat(f, ioTGA); }
  void SaveStreamTga(TStream& s) { SaveStreamFormat(s, ioTGA); }
  void LoadFilePxm(const std::string& f) { LoadFileFormat(f, ioPXM); }
  void LoadStreamPxm(TStream& s) { LoadStreamFormat(s, ioPXM); }
  void SaveFilePxm(const std::string& f) { SaveFileFormat(f, ioPXM); }
  void SaveStreamPxm(TStream& s) { SaveStreamFormat(s, ioPXM); }
  void LoadFileWbmp(const std::string& f) { LoadFileFormat(f, ioWBMP); }
  void LoadStreamWbmp(TStream& s) { LoadStreamFormat(s, ioWBMP); }
  void SaveFileWbmp(const std::string& f) { SaveFileFormat(f, ioWBMP); }
  void SaveStreamWbmp(TStream& s) { SaveStreamFormat(s, ioWBMP); }
  void LoadFileJ2000(const std::string& f) { LoadFileFormat(f, ioJP2); }
  void LoadStreamJ2000(TStream& s) { LoadStreamFormat(s, ioJP2); }
  void SaveFileJ2000(const std::string& f) { SaveFileFormat(f, ioJP2); }
  void SaveStreamJ2000(TStream& s) { SaveStreamFormat(s, ioJP2); }
  void LoadFileJ2k(const std::string& f) { LoadFileFormat(f, ioJ2K); }
  void LoadStreamJ2k(TStream& s) { LoadStreamFormat(s, ioJ2K); }
  void SaveFileJ2k(const std::string& f) { SaveFileFormat(f, ioJ2K); }
  void SaveStreamJ2k(TStream& s) { SaveStreamFormat(s, ioJ2K); }
  void SaveFilePS(const std::string& f) { SaveFileFormat(f, ioPS); }
  void SaveStreamPS(TStream& s) { SaveStreamFormat(s, ioPS); }
  void SaveFilePDF(const std::string& f) { SaveFileFormat(f, ioPDF); }
  void SaveStreamPDF(TStream& s) { SaveStreamFormat(s, ioPDF); }
  void LoadFileDcx(const std::string& f) { LoadFileFormat(f, ioDCX); }
  void LoadStreamDcx(TStream& s) { LoadStreamFormat(s, ioDCX); }
  void SaveFileDcx(const std::string& f) { SaveFileFormat(f, ioDCX); }
  void SaveStreamDcx(TStream& s) { SaveStreamFormat(s, ioDCX); }
  void LoadFileRaw(const std::string& f) { LoadFileFormat(f, ioRAW); }
  void LoadStreamRaw(TStream& s) { LoadStreamFormat(s, ioRAW); }
  void LoadFilePsd(const std::string& f) { LoadFileFormat(f, ioPSD); }
  void LoadStreamPsd(TStream& s) { LoadStreamFormat(s, ioPSD); }
  void SaveFilePsd(const std::string& f) { SaveFileFormat(f, ioPSD); }
  void SaveStreamPsd(TStream& s) { SaveStreamFormat(s, ioPSD); }
  void LoadFileDicom(const std::string& f) { LoadFileFormat(f, ioDICOM); }
  void LoadStreamDicom(TStream& s) { LoadStreamFormat(s, ioDICOM); }
  void LoadFileHdp(const std::string& f) { LoadFileFormat(f, ioHDP); }
  void LoadStreamHdp(TStream& s) { LoadStreamFormat(s, ioHDP); }
  void SaveFileHdp(const std::string& f) { SaveFileFormat(f, ioHDP); }
  void SaveStreamHdp(TStream& s) { SaveStreamFormat(s, ioHDP); }
  // Video files: frame Params.ImageIndex.
  void LoadFileAvi(const std::string& f) { LoadFileFormat(f, ioAVI); }

  // ---- single-format extras
  // Appends the attached image as a new frame of an existing GIF; the
  // logical screen in Params is first enlarged to hold the frame at its
  // position. The file is replaced only when the append succeeded.
  void AddGifFrameToFile(const std::string& fileName);
  // Rewrites the EXIF, IPTC and markers of a JPEG file from Params; the file
  // is written back only when the rewrite succeeded.
  void ReplaceJpegFileExif(const std::string& fileName);

 private:
  void Init();
  void Begin();
  void Finish();
  // The load bracket without its finish notification.
  void RunLoad(TStream& stream, int fileType, const TIECodecReader& reader);
  // Stream loading of a built-in id, honouring the stream headers.
  void LoadBuiltInStream(TStream& stream, int fileType);
  void RunReadParams(TStream& stream, int fileType);
  // The stream saver without its finish notification.
  void RunSave(TStream& stream, int fileType, const TIECodecWriter& writer, bool convertTo24);
  void SaveBuiltInStream(TStream& stream, int fileType);
  void SaveFileWith(const std::string& fileName, int fileType, const TIECodecWriter& writer, bool convertTo24);
  void SaveThroughRow(const std::string* fileName, TStream* stream, const TIEFileFormatInfo* row);
  void LoadFileWithReader(const std::string& fileName, int fileType, const TIECodecReader& reader);
  // The reader of a file type: codec or run-time row; nullptr (and AbortFlag
  // with a reason) when there is none.
  const TIECodecReader* ReaderOf(int fileType);
  void AfterLoad(TIEBitmap* bitmap);

  TIEBitmap* bitmap_ = nullptr;
  TBitmap* vcl_ = nullptr;
  std::unique_ptr<TIEBitmap> vclWrapper_;
  std::unique_ptr<TIOParamsVals> params_;
  TProgressRec progress_;
};

// True for the ids whose stream savers first convert the attached image
// itself to ie24RGB (unless it is ie1g or ie24RGB).
bool IESaverConvertsTo24(int fileType);
// True for those of them that keep 16-bit samples: ie16g and ieRGB48 become
// ieRGB48 instead.
bool IESaverKeeps48(int fileType);
// The file type SaveToFile picks for an extension (".jpg" ...), 0 when the
// extension is not one of the built-in save extensions.
int IESaveTypeOfExtension(const std::string& extension);
// The largest output a format's size fields can express (bytes), -1 for
// no such bound. Saves beyond it fail and leave no file.
int64_t IEMaxOutputBytes(int fileType);
// Test hook: a smaller bound for every bounded format (-1 = the real ones).
extern int64_t IEOutputSizeLimitForTests;

}  // namespace lumora
