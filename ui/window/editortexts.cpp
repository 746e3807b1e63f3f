/*
 * Keeps the text watermark editor's wording in two static tables, one for each language, and hands
 * out a reference to the table that fits.
 */
#include "ui/window/editortexts.h"

namespace lumora::ui {

namespace {

// Entries fill TEditorTexts by position, so both tables must follow its field order; a dropped
// entry shifts the later ones and leaves the last pointer null.
const TEditorTexts kChinese = {
    "编辑文本水印", "添加文字", "新 建", "宽度", "高度", "透明度", "颜色",
    "字体", "字体大小", "字体颜色", "粗体", "斜体", "下划线", "旋转角度", "阴影",
    "最适合", "实际大小", "放大", "缩小", "确定(&O)", "取消(&C)",
    "提示", "新建文本水印将覆盖当前的图片，确定吗？", "文字颜色请不要与背景颜色相同", "错误",
    "其他颜色...",
};

const TEditorTexts kEnglish = {
    "Edit Text", "Insert Text", "New Image", "Width:", "Height:", "Transparency:", "Color:",
    "Font name", "Font size", "Font color", "Bold", "Italic", "Underline", "Rotate angle", "Shadow",
    "Fit", "Real size", "Zoom in", "Zoom out", "&Ok", "&Cancel",
    "Information", "Replace current image, are you sure?",
    "Please do not set text colors same as background color.", "Error",
    "Other color...",
};

}  // namespace

const TEditorTexts& EditorTexts(TLanguage lang) { return lang == lgChinese ? kChinese : kEnglish; }

}  // namespace lumora::ui
