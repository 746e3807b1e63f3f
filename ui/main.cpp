// The lumora program: the converter's main window.
//
//   lumora [--lang en|zh]
#include <QApplication>
#include <cstring>

#include "ui/window/mainwindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  lumora::ui::TMainWindowOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--lang") == 0 && i + 1 < argc) {
      options.Language = std::strcmp(argv[++i], "zh") == 0 ? lumora::lgChinese : lumora::lgEnglish;
    }
  }
  lumora::ui::TMainWindow window(options);
  window.show();
  return app.exec();
}
