/*
 * Tests the access-log module in two layers: first the small formatting routines (padding, month
 * names, timestamps, dated name stamps, escaping of control bytes and bad UTF-8, logged content
 * length), then a TAccessLog driven through OpenLogs, WriteLogEntry, CloseLogs and CycleLogs. The
 * Logs fixture gives each test a fresh temporary directory, pins the clock to 7 Dec 1997 14:03:09
 * and points HALVLOG_FILE at a record file. The tests expect the loaded plug-in to append one line
 * per call to that record file. OnError messages are collected so tests can check that each
 * failure is reported once while the other logs and the plug-in keep working. File contents are
 * compared byte for byte, CRLF line ends included.
 */
#include "server/accesslog.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A missing file reads as an empty string, because the unopened buffer yields no bytes; several
// tests use that to check whether a file exists or was written.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Binary mode keeps "\r\n" exactly as given, so seeded lines match the CRLF lines the log writes.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// ---- Small routines ----

TEST(LogRoutines, ZeroPadAndTwoDigits) {
  // Padding goes on the left up to the width; longer input is kept whole rather than cut, and
  // empty input becomes all pad characters.
  EXPECT_EQ(ZeroPad("5", '0', 4), "0005");
  EXPECT_EQ(ZeroPad("12345", '0', 4), "12345");
  EXPECT_EQ(ZeroPad("", '*', 2), "**");
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(9), "09");
  EXPECT_EQ(TwoDigits(10), "10");
  EXPECT_EQ(TwoDigits(59), "59");
}

TEST(LogRoutines, MonthAbbreviations) {
  const char* expected[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Months 1 to 12 map to English abbreviations; 0 and 13 show that out-of-range months give an
  // empty string.
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonthAbbrev(m), expected[m - 1]);
  EXPECT_EQ(MonthAbbrev(0), "");
  EXPECT_EQ(MonthAbbrev(13), "");
}

TEST(LogRoutines, Timestamp) {
  // The third case carries 999 milliseconds and still shows :59, so milliseconds are dropped, not
  // rounded up into the next second.
  EXPECT_EQ(LogTimestamp(platform::EncodeDateTime(1997, 12, 7, 14, 3, 9)), "[07/Dec/1997:14:03:09]");
  EXPECT_EQ(LogTimestamp(platform::EncodeDateTime(2005, 1, 31, 0, 0, 0)), "[31/Jan/2005:00:00:00]");
  EXPECT_EQ(LogTimestamp(platform::EncodeDateTime(2024, 6, 1, 23, 59, 59, 999)), "[01/Jun/2024:23:59:59]");
}

TEST(LogRoutines, DatedNameStamp) {
  // The year is taken modulo 100 without padding: 1997 gives "97", 2005 gives "5" and then "0607",
  // and 2000 gives "0" followed by "0102", hence "00102".
  EXPECT_EQ(LogNameStamp(platform::EncodeDateTime(1997, 12, 7, 14, 3, 9)), "971207-140309");
  EXPECT_EQ(LogNameStamp(platform::EncodeDateTime(2005, 6, 7, 8, 9, 10)), "50607-080910");
  EXPECT_EQ(LogNameStamp(platform::EncodeDateTime(2000, 1, 2, 0, 0, 0)), "00102-000000");
}

