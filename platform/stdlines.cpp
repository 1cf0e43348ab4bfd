#include "platform/stdlines.h"

#include <cstring>
#include <string>

namespace platform {

void WriteLine(std::FILE* stream, std::string_view line) {
  if (stream == stderr)
    std::fflush(stdout);
  else if (stream == stdout)
    std::fflush(stderr);
  // The line and its end in one piece, on the stack when it is short.
  char buffer[512];
  if (line.size() < sizeof buffer) {
    std::memcpy(buffer, line.data(), line.size());
    buffer[line.size()] = '\n';
    std::fwrite(buffer, 1, line.size() + 1, stream);
  } else {
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
  }
  if (stream == stderr) std::fflush(stderr);
}

}  // namespace platform
