#include "server/httpparse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- Conversions ----

TEST(SplitToken, MovesThePartBeforeTheSeparator) {
  ShortString text("a b c"), token{};
  EXPECT_TRUE(SplitToken(text, token, ' '));
  EXPECT_EQ(token.str(), "a");
  EXPECT_EQ(text.str(), "b c");
}

TEST(SplitToken, WithoutSeparatorTheWholeTextIsTheToken) {
  ShortString text("abc"), token("old");
  EXPECT_FALSE(SplitToken(text, token, ' '));
  EXPECT_EQ(token.str(), "abc");
  EXPECT_EQ(text.str(), "");
  EXPECT_FALSE(SplitToken(text, token, ' '));
  EXPECT_EQ(token.str(), "");
}

TEST(SplitToken, DecodesEscapesBeforeSplitting) {
  ShortString text("a%20b"), token{};
  EXPECT_TRUE(SplitToken(text, token, ' '));
  EXPECT_EQ(token.str(), "a");
  EXPECT_EQ(text.str(), "b");
}

TEST(SplitToken, LeadingSeparatorGivesAnEmptyToken) {
  ShortString text(" x"), token("old");
  EXPECT_TRUE(SplitToken(text, token, ' '));
  EXPECT_EQ(token.str(), "");
  EXPECT_EQ(text.str(), "x");
}

TEST(MethodAndVersion, CodesIgnoreCase) {
  EXPECT_EQ(ParseMethod("GET"), rmGet);
  EXPECT_EQ(ParseMethod("get"), rmGet);
  EXPECT_EQ(ParseMethod("Head"), rmHead);
  EXPECT_EQ(ParseMethod("post"), rmPost);
  EXPECT_EQ(ParseMethod("DELETE"), rmUnknown);
  EXPECT_EQ(ParseMethod(""), rmUnknown);
  EXPECT_EQ(ParseMethod("GETX"), rmUnknown);
  EXPECT_EQ(ParseVersion("HTTP/0.9"), hv09);
  EXPECT_EQ(ParseVersion("http/1.0"), hv10);
  EXPECT_EQ(ParseVersion("HTTP/1.1"), hvNone);
  EXPECT_EQ(ParseVersion(""), hvNone);
}

TEST(MethodAndVersion, TextsOfTheCodes) {
  EXPECT_EQ(MethodText(rmGet).str(), "GET");
  EXPECT_EQ(MethodText(rmHead).str(), "HEAD");
  EXPECT_EQ(MethodText(rmPost).str(), "POST");
  EXPECT_EQ(MethodText(rmUnknown).str(), "");
  EXPECT_EQ(MethodText(9).str(), "");
  EXPECT_EQ(VersionText(hv09).str(), "HTTP/0.9");
  EXPECT_EQ(VersionText(hv10).str(), "HTTP/1.0");
  EXPECT_EQ(VersionText(hvNone).str(), "");
  EXPECT_EQ(VersionText(7).str(), "");
}

TEST(DecodeBase64, PaddingGivesNoOutput) {
  EXPECT_EQ(DecodeBase64("YQ==").str(), "a");
  EXPECT_EQ(DecodeBase64("YWI=").str(), "ab");
  EXPECT_EQ(DecodeBase64("YWJj").str(), "abc");
  EXPECT_EQ(DecodeBase64("").str(), "");
  EXPECT_EQ(DecodeBase64("dXNlcjpwYXNz").str(), "user:pass");
  EXPECT_EQ(DecodeBase64("+/+/").str(), "\xfb\xff\xbf");
}

TEST(DecodeBase64, CharactersOutsideTheAlphabetTakeAPlace) {
  // Y=24, "!" adds no bits, J=9, j=35: bytes 0x60 0x02 0x63.
  EXPECT_EQ(DecodeBase64("Y!Jj").str(), "`\x02" "c");
  // A blank shifts every later character by one place.
  EXPECT_NE(DecodeBase64(" YWJj").str(), "abc");
  EXPECT_EQ(DecodeBase64(" YWJj").str().substr(0, 1), "\x01");
}

TEST(DecodeBase64, PartialGroupGivesItsThreeBytes) {
  // Y=24, W=22 fill 0x61 0x60 0x00; the zero cuts the output.
  EXPECT_EQ(DecodeBase64("YW").str(), "a`");
  EXPECT_EQ(DecodeBase64("YWJjZA").str(), "abcd");
}