TEST(LogRoutines, ControlCharactersAndInvalidUtf8AreEscaped) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain text, 100% ~", "plain text, 100% ~"},
      {"", ""},
      {"say \"hi\"", "say \"hi\""},
      {"a\r\nb", "a%0D%0Ab"},
      {std::string("\0\x1f\t", 3), "%00%1F%09"},
      {"\x7f", "%7F"},
      {"\x9b" "2J", "%9B2J"},                                  // C1 as a raw byte
      {"\xc2\x9b" "2J\xc2\x80\xc2\x9f", "%C2%9B2J%C2%80%C2%9F"},  // C1 in UTF-8
      {"Caf\xc3\xa9 \xc2\xa0\xdf\xbf", "Caf\xc3\xa9 \xc2\xa0\xdf\xbf"},
      {"\xe2\x82\xac\xed\x9f\xbf\xef\xbf\xbf", "\xe2\x82\xac\xed\x9f\xbf\xef\xbf\xbf"},
      {"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
      {"\xc0\xaf\xc1\xbf", "%C0%AF%C1%BF"},                   // overlong
      {"\xe0\x80\xaf\xf0\x8f\xbf\xbf", "%E0%80%AF%F0%8F%BF%BF"},
      {"\xed\xa0\x80", "%ED%A0%80"},                           // surrogate
      {"\xf4\x90\x80\x80\xf5\x80\xff", "%F4%90%80%80%F5%80%FF"},  // above U+10FFFF
      {"\x80" "a\xbf", "%80a%BF"},                             // lone continuation bytes
      {"\xe2\x82" "A\xc3", "%E2%82A%C3"},                      // cut short, also at the end
      {"a\xf0\x9f\x98", "a%F0%9F%98"},
  };
  // Reusing one string that already holds text checks that ShownLogLine returns only the new line
  // and nothing left from before.
  std::string into = "what an earlier line left behind";  // each case into the same string
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeControlChars(c.text), c.shown) << c.text;
    EXPECT_EQ(ShownLogLine(c.text, true, into), c.shown) << c.text;
    EXPECT_EQ(ShownLogLine(c.text, false, into), c.text) << c.text;  // nobody reads it
    std::string field = c.shown;
    // The expected EscapeLogField result is the control-escaped form with each double quote turned
    // into %22; the search resumes at q, which now holds '%', so it moves on without looping.
    for (std::size_t q = field.find('"'); q != std::string::npos; q = field.find('"', q)) field.replace(q, 1, "%22");
    EXPECT_EQ(EscapeLogField(c.text), field) << c.text;
  }
}

TEST(LogRoutines, OnlyA200ShowsItsContentLength) {
  // Only status 200 keeps its length; every other status shown logs 0.
  EXPECT_EQ(LoggedContentLength(200, 1234), 1234);
  EXPECT_EQ(LoggedContentLength(404, 1234), 0);
  EXPECT_EQ(LoggedContentLength(401, 77), 0);
  EXPECT_EQ(LoggedContentLength(501, 5), 0);
}

// ---- The logs ----

class Logs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so tmpl holds the created directory's path afterwards.
    char tmpl[] = "/tmp/accesslog-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
    dir = root / "logs";
    fs::create_directory(dir);
    // The record file sits beside the logs directory, not in it, so fs::is_empty(dir) checks are
    // not disturbed by plug-in output.
    plugin_record = root / "plugin.txt";
    ::setenv("HALVLOG_FILE", plugin_record.c_str(), 1);
    // Fixing the clock here is what makes kStamp match every line written with the default time.
    platform::SetNow(platform::EncodeDateTime(1997, 12, 7, 14, 3, 9));
    // Messages are kept in order, so tests can assert exactly how many reports a failure produced.
    log.OnError = [this](const std::string& m) { reports.push_back(m); };
  }
  void TearDown() override {
    // Logs are closed before the directory is removed so the plug-in's StopLog and any open files
    // are done first.
    CloseLogs(log);
    platform::ResetClock();
    ::unsetenv("HALVLOG_FILE");
    std::error_code ec;
    // Both calls take an error_code so they never throw, because a test may already have removed
    // the directory; full owner access lets remove_all descend.
    fs::permissions(dir, fs::perms::owner_all, ec);
    fs::remove_all(root, ec);
  }

  // The trailing slash matches how OpenLogs builds file paths, so AccessPath compares equal to
  // Dir() + "ACCESS.LOG".
  std::string Dir() const { return dir.string() + "/"; }
  bool Open(bool access, bool referer, bool browser, bool combined) {
    return OpenLogs(log, Dir(), access, referer, browser, combined);
  }
  // The cid shows up in the plug-in record as "LogWrite <cid>", which lets tests tell entries
  // apart.
  static TLogEntry Entry(int32_t cid = 3) {
    TLogEntry e;
    e.cid = cid;
    e.client = "10.0.0.1";
    e.user = "ALICE";
    e.method = "GET";
    e.url = "index.html";
    e.protocol = "HTTP/1.0";
    e.status = 200;
    e.content_length = 1234;
    e.referer = "http://r/";
    e.user_agent = "Agent/1.0 (X)";
    return e;
  }
  // Gives an empty list when no plug-in call was recorded, because ReadFile returns "" for a
  // missing file.
  std::vector<std::string> PluginCalls() const {
    std::vector<std::string> out;
    std::istringstream s(ReadFile(plugin_record));
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
  }

  fs::path root, dir, plugin_record;
  TAccessLog log;
  std::vector<std::string> reports;
};

