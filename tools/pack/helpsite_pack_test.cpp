// Runs the built packaging command on folders made here and checks what it leaves behind. The
// command is the native one, or the Windows one under Wine when HELPSITE_PACK_TOOL names it and
// HELPSITE_WINEPREFIX gives the prefix; HELPSITE_FILE_PROBE likewise picks the probe of the
// platform's exclusive file creation.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include "payload/inflate.h"
#include "payload/region_format.h"
#include "tests/support/files.h"
#include "tests/support/zlib_streams.h"
#include "util/utf8.h"

namespace helpsite {
namespace {

namespace fs = std::filesystem;

// These two texts surround the payload region in the made template, so a test can tell that
// packing changed the region's bytes and left those on either side as they were.
const std::string kBefore = "template code before the region ";
const std::string kAfter = " template sections after the region";

std::string environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable that is set but empty counts as unset, so the fallback applies to both.
  return value != nullptr && *value != '\0' ? value : fallback;
}

const std::string kWinePrefix = environment("HELPSITE_WINEPREFIX", "");
// Reads kWinePrefix, so it has to stay below it: globals of one source file are initialized from
// top to bottom.
const bool kWine = !kWinePrefix.empty();

// A path as the program under test is given it: Wine sees the Unix root as drive Z:.
std::string argument(const fs::path& path) {
  // The single quotes keep names with spaces, such as "bad name", as one shell argument. A single
  // quote inside the path would end the quoting early.
  return std::string("'") + (kWine ? "Z:" : "") + path.string() + "'";
}

// Gives each test a private folder holding an empty site folder and a small template, and runs
// programs through the shell in a way that leaves none of the fixture's own files behind. Tests
// compare namesInRoot() before and after a run to see what the program itself created.
class PackToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() /
            ("helpsite_pack_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left, since process ids are used again.
    fs::remove_all(root_);
    fs::create_directories(root_ / "site");
    // The region starts at offset kBefore.size() and is followed directly by kAfter; packedFiles()
    // and the tests cut packed files at these offsets.
    write(root_ / "template.exe", kBefore + makeTemplateRegion(kPayloadCapacity) + kAfter);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& bytes) {
    support::writeFile(path, bytes);
  }
  static std::string read(const fs::path& path) { return support::readFile(path); }
  // Windows programs write "\r\n" to a text stream.
  static std::string lines(std::string text) {
    std::erase(text, '\r');
    return text;
  }
  // The names in the test's folder, each symbolic link marked by an "@" after its name.
  std::set<std::string> namesInRoot() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(root_)) {
      // is_symlink() looks at the entry itself, so a link that leads nowhere gets its "@" too, and
      // a link replaced by a regular file shows up as a changed name.
      names.insert(entry.path().filename().string() + (entry.is_symlink() ? "@" : ""));
    }
    return names;
  }

  // Runs program with the arguments as given to the shell; returns its exit status and keeps
  // what it wrote.
  int run(const std::string& program, const std::string& arguments) {
    const std::string wine =
        "WINEPREFIX='" + kWinePrefix + "' WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine ";
    // The redirections carry plain Unix paths even under Wine, because the shell opens these
    // files, not the program under test.
    const std::string command = (kWine ? wine : "") + "'" + program + "' " + arguments + " >'" +
                                (root_ / "stdout").string() + "' 2>'" +
                                (root_ / "stderr").string() + "'";
    const int status = std::system(command.c_str());
    // Both files are read before they are removed, and they are removed so that namesInRoot() sees
    // nothing the fixture made for the run.
    stdout_ = lines(read(root_ / "stdout"));
    stderr_ = lines(read(root_ / "stderr"));
    fs::remove(root_ / "stdout");
    fs::remove(root_ / "stderr");
    // A program ended by a signal has no exit status; -1 matches no status that a test expects, so
    // a crash cannot pass for an ordinary failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int pack(const std::string& arguments) { return run(kTool, arguments); }
  int packSite(const fs::path& site, const fs::path& templateFile, const fs::path& out) {
    return pack(argument(site) + " " + argument(templateFile) + " " + argument(out));
  }
  int packSite(const fs::path& site) { return packSite(site, root_ / "template.exe", output()); }
  fs::path output() const { return root_ / "out.exe"; }

  // The files stored in a packed executable made from template.exe, paths as UTF-8.
  std::vector<std::pair<std::string, std::string>> packedFiles(const fs::path& packed) {
    const std::string bytes = read(packed);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
    // return the list.
    EXPECT_EQ(bytes.size(), kBefore.size() + kRegionLength + kAfter.size());
    std::vector<std::pair<std::string, std::string>> files;
    for (const EmbeddedFile& file :
         loadFileList(readPayload(std::string_view(bytes).substr(kBefore.size(), kRegionLength)))) {
      files.emplace_back(toUtf8(file.path), file.contents);
    }
    return files;
  }

  // The quoted name is the environment variable; the macro of the same name supplies the path used
  // when that variable is unset or empty.
  const std::string kTool = environment("HELPSITE_PACK_TOOL", HELPSITE_PACK_TOOL);
  fs::path root_;
  std::string stdout_;
  std::string stderr_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// The expected order follows from first bytes: "B" is 0x42, "a" 0x61, "b" 0x62, "i" 0x69 and the
// umlaut begins with 0xC3. The empty file must be stored, while the empty folder leaves no entry,
// which makes five files.
TEST_F(PackToolTest, PacksEveryRegularFileInByteOrderOfPaths) {
  write(root_ / "site" / "index.html", "<html><head></head></html>");
  write(root_ / "site" / "b" / "z.css", "z{}");
  write(root_ / "site" / "a.txt", "");
  // The literal is split because "b" and "e" are hex digits and would otherwise be read as part of
  // the escape \xBC.
  write(root_ / "site" /
            "\xC3\xBC"
            "ber.html",
        "umlaut");
  write(root_ / "site" / "B.html", "capital");
  fs::create_directories(root_ / "site" / "empty folder");

  ASSERT_EQ(packSite(root_ / "site"), 0) << stderr_;
  const std::string packed = read(output());
  // An ASSERT, as the substr calls below rely on the packed file being at least as long as the
  // texts around the region.
  ASSERT_EQ(packed.size(), kBefore.size() + kRegionLength + kAfter.size());
  EXPECT_EQ(packed.substr(0, kBefore.size()), kBefore);
  EXPECT_EQ(packed.substr(packed.size() - kAfter.size()), kAfter);
  EXPECT_EQ(packedFiles(output()), (Files{{"B.html", "capital"},
                                          {"a.txt", ""},
                                          {"b/z.css", "z{}"},
                                          {"index.html", "<html><head></head></html>"},
                                          {"\xC3\xBC"
                                           "ber.html",
                                           "umlaut"}}));
  EXPECT_NE(stdout_.find("packed 5 files"), std::string::npos) << stdout_;
  EXPECT_EQ(stderr_, "");
}

// Each link target is relative to the folder that holds the link, so "../outside" in the site
// folder means the folder beside it. Contents reached through a link are stored under the link's
// name.
TEST_F(PackToolTest, FollowsLinksToFilesAndFoldersAndNamesBrokenOnes) {
  write(root_ / "site" / "index.html", "home");
  write(root_ / "site" / "sub" / "b.css", "b{}");
  write(root_ / "outside" / "o.txt", "out");
  write(root_ / "outside" / "deep" / "p.txt", "deep");
  fs::create_symlink("index.html", root_ / "site" / "alias.html");
  // The folder sub is now reached twice, as again and as sub. That is no cycle, since the tool
  // compares a folder only with those above it on the current path, so b.css is packed under both
  // names.
  fs::create_symlink("sub", root_ / "site" / "again");
  fs::create_symlink("../outside", root_ / "site" / "shared");
  fs::create_symlink("nowhere", root_ / "site" / "gone");
  // This broken link is met twice, through again and through sub, and neither visit may stop the
  // packing.
  fs::create_symlink("../../missing", root_ / "site" / "sub" / "lost.html");

  ASSERT_EQ(packSite(root_ / "site"), 0) << stderr_;
  EXPECT_EQ(packedFiles(output()), (Files{{"again/b.css", "b{}"},
                                          {"alias.html", "home"},
                                          {"index.html", "home"},
                                          {"shared/deep/p.txt", "deep"},
                                          {"shared/o.txt", "out"},
                                          {"sub/b.css", "b{}"}}));
  // Wine lists no link that leads nowhere to a Windows program, so there is nothing to name.
  if (!kWine) {
    EXPECT_NE(stderr_.find("skipped broken link \"" + (root_ / "site" / "gone").string() + "\"\n"),
              std::string::npos)
        << stderr_;
    // The first and last positions differ only if the note was printed more than once, so this
    // asks for at least two notes.
    EXPECT_NE(stderr_.find("skipped broken link"), stderr_.rfind("skipped broken link")) << stderr_;
    EXPECT_NE(stderr_.find("lost.html"), std::string::npos) << stderr_;
  }
}

// Each case must end with its status, name its cause on stderr and leave the test's folder as it
// was, which also shows that neither an output nor a temporary file remains there.
TEST_F(PackToolTest, BadInputFailsAndWritesNoOutput) {
  write(root_ / "site" / "index.html", "<html></html>");
  write(root_ / "text.txt", "a text file, not a template\n");
  write(root_ / "file", "not a folder");
  write(root_ / "bad name" / "ok.html", "");
  // The byte 0xFF occurs in no valid UTF-8. On POSIX the folder walk passes the name on as bytes,
  // and the strict decoding in loadSite() refuses it.
  write(root_ / "bad name" / "\xFF.html", "");
  fs::create_directories(root_ / "empty" / "only folders" / "inside");
  write(root_ / "cycle" / "index.html", "");
  fs::create_directories(root_ / "cycle" / "a" / "b");
  // From cycle/a/b, "../.." is the cycle folder itself, the first entry in the tool's list of
  // ancestors.
  fs::create_symlink("../..", root_ / "cycle" / "a" / "b" / "up");
  write(root_ / "loop" / "index.html", "");
  // The two links point at each other, so following either one never reaches a file or folder;
  // this is refused apart from the comparison with ancestors.
  fs::create_symlink("there", root_ / "loop" / "here");
  fs::create_symlink("here", root_ / "loop" / "there");

  const std::string site = argument(root_ / "site");
  const std::string templateFile = argument(root_ / "template.exe");
  const std::string out = argument(output());
  // The tool adds this after the text of the NoRegionError, so the cases with an unsuitable
  // template look for a piece of both.
  const std::string notATemplate = "is not a helpsite template: it has no payload region";
  // The tool counts its own name as an argument and wants four: the first two cases give it three
  // and five and end with status 2, the failures after that check with status 1.
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::vector<std::string> messages;
    bool underWine = true;  // false: Wine hides what the case is about
  } const cases[] = {
      {"too few arguments", site + " " + out, 2, {"usage: helpsite-pack"}},
      {"too many arguments", site + " a b " + out, 2, {"usage: helpsite-pack"}},
      {"missing folder",
       argument(root_ / "missing") + " " + templateFile + " " + out,
       1,
       {"missing"}},
      {"file for folder",
       argument(root_ / "file") + " " + templateFile + " " + out,
       1,
       {"not a readable folder"}},
      {"missing template", site + " " + argument(root_ / "gone.exe") + " " + out, 1, {"gone.exe"}},
      {"text file for template",
       site + " " + argument(root_ / "text.txt") + " " + out,
       1,
       {"corrupted: length field \"\"\n\"", "text.txt\" " + notATemplate + "\n"}},
      {"program without the region for template",
       site + " " + argument(kTool) + " " + out,
       1,
       {"corrupted: length field \"\"\n\"", "\" " + notATemplate + "\n"}},
      {"name not UTF-8",
       argument(root_ / "bad name") + " " + templateFile + " " + out,
       1,
       {"not valid UTF-8"},
       false},
      {"folders but no files",
       argument(root_ / "empty") + " " + templateFile + " " + out,
       1,
       {"holds no files"}},
      {"link to a folder above",
       argument(root_ / "cycle") + " " + templateFile + " " + out,
       1,
       {"link cycle: \"", "up\" leads back to \""}},
      {"links that lead to each other",
       argument(root_ / "loop") + " " + templateFile + " " + out,
       1,
       {"link cycle: \"", "\" is a symbolic link that never reaches a file or folder"},
       false},
  };
  // Taken once, after all inputs exist; every case is held against it, so a file left by one case
  // would also fail the ones after it.
  const std::set<std::string> before = namesInRoot();
  for (const Case& c : cases) {
    if (kWine && !c.underWine) continue;
    EXPECT_EQ(pack(c.arguments), c.status) << c.name << ": " << stderr_;
    for (const std::string& message : c.messages) {
      EXPECT_NE(stderr_.find(message), std::string::npos) << c.name << ": " << stderr_;
    }
    EXPECT_EQ(namesInRoot(), before) << c.name;
  }
}