TEST(DecodeBase64, OutputCutAtTheFirstZeroByte) {
  EXPECT_EQ(DecodeBase64("AAAAYWJj").str(), "");
  EXPECT_EQ(DecodeBase64("YQ==YWJj").str(), "a");
}

TEST(DecodeBase64, OutputCutTo255Bytes) {
  std::string in;
  for (int i = 0; i < 100; ++i) in += "QUJD";  // "ABC" each, 300 bytes
  ShortString out = DecodeBase64(in);
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.str().substr(0, 6), "ABCABC");
}

TEST(HeaderValue, FirstLineOfTheNameIgnoringCase) {
  THeaderLines lines = {"Host=a", "content-TYPE=text/html", "Content-Type=text/plain", "X=a=b", "NoEquals",
                        "Empty="};
  EXPECT_EQ(HeaderValue(lines, "Content-Type"), "text/html");
  EXPECT_EQ(HeaderValue(lines, "HOST"), "a");
  EXPECT_EQ(HeaderValue(lines, "x"), "a=b");
  EXPECT_EQ(HeaderValue(lines, "NoEquals"), "");
  EXPECT_EQ(HeaderValue(lines, "Empty"), "");
  EXPECT_EQ(HeaderValue(lines, "Missing"), "");
  EXPECT_EQ(HeaderValue(lines, "Hos"), "");
  EXPECT_EQ(HeaderValue({}, "Host"), "");
}

