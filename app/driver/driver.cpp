#include "app/driver/driver.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "codecs/gif/gif_animation.h"
#include "codecs/psd/psd.h"
#include "image/ioparams.h"
#include "io/detect.h"
#include "io/formats.h"
#include "proc/rotate.h"

namespace lumora {

namespace fs = std::filesystem;

namespace {

bool IsDirectory(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool HasReader(int fileType) {
  const TIEFileFormatInfo* row = FindFormatById(fileType);
  return row && row->Reader;
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}


}  // namespace

TBatchDriver::TBatchDriver(ConversionJob& job, TSourceList& list, TConvertFrontEnd& frontEnd, TBatchImages& images)
    : job_(job), list_(list), ui_(frontEnd), images_(images) {}

// ---------------------------------------------------------------- start
namespace {
// Marks a run in progress for the life of the scope.
struct TRunningGuard {
  bool& flag;
  explicit TRunningGuard(bool& f) : flag(f) { flag = true; }
  ~TRunningGuard() { flag = false; }
};
}  // namespace

TStartResult TBatchDriver::StartConversion() {
  if (running_) return srBusy;
  // The front end handles events while the run goes on (and before it, to
  // repaint after the confirmation): a second Start is held off from here.
  TRunningGuard guard(running_);
  const TTextSet& t = TextSet(Language);
  if (list_.Empty()) {
    ui_.MessageBox(t.CaptionMessage, miInformation, t.NoSourceFiles, mbOK);
    return srEmptyList;
  }
  if (list_.CheckedCount() == 0) {
    ui_.MessageBox(t.CaptionMessage, miInformation, t.NoFilesChecked, mbOK);
    return srNothingChecked;
  }
  if (!job_.UseSourceFolder && !IsDirectory(job_.DestinationFolder)) {
    ui_.MessageBox(t.CaptionMessage, miInformation, FolderMissingMessage(Language, job_.DestinationFolder), mbOK);
    return srFolderMissing;
  }
  if (ui_.MessageBox(t.CaptionConfirm, miQuestion, ConvertQuestionMessage(Language, job_.FileExistsMode),
                     mbYesNo) != mrYes)
    return srDeclined;
  ui_.ProcessMessages();
  RunFiles();
  // An empty folder text is not a destination worth remembering.
  if (DestinationHistory && !job_.DestinationFolder.empty())
    job_.DestinationFolder = RecordDestination(*DestinationHistory, job_.DestinationFolder);
  return srConverted;
}

// ---------------------------------------------------------------- run
void TBatchDriver::Fail(const std::string& sourcePath, const std::string& reason) {
  errorText_ += "\r\n";
  errorText_ += EscapedForMessage(sourcePath);
  if (!reason.empty()) errorText_ += ": " + EscapedForMessage(reason);
  failed_.push_back(sourcePath);
  reasons_.push_back(reason);
}

void TBatchDriver::ConvertFiles() {
  if (running_) return;
  TRunningGuard guard(running_);
  RunFiles();
}

void TBatchDriver::RunFiles() {
  errorText_.clear();
  failed_.clear();
  reasons_.clear();
  notes_.clear();
  written_.clear();
  stopped_ = false;
  stopRequested_ = false;
  jobsUsed_ = 1;
  lastRun_ = rrNone;
  const TTextSet& t = TextSet(Language);

  // The panel with "Ready", then a short pause.
  ui_.SetStatus(t.StatusReady);
  ui_.SetProgress(true, 0, list_.Count());
  ui_.ProcessMessages();
  ui_.Pause(StartPauseMs);

  // No output format: nothing to do (the panel is hidden again).
  const int format = job_.OutputFormat;
  if (!kRangeOutputFormat.Contains(format)) {
    ui_.SetStatus("");
    ui_.SetProgress(false, 0, list_.Count());
    lastRun_ = rrNoFormat;
    return;
  }
  TRunState run;
  if (format != kOutAsOriginal) {
    run.Extension = OutputExtension(format, std::string());
    run.OutputType = OutputFileType(run.Extension);
  }

  // Frame picture, loaded once per run.
  if (job_.Frame && Frames && job_.FrameIndex >= 0 && job_.FrameIndex < int(Frames->size())) {
    const std::string& picture = (*Frames)[size_t(job_.FrameIndex)].Path;
    if (IsRegularFile(picture)) {
      images_.FrameProc.ClearUndo();
      images_.FrameIO.LoadFromFile(picture);
      // A picture that cannot be read (or only in part) gives no frame.
      run.FrameActive = !images_.FrameIO.AbortFlag && !images_.FrameBitmap.IsEmpty();
    }
  }

  // Watermark activation.
  if (job_.Watermark) {
    if (job_.WatermarkType == kWatermarkImage && IsRegularFile(job_.WatermarkFile)) {
      run.WatermarkActive = true;
    } else if (job_.WatermarkType == kWatermarkText && Composition) {
      run.WatermarkActive = Composition->LoadTextWatermark(images_, DataFolder + kTextWatermarkObjectsFile);
    }
    if (run.WatermarkActive) run.WatermarkType = job_.WatermarkType;
  }

  // The file loop; its exit always hides the panel.
  {
    struct TPanelGuard {
      TConvertFrontEnd& ui;
      TSourceList& list;
      ~TPanelGuard() {
        ui.SetStatus("");
        ui.SetProgress(false, 0, list.Count());
      }
    } panelGuard{ui_, list_};

    // The sources of the run: no output of the run takes their place.
    {
      std::vector<std::string> sources;
      for (const TSourceRow& row : list_.Rows())
        if (row.Checked) sources.push_back(row.FullPath());
      names_.Begin(sources);
    }
    RunEntries(run);
  }
  ShowSummary();
}

TBatchDriver::TFileWork TBatchDriver::EntryWork(const TSourceRow& row, const TRunState& run) const {
  TFileWork work;
  work.SourcePath = row.FullPath();
  work.FileName = row.FileName;
  // Row 0: the entry's own extension.
  work.Extension = run.Extension;
  work.State.OutputType = run.OutputType;
  if (job_.OutputFormat == kOutAsOriginal) {
    work.Extension = FileExtensionAsWritten(row.FileName);
    work.State.OutputType = OutputFileType(work.Extension);
  }
  work.State.FlattenAlpha = true;
  work.State.SourceType = OutputFileType(FileExtensionAsWritten(row.FileName));
  return work;
}

std::string TBatchDriver::SourceProblem(const std::string& sourcePath) {
  if (IsRegularFile(sourcePath)) return std::string();
  std::error_code ec;
  const fs::file_status st = fs::status(sourcePath, ec);
  return !fs::exists(st) ? "no such file" : fs::is_directory(st) ? "it is a directory" : "not a regular file";
}

void TBatchDriver::ReadEntryHeader(TFileWork& work) {
  TImageStepState& state = work.State;
  // Header: size, frame count, icon list.
  TIOParamsVals& sp = images_.SourceIO.Params();
  // JPEG and TIFF pictures are turned upright by their orientation on load;
  // the header's values are those of the previous file until read.
  sp.SetAutoOrient(job_.AutoOrient);
  sp.ClearMetadata();
  Stage(wsDecode, state.SourceType);
  // A GIF's header is that of its first frame (a frame index left by an
  // earlier GIF must not pick another one).
  if (state.SourceType == ioGIF) sp.SetImageIndex(0);
  images_.SourceIO.ReadParams(work.SourcePath);
  if (images_.SourceIO.AbortFlag) PickContentReader(work);
  state.W0 = sp.Width;
  state.H0 = sp.Height;
  // A GIF's frames are composed on its logical screen.
  if (state.SourceType == ioGIF && sp.GifScreenWidth > 0 && sp.GifScreenHeight > 0) {
    state.W0 = sp.GifScreenWidth;
    state.H0 = sp.GifScreenHeight;
  }
  state.WideSource = sp.BitsPerSample > 8 && sp.BitsPerSample <= 16;
  if (job_.AutoOrient) {
    // Orientations 5 to 8 turn the picture by a quarter: the size that the
    // steps start from is the upright one.
    const int o = state.SourceType == ioJPEG ? sp.ExifOrientation : state.SourceType == ioTIFF ? sp.TiffOrientation : 1;
    if (o >= 5 && o <= 8) std::swap(state.W0, state.H0);
  }
  // "As original" for a file without extension read by its content: the
  // output takes that format and its first extension.
  if (job_.OutputFormat == kOutAsOriginal && work.Extension.empty() && state.ContentType != ioUnknown)
    if (const TIEFileFormatInfo* row = FindFormatById(state.ContentType); row && !row->FirstExtension().empty()) {
      std::string ext = "." + row->FirstExtension();
      for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
      work.Extension = ext;
      state.OutputType = OutputFileType(ext);
    }

  if (state.SourceType == ioICO) {
    // The widest icon, then the deepest, then the first.
    const int index = PickIconIndex(sp);
    sp.SetImageIndex(index);
    const TIEIconSize size = sp.IcoSizes[size_t(index)];
    if (size.Width > 0 && size.Height > 0) {
      state.W0 = size.Width;
      state.H0 = size.Height;
    }
  } else if (state.SourceType != ioGIF) {
    // Every other format reads its first image (an index left by an
    // earlier icon or GIF must not pick a page here).
    sp.SetImageIndex(0);
  }
  work.LastFrame = state.SourceType == ioGIF ? std::max(0, sp.GifFrameCount - 1) : 0;
  work.FrameCount = sp.GifFrameCount;
}

void TBatchDriver::PickContentReader(TFileWork& work) {
  TImageStepState& state = work.State;
  const int content = DetectFileFormat(work.SourcePath, false);
  if (content == ioUnknown || content == state.SourceType || !HasReader(content)) return;
  TImageIO& io = images_.SourceIO;
  // Content tests are not exclusive: the extension's own reader keeps a file
  // it takes.
  if (state.SourceType != ioUnknown && HasReader(state.SourceType)) {
    io.ReadParamsAs(work.SourcePath, state.SourceType);
    if (!io.AbortFlag) return;
  }
  io.ReadParamsAs(work.SourcePath, content);
  if (io.AbortFlag) return;
  state.ContentType = content;
  state.SourceType = content;
  state.ContentFormat = IECodecName(content);
  state.StatusNotes.push_back(ReadByContentNote(Language, state.ContentFormat));
}

void TBatchDriver::LoadSource(const std::string& sourcePath, TImageStepState& state) {
  TImageIO& io = images_.SourceIO;
  io.Params().SetAutoOrient(job_.AutoOrient);
  if (state.ContentType != ioUnknown) {
    io.LoadFromFileAs(sourcePath, state.ContentType);
    return;
  }
  io.LoadFromFile(sourcePath);
  if (!io.AbortFlag && !images_.SourceBitmap.IsEmpty()) return;
  // A header the extension's reader took, pixels it refused.
  const int content = DetectFileFormat(sourcePath, false);
  const int byName = FileTypeOfExtension(IEExtractExtension(sourcePath));
  if (content == ioUnknown || content == byName || !HasReader(content)) return;
  const std::string reason = io.AbortReason;
  const TIEResult code = io.AbortCode;
  io.LoadFromFileAs(sourcePath, content);
  if (io.AbortFlag || images_.SourceBitmap.IsEmpty()) {
    // The extension's reader's reason is the one that names the file's fault.
    io.AbortFlag = true;
    io.AbortReason = reason;
    io.AbortCode = code;
    return;
  }
  state.ContentType = content;
  state.ContentFormat = IECodecName(content);
  state.StatusNotes.push_back(ReadByContentNote(Language, state.ContentFormat));
}

std::string TBatchDriver::EntryOutputPath(const TSourceRow& row, const TFileWork& work) {
  // Output folder and name.
  const std::string folder = job_.UseSourceFolder ? WithTrailingSlash(row.Folder)
                                                  : WithTrailingSlash(job_.DestinationFolder);
  const bool multiFrameGif = work.State.SourceType == ioGIF && work.FrameCount > 1;
  const TOutputChoice choice =
      names_.Choose(work.SourcePath, folder, row.FileName, work.Extension, job_.FileExistsMode, !multiFrameGif);
  if (!choice.Note.empty()) notes_.push_back(work.SourcePath + ": " + choice.Note);
  return choice.Path;
}

bool TBatchDriver::ConvertEntryFile(TFileWork& work, const std::string& outputPath, TRunState& run,
                                    std::string& reason) {
  TImageStepState& state = work.State;
  TIOParamsVals& sp = images_.SourceIO.Params();
  const bool existedBefore = PathExists(outputPath);
  bool ok = ConvertImages(work.SourcePath, outputPath, state, work.LastFrame, run, reason);
  if (!ok) {
    // A GIF whose later frame failed: take back the file this run created.
    if (!existedBefore && PathExists(outputPath)) {
      std::error_code ec;
      fs::remove(outputPath, ec);
    }
    return false;
  }

  // EXIF of a JPEG source into a JPEG output.
  if (job_.KeepExif && state.OutputType == ioJPEG && state.SourceType == ioJPEG) {
    if (sp.ExifPresent) {
      Stage(wsEncode, ioJPEG);
      MatchExifToOutput();
      images_.SourceIO.ReplaceJpegFileExif(outputPath);
      if (!sp.ExifDropped.empty()) state.StatusNotes.push_back(ExifDroppedNote(Language, sp.ExifDropped));
    } else if (sp.JpegMarkers.FindExifSegment() >= 0) {
      // An EXIF segment whose block does not read is left out, not copied.
      state.StatusNotes.push_back(ExifDroppedNote(Language, "the EXIF block"));
    }
  }

  if (!IsRegularFile(outputPath)) {
    reason = "the output file was not written";
    return false;
  }
  return true;
}

void TBatchDriver::MatchExifToOutput() {
  TIOParamsVals& sp = images_.SourceIO.Params();
  // The thumbnail turns with the picture.
  if (job_.Rotate && !sp.ExifThumbnail.IsEmpty()) {
    const double angle = job_.RotateIndex == kRotate90 ? 90.0 : job_.RotateIndex == kRotateMinus90 ? -90.0 : 180.0;
    if (!IERotate(sp.ExifThumbnail.get(), angle)) sp.ExifThumbnail.reset();
  }
  // The pixel size of the EXIF directory is that of the output.
  TIEBitmap* out = images_.WorkingBitmap();
  if (out && !out->IsEmpty()) {
    if (sp.HasExifTag(kExifTagPixelXDimension)) sp.SetExifPixelXDimension(out->Width());
    if (sp.HasExifTag(kExifTagPixelYDimension)) sp.SetExifPixelYDimension(out->Height());
  }
}

namespace {

// Sources whose pages (frames, icon images) a run with all pages on
// converts one by one.
bool MultiPageSource(int type) { return type == ioTIFF || type == ioDCX || type == ioGIF || type == ioICO; }
// Outputs that hold the pages of such a source.
bool MultiPageOutput(int type) { return type == ioTIFF || type == ioDCX || type == ioPDF || type == ioPS; }

}  // namespace

bool TBatchDriver::ConvertImages(const std::string& sourcePath, const std::string& outputPath,
                                 TImageStepState& state, int lastFrame, TRunState& run, std::string& reason) {
  (void)lastFrame;
  TIOParamsVals& sp = images_.SourceIO.Params();
  TIOParamsVals& wp = images_.WorkingIO.Params();

  // A GIF source is read as an animation: every frame is composed on the
  // logical screen by the disposal rules of the frames before it, as a
  // viewer shows it (a GIF to another format takes the first one).
  const bool gifSource = state.SourceType == ioGIF;
  TGifAnimationReader animation;
  int pageCount = 1;
  if (gifSource) {
    Stage(wsDecode, ioGIF);
    TMemoryStream file;
    if (!file.LoadFromFile(sourcePath)) {
      reason = "cannot open file";
      return false;
    }
    std::string error;
    if (!animation.Open(std::move(file.Data()), error)) {
      reason = error;
      return false;
    }
    state.W0 = animation.ScreenWidth();
    state.H0 = animation.ScreenHeight();
    pageCount = animation.FrameCount();
  } else if (job_.AllPages && MultiPageSource(state.SourceType)) {
    pageCount = std::max(1, sp.ImageCount());
  }
  // Pages go into one document: every frame of a GIF into a GIF; with all
  // pages on, every page of a multi-page source into a multi-page output.
  const bool pages = (gifSource && state.OutputType == ioGIF) ||
                     (job_.AllPages && pageCount > 1 && MultiPageSource(state.SourceType) &&
                      MultiPageOutput(state.OutputType));
  if (!pages) pageCount = 1;
  const int iconIndex = sp.IcoImageIndex;
  // What an animation sets in the working parameters and must not leave to
  // the files after it.
  const std::vector<std::string> keptComments = wp.GifComments;
  const int keptLoop = wp.GifLoopCount;
  struct TRestore {
    TIOParamsVals& wp;
    const std::vector<std::string>& comments;
    int loop;
    TImageIO& io;
    ~TRestore() {
      wp.GifComments = comments;
      wp.GifLoopCount = loop;
      io.DiscardPages();
    }
  } restore{wp, keptComments, keptLoop, images_.WorkingIO};

  for (int page = 0; page < pageCount; ++page) {
    // The frame or page, loaded. An unreadable or corrupt source
    // writes nothing.
    Stage(wsDecode, state.SourceType);
    if (gifSource) {
      std::string error;
      if (!animation.ComposeNext(images_.SourceBitmap, error)) {
        reason = error;
        return false;
      }
      const TGifFrameRecord& frame = animation.Frame(page);
      sp.GifDelay = frame.Delay;
      state.Keep16 = false;
      sp.SetDpiX(IEDefaultDpiX);
      sp.SetDpiY(IEDefaultDpiY);
    } else {
      if (pages) sp.SetImageIndex(page);
      else if (state.SourceType == ioICO) sp.SetImageIndex(iconIndex);
      const bool hinted = SetLoadSizeHint(state);
      LoadSourceDeep(sourcePath, state);
      if (hinted) ClearLoadSizeHint();
      if (images_.SourceIO.AbortFlag || images_.SourceBitmap.IsEmpty()) {
        reason = images_.SourceIO.AbortReason.empty() ? "the file could not be read" : images_.SourceIO.AbortReason;
        if (pages) reason = "page " + std::to_string(page + 1) + ": " + reason;
        return false;
      }
      state.ScaledLoad =
          hinted && (images_.SourceBitmap.Width() < state.W0 || images_.SourceBitmap.Height() < state.H0);
    }
    state.SourceHasAlpha = images_.SourceBitmap.HasAlphaChannel();
    // Pages of one document may differ in size: each is sized from itself.
    if (pages && !gifSource) {
      state.W0 = images_.SourceBitmap.Width();
      state.H0 = images_.SourceBitmap.Height();
    }

    // Working image.
    Stage(wsProcess, 0);
    if (!PrepareWorkingImage()) {
      reason = "the working image could not be prepared (out of memory)";
      return false;
    }

    // The steps before frame and watermark.
    TImageSteps steps(job_, images_, state);
    steps.RunBeforeComposition();
    if (state.Failed()) {
      reason = state.FailReason;
      return false;
    }

    // Frame and watermark.
    const bool merge = state.OutputType != ioPSD;
    if (Composition && run.FrameActive) Composition->ApplyFrame(images_, job_, merge);
    if (Composition && run.WatermarkActive) {
      if (run.WatermarkType == kWatermarkImage)
        Composition->ApplyImageWatermark(images_, job_, job_.WatermarkFile, merge);
      else if (run.WatermarkType == kWatermarkText)
        Composition->ApplyTextWatermark(images_, job_);
    }
    images_.AttachWorking();

    // Alpha flattening and resolution.
    steps.RunAfterComposition();
    if (state.Failed()) {
      reason = state.FailReason;
      return false;
    }

    // Save.
    Stage(wsEncode, state.OutputType);
    images_.AttachWorking();
    if (pages) {
      if (page == 0) {
        images_.WorkingIO.BeginPages(outputPath);
        if (gifSource) {
          wp.GifLoopCount = animation.LoopCount();
          wp.GifComments = animation.Comments();
        }
      }
      if (state.OutputType == ioGIF) {
        wp.GifDelay = sp.GifDelay;
        wp.GifScreenWidth = images_.WorkingBitmap()->Width();
        wp.GifScreenHeight = images_.WorkingBitmap()->Height();
      }
      if (!images_.WorkingIO.AbortFlag) images_.WorkingIO.AddPage();
      if (!images_.WorkingIO.AbortFlag && page + 1 == pageCount) images_.WorkingIO.EndPages();
    } else {
      // A PSD output keeps the working image's layers (frame, watermark).
      TPsdLayerViewScope psdLayers(&images_.WorkingIO, state.OutputType == ioPSD ? &images_.Working : nullptr);
      images_.WorkingIO.SaveToFile(outputPath);
    }
    // A save that ends with the abort flag is a failure even when a file of
    // that name is there (an older file the save did not replace).
    if (images_.WorkingIO.AbortFlag) {
      reason = images_.WorkingIO.AbortReason.empty() ? "the file could not be saved" : images_.WorkingIO.AbortReason;
      if (pages && pageCount > 1) reason = "page " + std::to_string(page + 1) + ": " + reason;
      return false;
    }
  }
  return true;
}

void TBatchDriver::LoadSourceDeep(const std::string& sourcePath, TImageStepState& state) {
  TIOParamsVals& sp = images_.SourceIO.Params();
  const bool deepOutput = state.OutputType == ioPNG || state.OutputType == ioTIFF || state.OutputType == ioPSD ||
                          state.OutputType == ioPXM;
  const bool deepMode = job_.ColorMode == kColorTrue || job_.ColorMode == kColor32;
  state.Keep16 = false;
  if (!state.WideSource || !deepOutput || !deepMode || sp.NativePixelFormat) {
    LoadSource(sourcePath, state);
    return;
  }
  // 16-bit samples are read as they are (ie16g, ieRGB48); a file whose
  // reader gives another layout that way is read again as usual.
  sp.NativePixelFormat = true;
  LoadSource(sourcePath, state);
  sp.NativePixelFormat = false;
  const TIEPixelFormat f = images_.SourceBitmap.PixelFormat();
  if (!images_.SourceIO.AbortFlag && (f == ie16g || f == ieRGB48)) {
    state.Keep16 = true;
    return;
  }
  LoadSource(sourcePath, state);
}

bool TBatchDriver::SetLoadSizeHint(const TImageStepState& state) {
  if (!job_.FastLoad || (state.SourceType != ioJPEG && state.SourceType != ioRAW)) return false;
  int needW = 0, needH = 0;
  if (!ResampleSourceNeed(job_, state.W0, state.H0, needW, needH)) return false;
  if (int64_t(needW) * 2 > state.W0 || int64_t(needH) * 2 > state.H0) return false;
  TIOParamsVals& sp = images_.SourceIO.Params();
  // A picture the reader turns upright may come with its sides exchanged:
  // then both sides must cover the longer side of the need.
  if (sp.AutoOrient() && sp.ExifOrientation >= 5 && sp.ExifOrientation <= 8) needW = needH = std::max(needW, needH);
  if (state.SourceType == ioJPEG) {
    sp.JpegLoadScale = 0;  // the largest DCT scale that stays at or above Width x Height
    sp.Width = needW;
    sp.Height = needH;
  } else {
    sp.LoadMinWidth = needW;
    sp.LoadMinHeight = needH;
    sp.RawHalfSize = true;
  }
  return true;
}

void TBatchDriver::ClearLoadSizeHint() {
  TIOParamsVals& sp = images_.SourceIO.Params();
  sp.JpegLoadScale = 1;
  sp.LoadMinWidth = sp.LoadMinHeight = 0;
}

bool TBatchDriver::PrepareWorkingImage() {
  try {
    TImageView& view = images_.Working;
    if (view.LayersCount() > 1) view.LayersRemoveAll();
    view.SetLayersCurrent(0);
    TIEBitmap* bmp = images_.WorkingBitmap();
    if (!bmp) return false;
    bmp->FreeImage(true);
    bmp->RemoveAlphaChannel(false);
    if (Composition) Composition->RemoveWorkingObjects(images_);
    TIEBitmap& src = images_.SourceBitmap;
    // The source image is not used again once the working image is made:
    // the working image takes its storage instead of a copy of it (one image
    // in memory instead of two).
    const int w = src.Width(), h = src.Height();
    const bool alpha = src.HasAlphaChannel();
    src.MoveDataTo(bmp);
    view.Background = clWhite;
    images_.AttachWorking();
    TIOParamsVals& wp = images_.WorkingIO.Params();
    wp.SetDpiX(images_.SourceIO.Params().DpiX());
    wp.SetDpiY(images_.SourceIO.Params().DpiY());
    if (bmp->IsEmpty() || bmp->Width() != w || bmp->Height() != h) return false;
    if (alpha && !bmp->HasAlphaChannel()) return false;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

void TBatchDriver::ShowSummary() {
  const TTextSet& t = TextSet(Language);
  // Files that were given another name than their mode gives are named
  // after the result, one per line.
  std::string notes;
  for (const std::string& n : notes_) notes += "\r\n" + EscapedForMessage(n);
  if (!errorText_.empty()) {
    lastRun_ = rrFailed;
    ui_.MessageBox(t.CaptionError, miError, RunFailedMessage(Language, errorText_) + notes, mbOK);
  } else {
    lastRun_ = rrSucceeded;
    ui_.MessageBox(t.CaptionMessage, miInformation, t.RunSucceeded + notes, mbOK);
  }
}

}  // namespace lumora
