// The convert command for pipelines: the destination made when missing, the
// JSON lines report, input lists (--files-from, -0, standard input), folders
// and --recursive, and shards whose runs together give the files of one run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "app/cli/convert.h"
#include "app/cli/inputs.h"
#include "app_test_util.h"
#include "driver_test_util.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using apptest::Exists;
using apptest::ReadFile;
using apptest::TempFolder;
using apptest::WriteFile;
using drivertest::SolidBmp24;
using drivertest::TBmpFile;

// The casts keep the low 8 bits, so callers stay within 0..255; the largest shade used here is 10
// * 22 = 220.
TRGB Rgb(int r, int g, int b) { return MakeRGB(uint8_t(r), uint8_t(g), uint8_t(b)); }

// The files under a folder, as paths relative to it.
std::set<std::string> Tree(const std::string& folder) {
  // Paths keep their subfolders, so a file written into the wrong folder makes two trees differ. A
  // folder that cannot be opened gives an empty set.
  std::set<std::string> files;
  std::error_code ec;
  // The error_code forms of the constructor and of increment report a failed step through ec,
  // which ends the loop, where the plain ++ would throw.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) files.insert(fs::relative(it->path(), folder).string());
  return files;
}

// A final newline adds no empty last entry, so the size equals the number of report lines, and
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Holds one source and one destination folder per test and runs the command in process, with its
// streams and environment supplied from here. Files stay between runs of the same test, which is
// why later runs often need --overwrite.
class ConvertInputsTest : public ::testing::Test {
 protected:
  // Both streams are emptied first, so checks after a call see the text of that run alone. The
  // environment is not reset: an input stream set in env stays for later runs. The result is the
  // exit code, which the tests expect to be 0 for success, 1 when a source or the run fails, and 2
  // for a usage error.
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    return CliConvertWith(args, out, err, env);
  }
  // Makes the parent folders too, so a name such as "sub/deeper/d.bmp" works in an empty source
  // folder. Returns the full path, ready to be an argument.
  std::string Bmp(const std::string& name, int shade = 100) {
    const std::string path = src.File(name);
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, SolidBmp24(2, 2, Rgb(shade, shade, shade)));
    return path;
  }

  TempFolder src, dst;
  std::ostringstream out, err;
  TCliConvertEnv env;
};

TEST_F(ConvertInputsTest, DestinationIsMadeUnlessNoCreate) {
  const std::string a = Bmp("a.bmp");
  // Three levels are missing at once, so making just the last one would not be enough.
  const std::string deep = dst.File("x/y/z");
  ASSERT_EQ(Run({"--to", "png", "--dest", deep, a}), 0) << err.str();
  EXPECT_TRUE(Exists(deep + "/a.png"));

  const std::string other = dst.File("missing");
  EXPECT_EQ(Run({"--to", "png", "--no-create", "--dest", other, a}), 1);
  EXPECT_NE(err.str().find("\"" + other + "\" not exists!"), std::string::npos) << err.str();
  // The refusal must also leave no folder behind, not just return 1.
  EXPECT_FALSE(Exists(other));

  // A file in the way is a reason, not a crash.
  WriteFile(dst.File("file"), "x");
  EXPECT_EQ(Run({"--to", "png", "--dest", dst.File("file/sub"), "--report", dst.File("r.jsonl"), a}), 1);
  EXPECT_NE(err.str().find("cannot make the folder"), std::string::npos) << err.str();
  const std::vector<std::string> lines = Lines(ReadFile(dst.File("r.jsonl")));
  // Guards the index below; the report still has its line for the source although no file could be
  // processed.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\"status\": \"failed\", \"reason\": \"cannot make the folder"), std::string::npos)
      << lines[0];
}

