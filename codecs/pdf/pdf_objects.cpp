// Serialisation of the PDF object kinds.
#include "codecs/pdf/pdf_objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lumora {

namespace {

void Put(TStream& s, const std::string& text) { s.WriteBuffer(text.data(), int64_t(text.size())); }
void Put(TStream& s, char c) { s.WriteBuffer(&c, 1); }

// Shared by the container destructors and Set; a null element is allowed and skipped.
void FreeItem(TIEPDFObject* item) {
  if (item && !item->NotOwned) delete item;
}

}  // namespace

std::string PdfNumberText(double value) {
  // PDF has no notation for infinity or NaN.
  if (!std::isfinite(value)) return "0";
  // Large enough for the longest fixed form below: sign, 309 digits, point and 20 decimals make
  // 331 characters.
  char buf[400];
  // Fifteen digits hide binary rounding noise: 0.1 + 0.2 gives 0.3.
  auto r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 15);
  std::string text(buf, r.ptr);
  if (text.find_first_of("eE") != std::string::npos) {
    // PDF numbers have no exponent: print the digits out in full.
    r = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, 20);
    // For example 1e-7 arrives as 1e-07, is reprinted as 0.00000010000000000000 and trimmed to
    // 0.0000001.
    text.assign(buf, r.ptr);
    if (text.find('.') != std::string::npos) {
      while (!text.empty() && text.back() == '0') text.pop_back();
      if (!text.empty() && text.back() == '.') text.pop_back();
    }
    // A tiny negative value such as -1e-30 rounds to zero at 20 decimals and would keep its sign.
    if (text == "-0" || text.empty()) text = "0";
  }
  std::replace(text.begin(), text.end(), ',', '.');
  return text;
}

// Works byte by byte, so UTF-16 text whose halves happen to equal a parenthesis or backslash is
// escaped too. A raw CR would be read back as LF, hence its escape; other bytes, zeros included,
// pass unchanged.
std::string PdfEscapeString(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (unsigned char c : bytes) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out += char(c);
    }
  }
  return out;
}

std::string PdfEscapeName(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  // The unsigned type keeps both table indexes within 0..15: 0xE9 becomes #E9.
  for (unsigned char c : bytes) {
    if (c >= 0x21 && c <= 0x7E) {
      out += char(c);
    } else {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void TIEPDFRefObject::Write(TStream& stream) {
  Position = stream.Position();
  Put(stream, std::to_string(RefNumber) + " " + std::to_string(Generation) + " R");
}

void TIEPDFBooleanObject::Write(TStream& stream) {
  Position = stream.Position();
  Put(stream, Value ? "true" : "false");
}

void TIEPDFNumericObject::Write(TStream& stream) {
  Position = stream.Position();
  Put(stream, PdfNumberText(Value));
}

void TIEPDFStringObject::Write(TStream& stream) {
  Position = stream.Position();
  Put(stream, "(" + PdfEscapeString(Value) + ")");
}

void TIEPDFNameObject::Write(TStream& stream) {
  Position = stream.Position();
  Put(stream, "/" + PdfEscapeName(Value));
}

TIEPDFArrayObject::~TIEPDFArrayObject() {
  for (TIEPDFObject* item : Items) FreeItem(item);
}

TIEPDFObject* TIEPDFArrayObject::Add(TIEPDFObject* item) {
  // Only the pointer is stored, so an item held by two containers needs NotOwned, or it is deleted
  // twice.
  Items.push_back(item);
  return item;
}

void TIEPDFArrayObject::Write(TStream& stream) {
  Position = stream.Position();
  Put(stream, '[');
  for (TIEPDFObject* item : Items) {
    if (item) item->Write(stream);
    // The blank keeps neighbours apart: 1 and 2 give [1 2 ], not [12].
    Put(stream, ' ');
  }
  Put(stream, ']');
}

TIEPDFDictionaryObject::~TIEPDFDictionaryObject() {
  for (auto& pair : Items) FreeItem(pair.second);
}

TIEPDFObject* TIEPDFDictionaryObject::Add(const std::string& key, TIEPDFObject* value) {
  // Existing keys are not checked: a repeated key is written twice, while Find and Set reach only
  // the first.
  Items.emplace_back(key, value);
  return value;
}

TIEPDFObject* TIEPDFDictionaryObject::Insert(int index, const std::string& key, TIEPDFObject* value) {
  index = std::clamp(index, 0, Count());
  Items.insert(Items.begin() + index, std::make_pair(key, value));
  return value;
}

TIEPDFObject* TIEPDFDictionaryObject::Find(const std::string& key) const {
  for (const auto& pair : Items)
    if (pair.first == key) return pair.second;
  return nullptr;
}

void TIEPDFDictionaryObject::Set(const std::string& key, TIEPDFObject* value) {
  for (auto& pair : Items) {
    if (pair.first == key) {
      // Setting the value already stored must not free it, as the pair goes on pointing to it.
      if (pair.second != value) FreeItem(pair.second);
      pair.second = value;
      return;
    }
  }
  Add(key, value);
}

void TIEPDFDictionaryObject::Write(TStream& stream) {
  Position = stream.Position();
  Put(stream, "<< ");
  for (auto& pair : Items) {
    // Keys are written unescaped, unlike name objects, so they must already be valid name text.
    Put(stream, "/" + pair.first + " ");
    if (pair.second) pair.second->Write(stream);
    Put(stream, '\n');
  }
  Put(stream, ">>");
}

TIEPDFStreamObject::TIEPDFStreamObject() : dictionary_(std::make_unique<TIEPDFDictionaryObject>()) {
  // Reserves the first place for Length; Set later replaces the value without moving the pair.
  dictionary_->Add("Length", new TIEPDFNumericObject(0));
}

void TIEPDFStreamObject::Write(TStream& stream) {
  Position = stream.Position();
  // Taken at write time, so Data may change until then. It counts Data alone, not the line feeds
  // around it.
  dictionary_->Set("Length", new TIEPDFNumericObject(double(Data.size())));
  dictionary_->Write(stream);
  Put(stream, "\nstream\n");
  if (!Data.empty()) stream.WriteBuffer(Data.data(), int64_t(Data.size()));
  Put(stream, "\nendstream");
}

}  // namespace lumora
