// Runs the built packaging command on folders made here and checks what it leaves behind.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "payload/inflate.h"
#include "payload/region_format.h"

namespace helpsite {
namespace {

namespace fs = std::filesystem;

const std::string kBefore = "template code before the region ";
const std::string kAfter = " template sections after the region";

class PackToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("helpsite_pack_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "site");
    write(root_ / "template.exe", kBefore + makeTemplateRegion(kPayloadCapacity) + kAfter);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

  // Runs the tool with the arguments as given to the shell; returns its exit status.
  int pack(const std::string& arguments) {
    const std::string command = std::string(HELPSITE_PACK_TOOL) + " " + arguments + " >" +
                                quoted(root_ / "stdout") + " 2>" + quoted(root_ / "stderr");
    const int status = std::system(command.c_str());
    stderr_ = read(root_ / "stderr");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int packSite(const fs::path& site, const fs::path& templateFile) {
    return pack(quoted(site) + " " + quoted(templateFile) + " " + quoted(output()));
  }
  fs::path output() const { return root_ / "out.exe"; }

  fs::path root_;
  std::string stderr_;
};

TEST_F(PackToolTest, PacksEveryRegularFileInByteOrderOfPaths) {
  write(root_ / "site" / "index.html", "<html><head></head></html>");
  write(root_ / "site" / "b" / "z.css", "z{}");
  write(root_ / "site" / "a.txt", "");
  write(root_ / "site" / "\xC3\xBC" "ber.html", "umlaut");
  write(root_ / "site" / "B.html", "capital");
  fs::create_directories(root_ / "site" / "empty folder");

  ASSERT_EQ(packSite(root_ / "site", root_ / "template.exe"), 0) << stderr_;
  const std::string packed = read(output());
  ASSERT_EQ(packed.size(), kBefore.size() + kRegionLength + kAfter.size());
  EXPECT_EQ(packed.substr(0, kBefore.size()), kBefore);
  EXPECT_EQ(packed.substr(packed.size() - kAfter.size()), kAfter);

  const EmbeddedFileList files =
      loadFileList(readPayload(std::string_view(packed).substr(kBefore.size(), kRegionLength)));
  const std::vector<std::pair<std::u32string, std::string>> expected = {
      {U"B.html", "capital"}, {U"a.txt", ""}, {U"b/z.css", "z{}"},
      {U"index.html", "<html><head></head></html>"}, {U"\u00FCber.html", "umlaut"}};
  ASSERT_EQ(files.size(), expected.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].path, expected[i].first) << i;
    EXPECT_EQ(files[i].contents, expected[i].second) << i;
  }
  EXPECT_NE(read(root_ / "stdout").find("packed 5 files"), std::string::npos) << read(root_ / "stdout");
}

TEST_F(PackToolTest, BadInputFailsAndWritesNoOutput) {
  write(root_ / "site" / "index.html", "<html></html>");
  write(root_ / "no marker.exe", kBefore + kAfter);
  write(root_ / "file", "not a folder");
  write(root_ / "bad name" / "ok.html", "");
  write(root_ / "bad name" / "\xFF.html", "");
  struct Case {
    const char* name;
    std::string arguments;
    int status;
    std::string message;
  } const cases[] = {
      {"too few arguments", quoted(root_ / "site") + " " + quoted(output()), 2, "usage: helpsite-pack"},
      {"too many arguments", quoted(root_ / "site") + " a b " + quoted(output()), 2, "usage: helpsite-pack"},
      {"missing folder", quoted(root_ / "missing") + " " + quoted(root_ / "template.exe") + " " + quoted(output()), 1,
       "missing"},
      {"file for folder", quoted(root_ / "file") + " " + quoted(root_ / "template.exe") + " " + quoted(output()), 1,
       "not a readable folder"},
      {"missing template", quoted(root_ / "site") + " " + quoted(root_ / "gone.exe") + " " + quoted(output()), 1,
       "gone.exe"},
      {"template without marker",
       quoted(root_ / "site") + " " + quoted(root_ / "no marker.exe") + " " + quoted(output()), 1,
       "corrupted: length field \"\""},
      {"name not UTF-8", quoted(root_ / "bad name") + " " + quoted(root_ / "template.exe") + " " + quoted(output()), 1,
       "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pack(c.arguments), c.status) << c.name;
    EXPECT_NE(stderr_.find(c.message), std::string::npos) << c.name << ": " << stderr_;
    EXPECT_FALSE(fs::exists(output())) << c.name;
    EXPECT_FALSE(fs::exists(root_ / "out.exe.partial")) << c.name;
  }
}

TEST_F(PackToolTest, SiteLargerThanTheRegionIsRefused) {
  std::mt19937 random(7);
  std::string noise(kPayloadCapacity + 100000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  write(root_ / "site" / "big.bin", noise);
  EXPECT_EQ(packSite(root_ / "site", root_ / "template.exe"), 1);
  EXPECT_EQ(stderr_.rfind("helpsite-pack: Insufficient dummy space\n", 0), 0u) << stderr_;
  EXPECT_NE(stderr_.find(std::to_string(kPayloadCapacity)), std::string::npos) << stderr_;
  EXPECT_FALSE(fs::exists(output()));
}

}  // namespace
}  // namespace helpsite