TEST_F(ConvertInputsTest, ReportHasOneLinePerSourceInInputOrder) {
  // The sources cover one outcome each: converted, broken, no reader, missing, listed twice, and
  // converted again after all of those. The last one shows that earlier failures do not stop the
  // run, even though the exit code is 1.
  const std::string a = Bmp("a.bmp");
  const std::string bad = src.File("bad.bmp");
  WriteFile(bad, "BM junk");
  const std::string text = src.File("notes.txt");
  WriteFile(text, "x");
  const std::string missing = src.File("missing.bmp");
  const std::string b = Bmp("b.bmp");
  // To standard output: the status lines move to standard error.
  EXPECT_EQ(Run({"--to", "bmp", "--report", "-", "--dest", dst.Dir(), a, bad, text, missing, a, b}), 1);
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_EQ(lines.size(), 6u) << out.str();
  // Sizes are read back from the files themselves, so the expected line does not depend on how
  // large the writer makes a BMP.
  const std::string as = std::to_string(ReadFile(a).size());
  // The line is cut at the timing, which differs from run to run. This works because "seconds"
  // comes after all the fields compared here.
  EXPECT_EQ(lines[0].substr(0, lines[0].find(", \"seconds\": ")),
            "{\"source\": \"" + a + "\", \"output\": \"" + dst.Dir() + "a.bmp\", \"status\": \"converted\", "
            "\"reason\": null, \"input_size\": " + as + ", \"output_size\": " +
                std::to_string(ReadFile(dst.File("a.bmp")).size()));
  EXPECT_NE(lines[1].find("\"source\": \"" + bad + "\", \"output\": null, \"status\": \"failed\", \"reason\": \"BMP: "),
            std::string::npos)
      << lines[1];
  // "BM junk" is 7 bytes: the input size is known although decoding failed, while there is no
  // output to measure.
  EXPECT_NE(lines[1].find("\"input_size\": 7, \"output_size\": null"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"status\": \"skipped\", \"reason\": \"no reader for \\\".txt\\\" files\""),
            std::string::npos)
      << lines[2];
  // A file that does not exist has no size, so this field is null, unlike in the broken case
  // above.
  EXPECT_NE(lines[3].find("\"status\": \"skipped\", \"reason\": \"no such file\", \"input_size\": null"),
            std::string::npos)
      << lines[3];
  // The second mention of a source is skipped. Converted again, it would have left a renamed copy
  // of a.bmp in the destination.
  EXPECT_NE(lines[4].find("\"source\": \"" + a + "\", \"output\": null, \"status\": \"skipped\", \"reason\": "
                          "\"already listed\""),
            std::string::npos)
      << lines[4];
  EXPECT_NE(lines[5].find("\"source\": \"" + b + "\""), std::string::npos) << lines[5];
  EXPECT_NE(lines[5].find("\"status\": \"converted\""), std::string::npos) << lines[5];
  // The timing is present for skipped and failed sources as well, so a reader of the report can
  // rely on the key.
  for (const std::string& line : lines) EXPECT_NE(line.find("\"seconds\": "), std::string::npos);
  EXPECT_NE(err.str().find("Processing... b.bmp"), std::string::npos) << err.str();

  // Into a file; a path that cannot be written fails before the run.
  ASSERT_EQ(Run({"--to", "bmp", "--overwrite", "--report", dst.File("r.jsonl"), "--dest", dst.Dir(), b}), 0)
      << err.str();
  EXPECT_EQ(Lines(ReadFile(dst.File("r.jsonl"))).size(), 1u);
  // With the report going into a file, the status text is back on standard output.
  EXPECT_NE(out.str().find("Files convert sucessfully"), std::string::npos);
  EXPECT_EQ(Run({"--report", dst.File("no/such/r.jsonl"), "--dest", dst.Dir(), b}), 1);
  EXPECT_NE(err.str().find("error: --report: cannot write"), std::string::npos) << err.str();
}

TEST_F(ConvertInputsTest, FilesFromListsAndStandardInput) {
  const std::string a = Bmp("a.bmp");
  const std::string b = Bmp("two words.bmp");
  const std::string c = Bmp("new\nline.bmp");
  const std::string list = src.File("list.txt");
  // CRLF lines and empty lines are fine; a missing file is a per-file reason.
  WriteFile(list, a + "\r\n\n" + b + "\n" + src.File("gone.bmp") + "\n");
  EXPECT_EQ(Run({"--files-from", list, "--to", "png", "--dest", dst.Dir()}), 1);
  // The missing entry does not stop the others, and the space in "two words.bmp" does not split
  // the line.
  EXPECT_EQ(Tree(dst.Dir()), (std::set<std::string>{"a.png", "two words.png"}));
  EXPECT_NE(err.str().find("skipped: " + src.File("gone.bmp") + ": no such file"), std::string::npos) << err.str();

  // A newline in a name: one line-list entry becomes two missing paths.
  WriteFile(list, c + "\n");
  // The entry breaks at the newline into a path ending in "new" and the bare name "line.bmp";
  // neither exists, so the run returns 1.
  EXPECT_EQ(Run({"--files-from", list, "--to", "png", "--dest", dst.Dir()}), 1);
  EXPECT_NE(err.str().find(": no such file"), std::string::npos) << err.str();
  // NUL-separated from standard input takes it whole.
  std::istringstream in(c + std::string(1, '\0') + a + std::string(1, '\0'));
  // env keeps a plain pointer to a local stream, so it may be used only while this test body runs.
  // The separators in the stream are built with std::string(1, '\0') because a "\0" literal would
  // be read as an empty C string.
  env.In = &in;
  // a.bmp was already converted by the first run, so --overwrite replaces a.png here.
  EXPECT_EQ(Run({"-0", "--files-from", "-", "--to", "png", "--overwrite", "--dest", dst.Dir()}), 0) << err.str();
  EXPECT_TRUE(Exists(dst.File("new\nline.png")));

  // The list itself missing, or a folder, is a usage error.
  EXPECT_EQ(Run({"--files-from", src.File("none.txt"), "--dest", dst.Dir()}), 2);
  EXPECT_NE(err.str().find("error: --files-from: cannot read \"" + src.File("none.txt") + "\""), std::string::npos)
      << err.str();
  // A folder given as the list is refused with 2 as well; it is not taken as a folder of sources.
  EXPECT_EQ(Run({"--files-from", src.Dir(), "--dest", dst.Dir()}), 2);
  EXPECT_NE(err.str().find("is a folder"), std::string::npos) << err.str();
}