// Two refusals are compared: a site too large for the template itself, and one that is too large
// only because a packed executable serves as template.
TEST_F(PackToolTest, SiteTooLargeIsRefusedWithFiguresAndItsLargestEntries) {
  // A packed executable as template takes no larger site than its first.
  write(root_ / "first" / "a", "a");
  ASSERT_EQ(packSite(root_ / "first", root_ / "template.exe", root_ / "first.exe"), 0);
  // The packed length of the one-byte site becomes the capacity expected from first.exe. The
  // string returned by read() lives until the end of this statement, long enough for the view into
  // it.
  const std::string firstLength = std::to_string(
      readPayload(std::string_view(read(root_ / "first.exe")).substr(kBefore.size())).size());

  // 8000000 + 100000 gives the 8100000 bytes listed below. The case needs data that hardly
  // compresses, or the site would fit.
  write(root_ / "big" / "big.bin", support::noise(kPayloadCapacity + 100000, 1));
  // Files at any depth count towards their top-level folder: 300 + 200 gives the 500 bytes of
  // docs/.
  write(root_ / "big" / "docs" / "x.html", support::noise(300, 2));
  write(root_ / "big" / "docs" / "y" / "z.css", support::noise(200, 3));
  write(root_ / "big" / "a.txt", "0123456789");
  // With docs/ at 3000 + 1000 = 4000 bytes the site has seven top-level entries. The list stops at
  // five, so small and tiny must be absent.
  const std::pair<const char*, int> entries[] = {{"m1", 2000}, {"tiny", 1},   {"m3", 1200},
                                                 {"m2", 1500}, {"small", 10}, {"top", 5000}};
  for (const auto& [name, size] : entries)
    write(root_ / "seven" / name, support::noise(size, size));
  write(root_ / "seven" / "docs" / "x.html", support::noise(3000, 4));
  write(root_ / "seven" / "docs" / "y" / "z.css", support::noise(1000, 5));

  // Expected only in the second case: the tool adds it when the capacity is below kPayloadCapacity
  // and the compressed site would still fit the full region.
  const std::string packedNote =
      "a packed executable used as template takes no site larger than its first one; pack from "
      "the template, whose region holds 8000000 bytes\n";
  const std::string heading =
      "the largest top-level files and folders of the site, before compression:\n";
  struct Case {
    const char* name;
    fs::path site;
    fs::path templateFile;
    std::string capacity;
    std::string rest;
  } const cases[] = {
      {"template", root_ / "big", root_ / "template.exe", "8000000",
       heading + "  8100000 bytes  big.bin\n      500 bytes  docs/\n       10 bytes  a.txt\n"},
      {"packed executable", root_ / "seven", root_ / "first.exe", firstLength,
       packedNote + heading +
           "  5000 bytes  top\n  4000 bytes  docs/\n  2000 bytes  m1\n  1500 bytes  m2\n"
           "  1200 bytes  m3\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packSite(c.site, c.templateFile, output()), 1) << c.name;
    // The compressed size is left open as digits, since it depends on how zlib packs the data; the
    // capacity must match exactly.
    const std::regex expected(
        "helpsite-pack: Insufficient dummy space\nthe site compresses to [0-9]+ bytes; the "
        "payload region holds " +
        c.capacity + " bytes\n");
    std::smatch figures;
    // match_continuous ties the match to the start of stderr, so nothing may be printed ahead of
    // it. Without a match figures.length() would be 0 and the next check would mislead, hence
    // ASSERT.
    ASSERT_TRUE(
        std::regex_search(stderr_, figures, expected, std::regex_constants::match_continuous))
        << c.name << ": " << stderr_;
    EXPECT_EQ(stderr_.substr(figures.length()), c.rest) << c.name;
    EXPECT_FALSE(fs::exists(output())) << c.name;
  }
}

TEST_F(PackToolTest, OutputIsRenamedIntoPlaceAndNeverWrittenThroughALink) {
  write(root_ / "site" / "index.html", "home");
  // Packed under a name where nothing stood, this is the reference: the same site and template
  // must give the same bytes whatever lay at the output before.
  ASSERT_EQ(packSite(root_ / "site", root_ / "template.exe", root_ / "expected.exe"), 0);
  const std::string expected = read(root_ / "expected.exe");
  const std::string victim = "another file that must stay as it is";
  write(root_ / "victim", victim);

  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the folder is passed in;
    // write() can be called there because it is static.
    void (*prepare)(const fs::path& root);
    int status;
  } const cases[] = {
      {"a link where the old temporary file went",
       [](const fs::path& root) { fs::create_symlink("victim", root / "out.exe.partial"); }, 0},
      {"an output already there",
       [](const fs::path& root) { write(root / "out.exe", "an older output"); }, 0},
      {"an output that is a link",
       [](const fs::path& root) { fs::create_symlink("victim", root / "out.exe"); }, 0},
      {"an output that is a folder",
       [](const fs::path& root) { write(root / "out.exe" / "inside", "kept"); }, 1},
  };
  for (const Case& c : cases) {
    // Clears the previous case: remove_all() deletes a folder with its contents, but of a link
    // only the link, so victim survives.
    fs::remove_all(output());
    fs::remove(root_ / "out.exe.partial");
    c.prepare(root_);
    const std::set<std::string> before = namesInRoot();
    EXPECT_EQ(packSite(root_ / "site"), c.status) << c.name << ": " << stderr_;
    if (c.status == 0) {
      // symlink_status() does not follow links, so an output that is still a link fails here even
      // if its target holds the right bytes.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output()))) << c.name;
      EXPECT_EQ(read(output()), expected) << c.name;
    } else {
      EXPECT_EQ(read(output() / "inside"), "kept") << c.name;
    }
    EXPECT_EQ(read(root_ / "victim"), victim) << c.name;
    // Nothing is left beside the output, no temporary file whatever the outcome, and every
    // link but one replaced as the output stays a link.
    std::set<std::string> after = before;
    // For the link case this turns "out.exe@" into "out.exe". An output that already was a file
    // leaves the set unchanged, and a link at out.exe.partial keeps its mark.
    if (c.status == 0) {
      after.erase("out.exe@");
      after.insert("out.exe");
    }
    EXPECT_EQ(namesInRoot(), after) << c.name;
  }
}

