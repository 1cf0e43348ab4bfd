// Writing access, referer and browser lines from arbitrary request fields.
// Properties: every entry adds exactly one line to each log it writes, a
// line ends with its one CR LF, holds no other control character (C1 in
// UTF-8 included) and is valid UTF-8, the quoted request of an access line holds no double quote (so the fields
// after it are where a reader looks for them), and a field without "%"
// reads back byte for byte by undoing the %XX escapes.
#include <fstream>
#include <string>

#include "server/accesslog.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::string Unescape(std::string_view s) {
  auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      int v = hex(s[i + 1]) * 16 + hex(s[i + 2]);
      if (v < 0x20 || v == 0x7F || v == '"' || v >= 0x80) {
        out.push_back(static_cast<char>(v));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Whether text is valid UTF-8 without a C1 control: each sequence decoded,
// its code point in the range its length allows and no surrogate.
bool Utf8WithoutC1(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if ((n > 1 && cp < kLeast[n]) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp <= 0x9F))
      return false;
    i += n;
  }
  return true;
}

// The single line a log holds after one entry, checked for its shape.
std::string OneLine(const std::string& text) {
  fuzz::Check(text.size() >= 2 && text.ends_with("\r\n"));
  std::string line = text.substr(0, text.size() - 2);
  for (unsigned char c : line) fuzz::Check(c >= 0x20 && c != 0x7F);
  fuzz::Check(Utf8WithoutC1(line));
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields fields(data, size);
  std::string user(fields.Next()), method(fields.Next()), url(fields.Next()), protocol(fields.Next()),
      referer(fields.Next()), agent(fields.Next());
  static int run = 0;
  const std::string dir = fuzz::ScratchDir() + "logs" + std::to_string(++run) + "/";
  TAccessLog log;
  std::filesystem::create_directories(dir);
  fuzz::Check(OpenLogs(log, dir, true, true, true, false));
  TLogEntry e;
  e.cid = 1;
  e.client = "127.0.0.1";
  e.user = user;
  e.method = method;
  e.url = url;
  e.protocol = protocol;
  e.status = 200;
  e.content_length = 42;
  e.referer = referer;
  e.user_agent = agent;
  fuzz::Check(WriteLogEntry(log, e));
  CloseLogs(log);

  std::string access = OneLine(fuzz::Slurp(dir + "ACCESS.LOG"));
  std::size_t open = access.find('"');
  fuzz::Check(open != std::string::npos);
  std::size_t close = access.find('"', open + 1);
  fuzz::Check(close != std::string::npos && access.find('"', close + 1) == std::string::npos);
  fuzz::Check(access.substr(close) == "\" 200 42");
  // A "%" of a field is written as it is, so only fields without one read
  // back exactly.
  const bool exact = std::string_view(reinterpret_cast<const char*>(data), size).find('%') == std::string_view::npos;
  std::string request = Unescape(access.substr(open + 1, close - open - 1));
  if (exact) fuzz::Check(request == method + " /" + url + " " + protocol);
  if (!referer.empty()) {
    std::string line = OneLine(fuzz::Slurp(dir + "REFERER.LOG"));
    if (exact) fuzz::Check(Unescape(line.substr(line.find("] ") + 2)) == referer + " -> " + url);
  }
  if (!agent.empty()) {
    std::string line = OneLine(fuzz::Slurp(dir + "BROWSER.LOG"));
    if (exact) fuzz::Check(Unescape(line.substr(line.find("] ") + 2)) == agent);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
