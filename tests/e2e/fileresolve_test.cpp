// File resolution in process: joining, the URL checks, aliases, index
// documents, the HTML retry and full paths.
#include "server/fileresolve.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/serverconfig.h"
#include "platform/files.h"

namespace {

// A directory already ending in either separator is joined as it is; any other, the empty one
// included, gets one "/" first, so "" and "a.htm" give "/a.htm".
TEST(JoinPathTest, AppendsOrPutsOneSlashBetween) {
  EXPECT_EQ(JoinPath("/web/", "a.htm"), "/web/a.htm");
  EXPECT_EQ(JoinPath("/web", "a.htm"), "/web/a.htm");
  EXPECT_EQ(JoinPath("C:\\WEB\\", "a.htm"), "C:\\WEB\\a.htm");
  EXPECT_EQ(JoinPath("", "a.htm"), "/a.htm");
  // Concatenation only: an absolute name never replaces the directory.
  EXPECT_EQ(JoinPath("/web", "/etc/passwd"), "/web//etc/passwd");
}

// ".." is unsafe only as a whole segment between separators of either kind, so "..a", "a..", "..."
// and the ".." in "?x=.." pass. NUL, tab, the other bytes below 0x20 and 0x7f are unsafe; space
// and bytes above 0x7f are not. The NUL case is built with its length, 3, so the string keeps the
// byte.
TEST(UrlIsUnsafeTest, DotDotSegmentsAndControlCharacters) {
  struct Case {
    std::string url;
    bool unsafe;
  } cases[] = {
      {"", false},          {"a/b.htm", false},     {"..", true},          {"../x", true},
      {"a/../b", true},     {"a\\..\\b", true},     {"a/..", true},        {"a/..\\", true},
      {"..a", false},       {"a..", false},         {"a/.../b", false},    {"./a", false},
      {"a.htm?x=..", false}, {std::string("a\0b", 3), true}, {"a\x01", true}, {"a\x1f", true},
      {"a\x7f", true},      {"a\tb", true},         {"\xe9t\xe9", false},  {"a b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlIsUnsafe(c.url), c.unsafe) << c.url;
}

// A login is needed when the first segment starts with "&", once any run of "/" and "\\" and any
// segments of a single "." are passed over; ".&x" is a segment of its own and does not count.
TEST(UrlNeedsLoginTest, FirstSegmentAfterLeadingSeparators) {
  EXPECT_TRUE(UrlNeedsLogin("&private/a.htm"));
  EXPECT_TRUE(UrlNeedsLogin("/&private/a.htm"));
  EXPECT_TRUE(UrlNeedsLogin("\\/\\&x"));
  // Segments the file system passes over do not hide the first one.
  for (const char* url : {"./&club/c.txt", "/./&club/c.txt", ".//./&club", ".\\&club", "././.\\&"})
    EXPECT_TRUE(UrlNeedsLogin(url)) << url;
  // "./." leaves no segment at all, like "" and "//".
  EXPECT_FALSE(UrlNeedsLogin("./."));
  EXPECT_FALSE(UrlNeedsLogin("../&x")) << "\"..\" is refused on its own";
  EXPECT_FALSE(UrlNeedsLogin(".&x"));
  EXPECT_TRUE(UrlNeedsLogin("&"));
  EXPECT_FALSE(UrlNeedsLogin("a/&private"));
  EXPECT_FALSE(UrlNeedsLogin(""));
  EXPECT_FALSE(UrlNeedsLogin("//"));
  EXPECT_FALSE(UrlNeedsLogin("$&x"));
}

// Home and path are compared whatever their separators, with "." and ".." segments taken back:
// "/web/sub/../" stands for "/web/". Only the segment directly below home counts, and "/web&x" is
// not below "/web".
TEST(PathNeedsLoginTest, FirstSegmentBelowTheHomeDirectory) {
  struct Case {
    const char* home;
    const char* path;
    bool needs;
  } cases[] = {
      {"/web/", "/web/&x/a.txt", true},     {"/web", "/web/&x", true},
      {"\\web\\", "/web/.//&x/a", true},  {"/web/sub/../", "/web\\&x/a", true},
      {"/", "/&x/a", true},                 {"web/", "web/&x/a", true},
      {"/web/", "/web/a/&x/a.txt", false},  {"/web/", "/web/index.html", false},
      {"/web/", "/web&x/a.txt", false},     {"/web/", "/other/&x/a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PathNeedsLogin(c.home, c.path), c.needs) << c.home << " " << c.path;
}

// Relative names take the current directory in front, ".." at the root stays at the root, and a
// trailing "/" is kept.
TEST(FullPathTest, AbsoluteWithDotsTakenBack) {
  EXPECT_EQ(FullPath("/a/b/c.htm"), "/a/b/c.htm");
  EXPECT_EQ(FullPath("/a/./b/../c.htm"), "/a/c.htm");
  EXPECT_EQ(FullPath("/../a"), "/a");
  EXPECT_EQ(FullPath("/a/b/"), "/a/b/");
  EXPECT_EQ(FullPath("/"), "/");
  EXPECT_EQ(FullPath("rel/x.htm"), FullPath(platform::GetCurrentDir() + "/rel/x.htm"));
  EXPECT_EQ(FullPath("rel/x.htm").front(), '/');
  // Into a string that held a longer path before: nothing of it is left.
  std::string reused = "/an/earlier/and/much/longer/path/";
  FullPathInto("/a/./b/../c.htm", reused);
  EXPECT_EQ(reused, "/a/c.htm");
}

// The root directory, a device, an empty name and a missing file all answer false.
TEST(IsRegularFileTest, OnlyRegularFiles) {
  EXPECT_FALSE(IsRegularFile("/"));
  EXPECT_FALSE(IsRegularFile("/dev/null"));
  EXPECT_FALSE(IsRegularFile(""));
  EXPECT_FALSE(IsRegularFile("/no/such/file"));
}

// A home directory, an alias and the settings file that names it.
class ResolveTest : public ::testing::Test {
 protected:
  // The tree has an index document at the top and in "htm/", none in "empty/", and a second
  // directory outside home with an index of its own, for an alias to point at.
  void SetUp() override {
    char pattern[] = "/tmp/halv-resolve-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ + "/web/";
    Write(home_ + "index.html");
    Write(home_ + "page.html");
    Write(home_ + "plain.htm");
    Write(home_ + "a/b/c.txt");
    Write(home_ + "htm/index.htm");
    Write(root_ + "/images/a.gif");
    Write(root_ + "/images/index.html");
    std::filesystem::create_directories(home_ + "empty");
    // ConfigIni is global, so the alias rules of each test come from this file; the old pointer is
    // kept here and put back in TearDown.
    saved_ = ConfigIni;
    ini_ = std::make_unique<platform::IniFile>(root_ + "/KORRIDAN.INI");
    // Three aliases: one to the images directory, one to a directory that is never made, and one
    // with an empty value.
    std::ofstream(root_ + "/KORRIDAN.INI") << "[Aliases]\r\nPICS=" << root_ << "/images/\r\nNODIR=" << root_
                                           << "/gone\r\nEMPTY=\r\n";
    ConfigIni = ini_.get();
  }
  void TearDown() override {
    ConfigIni = saved_;
    std::filesystem::remove_all(root_);
  }
  // Each file holds one byte and gets its parent directories made first.
  static void Write(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "x";
  }
  std::string root_, home_;
  platform::IniFile* saved_ = nullptr;
  std::unique_ptr<platform::IniFile> ini_;
};

// Request keeps only the last segment of what was found, not the directory part.
TEST_F(ResolveTest, RootGivesTheIndexDocument) {
  TFileResolution r = ResolveFileName(home_, "");
  EXPECT_EQ(r.FileName, home_ + "index.html");
  EXPECT_EQ(r.Request, "index.html");
  r = ResolveFileName(home_, "htm/");
  EXPECT_EQ(r.FileName, home_ + "htm/index.htm");
  EXPECT_EQ(r.Request, "index.htm");
  // A directory named without its "/" is the same.
  r = ResolveFileName(home_, "htm");
  EXPECT_EQ(r.FileName, home_ + "htm/index.htm");
}

// Requested keeps the first name tried, FileName the retried one, and Request the text as it came
// before the retry.
TEST_F(ResolveTest, DirectoryWithoutIndexNamesAMissingIndexHtm) {
  // index.html is absent; the retry of ".html" names index.htm, also absent.
  TFileResolution r = ResolveFileName(home_, "empty/");
  EXPECT_EQ(r.Requested, home_ + "empty/index.html");
  EXPECT_EQ(r.FileName, home_ + "empty/index.htm");
  EXPECT_EQ(r.Request, "index.html");
}

// Backslashes and doubled separators, in the name or in the home directory, all come out as single
// "/".
TEST_F(ResolveTest, NestedFileAndSeparatorsNormalised) {
  EXPECT_EQ(ResolveFileName(home_, "a/b/c.txt").FileName, home_ + "a/b/c.txt");
  EXPECT_EQ(ResolveFileName(home_, "a\\b\\c.txt").FileName, home_ + "a/b/c.txt");
  EXPECT_EQ(ResolveFileName(home_, "a//b/c.txt").FileName, home_ + "a/b/c.txt");
  EXPECT_EQ(ResolveFileName(root_ + "//web\\", "a/b/c.txt").FileName, home_ + "a/b/c.txt");
}

// ".htm" and ".html" are retried as each other whatever their case, since the lookup itself
// matches case; another extension, ".txt" here, is named unchanged when missing.
TEST_F(ResolveTest, HtmlRetryKeepsTheRequestText) {
  TFileResolution r = ResolveFileName(home_, "page.htm");
  EXPECT_EQ(r.FileName, home_ + "page.html");
  EXPECT_EQ(r.Request, "page.htm");
  r = ResolveFileName(home_, "plain.HTML");
  EXPECT_EQ(r.FileName, home_ + "plain.HTM");  // looked up as named: not found
  r = ResolveFileName(home_, "plain.html");
  EXPECT_EQ(r.FileName, home_ + "plain.htm");
  r = ResolveFileName(home_, "missing.txt");
  EXPECT_EQ(r.FileName, home_ + "missing.txt");
}

// Aliases match whatever their case; the alias segment leaves Request, and an alias with nothing
// after it gives that directory's index document.
TEST_F(ResolveTest, AliasTakesItsDirectory) {
  TFileResolution r = ResolveFileName(home_, "pics/a.gif");
  EXPECT_EQ(r.FileName, root_ + "/images/a.gif");
  EXPECT_EQ(r.Request, "a.gif");
  r = ResolveFileName(home_, "Pics");
  EXPECT_EQ(r.FileName, root_ + "/images/index.html");
  // An alias to a missing directory gives a name that does not exist.
  r = ResolveFileName(home_, "nodir/x.txt");
  EXPECT_EQ(r.FileName, root_ + "/gone/x.txt");
  // An empty value is no alias.
  EXPECT_EQ(ResolveFileName(home_, "empty/").FileName, home_ + "empty/index.htm");
}

// On a match only the alias and one "/" after it are taken off; a "\\" stays at the front of the
// rest.
TEST_F(ResolveTest, ResolveAliasRemovesASlashButNotABackslash) {
  std::string dir;
  ShortString rest("pics/a.gif");
  EXPECT_TRUE(ResolveAlias(1, rest, dir));
  EXPECT_EQ(rest.str(), "a.gif");
  EXPECT_EQ(dir, root_ + "/images/");
  rest = "PICS\\a.gif";
  EXPECT_TRUE(ResolveAlias(1, rest, dir));
  EXPECT_EQ(rest.str(), "\\a.gif");
  rest = "pics";
  EXPECT_TRUE(ResolveAlias(1, rest, dir));
  EXPECT_EQ(rest.str(), "");
  // A leading "/" is no match, and a failed lookup empties dir.
  rest = "/pics";
  EXPECT_FALSE(ResolveAlias(1, rest, dir));
  EXPECT_EQ(dir, "");
  // The alias must be a whole segment, and a miss leaves rest as it was.
  rest = "picsx/a";
  EXPECT_FALSE(ResolveAlias(1, rest, dir));
  EXPECT_EQ(rest.str(), "picsx/a");
}

// 250 characters alone stay under 255, so the limit counts more than the name: the home
// directory's 29 characters in front give 279.
TEST_F(ResolveTest, NameLongerThan255IsNotLookedUp) {
  std::string name(250, 'n');
  TFileResolution r = ResolveFileName(home_, name);
  EXPECT_TRUE(r.TooLong);
  r = ResolveFileName(home_, "page.htm");
  EXPECT_FALSE(r.TooLong);
}

}  // namespace
