/*
 * Holds the converter's Chinese and English texts and builds option lists and batch messages from
 * them. TextSet picks one of two constant tables by language; the hand-written lists and the
 * start, status and failure messages take their words from it, while the lists of output formats,
 * colour modes and filters ask a lookup for the text of each number. The two note functions carry
 * their own wording, and their results are meant to be passed on as notes to the status line.
 * Nothing here changes shared state, so the functions can be called in any order.
 */
#include "app/job/texts.h"

namespace lumora {

namespace {

// The strings are assigned by position, so they must stand in the member order of TTextSet.
// Leaving one out in the middle still compiles, but moves the later texts up by one member and
// leaves the last pointer null. A text added to the struct has to be added at the same place in
// both tables.
const TTextSet kChinese = {
    lgChinese,
    // captions
    "提示", "确认", "警告", "错误",
    // batch run
    "请先添加需要转换的源文件", "请钩选需要转换的源文件", "不存在！", "将要进行文件转换，确实要这样执行吗？",
    "文件重名处理方式是“覆盖”，原文件有可能被覆盖！\r\n如果希望保留原文件请点击按钮“否”，然后在常规选项卡中选择“自动重命名”。",
    "准备", "正在处理", "正在转换...", "文件转换成功", "文件转换错误",
    // window texts used from code
    "隐藏转换设置", "显示转换设置", "品质:", "压缩:",
    // source list
    "    文件", "尺寸", "路径", "源图片文件", "选择图片文件", "所有支持的图片文件", "所有文件",
    "移除选择的源文件，确定吗？", "移除所有源文件，确定吗？", "同时删除文件", "请选择条件",
    // menus
    "添加图片源文件(&A)", "添加图片源文件", "全部选择(&Y)", "全部不选择(&N)", "反向选择(&E)",
    "选择宽度大的源文件(&W)", "选择宽度大的(&W)", "选择高度大的源文件(&H)", "选择高度大的(&H)", "自定义选择(&C)",
    "移除选择的源文件(&S)", "移除选择(&S)", "移除所有源文件(&D)", "移除所有(&D)", "  操作(&C) ", "开始转换(&S)",
    // templates
    "当前设置保存为模板", "加载模板", "保存为模板", "(*.ecv)|*.ecv", "打开模板文件", "模板文件(*.ecv)|*.ecv",
    // General page
    "转换文件保存到:", "源文件所在路径", "文件重名", "覆盖  ", "自动重命名", "保留EXIF(JPEG)", "转换格式:", "颜色:",
    "透明", "色差:", "DPI:", "0 - 255",
    // Resize page
    "调整大小", "按比例  ", "指定尺寸", "拉伸 ", "拉伸剪切 ", "剪切 ", "适合", "填充空白", "旋转", "逆时针90°",
    "顺时针90°", "180°",
    // Effects page
    "亮度", "对比度", "增大", "减小", "无变化", "值:",
    // Watermark and Frame pages
    "添加水印", "类型:", "图片水印", "文字水印", "透明度:", "比例:", "%", "位置", "边距", "水平:", "垂直:",
    "添加边框",
};

// Keeps the same order as kChinese. The empty string after the start question is OverwriteWarning;
// it must stay an empty string and not a null pointer, because ConvertQuestionMessage builds a
// std::string from it.
const TTextSet kEnglish = {
    lgEnglish,
    // captions
    "Message", "Confirm", "Warning", "Error",
    // batch run
    "Please add source files", "Please select files", "not exists!", "Convert files, are you sure?", "", "Ready",
    "Processing", "正在转换...", "Files convert sucessfully", "Error",
    // window texts used from code
    "Hide Options", "Show Options", "Quality:", "Compression:",
    // source list
    "     File", "Size", "Path", "Source Files", "Select image files", "All supported image files", "All files",
    "Remove selected files, are you sure?", "Remove all files, are you sure?", "Delete files", "请选择条件",
    // menus
    "&Add Source Files", "Add Source Files", "Select &All", "&Clear Selection", "&Invert Selection",
    "Select &Wider", "Select &Wider", "Select &Higher", "Select &Higher", "C&ustom Selection", "Remove &Selection",
    "Remove &Selection", "&Remove All", "&Remove All", "  &Convert  ", "S&tart Convert",
    // templates
    "Save as template", "Load template", "Save as template", "(*.ecv)|*.ecv", "Open template",
    "模板文件(*.ecv)|*.ecv",
    // General page
    "Destination:", "Source folder", "File Exists", "Replace", "Auto Rename", "Keep Exif(JPEG)", "Format:",
    "Color:", "Transparent", "Range:", "DPI:", "0 - 255",
    // Resize page
    "Resize", "Scale", "Input Value", "Stretch  ", "Stretch && Cut  ", "Cut  ", "Fit  ", "Fill added areas",
    "Rotate", "90", "- 90", "180",
    // Effects page
    "Brightness", "Contrast", "Increase", "Decrease", "No Change", "Value:",
    // Watermark and Frame pages
    "Action", "Type:", "Image", "Text", "Transparency:", "Scale:", "%", "Position", "Spacing", "Horizontal:",
    "Vertical:", "Action",
};

}  // namespace

// Every value other than lgChinese gives the English set. The tables live as long as the program,
// so a caller may keep the reference or a pointer taken from it.
const TTextSet& TextSet(TLanguage lang) { return lang == lgChinese ? kChinese : kEnglish; }

std::vector<std::string> OutputFormatItems(TLanguage lang) {
  std::vector<std::string> items;
  // The position in the list equals the number passed to the lookup, so a selected row can be used
  // as the format number without a mapping.
  for (int i = 0; i < kOutputFormatCount; ++i) items.push_back(OutputFormatItemText(i, lang));
  return items;
}

std::vector<std::string> ColorModeItems(TLanguage lang) {
  std::vector<std::string> items;
  for (int i = 0; i < kColorModeCount; ++i) items.push_back(ColorModeText(i, lang));
  return items;
}

std::vector<std::string> FilterItems(TLanguage lang) {
  std::vector<std::string> items;
  for (int i = 0; i < kFilterCount; ++i) items.push_back(FilterText(i, lang));
  return items;
}

std::vector<std::string> SizeModeItems(TLanguage lang) {
  const TTextSet& t = TextSet(lang);
  // Unlike the counted lists above, the order is written out by hand here and in the lists below;
  // swapping two captions changes the position that each one stands for.
  return {t.SizeStretch, t.SizeStretchAndCut, t.SizeCut, t.SizeFit};
}

std::vector<std::string> RotateItems(TLanguage lang) {
  const TTextSet& t = TextSet(lang);
  return {t.Rotate90, t.RotateMinus90, t.Rotate180};
}

std::vector<std::string> ToneModeItems(TLanguage lang) {
  const TTextSet& t = TextSet(lang);
  return {t.ToneIncrease, t.ToneDecrease, t.ToneNoChange};
}

std::vector<std::string> WatermarkTypeItems(TLanguage lang) {
  const TTextSet& t = TextSet(lang);
  return {t.WatermarkImage, t.WatermarkText};
}

std::vector<std::string> FileExistsItems(TLanguage lang) {
  const TTextSet& t = TextSet(lang);
  return {t.FileExistsReplace, t.FileExistsAutoRename};
}

// With the folder /out the results are "/out" not exists! in English and "/out"不存在！ in Chinese,
// quotes included.
std::string FolderMissingMessage(TLanguage lang, const std::string& folder) {
  // The English text reads as a sentence with a blank after the name.
  return "\"" + folder + "\"" + (lang == lgEnglish ? " " : "") + TextSet(lang).NotExists;
}

std::string ConvertQuestionMessage(TLanguage lang, int fileExistsMode) {
  const TTextSet& t = TextSet(lang);
  std::string warning = t.OverwriteWarning;
  // The emptiness test keeps an English message from starting with two blank lines: its warning is
  // empty, so only the question is returned, even with Replace.
  if (fileExistsMode == kFileExistsReplace && !warning.empty()) return warning + "\r\n\r\n" + t.ConvertQuestion;
  return t.ConvertQuestion;
}

std::string ProcessingStatus(TLanguage lang, const std::string& fileName) {
  // The std::string is needed because two character pointers cannot be joined with +.
  return std::string(TextSet(lang).StatusProcessing) + "... " + fileName;
}

std::string ProcessingStatusWithNotes(TLanguage lang, const std::string& fileName,
                                      const std::vector<std::string>& notes) {
  std::string s = ProcessingStatus(lang, fileName);
  if (notes.empty()) return s;
  const bool zh = lang == lgChinese;
  s += zh ? "（" : " (";
  // The separator goes before each note but the first, so two notes a and b give "a; b" with
  // nothing left over at the end. The Chinese marks are full-width and get no extra blanks.
  for (size_t i = 0; i < notes.size(); ++i) s += (i ? (zh ? "；" : "; ") : "") + notes[i];
  s += zh ? "）" : ")";
  return s;
}

std::string ReadByContentNote(TLanguage lang, const std::string& formatName) {
  if (lang == lgChinese) return "文件内容为 " + formatName + "，按 " + formatName + " 读取";
  return "the content is " + formatName + ": read as " + formatName;
}

std::string ExifDroppedNote(TLanguage lang, const std::string& what) {
  if (lang == lgChinese) return "EXIF：" + what + " 已损坏，未保留";
  return "EXIF: " + what + " is damaged, not kept";
}

std::string EscapedForMessage(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Compared as unsigned, since a plain char may be signed: UTF-8 bytes from 0x80 up would then
    // be negative, count as below 0x20 and be escaped.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      // High half first, then low half: byte 0x1F gives 1 and 15, written as \x1F.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string RunFailedMessage(TLanguage lang, const std::string& errorText) {
  return std::string(TextSet(lang).RunFailed) + ":" + errorText;
}

}  // namespace lumora
