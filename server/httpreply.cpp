/*
 * Builds the reply header for a slot into its output FIFO: a status line, a server line, the
 * content type and length for 200, an authentication challenge for 401, and for other statuses a
 * one-line HTML body. Extra lines queued for the slot through GetAddedLine are added only while
 * room is left for the blank line and the body. Content types come from the MIME settings file by
 * file extension and are cached for one dispatch pass.
 */
#include "server/httpreply.h"

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <string>

#include "foundation/serverconfig.h"
#include "foundation/settings.h"
#include "interface/tandrel.h"
#include "platform/files.h"
#include "platform/msgloop.h"
#include "platform/profile.h"
#include "server/fileresolve.h"
#include "server/httpunit.h"

ShortString StatusText(int32_t code) {
  switch (code) {
    case 200: return ShortString("OK");
    case 201: return ShortString("Created");
    case 202: return ShortString("Accepted");
    case 203: return ShortString("Partial Information");
    case 204: return ShortString("No Response");
    case 301: return ShortString("Moved");
    case 302: return ShortString("Found");
    case 303: return ShortString("Method");
    case 400: return ShortString("Bad Request");
    case 401: return ShortString("Unauthorized");
    case 402: return ShortString("Payment Required");
    case 403: return ShortString("Forbidden");
    case 404: return ShortString("Not Found");
    case 500: return ShortString("Internal Error");
    case 501: return ShortString("Not Implemented");
    case 502: return ShortString("Service Temporarily Overloaded");
    case 503: return ShortString("Gateway Timeout");
    default: return ShortString("");
  }
}

std::string LookupContentType(std::string_view file_name) {
  std::size_t slash = file_name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  std::size_t dot = last.rfind('.');
  // There is no type for a name whose last path component has no dot or ends in a dot, or when no
  // MIME settings are loaded. "dir.x/readme" has none; "dir/page.htm" looks up "htm".
  if (dot == std::string_view::npos || dot + 1 == last.size() || !MimeIni) return {};
  // Within one handler an extension is looked up once: the page engine's
  // test and the header ask the same.
  thread_local struct {
    uint64_t pass = 0;
    const platform::IniFile* ini = nullptr;
    std::string extension;
    std::string type;
  } seen;
  const std::string_view extension = last.substr(dot + 1);
  const uint64_t pass = platform::DispatchPass();
  // A pass of 0 means no dispatch pass is running, so the cache is skipped and the settings are
  // read directly.
  if (pass == 0) return MimeIni->ReadString(settings::kMimeTypes, std::string(extension), "");
  // The cache is reused only within the same dispatch pass, for the same settings object and the
  // same extension.
  if (seen.pass == pass && seen.ini == MimeIni && seen.extension == extension) return seen.type;
  seen.extension.assign(extension);
  seen.type = MimeIni->ReadString(settings::kMimeTypes, seen.extension, "");
  seen.pass = pass;
  seen.ini = MimeIni;
  return seen.type;
}

int32_t FifoRoom(TByteFifo* fifo) {
  FifoCompact(fifo);
  // Compacting first makes the room equal to all space after the data, not just the space after a
  // moved start.
  return FifoCapacity() - FifoEndIndex(fifo);
}

bool AppendHeaderLine(TByteFifo* fifo, std::string_view text) {
  text = text.substr(0, ShortString::kMax);
  // The buffer holds exactly 255 text bytes plus CR and LF.
  char line[ShortString::kMax + 2];
  if (!text.empty()) std::memcpy(line, text.data(), text.size());
  line[text.size()] = '\r';
  line[text.size() + 1] = '\n';
  return FifoAppend(fifo, std::string_view(line, text.size() + 2));
}

namespace {

// A header line put together in place: what passes 255 characters is cut,
// as AppendHeaderLine would cut it.
ShortString Joined(std::initializer_list<std::string_view> parts) {
  ShortString line;
  line.clear();
  // The ShortString cuts the joined text at 255 characters, the same limit AppendHeaderLine
  // applies.
  for (std::string_view part : parts) line.append(part);
  return line;
}

std::string_view Decimal(int64_t n, char (&buffer)[24]) {
  // 24 bytes hold any int64 in decimal, sign included. The returned view points into buffer, so it
  // must be used before buffer is written again.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, n);
  return std::string_view(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

void WriteResponseHeader(TReplyRecord& reply, int32_t slot, THTTP& engine) {
  TSock* c = engine.Connections[slot];
  FifoCreate(c->OutputFifo);
  FifoReset(c->OutputFifo);
  TByteFifo* out = c->OutputFifo;
  // With DirectReturn the FIFO is still created and emptied, but no header is written.
  if (reply.DirectReturn) return;

  const int32_t status = reply.Status;
  char digits[24];
  const ShortString status_text = Joined({Decimal(status, digits), " ", StatusText(status).view()});
  AppendHeaderLine(out, Joined({"HTTP/1.0 ", status_text.view()}));
  AppendHeaderLine(out, kServerLine);
  if (status == 200) {
    std::string type = LookupContentType(reply.FileName.view());
    AppendHeaderLine(out, Joined({"Content-type: ", type.empty() ? std::string_view("application/unknown") : type}));
    // The length of the file already open for sending, when it is: the
    // body then comes from the very file the header describes.
    reply.ContentLength = c->FileOpen ? c->FileSize : RegularFileSize(reply.FileName.str());
    AppendHeaderLine(out, Joined({"Content-length: ", Decimal(reply.ContentLength, digits)}));
  }
  if (status == 401) AppendHeaderLine(out, Joined({"WWW-Authenticate: Basic realm=\"", kRealmWord, "\""}));
  if (status != 200) AppendHeaderLine(out, "Content-type: text/html");

  // The blank line and the body line must still fit after the added lines.
  ShortString body;
  body.clear();
  if (status != 200) body = Joined({"<h1>", status_text.view(), "</h1>"});
  // Two bytes for the blank line, plus the body and its CRLF. "<h1>404 Not Found</h1>" is 22
  // characters, so the reserve is 26.
  const int32_t reserve = 2 + (body.empty() ? 0 : static_cast<int32_t>(body.size()) + 2);
  int32_t count = 0;
  GetAddedLinesCnt(&count, slot);
  for (int32_t i = 0; i < count; ++i) {
    char buffer[512] = {};
    GetAddedLine(buffer, i, slot);
    // Forces a terminator so the view stops inside the buffer even if GetAddedLine filled all 512
    // bytes.
    buffer[sizeof buffer - 1] = '\0';
    std::string_view line(buffer);
    line = line.substr(0, ShortString::kMax);
    // A line that would eat into the reserve is skipped, but later shorter lines may still fit.
    if (FifoRoom(out) - static_cast<int32_t>(line.size()) - 2 < reserve) continue;
    AppendHeaderLine(out, line);
  }
  // The added lines are cleared once they have been used, whether or not they were written.
  ClearHeaderLines(slot);

  AppendHeaderLine(out, "");
  if (!body.empty()) AppendHeaderLine(out, body.view());
}
