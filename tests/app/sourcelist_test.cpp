/*
 * Exercises the list of source images that feeds a conversion, from reading image headers to
 * removing rows. Adding files produces rows with a folder, a name, a size text and a check mark,
 * and selection, sorting and removal then work on those rows. The tests use small real BMP files
 * in a temporary folder, with junk files standing for images whose header cannot be read. AddFiles
 * puts the first path of a call last, and the expected row orders and indices below depend on
 * that.
 */
#include "app/job/sourcelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/ioparams.h"
#include "io/formats.h"
#include "tests/app/app_test_util.h"

namespace lumora {
namespace {

using apptest::Bmp24;
using apptest::Exists;
using apptest::TempFolder;
using apptest::WriteFile;

std::vector<std::string> Names(const TSourceList& list) {
  std::vector<std::string> names;
  for (const TSourceRow& r : list.Rows()) names.push_back(r.FileName);
  return names;
}

// Gives the check marks in row order, so the expected vectors must follow the current order of the
// list.
std::vector<bool> Checks(const TSourceList& list) {
  std::vector<bool> c;
  for (const TSourceRow& r : list.Rows()) c.push_back(r.Checked);
  return c;
}

// A folder of BMP files of given sizes, named after them.
struct Fixture {
  TempFolder t;
  std::string Bmp(const std::string& name, int w, int h) {
    std::string p = t.File(name);
    WriteFile(p, Bmp24(w, h));
    return p;
  }
  // The extension alone decides how such a file is treated: as .png it becomes a row without a
  // size, as .txt it is refused.
  std::string Junk(const std::string& name) {
    std::string p = t.File(name);
    WriteFile(p, "not an image at all");
    return p;
  }
};

TEST(SourceListSize, TextFromHeaders) {
  TIOParamsVals p;
  p.FileType = 0;
  EXPECT_EQ(SourceSizeText(p), "");
  p.FileType = ioBMP;
  p.Width = 640;
  p.Height = 480;
  // The bit count shown is bits per sample times samples per pixel, here 8 x 3 = 24.
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  EXPECT_EQ(SourceSizeText(p), "640x480  24bit");
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  EXPECT_EQ(SourceSizeText(p), "640x480  1bit");
  // An icon: the image the converter reads, with its own bit count.
  p.FileType = ioICO;
  // All slots are cleared first so that only the two set below count as images. The 48x48 image is
  // shown although the 16x16 one has more bits, and the 640x480 left over from above is ignored.
  for (auto& s : p.IcoSizes) s = {0, 0};
  p.IcoSizes[0] = {16, 16};
  p.IcoBitCounts[0] = 32;
  p.IcoSizes[1] = {48, 48};
  p.IcoBitCounts[1] = 8;
  EXPECT_EQ(SourceSizeText(p), "48x48  8bit");
}

TEST(SourceListSize, Parse) {
  struct Case {
    const char* text;
    int w, h;
  } cases[] = {
      {"640x480  24bit", 640, 480}, {"300x300  8bit", 300, 300}, {"", -1, -1},
      {"abc", -1, -1},              {"x480  8bit", -1, 480},     {"640x  8bit", 640, -1},
      {"640x480", 640, 480},        {"1x2x3  4bit", 1, -1},      {"99999999999x5  1bit", -1, 5},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    ParseSizeText(c.text, w, h);
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
}

TEST(SourceListAdd, OrderReadableExistingAndSizes) {
  Fixture f;
  std::string a = f.Bmp("a.bmp", 3, 2);
  std::string b = f.Bmp("b.bmp", 4, 4);
  std::string c = f.Junk("c.png");  // readable extension, unreadable header
  std::string ps = f.Junk("d.ps");  // PostScript: no reader
  std::string txt = f.Junk("e.txt");
  std::filesystem::create_directory(f.t.File("dir.bmp"));

  TSourceList list;
  int messages = 0;
  list.OnProcessMessages = [&] { ++messages; };
  // Seven paths go in and three rows come out. The .ps and .txt files have no reader, one path is
  // missing and dir.bmp is a folder. c.png stays because its extension is readable, even though
  // its header is not.
  int added = list.AddFiles({a, b, ps, txt, f.t.File("gone.bmp"), f.t.File("dir.bmp"), c});
  EXPECT_EQ(added, 3);
  EXPECT_EQ(messages, 6);  // before each path but the one processed last
  // Second, third, ..., last, then the first.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b.bmp", "c.png", "a.bmp"}));
  const TSourceRow& row = list.Rows()[2];
  EXPECT_EQ(row.Folder, f.t.Dir());
  EXPECT_EQ(row.FullPath(), a);
  EXPECT_EQ(row.SizeText, "3x2  24bit");
  EXPECT_TRUE(row.Checked);
  EXPECT_EQ(list.Rows()[0].SizeText, "4x4  24bit");
  EXPECT_EQ(list.Rows()[1].SizeText, "");  // still added
  EXPECT_EQ(list.AddFiles({}), 0);
}

TEST(SourceListAdd, DuplicatesAgainstEarlierRowsIgnoringCase) {
  Fixture f;
  std::string a = f.Bmp("a.bmp", 3, 2);
  // Where file names are case-sensitive this is a second file, yet the list treats both paths as
  // the same.
  std::string upper = f.Bmp("A.BMP", 3, 2);
  TSourceList list;
  EXPECT_EQ(list.AddFiles({a}), 1);
  EXPECT_EQ(list.AddFiles({a}), 0);      // the second add changes nothing
  EXPECT_EQ(list.AddFiles({upper}), 0);  // same path without regard to case
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.IndexOf(upper), 0);
  // Within one call paths are not compared with each other.
  std::string b = f.Bmp("b.bmp", 3, 2);
  EXPECT_EQ(list.AddFiles({b, b}), 2);
  EXPECT_EQ(list.Count(), 3);
}

TEST(SourceListAdd, DroppedFilesKeepReadableOnes) {
  // None of these paths exist, so the choice rests on the extension alone, in either case. The
  // order of the remaining paths is kept.
  auto kept = TSourceList::ReadableOnly({"/x/a.jpg", "/x/b.ps", "/x/c.PNG", "/x/d.txt", "/x/e"});
  EXPECT_EQ(kept, (std::vector<std::string>{"/x/a.jpg", "/x/c.PNG"}));
}

// New rows arrive checked, so the box after adding depends on the rows already there: an empty
// list becomes checked, and one with unchecked rows becomes grayed. A click on a grayed box checks
// everything, and only a click on a checked box clears the list.
TEST(SourceListSelect, ThreeStateBox) {
  Fixture f;
  TSourceList list;
  EXPECT_EQ(list.SelectAllState(), csUnchecked);
  list.ClickSelectAll();  // empty list: stays unchecked
  EXPECT_EQ(list.SelectAllState(), csUnchecked);
  list.AddFiles({f.Bmp("a.bmp", 2, 2), f.Bmp("b.bmp", 2, 2)});
  EXPECT_EQ(list.SelectAllState(), csChecked);
  list.SetChecked(0, false);
  EXPECT_EQ(list.SelectAllState(), csGrayed);
  // Adding to a partly unchecked list: grayed.
  list.AddFiles({f.Bmp("c.bmp", 2, 2)});
  EXPECT_EQ(list.SelectAllState(), csGrayed);
  list.ClickSelectAll();  // grayed: checks every row
  EXPECT_EQ(Checks(list), (std::vector<bool>{true, true, true}));
  list.ClickSelectAll();  // checked: unchecks every row
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(list.SelectAllState(), csUnchecked);
  // Adding to an all-unchecked list: grayed as well.
  list.AddFiles({f.Bmp("d.bmp", 2, 2)});
  EXPECT_EQ(list.SelectAllState(), csGrayed);
  list.SetChecked(99, true);  // out of range: nothing
  list.SetChecked(-1, true);
  // Only the row added last is checked, which shows that neither index outside the list touched a
  // row.
  EXPECT_EQ(list.CheckedCount(), 1);
}

TEST(SourceListSelect, AllNoneInvert) {
  Fixture f;
  TSourceList list;
  list.AddFiles({f.Bmp("a.bmp", 2, 2), f.Bmp("b.bmp", 2, 2), f.Bmp("c.bmp", 2, 2)});
  list.SelectNone();
  EXPECT_EQ(list.SelectAllState(), csUnchecked);
  list.InvertSelection();
  EXPECT_EQ(list.SelectAllState(), csChecked);
  list.SetChecked(1, false);
  list.InvertSelection();
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(list.SelectAllState(), csGrayed);  // a grayed box stays grayed
  list.SelectAll();
  EXPECT_EQ(list.SelectAllState(), csChecked);
}

TEST(SourceListSelect, WiderAndHigher) {
  Fixture f;
  TSourceList list;
  // Rows in order: square, wide, high, unreadable (order of adding: 2nd.., 1st).
  list.AddFiles({f.Junk("z.png"), f.Bmp("square.bmp", 30, 30), f.Bmp("wide.bmp", 40, 20),
                 f.Bmp("high.bmp", 20, 40)});
  ASSERT_EQ(Names(list), (std::vector<std::string>{"square.bmp", "wide.bmp", "high.bmp", "z.png"}));
  // A square image counts as wider and also as higher, since equal sides are enough for both. Each
  // command replaces the former marks, so wide.bmp loses its mark in the second call. A row
  // without a size is never chosen.
  list.SelectWider();
  EXPECT_EQ(Checks(list), (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(list.SelectAllState(), csGrayed);
  list.SelectHigher();
  EXPECT_EQ(Checks(list), (std::vector<bool>{true, false, true, false}));
}

TEST(SourceListSelect, CustomSelectionRules) {
  Fixture f;
  TSourceList list;
  list.AddFiles({f.Junk("z.png"), f.Bmp("w100.bmp", 100, 5), f.Bmp("w200.BMP", 200, 5),
                 f.Bmp("w201.bmp", 201, 5), f.Bmp("w50.dib", 50, 300)});
  ASSERT_EQ(Names(list), (std::vector<std::string>{"w100.bmp", "w200.BMP", "w201.bmp", "w50.dib", "z.png"}));

  TCustomSelection none;
  list.SelectAll();
  EXPECT_FALSE(list.CustomSelection(none));  // "请选择条件", nothing changes
  EXPECT_EQ(list.SelectAllState(), csChecked);

  TCustomSelection width;
  // The fields are the switch, the kind of comparison and its two limits. Kind 0 means at least, 1
  // at most, and 2 between both limits, which are included: 100 and 200 match, 201 and 50 do not.
  width.Width = {true, 2, 100, 200};
  EXPECT_TRUE(list.CustomSelection(width));
  EXPECT_EQ(Checks(list), (std::vector<bool>{true, true, false, false, false}));
  width.Width = {true, 0, 200, 0};  // w >= 200
  list.CustomSelection(width);
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, true, true, false, false}));
  width.Width = {true, 1, 100, 0};  // w <= 100
  list.CustomSelection(width);
  EXPECT_EQ(Checks(list), (std::vector<bool>{true, false, false, true, false}));

