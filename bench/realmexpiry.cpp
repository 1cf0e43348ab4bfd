// The minute timer's realm expiry, timed on the interface library alone:
// fills one realm with clients from as many addresses, then removes them all
// in one tick, as the console's timer does (by position, through the
// library's exports).
//
//   realmexpiry [clients ...]     default: 10000 100000
//
// Prints one line per count: the time to add the clients, the time of the
// tick and the tick's time per client.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/app.h"
#include "interface/tandrel.h"
#include "platform/datetime.h"

namespace {

void Short(THalvShortString out, const std::string& text) {
  out[0] = static_cast<unsigned char>(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atol(argv[i]));
  if (counts.empty()) counts = {10000, 100000};
  const platform::TDateTime start = platform::EncodeDateTime(2026, 3, 2, 10, 0, 0);
  int round = 0;
  for (long n : counts) {
    THalvShortString realm = {}, user = {};
    Short(realm, "BENCH" + std::to_string(round++));
    Short(user, "ann");
    AddRealm(realm);
    platform::SetNow(start);
    auto began = std::chrono::steady_clock::now();
    for (long c = 0; c < n; ++c) {
      THalvShortString address = {};
      Short(address, "10." + std::to_string(c >> 16 & 255) + "." + std::to_string(c >> 8 & 255) + "." +
                         std::to_string(c & 255));
      AddUserItem(user, address, realm);
    }
    double fill = Since(began);
    began = std::chrono::steady_clock::now();
    int32_t dropped = ExpireRealmClients(start + 16.0 / (24 * 60));
    double tick = Since(began);
    std::printf("%ld clients: added in %.3f s, tick %.3f s (%.2f us per client), %d removed, %d left\n", n, fill,
                tick, n ? tick * 1e6 / static_cast<double>(n) : 0.0, dropped, GetRealmUserCnt(realm));
  }
  return 0;
}
