#include <tiffio.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
/* Writes the SGILog fixtures of the TIFF tests with libtiff's own encoder:
 * an sRGB picture (hues across, brightness down, stripes of blue, three black
 * columns) turned into CIE XYZ (D65) or luminance and stored as LogLuv or
 * LogL. Build: cc make_logluv.c -ltiff -lm; run: ./a.out out.tif luv|logl W H
 * [compression]. logluv.tif is "luv 24 16", logl.tif "logl 24 16". */
static double lin(double c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }
int main(int argc, char** argv) {
  int luv = strcmp(argv[2], "luv") == 0;
  int W = atoi(argv[3]), H = atoi(argv[4]);
  int comp = argc > 5 ? atoi(argv[5]) : COMPRESSION_SGILOG;
  TIFF* t = TIFFOpen(argv[1], "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, luv ? PHOTOMETRIC_LOGLUV : PHOTOMETRIC_LOGL);
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, luv ? 3 : 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 32);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 5);
  float* row = malloc(sizeof(float) * 3 * W);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      /* an sRGB picture: hues across, brightness down, flat areas */
      double r = (x * 255.0 / (W - 1)) / 255, g = (y * 255.0 / (H - 1)) / 255, b = ((x / 5) % 2 ? 0.8 : 0.2);
      if (x < 3) r = g = b = 0; /* black */
      double R = lin(r), G = lin(g), B = lin(b);
      double X = 0.4124 * R + 0.3576 * G + 0.1805 * B, Y = 0.2126 * R + 0.7152 * G + 0.0722 * B,
             Z = 0.0193 * R + 0.1192 * G + 0.9505 * B;
      if (luv) { row[3 * x] = X; row[3 * x + 1] = Y; row[3 * x + 2] = Z; }
      else row[x] = Y;
    }
    TIFFWriteScanline(t, row, y, 0);
  }
  TIFFClose(t);
  return 0;
}
