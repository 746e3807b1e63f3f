// Leak reports the tests cannot act on: fontconfig keeps parts of its
// configuration (read once per process) that the leak checker sees as lost.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:FcInitLoadConfigAndFonts\n"; }
