// Writes EMF fixtures through libEMF, an independent EMF writer. Kept apart
// from the tests because its Windows headers define names of their own.
#ifdef LUMORA_HAVE_LIBEMF
#include <libEMF/emf.h>

#include <cstdio>

namespace lumora::mftest {

// A 40 x 20 mm picture (128 x 64 pixels of libEMF's 81 DPI device): a red rectangle with no outline, a blue ellipse
// with no outline, a black 1-pixel line and a green polygon, in the
// coordinates of libEMF's reference device.
bool WriteLibEmfPicture(const char* path, int* deviceWidth, int* deviceMm) {
  FILE* fp = std::fopen(path, "wb");
  if (!fp) return false;
  RECT frame{0, 0, 4000, 2000};
  HDC dc = CreateEnhMetaFileWithFILEA(0, fp, &frame, nullptr);
  if (!dc) {
    std::fclose(fp);
    return false;
  }
  *deviceWidth = GetDeviceCaps(dc, HORZRES);
  *deviceMm = GetDeviceCaps(dc, HORZSIZE);
  SelectObject(dc, GetStockObject(NULL_PEN));
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(dc, red);
  Rectangle(dc, 10, 10, 50, 30);
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  SelectObject(dc, blue);
  Ellipse(dc, 60, 5, 110, 45);
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  SelectObject(dc, green);
  POINT tri[3] = {{10, 35}, {50, 35}, {10, 60}};
  Polygon(dc, tri, 3);
  HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 0));
  SelectObject(dc, pen);
  MoveToEx(dc, 60, 55, nullptr);
  LineTo(dc, 120, 55);
  HENHMETAFILE mf = CloseEnhMetaFileWithFILE(dc);
  DeleteEnhMetaFile(mf);
  std::fclose(fp);
  DeleteObject(red);
  DeleteObject(blue);
  DeleteObject(green);
  DeleteObject(pen);
  return true;
}

}  // namespace lumora::mftest
#endif
