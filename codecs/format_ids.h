// File type ids, shared by the codec folders (each declares the ids of its
// formats) and the I/O layer (which looks formats up by id).
#pragma once

#include <cstdint>

namespace lumora {

constexpr int ioUnknown = 0;
constexpr int ioTIFF = 1;
constexpr int ioGIF = 2;
constexpr int ioJPEG = 3;
constexpr int ioPCX = 4;
constexpr int ioBMP = 5;
constexpr int ioICO = 6;
constexpr int ioCUR = 7;
constexpr int ioPNG = 8;
constexpr int ioWMF = 9;
constexpr int ioEMF = 10;
constexpr int ioTGA = 11;
constexpr int ioPXM = 12;
constexpr int ioJP2 = 13;
constexpr int ioJ2K = 14;
constexpr int ioAVI = 15;
constexpr int ioWBMP = 16;
constexpr int ioPS = 17;
constexpr int ioPDF = 18;
constexpr int ioDCX = 19;
constexpr int ioRAW = 20;
constexpr int ioBMPRAW = 21;
constexpr int ioPSD = 24;
constexpr int ioIEV = 25;
constexpr int ioLYR = 26;
constexpr int ioALL = 27;
constexpr int ioDICOM = 28;
constexpr int ioHDP = 29;

// Pages of the save-options dialog.
constexpr uint16_t ppJPEG = 4, ppTIFF = 8, ppGIF = 16, ppBMP = 32, ppPCX = 64, ppPNG = 128, ppTGA = 256,
                   ppJ2000 = 512;

}  // namespace lumora
