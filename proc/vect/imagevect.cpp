/*
 * Keeps the list of vector objects that lies above an image view's bitmap, and the template that
 * new ones are copied from. A caller fills in the template, appends a copy of it and then edits
 * that copy through the returned index. The index is a position in the list, so it holds only
 * until an object before it is removed.
 */
#include "proc/vect/imagevect.h"

namespace lumora {

uint8_t FontQualityByte(uint8_t qualityIndex) {
  static const uint8_t kTable[7] = {kFontQualityAntialiased,      kFontQualityClearType,
                                    kFontQualityClearTypeNatural, kFontQualityDefault,
                                    kFontQualityDraft,            kFontQualityNonAntialiased,
                                    kFontQualityProof};
  return qualityIndex < 7 ? kTable[qualityIndex] : kFontQualityDefault;
}

bool TIEVObject::SameAs(const TIEVObject& o) const {
  // A field added to the stored record has to be compared here too, or a change in it goes
  // unnoticed.
  return Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom && Kind == o.Kind &&
         Text == o.Text && Font == o.Font && Color == o.Color && QualityIndex == o.QualityIndex &&
         Alignment == o.Alignment && BrushColor == o.BrushColor && BrushStyle == o.BrushStyle &&
         PenStyle == o.PenStyle && PenWidth == o.PenWidth && Transparency == o.Transparency &&
         BlendOperation == o.BlendOperation && SoftShadow == o.SoftShadow;
}

TImageVect::TImageVect() { ResetObjectTemplate(); }

void TImageVect::ResetObjectTemplate() { ObjectTemplate = TIEVObject(); }

TIEVObject TImageVect::TextWatermarkTemplate() {
  TIEVObject o;
  o.Kind = iekText;
  o.BrushStyle = bsClear;
  o.PenStyle = psClear;
  o.Alignment = iejLeft;
  o.QualityIndex = 0;
  o.Transparency = 255;
  o.Left = 0;
  o.Top = 0;
  // Inclusive edges: 0..99 is 100 pixels wide and 0..49 is 50 high.
  o.Right = 99;
  o.Bottom = 49;
  return o;
}

int TImageVect::AddNewObject() { return AddObject(ObjectTemplate); }

int TImageVect::AddObject(const TIEVObject& object) {
  objects_.push_back(object);
  return int(objects_.size()) - 1;
}

void TImageVect::RemoveObject(int index) {
  if (index < 0 || index >= int(objects_.size())) return;
  // Later objects move down one place: after removing object 1, the former object 3 is object 2.
  objects_.erase(objects_.begin() + index);
}

void TImageVect::MoveObject(int index, int dx, int dy) {
  if (index < 0 || index >= int(objects_.size())) return;
  objects_[size_t(index)].Move(dx, dy);
}

}  // namespace lumora