TEST(ParseContentLength, DigitsOnly) {
  EXPECT_EQ(ParseContentLength("12"), 12);
  EXPECT_EQ(ParseContentLength("0"), 0);
  EXPECT_EQ(ParseContentLength(" 12\t"), 12);
  // Every length a 32-bit count holds is a length, the largest too.
  EXPECT_EQ(ParseContentLength("2147483647"), 2147483647);
  EXPECT_NE(ParseContentLength("2147483647"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("2147483648"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("3000000000"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("-5"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("+5"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("12a"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("1 2"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("0x10"), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength(""), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("  "), kContentLengthAbsent);
  EXPECT_EQ(ParseContentLength("99999999999999999999"), kContentLengthAbsent);
}

// ---- ReadRequestHeader ----

class ReadHeader : public ::testing::Test {
 protected:
  void SetUp() override {
    // The socket unit may have made the scratch FIFO already; keep it.
    own_scratch = ScratchFifo == nullptr;
    FifoCreate(ScratchFifo);
    FifoCreate(in);
    rec = TRequestRecord{};
    rec.HeaderLines = &lines;
    rec.ExpectRequestLine = 1;
    rec.ContentLength = kContentLengthAbsent;
    hooks.log = [this](std::string_view s) { logged.emplace_back(s); };
    hooks.log_headers = [this] {
      ++header_checks;
      return headers_on;
    };
  }
  void TearDown() override {
    FifoFree(in);
    if (own_scratch) FifoFree(ScratchFifo);
  }
  void Put(const std::string& s) { ASSERT_TRUE(FifoAppend(in, s)); }
  HeaderResult Read() { return ReadRequestHeader(rec, in, hooks); }
  HeaderResult ReadAll(const std::string& s) {
    Put(s);
    return Read();
  }
  std::string Queued() const {
    return std::string(reinterpret_cast<const char*>(in->Data + in->Start - 1), static_cast<size_t>(in->Count));
  }

  bool own_scratch = false;
  TByteFifo* in = nullptr;
  TRequestRecord rec{};
  THeaderLines lines;
  RequestLogHooks hooks;
  std::vector<std::string> logged;
  bool headers_on = false;
  int header_checks = 0;
};

TEST_F(ReadHeader, RequestLineAndHeaderOfHttp10) {
  Put("GET /index.html HTTP/1.0\r\nHost: example\r\nAccept: */*\r\n");
  HeaderResult r = Read();
  EXPECT_EQ(r.status, HeaderStatus::NotYet);
  EXPECT_EQ(rec.Method, rmGet);
  EXPECT_EQ(rec.Request.str(), "index.html");
  EXPECT_EQ(rec.ReceivedUrl.str(), "index.html");
  EXPECT_EQ(rec.Version, hv10);
  EXPECT_FALSE(rec.ExpectRequestLine);
  EXPECT_EQ(lines, (THeaderLines{"Host=example", "Accept=*/*"}));
  r = ReadAll("\r\n");
  EXPECT_TRUE(r.complete());
  EXPECT_EQ(in->Count, 0);
}

TEST_F(ReadHeader, LinesArrivingInPiecesAreReadAcrossCalls) {
  EXPECT_EQ(ReadAll("GET /a HT").status, HeaderStatus::NotYet);
  EXPECT_TRUE(rec.ExpectRequestLine);
  EXPECT_EQ(ReadAll("TP/1.0\r\nHost: h").status, HeaderStatus::NotYet);
  EXPECT_FALSE(rec.ExpectRequestLine);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(ReadAll("\r\nContent-Length: 5\r").status, HeaderStatus::NotYet);
  EXPECT_EQ(lines, THeaderLines{"Host=h"});
  EXPECT_EQ(ReadAll("\n\r\nbody!").status, HeaderStatus::Complete);
  EXPECT_EQ(rec.ContentLength, 5);
  EXPECT_EQ(Queued(), "body!");
}

TEST_F(ReadHeader, RequestLineAloneIsComplete) {
  EXPECT_TRUE(ReadAll("GET /\r\nHost: x\r\n").complete());
  EXPECT_EQ(rec.Method, rmGet);
  EXPECT_EQ(rec.Request.str(), "");
  EXPECT_EQ(rec.Version, hvNone);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(Queued(), "Host: x\r\n");
}

TEST_F(ReadHeader, MethodAndVersionIgnoreCase) {
  EXPECT_FALSE(ReadAll("get /A HTTP/1.0\r\n").complete());
  EXPECT_EQ(rec.Method, rmGet);
  EXPECT_EQ(rec.Request.str(), "A");
  EXPECT_EQ(rec.Version, hv10);
}

TEST_F(ReadHeader, Http11ReadsItsHeaderLinesWithVersionCodeZero) {
  EXPECT_FALSE(ReadAll("GET /x HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n").complete());
  EXPECT_EQ(rec.Version, hvNone);
  EXPECT_TRUE(ReadAll("\r\n").complete());
  EXPECT_EQ(rec.User.str(), "USER");
  EXPECT_EQ(rec.Password.str(), "PASS");
}

TEST_F(ReadHeader, AnyHttp1VersionTokenReadsHeaderLines) {
  EXPECT_FALSE(ReadAll("GET /x http/1.9\r\n").complete());
  EXPECT_EQ(rec.Version, hvNone);
  EXPECT_TRUE(ReadAll("Host: h\r\n\r\n").complete());
  EXPECT_EQ(lines, THeaderLines{"Host=h"});
}

TEST_F(ReadHeader, OtherVersionsHaveNoHeaderLines) {
  for (const char* line : {"GET /x HTTP/0.9\r\n", "GET /x HTTP/2.0\r\n", "GET /x HTTP/1\r\n", "GET /x FTP/1.0\r\n"}) {
    SCOPED_TRACE(line);
    FifoReset(in);
    lines.clear();
    rec.ExpectRequestLine = 1;
    EXPECT_TRUE(ReadAll(std::string(line) + "Host: h\r\n\r\n").complete());
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Queued(), "Host: h\r\n\r\n");
  }
  EXPECT_EQ(rec.Version, hvNone);
}

TEST_F(ReadHeader, Http09GetsItsVersionCode) {
  EXPECT_TRUE(ReadAll("GET /x HTTP/0.9\r\n").complete());
  EXPECT_EQ(rec.Version, hv09);
}

TEST_F(ReadHeader, TwoBlanksAfterTheMethodEndTheSplit) {
  EXPECT_TRUE(ReadAll("GET  /x HTTP/1.0\r\n").complete());
  EXPECT_EQ(rec.Method, rmGet);
  EXPECT_EQ(rec.Request.str(), "");
  EXPECT_EQ(rec.Version, hvNone);
}

TEST_F(ReadHeader, LaterTokensAreIgnored) {
  EXPECT_FALSE(ReadAll("POST /$a HTTP/1.0 extra tokens\r\n").complete());
  EXPECT_EQ(rec.Method, rmPost);
  EXPECT_EQ(rec.Request.str(), "$a");
  EXPECT_EQ(rec.Version, hv10);
}

TEST_F(ReadHeader, UnknownMethodGivesCodeZero) {
  EXPECT_FALSE(ReadAll("DELETE /x HTTP/1.0\r\n").complete());
  EXPECT_EQ(rec.Method, rmUnknown);
  EXPECT_EQ(rec.Request.str(), "x");
}

TEST_F(ReadHeader, EscapesAreDecodedInTheUrl) {
  EXPECT_FALSE(ReadAll("GET /%41bc HTTP/1.0\r\n").complete());
  EXPECT_EQ(rec.Request.str(), "Abc");
  EXPECT_EQ(rec.ReceivedUrl.str(), "Abc");
}

TEST_F(ReadHeader, EscapedBlankEndsTheUrl) {
  EXPECT_TRUE(ReadAll("GET /a%20b.htm HTTP/1.0\r\nHost: h\r\n").complete());
  EXPECT_EQ(rec.Request.str(), "a");
  EXPECT_EQ(rec.Version, hvNone);
  EXPECT_TRUE(lines.empty());
}

TEST_F(ReadHeader, EachSplitDecodesTheRestAgain) {
  // The whole line gives "%A41"; the URL's own split then decodes "%A4".
  EXPECT_FALSE(ReadAll("GET /%%4141 HTTP/1.0\r\n").complete());
  EXPECT_EQ(rec.Request.str(), "\xA4" "1");
}

TEST_F(ReadHeader, HeaderLineWithoutColonBlankIsStoredAsItIs) {
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nContent-Type:text/plain\r\nX: a: b\r\n\r\n").complete());
  EXPECT_EQ(lines, (THeaderLines{"Content-Type:text/plain", "X=a: b"}));
  EXPECT_EQ(HeaderValue(lines, "Content-Type"), "");
}

TEST_F(ReadHeader, CredentialsAreUpperCased) {
  // "Aladdin:open sesame"
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n").complete());
  EXPECT_EQ(rec.User.str(), "ALADDIN");
  EXPECT_EQ(rec.Password.str(), "OPEN SESAME");
}

TEST_F(ReadHeader, CredentialsWithoutColonGiveOnlyTheUser) {
  rec.Password = "KEPT";
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nauthorization: Basic YWxpY2U=\r\n\r\n").complete());
  EXPECT_EQ(rec.User.str(), "ALICE");
  EXPECT_EQ(rec.Password.str(), "KEPT");
}

TEST_F(ReadHeader, AnySchemeWordIsDropped) {
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nAuthorization: Whatever dXNlcjpwYXNz\r\n\r\n").complete());
  EXPECT_EQ(rec.User.str(), "USER");
}

TEST_F(ReadHeader, SecondBlankAfterTheSchemeGarblesTheCredentials) {
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nAuthorization: Basic  dXNlcjpwYXNz\r\n\r\n").complete());
  EXPECT_NE(rec.User.str(), "USER");
  EXPECT_NE(rec.Password.str(), "PASS");
}

TEST_F(ReadHeader, FirstAuthorizationLineCounts) {
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nAuthorization: Basic YTpi\r\nAuthorization: Basic Yzpk\r\n\r\n").complete());
  EXPECT_EQ(rec.User.str(), "A");
  EXPECT_EQ(rec.Password.str(), "B");
}

TEST_F(ReadHeader, MultipartTypeIgnoresCase) {
  EXPECT_TRUE(ReadAll("POST /$x HTTP/1.0\r\nContent-Type: Multipart/Form-Data; boundary=z\r\n\r\n").complete());
  EXPECT_TRUE(rec.Multipart);
  FifoReset(in);
  lines.clear();
  rec.ExpectRequestLine = 1;
  EXPECT_TRUE(ReadAll("POST /$x HTTP/1.0\r\nContent-Type: text/plain\r\n\r\n").complete());
  EXPECT_FALSE(rec.Multipart);
}

TEST_F(ReadHeader, ContentLengthMustBeDigits) {
  EXPECT_TRUE(ReadAll("POST /$x HTTP/1.0\r\nContent-Length: -5\r\n\r\n").complete());
  EXPECT_EQ(rec.ContentLength, kContentLengthAbsent);
  FifoReset(in);
  lines.clear();
  rec.ExpectRequestLine = 1;
  EXPECT_TRUE(ReadAll("POST /$x HTTP/1.0\r\ncontent-length: 42\r\n\r\n").complete());
  EXPECT_EQ(rec.ContentLength, 42);
}

TEST_F(ReadHeader, MissingContentLengthIsAbsent) {
  rec.ContentLength = 7;  // left from an earlier request
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\n\r\n").complete());
  EXPECT_EQ(rec.ContentLength, kContentLengthAbsent);
}

TEST_F(ReadHeader, RefererAndUserAgentAreTrimmed) {
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nReferer:  http://a/b \t\r\nUser-Agent: \x01" "Agent 1.0\x02\r\n\r\n").complete());
  EXPECT_EQ(rec.Referer.str(), "http://a/b");
  EXPECT_EQ(rec.UserAgent.str(), "Agent 1.0");
}

TEST_F(ReadHeader, RequestLineIsAlwaysLogged) {
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nHost: h\r\n\r\n").complete());
  EXPECT_EQ(logged, std::vector<std::string>{"GET / HTTP/1.0"});
  EXPECT_EQ(header_checks, 2);  // asked for each non-empty line
}

TEST_F(ReadHeader, WithHeadersOnEveryLineIsLoggedAndTheRequestLineTwice) {
  headers_on = true;
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nHost: h\r\n\r\n").complete());
  EXPECT_EQ(logged, (std::vector<std::string>{"GET / HTTP/1.0", "GET / HTTP/1.0", "Host: h"}));
}

TEST_F(ReadHeader, LoggedLinesShowControlCharactersEscaped) {
  headers_on = true;
  EXPECT_TRUE(ReadAll("GET /a\x1b HTTP/1.0\r\nX: a\rb\r\n\r\n").complete());
  EXPECT_EQ(logged, (std::vector<std::string>{"GET /a%1B HTTP/1.0", "GET /a%1B HTTP/1.0", "X: a%0Db"}));
  EXPECT_EQ(lines, THeaderLines{"X=a\rb"});  // stored as received
}

TEST_F(ReadHeader, LinesNobodyReadsStillComeButUnescaped) {
  hooks.shown = [] { return false; };
  EXPECT_TRUE(ReadAll("GET /a\x1b HTTP/1.0\r\n\r\n").complete());
  EXPECT_EQ(logged, std::vector<std::string>{"GET /a\x1b HTTP/1.0"});
}

TEST_F(ReadHeader, WorksWithoutHooks) {
  hooks = RequestLogHooks{};
  EXPECT_TRUE(ReadAll("GET / HTTP/1.0\r\nHost: h\r\n\r\n").complete());
  EXPECT_EQ(lines, THeaderLines{"Host=h"});
}

TEST_F(ReadHeader, EmptyLineBeforeTheRequestLineEndsTheHeader) {
  EXPECT_TRUE(ReadAll("\r\nGET / HTTP/1.0\r\n").complete());
  EXPECT_EQ(rec.Method, rmUnknown);
  EXPECT_TRUE(rec.ExpectRequestLine);
}

TEST_F(ReadHeader, RequestLineOf255CharactersIsRead) {
  std::string url(255 - 4 - 9, 'u');  // "GET /" + url + " HTTP/1.0" minus the slash
  std::string line = "GET /" + url.substr(1) + " HTTP/1.0";
  ASSERT_EQ(line.size(), 255u);
  EXPECT_EQ(ReadAll(line + "\r\n\r\n").status, HeaderStatus::Complete);
  EXPECT_EQ(rec.Version, hv10);
}

TEST_F(ReadHeader, RequestLineLongerThan255CharactersIsABadRequest) {
  std::string line = "GET /" + std::string(251, 'u') + " HTTP/1.0";
  HeaderResult r = ReadAll(line + "\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(r.bad());
  EXPECT_STRNE(r.reason, "");
  EXPECT_TRUE(lines.empty());
}

TEST_F(ReadHeader, LongHeaderLineIsCutNotSplit) {
  // 255 characters exactly, then CR LF: the CR LF must not read as an empty
  // line that ends the header early.
  std::string exact = "X-Pad: " + std::string(248, 'a');
  ASSERT_EQ(exact.size(), 255u);
  std::string longer = "X-Long: " + std::string(400, 'b') + "Authorization: Basic Zm9yZ2VkOng=";
  HeaderResult r = ReadAll("GET / HTTP/1.0\r\n" + exact + "\r\n" + longer + "\r\nAuthorization: Basic dXNlcjpwYXNz\r\n");
  EXPECT_EQ(r.status, HeaderStatus::NotYet);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "X-Pad=" + std::string(248, 'a'));
  EXPECT_EQ(lines[1], "X-Long=" + std::string(247, 'b'));
  EXPECT_TRUE(ReadAll("\r\n").complete());
  EXPECT_EQ(rec.User.str(), "USER");
}

TEST_F(ReadHeader, HundredHeaderLinesAreAccepted) {
  std::string req = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 100; ++i) req += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_TRUE(ReadAll(req + "\r\n").complete());
  EXPECT_EQ(lines.size(), 100u);
}

TEST_F(ReadHeader, MoreThanHundredHeaderLinesIsABadRequest) {
  std::string req = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 60; ++i) req += "X-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(ReadAll(req).status, HeaderStatus::NotYet);
  req.clear();
  for (int i = 60; i < 101; ++i) req += "X-" + std::to_string(i) + ": v\r\n";
  HeaderResult r = ReadAll(req);
  EXPECT_TRUE(r.bad());
  EXPECT_LE(lines.size(), 100u);
}

TEST_F(ReadHeader, FullFifoWithoutALineIsABadRequest) {
  Put("GET / HTTP/1.0\r\nX: ");
  Put(std::string(static_cast<size_t>(kFifoCapacity - in->Count), 'a'));
  ASSERT_EQ(FifoEndIndex(in), kFifoCapacity);
  HeaderResult r = Read();
  EXPECT_TRUE(r.bad());
  EXPECT_EQ(rec.Method, rmGet);  // the request line was read first
}

TEST_F(ReadHeader, FullFifoWithoutAnyLineIsABadRequest) {
  Put(std::string(static_cast<size_t>(kFifoCapacity), 'G'));
  EXPECT_TRUE(Read().bad());
}

TEST_F(ReadHeader, FullFifoWithLinesIsReadNormally) {
  std::string req = "GET / HTTP/1.0\r\n\r\n";
  Put(req + std::string(static_cast<size_t>(kFifoCapacity) - req.size(), 'b'));
  EXPECT_TRUE(Read().complete());
}

TEST_F(ReadHeader, NullFifoIsNotYet) {
  EXPECT_EQ(ReadRequestHeader(rec, nullptr, hooks).status, HeaderStatus::NotYet);
}

TEST(InputFullWithoutLine, CountsRoomAsTheNextReceiveSeesIt) {
  TByteFifo* f = nullptr;
  FifoCreate(f);
  EXPECT_FALSE(InputFullWithoutLine(f));
  EXPECT_FALSE(InputFullWithoutLine(nullptr));
  // Queued bytes end at the last index, Start below the compaction mark:
  // the receive gets no room.
  f->Start = 100;
  f->Count = kFifoCapacity - 99;
  std::memset(f->Data, 'a', sizeof f->Data);
  EXPECT_TRUE(InputFullWithoutLine(f));
  f->Data[200] = '\n';
  EXPECT_FALSE(InputFullWithoutLine(f));
  f->Data[200] = 'a';
  // From the compaction mark on the receive compacts first, so there is room.
  f->Start = kFifoCompactAt;
  f->Count = kFifoCapacity - kFifoCompactAt + 1;
  EXPECT_FALSE(InputFullWithoutLine(f));
  f->Start = 1;
  f->Count = kFifoCapacity - 1;
  EXPECT_FALSE(InputFullWithoutLine(f));
  f->Count = kFifoCapacity;
  EXPECT_TRUE(InputFullWithoutLine(f));
  FifoFree(f);
}

TEST_F(ReadHeader, DerivedFieldsFollowTheLinesReadSoFar) {
  EXPECT_EQ(ReadAll("GET /p HTTP/1.0\r\nContent-Length: 3\r\n").status, HeaderStatus::NotYet);
  EXPECT_EQ(rec.ContentLength, 3);
  EXPECT_EQ(rec.ReceivedUrl.str(), "p");
}

}  // namespace
