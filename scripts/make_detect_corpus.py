#!/usr/bin/env python3
"""Writes the seed corpus of fuzz/detect_fuzz.cpp: a few small headers of
every format content detection knows (fuzz/corpus/detect/NAME.bin).

Run it again after adding a format to the detection:
    scripts/make_detect_corpus.py
"""
import pathlib
import struct

OUT = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "detect"


def le16(v): return struct.pack("<H", v)
def le32(v): return struct.pack("<I", v)
def be16(v): return struct.pack(">H", v)
def be32(v): return struct.pack(">I", v)


def tiff(le=True, tags=((256, 3, 1, 4), (257, 3, 1, 4)), magic=42):
    """A TIFF header and first directory with SHORT/LONG entries held inline."""
    p16, p32 = (le16, le32) if le else (be16, be32)
    out = (b"II" if le else b"MM") + p16(magic) + p32(8) + p16(len(tags))
    for tag, typ, count, value in tags:
        if typ == 3:
            v = p16(value) + b"\0\0"
        elif typ == 1:
            v = bytes([value & 255, 0, 0, 0])
        else:
            v = p32(value)
        out += p16(tag) + p16(typ) + p32(count) + v
    return out + p32(0)


def stream_header(tag, payload):
    """The 12-byte stream framing: tag, four zero bytes, 32-bit length, then the data."""
    return tag.encode() + b"\0" * 4 + le32(len(payload)) + payload


SEEDS = {
    # BMP: file header + 40-byte info header of a 1 x 1 24-bit image.
    "bmp": b"BM" + le32(58) + le32(0) + le32(54) + le32(40) + le32(1) + le32(1) + le16(1) + le16(24)
    + le32(0) * 6 + b"\0\0\xff\0",
    "bmp_short": b"BM" + le32(0) * 3,
    "gif87": b"GIF87a" + le16(1) + le16(1) + b"\x80\0\0" + b"\0" * 6 + b";",
    "gif89": b"GIF89a" + le16(2) + le16(2) + b"\0\0\0;",
    "png": b"\x89PNG\r\n\x1a\n" + be32(13) + b"IHDR" + be32(1) + be32(1) + b"\x08\x02\0\0\0" + b"\0" * 4,
    "jpeg": b"\xff\xd8\xff\xe0" + be16(16) + b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0" + b"\xff\xd9",
    "jpeg_framed": stream_header("JFIF", b"\xff\xd8\xff\xd9"),
    "tiff_ii": tiff(True),
    "tiff_mm": tiff(False),
    "tiff_no_height": tiff(True, ((256, 3, 1, 4),)),
    "tiff_framed": stream_header("TIFF", tiff(True)),
    "tiff_bad_offset": b"II*\0" + le32(0xFFFFFF00),
    "dng": tiff(True, ((256, 3, 1, 4), (257, 3, 1, 4), (50706, 1, 4, 1))),
    "cfa_photometric": tiff(True, ((256, 3, 1, 4), (257, 3, 1, 4), (262, 3, 1, 32803))),
    "hdphoto": b"II\xbc\x01" + le32(8) + le16(5)
    + b"".join(le16(t) + le16(4) + le32(1) + le32(0) for t in (48129, 48256, 48257, 48320, 48321)) + le32(0),
    "pcx": bytes([0x0A, 5, 1, 8]) + le16(0) * 2 + le16(3) + le16(3) + b"\0" * 120 + b"\xc1\0",
    "pcx_framed": stream_header("PCX2", bytes([0x0A, 5, 1, 8])),
    "pcx_tag": b"PCX\0" + b"\0" * 8,
    "dcx": le32(0x3ADE68B1) + le32(12) + le32(0) + bytes([0x0A, 5, 1, 8]),
    "dcx_bad_page": le32(0x3ADE68B1) + le32(0x7FFFFFFF) + le32(0),
    "tga": bytes([0, 0, 2]) + b"\0" * 9 + le16(1) + le16(1) + bytes([24, 0]) + b"\0\0\xff",
    "tga_rle_gray": bytes([0, 0, 11]) + b"\0" * 9 + le16(2) + le16(1) + bytes([8, 0]) + b"\x81\x7f",
    "jp2": be32(12) + be32(0x6A502020) + be32(0x0D0A870A) + be32(20) + b"ftypjp2 ",
    "j2k": be16(0xFF4F) + be16(0xFF51) + be16(41) + b"\0" * 8,
    "avi": b"RIFF" + le32(4) + b"AVI LIST",
    "dicom": b"\0" * 128 + b"DICM" + b"\x02\0\x10\0UI" + le16(0),
    "wmf": le16(1) + le16(9) + le16(0x300) + le32(100) + le16(0) + le32(10) + le16(0),
    "wmf_placeable": le32(0x9AC6CDD7) + b"\0" * 18 + le16(1) + le16(9) + le16(0x300) + le32(100) + le16(0)
    + le32(10) + le16(0),
    "emf": le32(1) + le32(108) + b"\0" * 32 + b" EMF" + b"\0" * 20,
    # Formats whose content tests come from their codecs.
    "ico": le16(0) + le16(1) + le16(1) + bytes([1, 1, 0, 0]) + le16(1) + le16(32) + le32(40) + le32(22),
    "cur": le16(0) + le16(2) + le16(1) + bytes([1, 1, 0, 0]) + le16(0) + le16(0) + le32(40) + le32(22),
    "pbm": b"P1\n2 2\n0 1 1 0\n",
    "pgm": b"P5\n# comment\n1 1\n255\n\x80",
    "ppm": b"P6 1 1 255 \x01\x02\x03",
    "psd": b"8BPS" + be16(1) + b"\0" * 6 + be16(3) + be32(1) + be32(1) + be16(8) + be16(3),
    "empty": b"",
    "one_byte": b"B",
}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, data in SEEDS.items():
        (OUT / f"{name}.bin").write_bytes(data)
    print(f"{OUT}: {len(SEEDS)} seeds")


if __name__ == "__main__":
    main()