// Matches the clock set in SetUp, formatted as LogTimestamp does.
constexpr const char* kStamp = "[07/Dec/1997:14:03:09]";

#ifdef HALVLOG_PATH
// Built only when HALVLOG_PATH is defined; checks that the plug-in library sits in the same
// directory as the running test executable.
TEST_F(Logs, PluginStandInIsBuiltBesideTheTests) {
  EXPECT_TRUE(fs::exists(HALVLOG_PATH)) << HALVLOG_PATH;
  EXPECT_EQ(fs::path(HALVLOG_PATH).filename(), "HALVLOG.DLL");
  EXPECT_EQ(fs::path(HALVLOG_PATH).parent_path(), fs::read_symlink("/proc/self/exe").parent_path());
}
#endif

// Separate mode writes three files; the access line holds client, "-" for empty identity, user,
// stamp, the quoted request with a slash before the URL, status and length.
TEST_F(Logs, SeparateModeLinesByteForByte) {
  ASSERT_TRUE(Open(true, true, true, false));
  EXPECT_TRUE(log.Opened);
  EXPECT_EQ(log.AccessPath.str(), Dir() + "ACCESS.LOG");
  EXPECT_EQ(log.RefererPath.str(), Dir() + "REFERER.LOG");
  EXPECT_EQ(log.BrowserPath.str(), Dir() + "BROWSER.LOG");
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"),
            std::string("10.0.0.1 - ALICE ") + kStamp + " \"GET /index.html HTTP/1.0\" 200 1234\r\n");
  // Referer lines give the URL without the leading slash that the access line adds.
  EXPECT_EQ(ReadFile(dir / "REFERER.LOG"), std::string(kStamp) + " http://r/ -> index.html\r\n");
  EXPECT_EQ(ReadFile(dir / "BROWSER.LOG"), std::string(kStamp) + " Agent/1.0 (X)\r\n");
  EXPECT_TRUE(reports.empty());
}

// Combined mode appends referer and agent unquoted to the access line and creates neither of the
// separate files, even with their flags set.
TEST_F(Logs, CombinedModeEndsTheAccessLineWithRefererAndAgent) {
  ASSERT_TRUE(Open(true, true, true, true));
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"), std::string("10.0.0.1 - ALICE ") + kStamp +
                                              " \"GET /index.html HTTP/1.0\" 200 1234 http://r/ Agent/1.0 (X)\r\n");
  EXPECT_FALSE(fs::exists(dir / "REFERER.LOG"));
  EXPECT_FALSE(fs::exists(dir / "BROWSER.LOG"));
}

// Empty referer and agent still keep their separating spaces, leaving two spaces before CRLF.
TEST_F(Logs, CombinedModeWithEmptyRefererAndAgentKeepsTheBlanks) {
  ASSERT_TRUE(Open(true, false, false, true));
  TLogEntry e = Entry();
  e.referer = "";
  e.user_agent = "";
  EXPECT_TRUE(WriteLogEntry(log, e));
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"),
            std::string("10.0.0.1 - ALICE ") + kStamp + " \"GET /index.html HTTP/1.0\" 200 1234  \r\n");
}

// With access off, combined mode ignores the referer and browser flags and writes no file at all.
TEST_F(Logs, CombinedModeWithoutAccessWritesNothing) {
  ASSERT_TRUE(Open(false, true, true, true));
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_TRUE(fs::is_empty(dir));
}

