// TImageVect: an image view (layers, current layer, background) that also
// holds vector objects above its bitmap.
//
// The objects are kept in a list, drawn in list order. New objects take the
// fields of ObjectTemplate (what an editor sets before the user places an
// object); AddNewObject appends a copy of it. DrawObjectsToBackground draws
// every object into the current layer's bitmap for good; the objects stay in
// the list (proc/vect/drawobjects.cpp has the drawing rules).
#pragma once

#include <vector>

#include "proc/vect/vectobject.h"
#include "proc/viewer.h"

namespace lumora {

class TImageVect : public TImageView {
 public:
  TImageVect();

  // The fields a new object starts with: a text object with the defaults of
  // TIEVObject and the view's canvas font ("Arial").
  TIEVObject ObjectTemplate;
  // Resets ObjectTemplate to those defaults.
  void ResetObjectTemplate();
  // The template of the text watermark editor: kind text, clear brush and
  // pen, alignment 0, quality 0, transparency 255, a 100 x 50 box.
  static TIEVObject TextWatermarkTemplate();

  // ---- objects
  int ObjectsCount() const { return int(objects_.size()); }
  // Index checked by the caller (0 .. ObjectsCount()-1).
  TIEVObject& Objects(int index) { return objects_[size_t(index)]; }
  const TIEVObject& Objects(int index) const { return objects_[size_t(index)]; }
  const std::vector<TIEVObject>& AllObjects() const { return objects_; }
  // Appends a copy of ObjectTemplate and returns its index.
  int AddNewObject();
  // Appends object and returns its index.
  int AddObject(const TIEVObject& object);
  void RemoveObject(int index);  // ignored outside the range
  void RemoveAllObjects() { objects_.clear(); }
  // Moves object index by (dx, dy).
  void MoveObject(int index, int dx, int dy);

  // Antialiasing of object drawing.
  bool ObjAntialias = true;
  // The canvas smooths shapes itself: antialiased objects without shadow,
  // transparency or blending are then drawn straight, the rest through the
  // buffer at scale 1. Off, antialiased objects are drawn at double size and
  // brought down with the triangle filter (proc/vect/drawobjects.h).
  bool CanvasSmoothing = true;
  // Draws every object, in list order, into the current bitmap (see
  // proc/vect/drawobjects.cpp); ObjAntialias is on for the duration when
  // antialias is asked for. The alpha channel is left as it is.
  void DrawObjectsToBackground(bool antialias = true);

 private:
  std::vector<TIEVObject> objects_;
};

}  // namespace lumora
