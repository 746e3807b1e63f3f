// Documents of several pages: the bracket around a format's page writer.
#include <exception>
#include <new>

#include "image/safefile.h"
#include "io/imageio.h"

namespace lumora {

// Writes a document of several pages in three stages, keyed by the file name's extension.
// BeginPages creates the format's page writer and remembers the target name and type, AddPage
// feeds it the attached image each time, and EndPages lets it write the whole document through a
// TIESafeFileWriter. The open writer is the shared state: while it is null no document is under
// way, and an abort in AddPage drops it, so the pages collected so far are lost and the caller
// must start again with BeginPages.
bool TImageIO::CanWritePages(const std::string& fileName) {
  const TIECodec* codec = IEFindCodec(IESaveTypeOfExtension(IEExtractExtension(fileName)));
  return codec && codec->PageWriter;
}

int TImageIO::PagesAdded() const { return pageWriter_ ? pageWriter_->PageCount() : 0; }

// Starting a document drops an unfinished earlier one. The target file is not opened here, only
// its name and type are kept for EndPages.
void TImageIO::BeginPages(const std::string& fileName) {
  Begin();
  pageWriter_.reset();
  const int type = IESaveTypeOfExtension(IEExtractExtension(fileName));
  const TIECodec* codec = IEFindCodec(type);
  if (fileName.empty()) {
    Abort("empty file name", TIEResult::Unsupported);
  } else if (!codec || !codec->PageWriter) {
    // An extension without a codec is quoted instead of named, so ".xyz" gives: ".xyz" files
    // cannot hold several pages.
    Abort((codec ? IECodecName(type) : "\"" + IEExtractExtension(fileName) + "\"") +
              " files cannot hold several pages",
          TIEResult::Unsupported);
  } else {
    pageWriter_ = codec->PageWriter();
    pagesFile_ = fileName;
    pagesType_ = type;
  }
  Finish();
}

void TImageIO::AddPage() {
  Begin();
  TIEBitmap* bitmap = IEBitmap();
  if (!pageWriter_) {
    Abort("no document of several pages was started", TIEResult::Unsupported);
  } else if (!bitmap || bitmap->IsEmpty()) {
    Abort(bitmap ? "the image is empty" : "no image attached", TIEResult::Unsupported);
  } else {
    try {
      // This converts the attached image itself, not a copy, so an ie8g image stays ie24RGB after
      // the call. It sits inside the try because the conversion may run out of memory.
      if (IESaverConvertsTo24(pagesType_) && bitmap->PixelFormat() != ie1g && bitmap->PixelFormat() != ie24RGB)
        bitmap->ConvertTo(ie24RGB);
      pageWriter_->AddPage(*bitmap, *params_, progress_);
    } catch (const std::bad_alloc&) {
      Abort("out of memory", TIEResult::OutOfMemory);
    } catch (const std::exception& e) {
      Abort(std::string("write error: ") + e.what(), TIEResult::IOError);
    }
  }
  // This covers an AbortFlag set by a progress handler as well as the failures above; the next
  // AddPage then reports that no document was started.
  if (AbortFlag) pageWriter_.reset();
  Finish();
}

void TImageIO::EndPages() {
  Begin();
  if (!pageWriter_) {
    Abort("no document of several pages was started", TIEResult::Unsupported);
    Finish();
    return;
  }
  TIESafeFileWriter out;
  if (!out.Begin(pagesFile_)) {
    Abort(out.Error(), TIEResult::IOError);
  } else {
    try {
      pageWriter_->Finish(out.Stream(), *params_, progress_);
    } catch (const std::bad_alloc&) {
      Abort("out of memory", TIEResult::OutOfMemory);
    } catch (const std::exception& e) {
      Abort(std::string("write error: ") + e.what(), TIEResult::IOError);
    }
    // The size is known only once the writer has finished. A limit of -1 means no bound, hence the
    // test for limit >= 0.
    const int64_t limit = IEMaxOutputBytes(pagesType_);
    const int64_t written = out.Stream().Size();
    if (!AbortFlag && limit >= 0 && written > limit)
      Abort(IECodecName(pagesType_) + ": the output of " + std::to_string(written) +
            " bytes is larger than the format can hold (" + std::to_string(limit) + " bytes)");
    if (AbortFlag) {
      // The reason may already carry the stream's error text from the exception, so it is appended
      // only when absent.
      if (out.WriteFailed() && AbortReason.find(out.WriteErrorText()) == std::string::npos)
        AbortReason += ": " + out.WriteErrorText();
      out.Discard();
    } else if (!out.Commit()) {
      Abort(out.Error(), TIEResult::IOError);
    }
  }
  params_->FileName = pagesFile_;
  params_->FileType = pagesType_;
  // The writer goes on success and failure alike, so a second EndPages needs a new BeginPages.
  pageWriter_.reset();
  Finish();
}

void TImageIO::DiscardPages() { pageWriter_.reset(); }

}  // namespace lumora