  TCustomSelection format;
  format.FormatEnabled = true;
  format.Patterns = {"*.bmp", "*.png"};
  list.CustomSelection(format);
  // "*.BMP" matches "*.bmp"; the unreadable PNG has no size and is never checked.
  EXPECT_EQ(Checks(list), (std::vector<bool>{true, true, true, false, false}));

  // Conditions are combined, so a row must meet all that are switched on. The .dib file is 300
  // high and passes a minimum of 300, but at 301 nothing is left.
  TCustomSelection both;
  both.FormatEnabled = true;
  both.Patterns = {"*.dib"};
  both.Height = {true, 0, 300, 0};
  list.CustomSelection(both);
  EXPECT_EQ(Checks(list), (std::vector<bool>{false, false, false, true, false}));
  both.Height = {true, 0, 301, 0};
  list.CustomSelection(both);
  EXPECT_EQ(list.SelectAllState(), csUnchecked);
}

TEST(SourceListSort, ColumnsAndDirection) {
  Fixture f;
  std::filesystem::create_directory(f.t.File("B"));
  std::filesystem::create_directory(f.t.File("a"));
  TSourceList list;
  list.AddFiles({f.Bmp("first.bmp", 2, 2), f.Bmp("Beta.bmp", 1000, 5), f.Bmp("alpha.bmp", 200, 10),
                 f.Bmp("B/Gamma.bmp", 3, 3), f.Bmp("a/delta.bmp", 3, 3)});
  EXPECT_EQ(list.SortColumn(), -1);
  // Names are compared without regard to case, otherwise Beta and Gamma would come before alpha.
  list.SortByColumn(kColumnFile);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"alpha.bmp", "Beta.bmp", "delta.bmp", "first.bmp", "Gamma.bmp"}));
  EXPECT_TRUE(list.SortAscending());
  list.SortByColumn(kColumnFile);  // same column: reversed
  EXPECT_FALSE(list.SortAscending());
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Gamma.bmp", "first.bmp", "delta.bmp", "Beta.bmp", "alpha.bmp"}));
  list.SortByColumn(kColumnSize);  // a new column starts ascending; sizes sort as text
  EXPECT_TRUE(list.SortAscending());
  // As text, "1000x5" comes before "200x10" because the first characters decide, not the widths.
  EXPECT_EQ(list.Rows()[0].SizeText, "1000x5  24bit");
  EXPECT_EQ(list.Rows()[1].SizeText, "200x10  24bit");
  EXPECT_EQ(list.Rows()[2].SizeText, "2x2  24bit");
  list.SortByColumn(kColumnPath);
  EXPECT_EQ(list.Rows()[0].Folder, f.t.Dir());
  // The folder a comes before B because case is ignored here too. In plain byte order the capital
  // letter would come first.
  EXPECT_EQ(list.Rows()[3].Folder, f.t.Dir() + "a/");
  EXPECT_EQ(list.Rows()[4].Folder, f.t.Dir() + "B/");
  list.SortByColumn(7);  // not a column: nothing
  EXPECT_EQ(list.SortColumn(), kColumnPath);
}

