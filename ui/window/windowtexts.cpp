/*
 * Supplies the fixed window texts in Chinese and English, picked per call by language, with no
 * state beyond constant tables. Any language other than lgChinese falls back to English here.
 */
#include "ui/window/windowtexts.h"

#include "app/job/texts.h"

namespace lumora::ui {

namespace {

// Filled by position, so the order must follow the fields of TWindowTexts. A swapped pair still
// compiles and shows the wrong captions; an entry left off the end becomes a null pointer.
const TWindowTexts kChinese = {
    "添加图片源文件", "打开目的文件夹", "开始转换", "帮 助", "主 页",
    "  文件(&F) ", "打开目的文件夹(&O)", "退出(&X)", "  帮助(&H) ", "帮助主题(&H)", "主页(&P)", "关于(&A)",
    "预览", "源图", "转换后效果", "无", "转换设置", "常规", "尺寸", "效果", "水印", "边框", "刷新预览图",
    "选择文件夹", "选择水印文件", "选择边框文件", "编辑文字水印", "选择图片文件", "停止",
    "自定义选择", "文件类型", "  待选", "  已选", "图片宽度", "图片高度", {"大于等于", "小于等于", "从"},
    {"大于", "小于", "从"}, "到", "应用(&A)", "关闭(&C)",
    "确定(&O)", "取消(&C)", "关于",
};

const TWindowTexts kEnglish = {
    "Add Source Files", "Browse Destination", "Start Convert", "Help", "Homepage",
    "  &File  ", "&Browse Destination", "E&xit", "  &Help  ", "&Help Content", "Home&page", "&About",
    "Preview", "Source", "Effect", "None", "Convert Options", "General", "Resize", "Effects", "Watermark", "Frame",
    "Refresh preview", "Select Folder", "Select watermark file", "Select frame file", "Edit text",
    "Select an image file", "Stop",
    "Custom Selection", "Image format", "  All format", "  Selected format", "Image width", "Image Height",
    {"At lowest", "At most", "Between"}, {"At lowest", "At most", "Between"}, "And", "&Apply", "&Close",
    "&Ok", "&Cancel", "About",
};

}  // namespace

const TWindowTexts& WindowTexts(TLanguage lang) { return lang == lgChinese ? kChinese : kEnglish; }

// Chinese ignores the edition. Otherwise Second counts only when First is set: {false, true} still
// gives the Lumora title.
std::string ProductTitle(TLanguage lang, TEdition edition) {
  if (lang == lgChinese) return "Pelisto Version4.7.6";
  if (edition.First) return edition.Second ? "Tessaly V4.7.6" : "Orvanto V4.7.6";
  return "Lumora V4.7.6";
}

std::string HelpMissingMessage(TLanguage lang) {
  // Starting from a std::string makes each + a string concatenation rather than pointer
  // arithmetic.
  return std::string("\"") + kHelpFileName + "\" " + TextSet(lang).NotExists;
}

// The header's extern declaration gives this const array external linkage; the size must match
// there.
const char* const kCustomFormatPatterns[18] = {
    "*.bmp", "*.crw", "*.cur", "*.dcx", "*.emf", "*.gif", "*.ico", "*.j2k", "*.jp2",
    "*.jpg", "*.pcx", "*.png", "*.psd", "*.pxm", "*.tga", "*.tif", "*.wbmp", "*.wmf",
};

}  // namespace lumora::ui