// The plug-in is started and called for each entry even though no log file is open.
TEST_F(Logs, AllFlagsOffOpensNoFileButThePluginHearsEveryRequest) {
  ASSERT_TRUE(Open(false, false, false, false));
  EXPECT_TRUE(WriteLogEntry(log, Entry(3)));
  EXPECT_TRUE(WriteLogEntry(log, Entry(4)));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_EQ(PluginCalls(), (std::vector<std::string>{"StartLog", "LogWrite 3", "LogWrite 4"}));
}

// An empty referer skips only the referer line and an empty agent skips only the browser line;
// each file ends up with just the one complete entry.
TEST_F(Logs, RequestWithoutRefererOrAgentWritesNoSuchLine) {
  ASSERT_TRUE(Open(true, true, true, false));
  TLogEntry e = Entry();
  e.referer = "";
  EXPECT_TRUE(WriteLogEntry(log, e));
  e = Entry();
  e.user_agent = "";
  EXPECT_TRUE(WriteLogEntry(log, e));
  EXPECT_EQ(ReadFile(dir / "REFERER.LOG"), std::string(kStamp) + " http://r/ -> index.html\r\n");
  EXPECT_EQ(ReadFile(dir / "BROWSER.LOG"), std::string(kStamp) + " Agent/1.0 (X)\r\n");
}

// Empty identity and user become "-", while empty method and protocol stay empty between their
// spaces; status 501 logs length 0.
TEST_F(Logs, EmptyIdentityAndUserShowDashes) {
  ASSERT_TRUE(Open(true, false, false, false));
  TLogEntry e = Entry();
  e.user = "";
  e.method = "";
  e.protocol = "";
  e.status = 501;
  e.content_length = 0;
  EXPECT_TRUE(WriteLogEntry(log, e));
  e = Entry();
  e.identity = "ident";
  EXPECT_TRUE(WriteLogEntry(log, e));
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"),
            std::string("10.0.0.1 - - ") + kStamp + " \" /index.html \" 501 0\r\n" + "10.0.0.1 ident ALICE " + kStamp +
                " \"GET /index.html HTTP/1.0\" 200 1234\r\n");
}

// The clock is read for each entry, so every SetNow change shows up in the next line.
TEST_F(Logs, OneTimestampPerEntryTakenFromTheClock) {
  ASSERT_TRUE(Open(true, true, false, false));
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  platform::SetNow(platform::EncodeDateTime(2005, 1, 2, 3, 4, 5));
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  // The last millisecond of a second, then the next second.
  platform::SetNow(platform::EncodeDateTime(2005, 1, 2, 3, 4, 5, 999));
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  platform::SetNow(platform::EncodeDateTime(2005, 1, 2, 3, 4, 6));
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_EQ(ReadFile(dir / "REFERER.LOG"), std::string(kStamp) + " http://r/ -> index.html\r\n" +
                                               "[02/Jan/2005:03:04:05] http://r/ -> index.html\r\n" +
                                               "[02/Jan/2005:03:04:05] http://r/ -> index.html\r\n" +
                                               "[02/Jan/2005:03:04:06] http://r/ -> index.html\r\n");
}

// Opening appends to an existing log rather than truncating it.
TEST_F(Logs, ExistingLogIsAppendedTo) {
  WriteFile(dir / "ACCESS.LOG", "old line\r\n");
  ASSERT_TRUE(Open(true, false, false, false));
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"),
            std::string("old line\r\n10.0.0.1 - ALICE ") + kStamp + " \"GET /index.html HTTP/1.0\" 200 1234\r\n");
}

// LogsDir keeps the directory as given, but file paths gain a "/" so the log does not land beside
// the directory as "logsACCESS.LOG".
TEST_F(Logs, MissingSeparatorAfterTheDirectoryIsPutIn) {
  ASSERT_TRUE(OpenLogs(log, dir.string(), true, false, false, false));
  EXPECT_EQ(log.LogsDir.str(), dir.string());
  EXPECT_EQ(log.AccessPath.str(), Dir() + "ACCESS.LOG");
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_TRUE(fs::exists(dir / "ACCESS.LOG"));
  EXPECT_FALSE(fs::exists(root / "logsACCESS.LOG"));
}

