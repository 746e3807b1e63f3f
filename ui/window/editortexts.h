// The texts of the text watermark editor in both languages: captions of its
// buttons and labels, the hints of the font row and the zoom buttons, and its
// two messages. Texts are UTF-8; "&" marks the accelerator key.
#pragma once

#include "app/job/job.h"

namespace lumora::ui {

struct TEditorTexts {
  const char* Caption;
  const char* InsertText;
  const char* NewImage;
  const char* Width;
  const char* Height;
  const char* Transparency;
  const char* Color;
  // hints
  const char* FontName;
  const char* FontSize;
  const char* FontColor;
  const char* Bold;
  const char* Italic;
  const char* Underline;
  const char* RotateAngle;
  const char* Shadow;
  const char* Fit;
  const char* RealSize;
  const char* ZoomIn;
  const char* ZoomOut;
  const char* Ok;
  const char* Cancel;
  // messages
  const char* InformationCaption;
  const char* NewImageQuestion;
  const char* SameColorMessage;
  const char* ErrorCaption;
  // the font colour box's entry that opens the colour dialog
  const char* OtherColor;
};

const TEditorTexts& EditorTexts(TLanguage lang);

}  // namespace lumora::ui
