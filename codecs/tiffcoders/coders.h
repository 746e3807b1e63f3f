// The TIFF strip coders: LZW, PackBits, CCITT (modified Huffman, Group 3,
// Group 4) and deflate.
#pragma once

#include "codecs/tiffcoders/ccitt.h"
#include "codecs/tiffcoders/common.h"
#include "codecs/tiffcoders/deflate.h"
#include "codecs/tiffcoders/lzw.h"
#include "codecs/tiffcoders/packbits.h"