// The log is closed and the working directory restored before any check, so TearDown removes the
// tree from the original directory.
TEST_F(Logs, EmptyDirectoryMeansTheCurrentDirectory) {
  std::string cwd = fs::current_path();
  fs::current_path(dir);
  bool ok = OpenLogs(log, "", true, false, false, false);
  WriteLogEntry(log, Entry());
  CloseLogs(log);
  fs::current_path(cwd);
  EXPECT_TRUE(ok);
  EXPECT_EQ(log.AccessPath.str(), "ACCESS.LOG");
  EXPECT_TRUE(fs::exists(dir / "ACCESS.LOG"));
}

// CR, LF, tab, ESC and DEL come out as %XX and double quotes as %22 in every field, so the URL's
// embedded text stays inside one line of each file.
TEST_F(Logs, ControlCharactersInFieldsCannotForgeALine) {
  ASSERT_TRUE(Open(true, true, true, false));
  TLogEntry e = Entry();
  std::string url = "x\r\n10.0.0.1 - ADMIN [01/Jan/2000:00:00:00] \"GET /secret HTTP/1.0\" 200 1";
  std::string referer = "http://r/\r\nforged";
  std::string agent = std::string("A\x1b[2J\x7f", 6);
  e.url = url;
  e.referer = referer;
  e.user_agent = agent;
  e.user = "BO\tB";
  EXPECT_TRUE(WriteLogEntry(log, e));
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"),
            std::string("10.0.0.1 - BO%09B ") + kStamp +
                " \"GET /x%0D%0A10.0.0.1 - ADMIN [01/Jan/2000:00:00:00] %22GET /secret HTTP/1.0%22 200 1 HTTP/1.0\" 200 "
                "1234\r\n");
  EXPECT_EQ(ReadFile(dir / "REFERER.LOG"), std::string(kStamp) + " http://r/%0D%0Aforged -> x%0D%0A10.0.0.1 - ADMIN " +
                                               "[01/Jan/2000:00:00:00] %22GET /secret HTTP/1.0%22 200 1\r\n");
  EXPECT_EQ(ReadFile(dir / "BROWSER.LOG"), std::string(kStamp) + " A%1B[2J%7F\r\n");
}

// Opening resolves all five plug-in entry points; closing clears them and Opened, and the record
// shows the call order.
TEST_F(Logs, PluginIsStartedToldEachRequestAndStopped) {
  ASSERT_TRUE(Open(true, false, false, false));
  EXPECT_NE(log.Plugin, nullptr);
  EXPECT_NE(log.StartLog, nullptr);
  EXPECT_NE(log.StopLog, nullptr);
  EXPECT_NE(log.LogWrite, nullptr);
  EXPECT_NE(log.LogIsStarted, nullptr);
  EXPECT_TRUE(WriteLogEntry(log, Entry(7)));
  EXPECT_TRUE(WriteLogEntry(log, Entry(255)));
  EXPECT_TRUE(CloseLogs(log));
  EXPECT_FALSE(log.Opened);
  EXPECT_EQ(log.Plugin, nullptr);
  EXPECT_EQ(log.LogWrite, nullptr);
  EXPECT_EQ(log.StopLog, nullptr);
  EXPECT_EQ(PluginCalls(), (std::vector<std::string>{"StartLog", "LogWrite 7", "LogWrite 255", "StopLog"}));
}

// PluginName is set before opening; a library that cannot be loaded raises no report, the record
// file is never created, and the log is still written.
TEST_F(Logs, MissingPluginIsNoError) {
  log.PluginName = "NOSUCHLOG.DLL";
  ASSERT_TRUE(Open(true, false, false, false));
  EXPECT_EQ(log.Plugin, nullptr);
  EXPECT_EQ(log.LogWrite, nullptr);
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_TRUE(CloseLogs(log));
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(fs::exists(plugin_record));
  EXPECT_FALSE(ReadFile(dir / "ACCESS.LOG").empty());
}

