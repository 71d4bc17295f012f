// The layering check (tools/layers.sh) on small trees made here: what it reports, in its
// form `file:line: rule: from -> to`, and how it ends.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace velarion::testing {
namespace {

namespace fs = std::filesystem;

// Two layers and a folder beside them; tests include whatever they test.
constexpr const char* kRules =
    "folder a/low\n"
    "folder a/high uses a/low\n"
    "folder a/side uses a/low\n"
    "folder tests uses *\n"
    "never a/low -> a/side : low never includes side\n"
    "never a/side -> a/low/secret.h : the secret stays below\n";

// Each test gets a small tree of its own in a temporary folder, clean under kRules. The figures
// the tests expect, both the summary's counts and the line numbers of breaches, follow from the
// files SetUp writes, so a line added to one of them shifts expectations further down.
class LayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in the buffer it is given, so the name must be a writable
    // string ending in them, and root_ can be set only after the call.
    std::string pattern = (fs::temp_directory_path() / "layers-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    Write("tools/layers.txt", kRules);
    // The summary counts quoted includes only: <vector> adds nothing, so neither a.h nor secret.h
    // is among its 5 files.
    Write("a/low/a.h", "#pragma once\n#include <vector>\n");
    Write("a/low/secret.h", "#pragma once\n");
    // Both ways to name a file of one's own folder, from the root and by its bare name, are
    // allowed, and each counts as an include.
    Write("a/low/a.cc", "#include \"a/low/a.h\"\n#include \"a.h\"\n");
    Write("a/high/b.h", "#pragma once\n#include \"a/low/a.h\"\n");
    Write("a/high/b.cc", "#include \"a/high/b.h\"\n\n  #  include \"a/low/a.h\"  // spaced as a writer may\n");
    Write("a/side/c.cc", "#include \"a/low/a.h\"\n");
    // secret.h is forbidden to a/side alone, so a test may include it.
    Write("tests/b_test.cc", "#include \"a/high/b.h\"\n#include \"a/low/secret.h\"\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the script is started. An existing file is replaced whole.
    std::ofstream(root_ / path) << text;
  }
  void Append(const std::string& path, const std::string& text) {
    fs::create_directories((root_ / path).parent_path());
    // Append mode keeps what SetUp wrote and creates the file when there is none, as for
    // stray/d.cc.
    std::ofstream(root_ / path, std::ios::app) << text;
  }

  // Runs the script on the test's tree, with further options after the root. It can be called
  // again after each change to the tree, as nothing is kept between runs here.
  Ended Check(std::vector<std::string> options = {}) {
    std::vector<std::string> arguments = {"/bin/bash", VELARION_LAYERS, "--root", root_.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return RunToEnd(arguments);
  }

  fs::path root_;
};

// The lines of a report.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Text after the last newline still counts as a line, while a closing newline adds no empty one:
  // "a\nb\n" and "a\nb" both give two lines. Blank lines in between are kept, so the size checks
  // notice them.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST_F(LayersTest, CleanTreeEndsWithZeroAndOneSummaryLine) {
  Ended ended = Check();
  EXPECT_EQ(ended.status, 0) << ended.output;
  ASSERT_EQ(Lines(ended.output).size(), 1u) << ended.output;
  // 8 includes: two in a/low/a.cc, one in a/high/b.h, two in a/high/b.cc, one in a/side/c.cc and
  // two in tests/b_test.cc. The 4 folders are those of kRules.
  EXPECT_EQ(ended.output, "layers: clean: 8 includes of 5 files in 4 folders, 0 exceptions (0 temporary)\n");
}

struct Breach {
  const char* name;
  const char* path;  // the file given the include
  const char* text;  // what is appended to it
  const char* line;  // the report's line
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name for a failed
// parameter; without it the struct would appear as raw bytes.
void PrintTo(const Breach& breach, std::ostream* out) { *out << breach.name; }

class LayersBreachTest : public LayersTest, public ::testing::WithParamInterface<Breach> {};

TEST_P(LayersBreachTest, IsReportedAtItsLineAndEndsWithOne) {
  Append(GetParam().path, GetParam().text);
  Ended ended = Check();
  EXPECT_EQ(ended.status, 1) << ended.output;
  std::vector<std::string> lines = Lines(ended.output);
  // Exactly one breach line and the summary: the appended include must not be reported under two
  // rules, nor the rest of the tree at all.
  ASSERT_EQ(lines.size(), 2u) << ended.output;
  EXPECT_EQ(lines[0], GetParam().line);
  EXPECT_EQ(lines[1], "layers: 1 breach of tools/layers.txt");
}

// The expected line is one past the file's length in SetUp: a/low/a.cc and a/low/a.h have 2 lines,
// so 3; a/high/b.cc has 3, so 4; a/side/c.cc has 1, so 2; stray/d.cc is new, so 1. Where a never
// rule matches, its own reason is the message, even between folders where the include would
// otherwise be allowed, as with a/side and secret.h.
INSTANTIATE_TEST_SUITE_P(
    Trees, LayersBreachTest,
    ::testing::Values(
        Breach{"LowerIncludesHigher", "a/low/a.cc", "#include \"a/high/b.h\"\n",
               "a/low/a.cc:3: a lower layer includes a higher one: a/low -> a/high"},
        // high may include low, but not by a path that climbs out of its own folder.
        Breach{"RelativePathClimbsOut", "a/high/b.cc", "#include \"../low/a.h\"\n",
               "a/high/b.cc:4: climbs out of its folder by a relative path: a/high -> a/low"},
        Breach{"RelativePathClimbsOutOfTheTree", "a/high/b.cc", "#include \"../../elsewhere/x.h\"\n",
               "a/high/b.cc:4: climbs out of its folder by a relative path: a/high -> ../../elsewhere/x.h"},
        Breach{"SidewaysToAFolderNotUsed", "a/side/c.cc", "#include \"a/high/b.h\"\n",
               "a/side/c.cc:2: not among the folders its folder uses: a/side -> a/high"},
        Breach{"NeverRuleNamesItself", "a/low/a.h", "#include \"a/side/c.cc\"\n",
               "a/low/a.h:3: low never includes side: a/low -> a/side"},
        Breach{"NeverRuleOnOneFileOfAFolderUsed", "a/side/c.cc", "#include \"a/low/secret.h\"\n",
               "a/side/c.cc:2: the secret stays below: a/side -> a/low"},
        Breach{"ProductIncludesATest", "a/high/b.cc", "#include \"tests/b_test.cc\"\n",
               "a/high/b.cc:4: not among the folders its folder uses: a/high -> tests"},
        Breach{"NoSuchFile", "a/high/b.cc", "#include \"a/low/gone.h\"\n",
               "a/high/b.cc:4: includes no file of the tree: a/high -> a/low/gone.h"},
        Breach{"FileInNoFolder", "stray/d.cc", "#include \"a/low/a.h\"\n",
               "stray/d.cc:1: in no folder of the rules: stray -> a/low"}));

TEST_F(LayersTest, ExceptionAllowsItsIncludeAndNoOther) {
  Append("tools/layers.txt", "allow a/low/a.cc -> a/high/b.h : a reason that stays\n");
  Append("a/low/a.cc", "#include \"a/high/b.h\"\n");
  Ended ended = Check();
  EXPECT_EQ(ended.status, 0) << ended.output;
  // One include more than the clean tree's 8, but still 5 files, since a/low/a.cc was counted
  // already.
  EXPECT_EQ(ended.output, "layers: clean: 9 includes of 5 files in 4 folders, 1 exception (0 temporary)\n");

  // The same include from another file of the folder is still a breach.
  Write("a/low/e.cc", "#include \"a/high/b.h\"\n");
  ended = Check();
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_EQ(Lines(ended.output).front(), "a/low/e.cc:1: a lower layer includes a higher one: a/low -> a/high");
}

TEST_F(LayersTest, ExceptionForAFolderCoversItsFiles) {
  // The exception also outweighs the never rule of kRules for the same pair of folders. Both
  // includes below rest on it: 8 + 2 = 10 includes, and the new e.cc makes 6 files.
  Append("tools/layers.txt", "until a/low -> a/side : until the move that ends it\n");
  Append("a/low/a.cc", "#include \"a/side/c.cc\"\n");
  Write("a/low/e.cc", "#include \"a/side/c.cc\"\n");
  Ended ended = Check();
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_EQ(ended.output, "layers: clean: 10 includes of 6 files in 4 folders, 1 exception (1 temporary)\n");
}

TEST_F(LayersTest, ExceptionThatNoIncludeNeedsFailsUnlessTemporary) {
  Append("tools/layers.txt", "allow a/low/a.cc -> a/high/b.h : a reason that stays\n");
  Ended ended = Check();
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_EQ(Lines(ended.output).front(), "tools/layers.txt:7: exception that no include uses: a/low/a.cc -> a/high/b.h");

  Write("tools/layers.txt", std::string(kRules) + "until a/low/a.cc -> a/high/b.h : until the move that ends it\n");
  ended = Check();
  EXPECT_EQ(ended.status, 0) << ended.output;
  EXPECT_NE(ended.output.find("tools/layers.txt:7: note: temporary exception no longer needed: a/low/a.cc -> a/high/b.h"),
            std::string::npos)
      << ended.output;
}

// A rules file that cannot stand: the check says where and ends with 2, judging no include.
TEST_F(LayersTest, RulesThatContradictThemselvesEndWithTwo) {
  struct Case {
    const char* rules;
    const char* said;
  };
  for (const Case& c : {
           Case{"folder a/low uses a/side\nfolder a/side\nnever a/low -> a/side : low never includes side\n",
                "tools/layers.txt:1: a/low uses a/side, which the rule on line 3 forbids (low never includes side)"},
           Case{"folder a/low uses a/high\nfolder a/high uses a/low\n", "the uses go round in a circle"},
           Case{"folder a/low uses nowhere\n", "tools/layers.txt:1: 'nowhere' names no folder of the rules"},
           Case{"folder a/low\nallow a/low -> a/high\n", "tools/layers.txt:2: an exception reads: allow FROM -> TO : its reason"},
           Case{"folder a/low\nlayer high\n", "tools/layers.txt:2: 'layer' is not a rule"},
       }) {
    // Only the rules are replaced; SetUp's tree stays, so status 2 rather than 1 tells a bad rules
    // file from a breach.
    Write("tools/layers.txt", c.rules);
    Ended ended = Check();
    EXPECT_EQ(ended.status, 2) << c.rules << ended.output;
    EXPECT_NE(ended.output.find(c.said), std::string::npos) << c.rules << ended.output;
  }
}

// The floors' picture: drawn from the uses, and a copy of it in the file the rules name is
// compared with it.
TEST_F(LayersTest, PictureIsDrawnFromTheUsesAndItsCopyChecked) {
  // With the default tree gone, no folder of the rules below holds a file, which matters for the
  // table check further down.
  fs::remove_all(root_ / "a");
  fs::remove_all(root_ / "tests");
  Write("tools/layers.txt",
        "picture docs/layers.md\n"
        "folder low\nfolder low/deep uses low\nfolder high uses low/deep\nfolder side uses low\nfolder tests uses *\n");
  Ended picture = Check({"--picture"});
  EXPECT_EQ(picture.status, 0) << picture.output;
  // A folder stands one floor above the highest it uses: low uses nothing, so 0; low/deep and side
  // use low, so 1; high uses low/deep, so 2. The nested folder is drawn as deep/ beside its
  // parent's name, and tests, which uses *, is left out.
  EXPECT_EQ(picture.output,
            "```text\n"
            "floor 2   high/\n"
            "floor 1   low/       deep/\n"
            "          side/\n"
            "floor 0   low/\n"
            "```\n");

  Ended ended = Check();
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_NE(ended.output.find("the picture's file is missing"), std::string::npos) << ended.output;

  const std::string begin = "<!-- layers picture: begin -->\n", end = "<!-- layers picture: end -->\n";
  const std::string table =
      "| folder | holds |\n| --- | --- |\n| `low/`, `low/deep/` | the bottom |\n| `high/` | the top |\n"
      "| `side/` | beside |\n| `tests/` | the tests |\n";
  Write("docs/layers.md", "# Layers\n\n" + begin + picture.output + end + "\nThe rest.\n\n" + table);
  ended = Check();
  EXPECT_EQ(ended.status, 0) << ended.output;

  // Every folder of the rules that holds a file has its row in the file's table of folders, named
  // in the row's first cell.
  Write("docs/layers.md", "# Layers\n\n" + begin + picture.output + end + "\n| `low/` | `side/` |\n");
  // The table lacks most folders, yet this passes because none of them holds a file so far.
  ended = Check();
  EXPECT_EQ(ended.status, 0) << ended.output;
  // Files now appear in three folders, and each needs a row. side is reported although the table
  // mentions it, because its name is in the second cell. The breaches come in the order of the
  // rules.
  Write("low/deep/d.h", "#pragma once\n");
  Write("high/h.cc", "#include \"low/deep/d.h\"\n");
  Write("side/s.h", "#pragma once\n");
  ended = Check();
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_EQ(Lines(ended.output),
            (std::vector<std::string>{"docs/layers.md:1: no table row names the folder: tools/layers.txt -> low/deep",
                                      "docs/layers.md:1: no table row names the folder: tools/layers.txt -> high",
                                      "docs/layers.md:1: no table row names the folder: tools/layers.txt -> side",
                                      "layers: 3 breaches of tools/layers.txt"}));

  Write("docs/layers.md", "# Layers\n\n" + begin + "```text\nfloor 1   high/\nfloor 0   low/\n```\n" + end + table);
  ended = Check();
  EXPECT_EQ(ended.status, 1) << ended.output;
  EXPECT_EQ(Lines(ended.output).front(),
            "docs/layers.md:3: the layers picture differs from the rules (tools/layers.sh --picture draws it): "
            "tools/layers.txt -> docs/layers.md");
}

TEST_F(LayersTest, BadArgumentGetsOneLineAndTwo) {
  // Calls RunToEnd directly, since Check passes the existing root_. The folder "none" is never
  // created.
  Ended ended = RunToEnd({"/bin/bash", VELARION_LAYERS, "--root", (root_ / "none").string()});
  EXPECT_EQ(ended.status, 2) << ended.output;
  EXPECT_EQ(ended.output, "layers: --root: '" + (root_ / "none").string() + "' is not a folder\n");
}

}  // namespace
}  // namespace velarion::testing