// Runs the probe instead of the packing tool: it gets a path and the text to write, and has to
// report 3 for any existing name, whatever kind of entry holds it.
TEST_F(PackToolTest, NewFileIsCreatedOnlyWhereNothingHasTheName) {
  const std::string probe = environment("HELPSITE_FILE_PROBE", HELPSITE_FILE_PROBE);
  write(root_ / "file", "old");
  fs::create_directories(root_ / "folder");
  fs::create_symlink("file", root_ / "link to file");
  fs::create_symlink("not there", root_ / "link to nothing");
  struct Case {
    const char* name;
    int status;
    const char* said;
  } const cases[] = {
      {"new", 0, "created\n"},
      {"file", 3, "exists\n"},
      {"folder", 3, "exists\n"},
      {"link to file", 3, "exists\n"},
      {"link to nothing", 3, "exists\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(probe, argument(root_ / c.name) + " written"), c.status) << c.name;
    EXPECT_EQ(stdout_, c.said) << c.name << ": " << stderr_;
  }
  EXPECT_EQ(read(root_ / "new"), "written");
  EXPECT_EQ(read(root_ / "file"), "old");
  EXPECT_TRUE(fs::is_symlink(root_ / "link to file"));
  // The link must survive and its target must not appear: creating a file through the broken link
  // would have made "not there".
  EXPECT_TRUE(fs::is_symlink(root_ / "link to nothing"));
  EXPECT_FALSE(fs::exists(root_ / "not there"));
}

}  // namespace
}  // namespace helpsite