// Opening an already open state runs StopLog before the new StartLog.
TEST_F(Logs, OpeningAnOpenStateClosesItFirst) {
  ASSERT_TRUE(Open(true, false, false, false));
  ASSERT_TRUE(Open(true, false, false, false));
  EXPECT_TRUE(WriteLogEntry(log, Entry(2)));
  EXPECT_EQ(PluginCalls(), (std::vector<std::string>{"StartLog", "StopLog", "StartLog", "LogWrite 2"}));
}

// A never-opened state accepts writes and a close as successes without touching any file or the
// plug-in.
TEST_F(Logs, WriteWithoutOpenDoesNothing) {
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_TRUE(CloseLogs(log));
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_FALSE(fs::exists(plugin_record));
}

// ---- Cycling ----

TEST_F(Logs, CycleRenamesToDatedNamesAndOpensFreshFiles) {
  ASSERT_TRUE(Open(true, true, true, false));
  EXPECT_TRUE(WriteLogEntry(log, Entry(1)));
  std::string old_access = ReadFile(dir / "ACCESS.LOG");
  ASSERT_TRUE(CycleLogs(log));
  EXPECT_TRUE(log.Opened);
  EXPECT_EQ(ReadFile(dir / "Access-971207-140309.log"), old_access);
  EXPECT_EQ(ReadFile(dir / "Referer-971207-140309.log"), std::string(kStamp) + " http://r/ -> index.html\r\n");
  EXPECT_EQ(ReadFile(dir / "Browser-971207-140309.log"), std::string(kStamp) + " Agent/1.0 (X)\r\n");
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"), "");
  EXPECT_EQ(ReadFile(dir / "REFERER.LOG"), "");
  EXPECT_EQ(ReadFile(dir / "BROWSER.LOG"), "");
  TLogEntry e = Entry(2);
  e.url = "after";
  EXPECT_TRUE(WriteLogEntry(log, e));
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"),
            std::string("10.0.0.1 - ALICE ") + kStamp + " \"GET /after HTTP/1.0\" 200 1234\r\n");
  EXPECT_EQ(ReadFile(dir / "Access-971207-140309.log"), old_access);
  EXPECT_EQ(PluginCalls(), (std::vector<std::string>{"StartLog", "LogWrite 1", "StopLog", "StartLog", "LogWrite 2"}));
  EXPECT_TRUE(reports.empty());
}

// The 2005 date gives "5" as the year part, with no leading zero.
TEST_F(Logs, CycleStampUsesTheYearModulo100WithoutLeadingZero) {
  platform::SetNow(platform::EncodeDateTime(2005, 6, 7, 8, 9, 10));
  ASSERT_TRUE(Open(true, false, false, false));
  ASSERT_TRUE(CycleLogs(log));
  EXPECT_TRUE(fs::exists(dir / "Access-50607-080910.log"));
}

// Cycles within the same second add "-1", "-2" to the dated name instead of overwriting the
// earlier file.
TEST_F(Logs, SecondCycleInTheSameSecondDoesNotOverwrite) {
  ASSERT_TRUE(Open(true, true, false, false));
  TLogEntry e = Entry();
  e.url = "first";
  WriteLogEntry(log, e);
  ASSERT_TRUE(CycleLogs(log));
  e.url = "second";
  WriteLogEntry(log, e);
  ASSERT_TRUE(CycleLogs(log));
  e.url = "third";
  WriteLogEntry(log, e);
  ASSERT_TRUE(CycleLogs(log));
  EXPECT_NE(ReadFile(dir / "Access-971207-140309.log").find("/first "), std::string::npos);
  EXPECT_NE(ReadFile(dir / "Access-971207-140309-1.log").find("/second "), std::string::npos);
  EXPECT_NE(ReadFile(dir / "Access-971207-140309-2.log").find("/third "), std::string::npos);
  EXPECT_NE(ReadFile(dir / "Referer-971207-140309-1.log").find("-> second"), std::string::npos);
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG"), "");
  EXPECT_TRUE(reports.empty());
}