TEST_F(ConvertInputsTest, FoldersStandForTheirReadableFiles) {
  Bmp("a.bmp");
  Bmp("b.bmp");
  Bmp("sub/c.bmp");
  Bmp("sub/deeper/d.bmp");
  Bmp(".hidden/e.bmp");
  Bmp(".f.bmp");
  WriteFile(src.File("notes.txt"), "x");
  // Without -r the subfolders are left out, and notes.txt is passed over in silence, whereas the
  // same kind of file named directly is reported as skipped. The dot file is left out too.
  EXPECT_EQ(Run({"--to", "png", "--dest", dst.Dir(), src.Dir()}), 0) << err.str();
  EXPECT_EQ(Tree(dst.Dir()), (std::set<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(err.str(), "") << "a folder's other files are not reported";
  EXPECT_EQ(Run({"--to", "png", "--overwrite", "-r", "--dest", dst.Dir(), src.Dir()}), 0) << err.str();
  // Output is flat: sub/deeper/d.bmp becomes d.png directly in the destination. The hidden folder
  // stays out even with -r.
  EXPECT_EQ(Tree(dst.Dir()), (std::set<std::string>{"a.png", "b.png", "c.png", "d.png"}));
  // Files are taken in name order: the status lines show it.
  EXPECT_EQ(out.str(),
            "Processing... a.bmp\nProcessing... b.bmp\nProcessing... c.bmp\nProcessing... d.bmp\n"
            "Files convert sucessfully\n");
}

TEST_F(ConvertInputsTest, ShardSpecsOutOfRangeAreUsageErrors) {
  const std::string a = Bmp("a.bmp");
  // The list mixes range errors with loose syntax: a leading space, a missing half, a third part
  // and signs. The whole text has to match K/N, so "1/4/2" may not pass as 1/4.
  for (const char* spec : {"0/4", "5/4", "1/0", "0/0", "-1/4", "1/-4", "1", "a/b", "1/4/2", "/4", "1/", " 1/4"}) {
    EXPECT_EQ(Run({"--shard", spec, "--dest", dst.Dir(), a}), 2) << spec;
    EXPECT_NE(err.str().find("error: --shard must be K/N with 1 <= K <= N, got \"" + std::string(spec) + "\""),
              std::string::npos)
        << err.str();
  }
  int k = 0, n = 0;
  // K equal to N is the upper edge and is valid.
  EXPECT_TRUE(ParseCliShard("4/4", k, n));
  EXPECT_EQ(k, 4);
  EXPECT_EQ(n, 4);
  // A shard with nothing in it succeeds.
  EXPECT_EQ(Run({"--shard", "3/3", "--dest", dst.Dir(), a}), 0) << err.str();
  // A single source belongs to shard 1, so shard 3 of 3 is empty. That counts as success, so a
  // pipeline may start more shards than there are files.
  EXPECT_NE(out.str().find("nothing to convert in shard 3/3"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dst.Dir()));
}

TEST_F(ConvertInputsTest, ShardsTakeStableInterleavedPartsOfTheSortedList) {
  std::vector<TCliSource> all;
  // The letters are out of order on purpose: the parts must come from the sorted list, not from
  // the order given.
  for (const char* p : {"e", "a", "d", "b", "c", "f", "g"}) all.push_back({p, ""});
  auto paths = [](const std::vector<TCliSource>& v) {
    std::string s;
    for (const TCliSource& x : v) s += x.Path;
    return s;
  };
  // Shard K of N takes the sorted entries K-1, K-1+N, K-1+2N and so on. For 1/3 over a..g these
  // are indices 0, 3 and 6, giving "adg".
  EXPECT_EQ(paths(CliShard(all, 1, 3)), "adg");
  EXPECT_EQ(paths(CliShard(all, 2, 3)), "be");
  EXPECT_EQ(paths(CliShard(all, 3, 3)), "cf");
  EXPECT_EQ(paths(CliShard(all, 1, 1)), "abcdefg");
  std::reverse(all.begin(), all.end());
  EXPECT_EQ(paths(CliShard(all, 2, 3)), "be") << "the input order does not change the parts";
  // Seven entries in nine shards: shard 7 gets index 6, the last one, and shard 8 starts at index
  // 7, past the end.
  EXPECT_EQ(paths(CliShard(all, 7, 9)), "g");
  EXPECT_EQ(paths(CliShard(all, 8, 9)), "");
}

TEST_F(ConvertInputsTest, ShardRunsTogetherGiveTheFilesOfOneRun) {
  // Distinct names in several folders, an unreadable file and a broken one.
  for (int i = 0; i < 23; ++i) Bmp("f" + std::to_string(i / 8) + "/p" + std::to_string(i) + ".bmp", 10 * i);
  // The broken file has to appear in the reports as a failure, while the text file, found through
  // a folder, must not appear at all.
  WriteFile(src.File("f1/broken.bmp"), "BM junk");
  WriteFile(src.File("f2/readme.txt"), "x");
  TempFolder whole, shards, reports;
  // The reference run returns 1 because of the broken file. Reports go to a folder of their own,
  // so the trees compared later hold nothing but pictures.
  ASSERT_EQ(Run({"-r", "--to", "png", "--resize", "50%", "--dest", whole.Dir(), "--report",
                 reports.File("whole.jsonl"), src.Dir()}),
            1);
  // Multisets keep repeats, so a source handled by two shards makes the two sides differ; a plain
  // set would hide it.
  std::multiset<std::string> wholeLines, shardLines;
  auto keep = [](const std::string& line, const std::string& from, const std::string& to) {
    // Without the timing and with the output folder made the same.
    std::string l = line.substr(0, line.find(", \"seconds\": "));
    // Replaces until the folder no longer occurs, so the replacement must not contain the text
    // searched for, or the loop would never end.
    for (size_t at; (at = l.find(from)) != std::string::npos;) l.replace(at, from.size(), to);
    return l;
  };
  for (const std::string& l : Lines(ReadFile(reports.File("whole.jsonl"))))
    wholeLines.insert(keep(l, whole.Dir(), "OUT/"));
  // One shard must equal the plain run, while 30 exceeds the 24 sources reported, so some shards
  // are empty.
  for (int n : {1, 3, 4, 30}) {
    // All shards of one split write into this folder, and each split gets a new one, so files left
    // by another split cannot fill a gap.
    TempFolder part;
    for (int k = 1; k <= n; ++k) {
      const std::string spec = std::to_string(k) + "/" + std::to_string(n);
      const std::string report = reports.File("s" + std::to_string(n) + "_" + std::to_string(k) + ".jsonl");
      const int rc = Run({"--shard", spec, "-r", "--to", "png", "--resize", "50%", "--dest", part.Dir(), "--report",
                          report, src.Dir()});
      // The shard that holds the broken file returns 1 and the others 0, so either code is
      // accepted; the merged reports below do the exact check.
      EXPECT_TRUE(rc == 0 || rc == 1) << spec << err.str();
      for (const std::string& l : Lines(ReadFile(report))) shardLines.insert(keep(l, part.Dir(), "OUT/"));
    }
    EXPECT_EQ(Tree(part.Dir()), Tree(whole.Dir())) << n << " shards";
    for (const std::string& f : Tree(whole.Dir()))
      EXPECT_EQ(ReadFile(part.File(f)), ReadFile(whole.File(f))) << f << " in " << n << " shards";
    EXPECT_EQ(shardLines, wholeLines) << "each source is reported by exactly one shard";
    // Must be emptied before the next split, or its lines would be added to those of this one.
    shardLines.clear();
  }
  // Fixes the number of pictures, so the comparisons above cannot pass on two empty trees.
  EXPECT_EQ(Tree(whole.Dir()).size(), 23u);
}

}  // namespace
}  // namespace lumora