TEST(SourceListRemove, CheckedAndAllWithOptionalDeletion) {
  Fixture f;
  TSourceList list;
  EXPECT_FALSE(list.RemoveAllEnabled());
  EXPECT_FALSE(list.SelectionCommandsEnabled());
  std::string a = f.Bmp("a.bmp", 2, 2), b = f.Bmp("b.bmp", 2, 2), c = f.Bmp("c.bmp", 2, 2),
              d = f.Bmp("d.bmp", 2, 2);
  list.AddFiles({d, a, b, c});  // rows a, b, c, d
  ASSERT_EQ(Names(list), (std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp", "d.bmp"}));
  EXPECT_TRUE(list.RemoveAllEnabled());
  EXPECT_TRUE(list.RemoveCheckedEnabled());
  list.SelectNone();
  EXPECT_FALSE(list.RemoveCheckedEnabled());
  EXPECT_TRUE(list.SelectionCommandsEnabled());

  list.SetChecked(1, true);
  EXPECT_EQ(list.RemoveChecked(false), 1);  // the file stays
  EXPECT_TRUE(Exists(b));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.bmp", "c.bmp", "d.bmp"}));

  // The rows have moved up after the first removal, so 0 and 2 now mean a.bmp and d.bmp.
  list.SetChecked(0, true);
  list.SetChecked(2, true);
  EXPECT_EQ(list.RemoveChecked(true), 2);  // exactly the removed rows' files go
  EXPECT_FALSE(Exists(a));
  EXPECT_FALSE(Exists(d));
  EXPECT_TRUE(Exists(c));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"c.bmp"}));
  EXPECT_EQ(list.SelectAllState(), csUnchecked);

  // A file already gone, or replaced by a folder, is no trouble.
  std::string e = f.Bmp("e.bmp", 2, 2);
  list.AddFiles({e});
  std::filesystem::remove(e);
  std::filesystem::create_directory(e);
  // Both rows are counted, although only c.bmp is deleted from the disk. The folder that took the
  // place of e.bmp stays, and so does b.bmp, whose row was removed earlier without deletion.
  EXPECT_EQ(list.RemoveAll(true), 2);
  EXPECT_TRUE(list.Empty());
  EXPECT_FALSE(Exists(c));
  EXPECT_TRUE(std::filesystem::is_directory(e));
  EXPECT_TRUE(Exists(b));
}

}  // namespace
}  // namespace lumora