// In combined mode only ACCESS.LOG is rotated; the seeded REFERER.LOG keeps its content and
// BROWSER.LOG is never made.
TEST_F(Logs, CombinedCycleLeavesRefererAndBrowserFilesAlone) {
  WriteFile(dir / "REFERER.LOG", "kept\r\n");
  ASSERT_TRUE(Open(true, true, true, true));
  WriteLogEntry(log, Entry());
  ASSERT_TRUE(CycleLogs(log));
  EXPECT_TRUE(fs::exists(dir / "Access-971207-140309.log"));
  EXPECT_FALSE(fs::exists(dir / "Referer-971207-140309.log"));
  EXPECT_FALSE(fs::exists(dir / "BROWSER.LOG"));
  EXPECT_EQ(ReadFile(dir / "REFERER.LOG"), "kept\r\n");
}

// Cycling a closed state still renames the existing ACCESS.LOG, then opens fresh files and loads
// the plug-in again.
TEST_F(Logs, CycleOfAClosedStateReopensIt) {
  ASSERT_TRUE(Open(true, false, false, false));
  WriteLogEntry(log, Entry());
  ASSERT_TRUE(CloseLogs(log));
  ASSERT_TRUE(CycleLogs(log));
  EXPECT_TRUE(log.Opened);
  EXPECT_TRUE(fs::exists(dir / "Access-971207-140309.log"));
  EXPECT_TRUE(fs::exists(dir / "ACCESS.LOG"));
  EXPECT_NE(log.Plugin, nullptr);
}

// ---- Errors: reported once, serving goes on ----

// Writes to files at or beyond a size fail with EFBIG while it lives.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so an oversized write fails with EFBIG instead of ending the process;
  // keeping the saved hard limit lets the destructor raise the soft limit back.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t old_handler_;
};

// The seeded log is exactly this size, so the first append already goes past the limit.
constexpr rlim_t kFullLog = 64 * 1024;

TEST_F(Logs, WriteErrorIsReportedOnceAndTheOtherLinesGoOn) {
  // The file is filled before the limit applies; with the limit in place this write itself would
  // fail.
  std::ofstream(dir / "ACCESS.LOG") << std::string(kFullLog, 'x');
  FileSizeLimit limit(kFullLog);
  ASSERT_TRUE(Open(true, true, false, false));
  // Each write returns false while ACCESS.LOG cannot be written, yet OnError fires once and
  // ErrorCount counts all three.
  EXPECT_FALSE(WriteLogEntry(log, Entry(1)));
  EXPECT_FALSE(WriteLogEntry(log, Entry(2)));
  EXPECT_FALSE(WriteLogEntry(log, Entry(3)));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("ACCESS.LOG"), std::string::npos) << reports[0];
  // The report names the file and includes the system's error text for EFBIG.
  EXPECT_NE(reports[0].find("File too large"), std::string::npos) << reports[0];
  EXPECT_EQ(log.ErrorCount, 3);
  // The referer log and the plug-in carry on.
  std::string one = std::string(kStamp) + " http://r/ -> index.html\r\n";
  EXPECT_EQ(ReadFile(dir / "REFERER.LOG"), one + one + one);
  EXPECT_EQ(PluginCalls(), (std::vector<std::string>{"StartLog", "LogWrite 1", "LogWrite 2", "LogWrite 3"}));
}

// The cycle moves the full file away and resets ErrorCount to 0; the new empty file is under the
// limit, so the next write succeeds without a new report.
TEST_F(Logs, CycleAfterAWriteErrorStartsAFreshLogAndMayReportAgain) {
  std::ofstream(dir / "ACCESS.LOG") << std::string(kFullLog, 'x');
  FileSizeLimit limit(kFullLog);
  ASSERT_TRUE(Open(true, false, false, false));
  EXPECT_FALSE(WriteLogEntry(log, Entry()));
  ASSERT_TRUE(CycleLogs(log));  // the full log moves to the dated name
  EXPECT_EQ(fs::file_size(dir / "Access-971207-140309.log"), kFullLog);
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_FALSE(ReadFile(dir / "ACCESS.LOG").empty());
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_EQ(log.ErrorCount, 0);
}

