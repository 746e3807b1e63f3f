// The PDF object kinds the PDF writer builds a document from, and their
// serialisation.
//
// Every object records the stream position at which its text begins when it
// is written (the document overwrites it for top-level objects with the
// position of their "N 0 obj" line, the value of the cross-reference table).
// Arrays and dictionaries own their elements and free them, except elements
// whose NotOwned flag is set; a stream object owns its dictionary and data.
// Lines end with LF alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "image/stream.h"

namespace lumora {

class TIEPDFObject {
 public:
  virtual ~TIEPDFObject() = default;
  // Writes the object's text at the stream's position and records that
  // position in Position.
  virtual void Write(TStream& stream) = 0;

  int Number = 0;        // 0 until the object is added to a document
  int64_t Position = 0;  // where the object's text (or its obj line) begins
  bool NotOwned = false;  // containers do not free it
};

// "N G R".
class TIEPDFRefObject : public TIEPDFObject {
 public:
  explicit TIEPDFRefObject(int number, int generation = 0) : RefNumber(number), Generation(generation) {}
  void Write(TStream& stream) override;
  int RefNumber;
  int Generation;
};

// "true" / "false".
class TIEPDFBooleanObject : public TIEPDFObject {
 public:
  explicit TIEPDFBooleanObject(bool value) : Value(value) {}
  void Write(TStream& stream) override;
  bool Value;
};

// A number, see PdfNumberText.
class TIEPDFNumericObject : public TIEPDFObject {
 public:
  explicit TIEPDFNumericObject(double value) : Value(value) {}
  void Write(TStream& stream) override;
  double Value;
};

// "(" escaped bytes ")".
class TIEPDFStringObject : public TIEPDFObject {
 public:
  explicit TIEPDFStringObject(std::string value) : Value(std::move(value)) {}
  void Write(TStream& stream) override;
  std::string Value;
};

// "/" escaped bytes.
class TIEPDFNameObject : public TIEPDFObject {
 public:
  explicit TIEPDFNameObject(std::string value) : Value(std::move(value)) {}
  void Write(TStream& stream) override;
  std::string Value;
};

// "[" each element and a blank "]".
class TIEPDFArrayObject : public TIEPDFObject {
 public:
  TIEPDFArrayObject() = default;
  ~TIEPDFArrayObject() override;
  TIEPDFArrayObject(const TIEPDFArrayObject&) = delete;
  TIEPDFArrayObject& operator=(const TIEPDFArrayObject&) = delete;
  void Write(TStream& stream) override;
  // Appends (and owns, unless NotOwned) the element; returns it.
  TIEPDFObject* Add(TIEPDFObject* item);
  int Count() const { return int(Items.size()); }

  std::vector<TIEPDFObject*> Items;
};

// "<< " then "/key value" LF per pair in insertion order, then ">>".
class TIEPDFDictionaryObject : public TIEPDFObject {
 public:
  TIEPDFDictionaryObject() = default;
  ~TIEPDFDictionaryObject() override;
  TIEPDFDictionaryObject(const TIEPDFDictionaryObject&) = delete;
  TIEPDFDictionaryObject& operator=(const TIEPDFDictionaryObject&) = delete;
  void Write(TStream& stream) override;
  // Appends the pair; returns the value.
  TIEPDFObject* Add(const std::string& key, TIEPDFObject* value);
  // Inserts the pair before position index (clamped to 0..Count()).
  TIEPDFObject* Insert(int index, const std::string& key, TIEPDFObject* value);
  // The value of key, or nullptr.
  TIEPDFObject* Find(const std::string& key) const;
  // Replaces the value of key (freeing the old one unless NotOwned), or
  // appends the pair when key is absent.
  void Set(const std::string& key, TIEPDFObject* value);
  int Count() const { return int(Items.size()); }

  std::vector<std::pair<std::string, TIEPDFObject*>> Items;
};

// A dictionary (made with Length 0) and a data block. Written as the
// dictionary with Length set to the data's length, LF, "stream", LF, the
// data, LF, "endstream".
class TIEPDFStreamObject : public TIEPDFObject {
 public:
  TIEPDFStreamObject();
  void Write(TStream& stream) override;
  TIEPDFDictionaryObject& Dictionary() { return *dictionary_; }
  std::vector<uint8_t> Data;

 private:
  std::unique_ptr<TIEPDFDictionaryObject> dictionary_;
};

// The number text: shortest general form with up to 15 significant digits
// (integers without a decimal point), never with an exponent, and always with
// "." as the decimal separator.
std::string PdfNumberText(double value);
// The bytes of a string object between its parentheses.
std::string PdfEscapeString(const std::string& bytes);
// The bytes of a name object after its "/".
std::string PdfEscapeName(const std::string& bytes);

}  // namespace lumora
