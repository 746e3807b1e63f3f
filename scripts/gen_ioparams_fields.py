#!/usr/bin/env python3
"""Writes image/ioparams_fields_table.inc, the list of the scalar fields of
TIOParamsVals (and its TIEExifValues base) for image/ioparams_fields.cpp.

It reads image/ioparams.h and takes, from the public sections of the two
classes:
  - data members of the scalar types (int, int32_t, uint8_t, bool, double,
    std::string, TRGB, TIEDateTime)        -> LUMORA_FIELD_MEMBER
  - getter/setter pairs `T Name() const` + `void SetName(T v)`
                                            -> LUMORA_FIELD_ACCESSOR
  - other argument-less int/bool/double const getters (read-only)
                                            -> LUMORA_FIELD_GETTER
Lists, arrays, blobs, objects and function references are left out.

Run it again after changing the record:  scripts/gen_ioparams_fields.py
With --check it writes nothing and fails when the table is not current (a
test runs it so).
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
HEADER = ROOT / "image" / "ioparams.h"
OUTPUT = ROOT / "image" / "ioparams_fields_table.inc"

CLASSES = ("TIEExifValues", "TIOParamsVals")
SCALAR = ("int", "int32_t", "uint8_t", "bool", "double", "std::string", "TRGB", "TIEDateTime")
GETTER_SCALAR = ("int", "int32_t", "uint8_t", "bool", "double")

# Fields that steer a reader and that no reader fills: `info` leaves them out
# of the per-format lines (the table marks them kFieldLoadOption).
LOAD_OPTIONS = {
    "ImageIndex", "LoadThumbnail", "LoadMinWidth", "LoadMinHeight", "AutoOrient", "BmpNoFileHeader", "NativePixelFormat",
    "TiffPageIndex", "TiffSubImageIndex", "TiffTileIndex", "TiffAutoOrient",
    "DcxPageIndex", "GifFrameIndex",
    "JpegDctMethod", "JpegLoadScale", "JpegAutoOrient", "JpegLoadExifThumbnail",
    "BmpAlphaFromFourthByte",
    "IcoImageIndex", "IcoBackground", "CurImageIndex", "CurBackground",
    "PsdLoadLayers", "MetafileDpi",
    "RawHalfSize", "RawGamma", "RawBrightness", "RawRedScale", "RawBlueScale", "RawQuickInterpolate",
    "RawUseAutoWB", "RawUseCameraWB", "RawFourColorRGB", "RawAutoAdjustColors", "RawExtraParams",
}

# Fields that only steer a writer and that no reader fills (quality, effort,
# document texts of the write-only formats): `info` leaves them out too.
SAVE_OPTIONS = {
    "TiffJpegQuality", "TiffDeflateLevel",
    "JpegQuality", "JpegOptimizeHuffman", "JpegSmoothing",
    "J2kRate", "J2kProgression",
    "PngCompression", "PngStrategy",
    "HdpQuality", "HdpLossless", "HdpOverlap",
    "PsPaperWidth", "PsPaperHeight", "PsCompression", "PsTitle",
    "PdfPaperWidth", "PdfPaperHeight", "PdfCompression",
    "PdfTitle", "PdfAuthor", "PdfSubject", "PdfKeywords", "PdfCreator", "PdfProducer",
}


def split_declarators(text):
    """'A = 1, B{1, 2}, C' -> ['A = 1', 'B{1, 2}', 'C'] (commas inside braces kept)."""
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "{(":
            depth += 1
        elif ch in "})":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur)
    return [d.strip() for d in out]


def parse(lines):
    entries = []  # (kind, type, name)
    getters, setters = {}, {}
    order = []
    cls, access = None, None
    member = re.compile(r"^\s*(" + "|".join(re.escape(t) for t in SCALAR) + r")\s+([A-Za-z_][^();]*);\s*$")
    getter = re.compile(r"^\s*(" + "|".join(re.escape(t) for t in SCALAR) + r")\s+([A-Z]\w*)\(\)\s*const\b")
    setter = re.compile(r"\bvoid\s+Set([A-Z]\w*)\(\s*(" + "|".join(GETTER_SCALAR) + r")\s+\w+\s*\)")
    for raw in lines:
        line = raw.split("//", 1)[0].rstrip()
        m = re.match(r"^class\s+(\w+)\b", line)
        if m and not line.endswith(";"):
            cls = m.group(1) if m.group(1) in CLASSES else None
            access = "private"
            continue
        if cls is None:
            continue
        if re.match(r"^};", line):
            cls = None
            continue
        m = re.match(r"^\s*(public|private|protected):", line)
        if m:
            access = m.group(1)
            continue
        if access != "public":
            continue
        m = member.match(line)
        if m:
            for decl in split_declarators(m.group(2)):
                name = re.match(r"[A-Za-z_]\w*", decl).group(0)
                order.append(("member", m.group(1), name))
            continue
        m = getter.match(line)
        if m:
            getters[m.group(2)] = m.group(1)
            order.append(("getter", m.group(1), m.group(2)))
        for s in setter.finditer(line):
            setters.setdefault(s.group(1), s.group(2))
    for kind, typ, name in order:
        if kind == "member":
            entries.append(("MEMBER", typ, name))
        elif name in setters:
            entries.append(("ACCESSOR", typ, name))
        elif typ in GETTER_SCALAR:
            entries.append(("GETTER", typ, name))
    return entries


def main():
    entries = parse(HEADER.read_text().splitlines())
    names = [e[2] for e in entries]
    dupes = {n for n in names if names.count(n) > 1}
    if dupes:
        sys.exit("duplicate field names: " + ", ".join(sorted(dupes)))
    missing = (LOAD_OPTIONS | SAVE_OPTIONS) - set(names)
    if missing:
        sys.exit("options that are not fields: " + ", ".join(sorted(missing)))
    out = [
        "// The scalar fields of TIOParamsVals, in declaration order.",
        "// Generated by scripts/gen_ioparams_fields.py from image/ioparams.h; run the",
        "// script again after changing the record instead of editing this list.",
        "//",
        "// LUMORA_FIELD_MEMBER(type, name, flags)    public data member",
        "// LUMORA_FIELD_ACCESSOR(type, name, flags)  name() getter and Setname() setter",
        "// LUMORA_FIELD_GETTER(type, name, flags)    read-only getter",
        "// flags: kFieldLoadOption for fields that steer a reader and are never filled by one,",
        "// kFieldSaveOption for fields that steer a writer and are never filled by a reader.",
    ]
    for kind, typ, name in entries:
        flags = "kFieldLoadOption" if name in LOAD_OPTIONS else "kFieldSaveOption" if name in SAVE_OPTIONS else "0"
        out.append(f"LUMORA_FIELD_{kind}({typ}, {name}, {flags})")
    text = "\n".join(out) + "\n"
    if "--check" in sys.argv[1:]:
        if not OUTPUT.exists() or OUTPUT.read_text() != text:
            sys.exit(f"{OUTPUT.relative_to(ROOT)} is not current: run scripts/gen_ioparams_fields.py")
        print(f"{OUTPUT.relative_to(ROOT)}: current, {len(entries)} fields")
        return
    OUTPUT.write_text(text)
    print(f"{OUTPUT.relative_to(ROOT)}: {len(entries)} fields")


if __name__ == "__main__":
    main()