// Opening returns false for the directory in the way, yet the state is open, the other two logs
// work, and later writes add no reports.
TEST_F(Logs, FileReplacedByADirectoryIsReportedOnceAndLoggingGoesOn) {
  fs::create_directory(dir / "REFERER.LOG");
  EXPECT_FALSE(Open(true, true, true, false));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("REFERER.LOG"), std::string::npos) << reports[0];
  EXPECT_TRUE(log.Opened);
  EXPECT_TRUE(WriteLogEntry(log, Entry(5)));
  EXPECT_TRUE(WriteLogEntry(log, Entry(6)));
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_FALSE(ReadFile(dir / "ACCESS.LOG").empty());
  EXPECT_FALSE(ReadFile(dir / "BROWSER.LOG").empty());
  // A cycle leaves the directory where it is, reports once, and rotates the rest.
  EXPECT_FALSE(CycleLogs(log));
  EXPECT_EQ(reports.size(), 2u);
  EXPECT_TRUE(fs::is_directory(dir / "REFERER.LOG"));
  EXPECT_FALSE(fs::exists(dir / "Referer-971207-140309.log"));
  EXPECT_TRUE(fs::exists(dir / "Access-971207-140309.log"));
  EXPECT_TRUE(fs::exists(dir / "Browser-971207-140309.log"));
  EXPECT_TRUE(WriteLogEntry(log, Entry(7)));
  EXPECT_FALSE(ReadFile(dir / "ACCESS.LOG").empty());
  EXPECT_EQ(PluginCalls().back(), "LogWrite 7");
}

// With the whole directory gone, the cycle reports once, then creates the directory and a new
// ACCESS.LOG so writing goes on.
TEST_F(Logs, ACycleMakesARemovedLogsDirectoryAgain) {
  ASSERT_TRUE(Open(true, false, false, false));
  EXPECT_TRUE(WriteLogEntry(log, Entry(1)));
  fs::remove_all(dir);
  EXPECT_FALSE(CycleLogs(log));  // the log to rename is gone: one report
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(log.Opened);
  EXPECT_TRUE(WriteLogEntry(log, Entry(2)));
  EXPECT_EQ(reports.size(), 1u);
  // Position 0 shows the new file begins with the entry, with nothing carried over.
  EXPECT_EQ(ReadFile(dir / "ACCESS.LOG").find("10.0.0.1"), 0u);
  EXPECT_EQ(PluginCalls().back(), "LogWrite 2");
}

// Opening a FIFO for writing would normally block until a reader appears, so the test would hang
// if the open waited; the test expects a single report.
TEST_F(Logs, AFifoOrADeviceIsNoLogAndItsOpenDoesNotWait) {
  fs::create_symlink("/dev/null", dir / "ACCESS.LOG");
  ASSERT_EQ(mkfifo((dir / "REFERER.LOG").c_str(), 0666), 0);
  EXPECT_FALSE(Open(true, true, true, false));
  ASSERT_EQ(reports.size(), 1u) << "reported once";
  EXPECT_NE(reports[0].find("not a regular file"), std::string::npos) << reports[0];
  EXPECT_TRUE(WriteLogEntry(log, Entry(5)));
  EXPECT_FALSE(ReadFile(dir / "BROWSER.LOG").empty());
}

// The over-long path is rejected whole: AccessPath stays empty, one report is made, and no
// shortened file is created.
TEST_F(Logs, OverlongPathIsRefusedNotCut) {
  std::string long_dir = Dir() + std::string(250, 'd');
  EXPECT_FALSE(OpenLogs(log, long_dir, true, false, false, false));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(log.AccessPath.str(), "");
  EXPECT_TRUE(WriteLogEntry(log, Entry()));
  EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
