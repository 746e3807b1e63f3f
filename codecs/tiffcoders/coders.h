// The TIFF strip coders: LZW, PackBits, CCITT (modified Huffman, Group 3,
// Group 4), deflate and SGILog, and the decompressors of ZSTD, LZMA and WebP
// strips through their libraries.
#pragma once

#include "codecs/tiffcoders/ccitt.h"
#include "codecs/tiffcoders/common.h"
#include "codecs/tiffcoders/deflate.h"
#include "codecs/tiffcoders/lzw.h"
#include "codecs/tiffcoders/lzma.h"
#include "codecs/tiffcoders/packbits.h"
#include "codecs/tiffcoders/sgilog.h"
#include "codecs/tiffcoders/webp.h"
#include "codecs/tiffcoders/zstd.h"
