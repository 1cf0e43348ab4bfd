/*
 * Provides the socket calls of the Winsock interface on top of POSIX sockets and the program's
 * message loop. Each socket these calls create is a descriptor with an entry in a table that only
 * the loop thread touches. WSAAsyncSelect ties a socket to a window and message. From then on,
 * Interest turns the entry's state into poll events, UpdateInterest hands them to the loop, and
 * OnEvents turns what the loop reports into posted FD_ACCEPT, FD_READ, FD_WRITE and FD_CLOSE
 * messages. Each notification is posted once and then held back until the call that consumes it
 * (accept, a recv that can take data, a send that finds the buffer full) re-enables it. Errors go
 * to a per-thread last error, mapped from errno by ErrorFromErrno.
 */
#include "platform/winsock.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::winsock {
namespace {

// The state of one socket, keyed by its descriptor: the selection that WSAAsyncSelect or accept
// gave it, and the flags that hold each notification back until it is re-enabled.
struct Sock {
  bool listening = false;
  bool connected = false;
  bool nonblocking = false;
  // The window and message that notifications go to. A mask of 0 posts nothing; it is left so by a
  // selection with events 0, by a failed post, or by the window's destruction.
  HWND hwnd = 0;
  UINT msg = 0;
  long mask = 0;
  // Every window and message this socket ever notified, for the purge at close.
  std::vector<std::pair<HWND, UINT>> targets;
  // Re-enabling state.
  bool read_pending = false;    // FD_READ posted, no recv since
  bool accept_pending = false;  // FD_ACCEPT posted, no accept since
  bool write_armed = false;     // FD_WRITE due once the socket is writable
  bool end_seen = false;        // end of stream or reset observed
  bool watched = false;         // known to the loop (its events may be 0)
  bool lingers = false;         // SO_LINGER set on
};

// Loop thread only.
std::unordered_map<int, Sock>& Sockets() {
  // Allocated once and never destroyed, so calls made while static objects are torn down at exit
  // still find the table.
  static auto* sockets = new std::unordered_map<int, Sock>;
  return *sockets;
}

// Each thread has its own last error, which is what WSAGetLastError reads.
[[gnu::tls_model("initial-exec")]] thread_local int last_error = 0;  // static block: no call per read
// How many successful WSAStartup calls WSACleanup has not yet matched; socket refuses to create
// sockets while it is 0.
std::atomic<int> startups{0};
// When nonzero, every WSAStartup fails with this code; it is set only through
// SetStartupFailureForTests.
std::atomic<int> startup_failure{0};

// Records error as the thread's last error and returns SOCKET_ERROR, so a call can fail with one
// return statement.
int Fail(int error) {
  last_error = error;
  return SOCKET_ERROR;
}
int FailErrno() { return Fail(ErrorFromErrno(errno)); }

// The entry of socket s, or null for a descriptor these calls did not create or have already
// closed.
Sock* Find(SOCKET s) {
  auto it = Sockets().find(s);
  return it == Sockets().end() ? nullptr : &it->second;
}

// The poll events the loop should watch for s, derived from the entry alone. It is 0 for a socket
// with nothing selected, and for a socket neither listening nor connected.
short Interest(const Sock& k) {
  if (k.mask == 0) return 0;
  // A listener watches POLLIN only while FD_ACCEPT is selected and no earlier FD_ACCEPT still
  // waits for its accept.
  if (k.listening) return (k.mask & FD_ACCEPT) && !k.accept_pending ? POLLIN : 0;
  if (!k.connected) return 0;
  // A client that shut down its writing side may still read what it asked
  // for: FD_WRITE stays due after the end of its stream.
  if (k.end_seen) return (k.mask & FD_WRITE) && k.write_armed ? POLLOUT : 0;
  // Example: with mask FD_READ|FD_CLOSE, read_pending false and write_armed false, ev is
  // POLLIN|POLLRDHUP. Once FD_READ is posted and read_pending is true, ev stays 0 until recv
  // clears it.
  short ev = 0;
  // POLLIN also reports the end of the stream, which is looked at only
  // while no FD_READ waits for its recv: FD_CLOSE follows the data.
  // POLLRDHUP tells the two apart without a look at the data.
  if (k.mask & FD_READ) {
    if (!k.read_pending) ev |= POLLIN | POLLRDHUP;
  } else if (k.mask & FD_CLOSE) {
    // With only FD_CLOSE selected, POLLRDHUP alone watches for the peer's end, so unread data does
    // not wake the loop again and again.
    ev |= POLLRDHUP;
  }
  if ((k.mask & FD_WRITE) && k.write_armed) ev |= POLLOUT;
  return ev;
}

// Declared ahead because UpdateInterest registers it as the loop's callback.
void OnEvents(SOCKET s, short revents);

// Pushes the entry's current interest to the loop. It must follow every change of a flag that
// Interest reads, or the loop keeps watching for the old events.
void UpdateInterest(SOCKET s, Sock& k) {
  short ev = Interest(k);
  // Events 0 pause the watch: errors and hang-ups wait too.
  if (k.watched) {
    SetFdEvents(s, ev);
  } else if (ev != 0) {
    k.watched = true;
    WatchFd(s, ev, [s](short revents) { OnEvents(s, revents); });
  }
}

// Posts the notification to the socket's window: wParam carries the socket, and lParam carries the
// event and error packed by WSAMAKESELECTREPLY.
void Notify(SOCKET s, Sock& k, long event, int error) {
  if (!PostMessage(k.hwnd, k.msg, static_cast<WPARAM>(s), WSAMAKESELECTREPLY(event, error))) {
    // Clearing the mask stops further posts, and the UpdateInterest that follows each Notify drops
    // the interest to 0.
    k.mask = 0;  // the window is gone
  }
}

// Called by the loop with what poll reported for s. It posts at most one FD_ACCEPT, or one
// FD_WRITE plus one FD_READ or FD_CLOSE, sets the flags that hold each back, and recomputes the
// interest.
void OnEvents(SOCKET s, short revents) {
  Sock* k = Find(s);
  if (k == nullptr) {
    // The entry was closed or forgotten while the watch stayed set, so the descriptor is no longer
    // watched.
    UnwatchFd(s);
    return;
  }
  if (k->listening) {
    // An error or hang-up on a listener is posted as FD_ACCEPT too, leaving the accept call to
    // report it.
    if ((revents & (POLLIN | POLLERR | POLLHUP)) && (k->mask & FD_ACCEPT) && !k->accept_pending) {
      k->accept_pending = true;
      Notify(s, *k, FD_ACCEPT, 0);
    }
    UpdateInterest(s, *k);
    return;
  }
  // An error or hang-up also posts an armed FD_WRITE, so the writer's next send meets the error
  // instead of waiting.
  if (k->write_armed && (k->mask & FD_WRITE) && (revents & (POLLOUT | POLLERR | POLLHUP))) {
    k->write_armed = false;
    Notify(s, *k, FD_WRITE, 0);
  }
  // The read side. It is skipped once the end was seen, so FD_CLOSE is posted at most once per
  // selection.
  if (!k->end_seen && k->mask != 0 && (revents & (POLLIN | POLLRDHUP | POLLERR | POLLHUP))) {
    if (k->mask & FD_READ) {
      if (!k->read_pending) {
        char byte;
        // Readable with the stream still open: data waits.
        ssize_t n = (revents & (POLLRDHUP | POLLERR | POLLHUP)) == 0 ? 1 : ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        // When revents holds a hang-up or error, a one-byte peek tells data (n > 0) from the end
        // (0) or an error (n < 0). EAGAIN or EINTR posts nothing and waits for the next poll.
        if (n > 0) {
          k->read_pending = true;
          Notify(s, *k, FD_READ, 0);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          int error = n == 0 ? 0 : ErrorFromErrno(errno);
          k->end_seen = true;
          if (k->mask & FD_CLOSE) Notify(s, *k, FD_CLOSE, error);
        }
      }
    } else {
      // No FD_READ selected: there is no data to offer first.
      int so_error = 0;
      // The error pending on the socket, if any, goes with FD_CLOSE; if getsockopt itself fails,
      // so_error stays 0.
      socklen_t len = sizeof so_error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &len);
      k->end_seen = true;
      Notify(s, *k, FD_CLOSE, so_error == 0 ? 0 : ErrorFromErrno(so_error));
    }
  }
  // Recomputed after every event: a posted notification removes its events from the interest until
  // the matching call re-enables it.
  UpdateInterest(s, *k);
}

// Table entries of closed sockets, kept for the next sockets so that a
// connection costs the table no allocation.
using SockNode = std::unordered_map<int, Sock>::node_type;
// At most this many spare entries are kept; beyond that, a closed socket's node is freed.
constexpr std::size_t kSpareNodes = 64;
// Never destroyed, like the table.
std::vector<SockNode>& SpareNodes() {
  static auto* spare = new std::vector<SockNode>;
  return *spare;
}

// Forgets whatever the table still holds for a descriptor number that the
// system hands out again (a socket closed behind our back).
void Forget(int fd) {
  auto it = Sockets().find(fd);
  if (it == Sockets().end()) return;
  // Messages already posted for this descriptor to any window it ever notified are removed, so a
  // later socket with the same number receives none of them.
  for (auto [hwnd, msg] : it->second.targets) PurgePostedMessages(hwnd, msg, static_cast<WPARAM>(fd));
  // Extracting keeps the node's allocation for reuse by Register.
  SockNode node = Sockets().extract(it);
  if (SpareNodes().size() < kSpareNodes) SpareNodes().push_back(std::move(node));
  UnwatchFd(fd);
}

// Installed once, on the first Register. When a window is destroyed, every socket selected for it
// loses its selection and its interest, so nothing more is posted to that handle.
void InstallDestroyHook() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  AddWindowDestroyHook([](HWND hwnd) {
    for (auto& [s, k] : Sockets()) {
      if (k.hwnd != hwnd || k.mask == 0) continue;
      k.mask = 0;
      UpdateInterest(s, k);
    }
  });
}

// Creates a fresh entry for fd, first dropping any stale entry under the same number.
Sock& Register(int fd) {
  Forget(fd);
  InstallDestroyHook();
  if (SpareNodes().empty()) return Sockets()[fd];
  SockNode node = std::move(SpareNodes().back());
  SpareNodes().pop_back();
  // A fresh entry that keeps the room its list of targets had.
  std::vector<std::pair<HWND, UINT>> targets = std::move(node.mapped().targets);
  // The list is cleared but keeps its capacity, so a reused entry needs no allocation for its
  // first target.
  targets.clear();
  node.mapped() = Sock{};
  node.mapped().targets = std::move(targets);
  // The extracted node's key can be changed before the node goes back into the table.
  node.key() = fd;
  return Sockets().insert(std::move(node)).position->second;
}

// Sets or clears O_NONBLOCK while keeping the descriptor's other status flags; returns false when
// either fcntl fails.
bool SetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Copies at most size - 1 bytes and always ends dest with a NUL, which strncpy alone does not do
// when text has size - 1 characters or more.
void CopyText(char* dest, size_t size, const char* text) {
  std::strncpy(dest, text, size - 1);
  dest[size - 1] = '\0';
}

}  // namespace

// ---------------------------------------------------------------------------

int WSAStartup(uint16_t versionRequested, WSADATA* data) {
  // A failure set for tests wins over every other check and is returned as the result, since
  // WSAStartup returns its error rather than setting the last error.
  if (int failure = startup_failure.load(); failure != 0) return failure;
  // The low byte is the major version and the high byte the minor one: MAKEWORD(2, 2) is 0x0202,
  // giving major 2 and minor 2.
  const int major = versionRequested & 0xFF;
  const int minor = (versionRequested >> 8) & 0xFF;
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (data == nullptr) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  // A request for exactly 1.0 gets 1.0; any other request from 1.0 up gets 1.1, the highest
  // version given. For example, a request for 2.2 returns wVersion MAKEWORD(1, 1).
  data->wVersion = (major == 1 && minor == 0) ? MAKEWORD(1, 0) : MAKEWORD(1, 1);
  data->wHighVersion = MAKEWORD(1, 1);
  CopyText(data->szDescription, sizeof data->szDescription, kDescription);
  CopyText(data->szSystemStatus, sizeof data->szSystemStatus, kSystemStatus);
  data->iMaxSockets = 32767;
  data->iMaxUdpDg = 65467;
  data->lpVendorInfo = nullptr;
  // Counted only on success, so WSACleanup matches only startups that succeeded.
  startups.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int n = startups.load();
  // Decrements only while the count is positive. A failed compare_exchange_weak reloads n and
  // tries again, so concurrent cleanups never drive the count below 0.
  while (n > 0 && !startups.compare_exchange_weak(n, n - 1)) {
  }
  // With no startup left to match, the call fails with WSANOTINITIALISED.
  if (n <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

void SetStartupFailureForTests(int error) { startup_failure.store(error); }

int WSAGetLastError() { return last_error; }
void WSASetLastError(int error) { last_error = error; }

// Maps a POSIX errno to the nearest Winsock code; any errno not listed becomes WSAEINVAL.
int ErrorFromErrno(int err) {
  switch (err) {
    case EINTR: return WSAEINTR;
    // A descriptor that is not open counts as not a socket.
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;  // EWOULDBLOCK is the same number
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // A write to a closed connection reports EPIPE, which is given as a reset.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSAEINVAL;
  }
}

// Selects which events are posted to hwnd as msg for s, and puts the socket into non-blocking
// mode. Events 0 cancel the selection and need no valid window.
int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT msg, long events) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (events != 0 && !IsWindowHandle(hwnd)) return Fail(WSAEINVAL);
  if (!k->nonblocking && !SetNonBlocking(s, true)) return FailErrno();
  k->nonblocking = true;
  k->hwnd = hwnd;
  k->msg = msg;
  // Only the four supported events are kept; any other bits are dropped without an error.
  k->mask = events & (FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE);
  if (k->mask != 0) {
    std::pair<HWND, UINT> target{hwnd, msg};
    bool known = false;
    // Each window and message pair is recorded once, so Forget purges every queue the socket ever
    // posted to.
    for (const auto& t : k->targets) known = known || t == target;
    if (!known) k->targets.push_back(target);
  }
  // A new selection reports afresh whatever holds now.
  k->read_pending = false;
  k->accept_pending = false;
  k->end_seen = false;
  // A connected socket starts out armed for FD_WRITE. For a socket neither connected nor
  // listening, Interest gives 0 whatever is selected.
  k->write_armed = k->connected;
  UpdateInterest(s, *k);
  return 0;
}

// Refused with WSANOTINITIALISED until WSAStartup has succeeded more times than WSACleanup;
// SOCK_CLOEXEC keeps the descriptor out of programs it executes.
SOCKET socket(int af, int type, int protocol) {
  if (startups.load() <= 0) {
    last_error = WSANOTINITIALISED;
    return INVALID_SOCKET;
  }
  int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  // Register drops any stale entry left under the same number by a descriptor closed without
  // closesocket.
  Register(fd);
  return fd;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  if (Find(s) == nullptr) return Fail(WSAENOTSOCK);
  if (name == nullptr || namelen <= 0) return Fail(WSAEFAULT);
  // The broadcast address (also what inet_addr gives for bad text) is no
  // local address a stream socket can take; Linux would let it bind.
  if (name->sa_family == AF_INET && namelen >= static_cast<int>(sizeof(sockaddr_in)) &&
      reinterpret_cast<const sockaddr_in*>(name)->sin_addr.s_addr == INADDR_NONE) {
    int type = 0;
    socklen_t len = sizeof type;
    if (::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM) return Fail(WSAEADDRNOTAVAIL);
  }
  // SO_REUSEADDR lets a listener bind again to a port whose old connections are still in
  // TIME_WAIT; a failure to set it is ignored.
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s, name, static_cast<socklen_t>(namelen)) != 0) return FailErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (::listen(s, backlog) != 0) return FailErrno();
  // From here on, Interest watches for incoming connections whenever FD_ACCEPT is selected.
  k->listening = true;
  UpdateInterest(s, *k);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen) {
  Sock* listener = Find(s);
  if (listener == nullptr) {
    last_error = WSAENOTSOCK;
    return INVALID_SOCKET;
  }
  // The call itself re-enables FD_ACCEPT, whatever it finds.
  listener->accept_pending = false;
  UpdateInterest(s, *listener);
  // When addr is given, it needs room for at least a sockaddr_in; addrlen may be null only when
  // addr is.
  if (addr != nullptr && (addrlen == nullptr || *addrlen < static_cast<int>(sizeof(sockaddr_in)))) {
    last_error = WSAEFAULT;
    return INVALID_SOCKET;
  }
  socklen_t len = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
  // The new descriptor is close-on-exec, and non-blocking when the listener is.
  const int flags = SOCK_CLOEXEC | (listener->nonblocking ? SOCK_NONBLOCK : 0);
  int fd;
  // Retried after a signal whatever the blocking mode, unlike recv and the sending calls.
  do {
    fd = ::accept4(s, addr, addr ? &len : nullptr, flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  if (addrlen != nullptr && addr != nullptr) *addrlen = static_cast<int>(len);
  // Register may rehash the table: copy what the new socket inherits first.
  const bool nonblocking = listener->nonblocking, lingers = listener->lingers;
  const HWND hwnd = listener->hwnd;
  const UINT msg = listener->msg;
  const long mask = listener->mask;
  Sock& k = Register(fd);
  k.connected = true;
  k.nonblocking = nonblocking;
  k.lingers = lingers;  // the new socket takes the listener's options
  k.hwnd = hwnd;
  k.msg = msg;
  k.mask = mask;
  // The listener's selection passes to the new socket, and its target is recorded for the purge at
  // close.
  if (k.mask != 0) k.targets.push_back({k.hwnd, k.msg});
  // A fresh connection can be written to at once: its one FD_WRITE.
  if (k.mask & FD_WRITE) Notify(fd, k, FD_WRITE, 0);
  UpdateInterest(fd, k);
  return fd;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  if (Find(s) == nullptr) return Fail(WSAENOTSOCK);
  // A null name, a null namelen or a non-positive length fails with WSAEFAULT before the system is
  // asked.
  if (name == nullptr || namelen == nullptr || *namelen <= 0) return Fail(WSAEFAULT);
  socklen_t len = static_cast<socklen_t>(*namelen);
  if (::getsockname(s, name, &len) != 0) return FailErrno();
  *namelen = static_cast<int>(len);
  return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  if (Find(s) == nullptr) return Fail(WSAENOTSOCK);
  if (name == nullptr || namelen == nullptr || *namelen <= 0) return Fail(WSAEFAULT);
  socklen_t len = static_cast<socklen_t>(*namelen);
  if (::getpeername(s, name, &len) != 0) return FailErrno();
  *namelen = static_cast<int>(len);
  return 0;
}

int recv(SOCKET s, void* buf, int len, int flags) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (len < 0 || (len > 0 && buf == nullptr)) return Fail(WSAEFAULT);
  // Only a recv that can take data re-enables FD_READ: a reader asking for
  // nothing would otherwise get FD_READ after FD_READ for the same bytes.
  if (len > 0 && k->read_pending) {
    k->read_pending = false;
    UpdateInterest(s, *k);
  }
  ssize_t n;
  do {
    n = ::recv(s, buf, static_cast<size_t>(len), flags);
  } while (n < 0 && errno == EINTR && !k->nonblocking);
  if (n < 0) return FailErrno();
  // 0 means the peer ended the stream; on a non-blocking socket with nothing to read, the call
  // fails with WSAEWOULDBLOCK.
  return static_cast<int>(n);
}

namespace {
// One sending call, repeated after a signal on a blocking socket; a full
// buffer re-enables FD_WRITE.
template <class Call>
int Sending(SOCKET s, Sock& k, Call call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR && !k.nonblocking);
  if (n < 0) {
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // Only a would-block failure arms FD_WRITE, so the next writable poll posts one FD_WRITE;
      // other errors leave the flag as it was.
      k.write_armed = true;
      UpdateInterest(s, k);
    }
    return Fail(ErrorFromErrno(err));
  }
  // A partial send is returned as it is; the caller must send the rest.
  return static_cast<int>(n);
}
}  // namespace

int send(SOCKET s, const void* buf, int len, int flags) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (len < 0 || (len > 0 && buf == nullptr)) return Fail(WSAEFAULT);
  // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as WSAECONNRESET,
  // instead of raising SIGPIPE.
  return Sending(s, *k, [&] { return ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL); });
}

int send2(SOCKET s, const void* head, int len, const void* tail, int len2, int flags) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (len < 0 || len2 < 0 || (len > 0 && head == nullptr) || (len2 > 0 && tail == nullptr)) return Fail(WSAEFAULT);
  // Head and tail go out in one sendmsg call, and either part may be empty. For example, a 10-byte
  // head and a 100-byte tail give one call that returns up to 110.
  iovec parts[2] = {{const_cast<void*>(head), static_cast<size_t>(len)},
                    {const_cast<void*>(tail), static_cast<size_t>(len2)}};
  msghdr m{};
  m.msg_iov = parts;
  m.msg_iovlen = 2;
  return Sending(s, *k, [&] { return ::sendmsg(s, &m, flags | MSG_NOSIGNAL); });
}

int SendFileBytes(SOCKET s, int fd, int64_t* offset, int count) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (offset == nullptr || count < 0) return Fail(WSAEFAULT);
  // sendfile moves off past what it sent, and *offset is updated only on success, so a failed call
  // leaves it unchanged.
  off_t off = static_cast<off_t>(*offset);
  int n = Sending(s, *k, [&] { return ::sendfile(s, fd, &off, static_cast<size_t>(count)); });
  if (n >= 0) *offset = static_cast<int64_t>(off);
  return n;
}

int MsSinceDataSent(SOCKET s) {
  if (Find(s) == nullptr) return Fail(WSAENOTSOCK);
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(s, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return FailErrno();
  // TCP_INFO's milliseconds since data was last sent, capped at INT32_MAX to fit the int result.
  return static_cast<int>(std::min<uint32_t>(info.tcpi_last_data_sent, INT32_MAX));
}

int shutdown(SOCKET s, int how) {
  if (Find(s) == nullptr) return Fail(WSAENOTSOCK);
  if (how < SD_RECEIVE || how > SD_BOTH) return Fail(WSAEINVAL);
  if (::shutdown(s, how) != 0) return FailErrno();
  return 0;
}

int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (optval == nullptr || optlen < 0) return Fail(WSAEFAULT);
  // Only a SO_LINGER value at least the size of linger counts; anything shorter is passed through
  // without touching the lingers flag.
  const bool linger_option = level == SOL_SOCKET && optname == SO_LINGER && optlen >= static_cast<int>(sizeof(linger));
  const bool linger_on = linger_option && static_cast<const linger*>(optval)->l_onoff != 0;
  // Lingering off where it never was on changes nothing.
  if (linger_option && !linger_on && !k->lingers) return 0;
  if (::setsockopt(s, level, optname, optval, static_cast<socklen_t>(optlen)) != 0) return FailErrno();
  // Tracked so that accepted sockets inherit it and a later switch-off can be skipped.
  if (linger_option) k->lingers = linger_on;
  return 0;
}

int ioctlsocket(SOCKET s, unsigned long cmd, unsigned long* argp) {
  Sock* k = Find(s);
  if (k == nullptr) return Fail(WSAENOTSOCK);
  if (argp == nullptr) return Fail(WSAEFAULT);
  if (cmd == FIONBIO) {
    const bool on = *argp != 0;
    if (!on && k->mask != 0) return Fail(WSAEINVAL);  // selected sockets stay non-blocking
    // No change asked, so no system call is made.
    if (on == k->nonblocking) return 0;
    if (!SetNonBlocking(s, on)) return FailErrno();
    k->nonblocking = on;
    return 0;
  }
  if (cmd == FIONREAD) {
    int avail = 0;
    // FIONREAD gives how many bytes can be read now without blocking.
    if (::ioctl(s, FIONREAD, &avail) != 0) return FailErrno();
    *argp = static_cast<unsigned long>(avail);
    return 0;
  }
  // Any other command is refused.
  return Fail(WSAEINVAL);
}

int closesocket(SOCKET s) {
  if (Find(s) == nullptr) return Fail(WSAENOTSOCK);
  // The loop stops watching before close, since once closed the number can be handed out again.
  UnwatchFdToClose(s);
  // Forget removes the entry and purges its posted messages, so nothing already queued for this
  // number reaches a window.
  Forget(s);
  // Linux frees the descriptor even when close reports EINTR.
  if (::close(s) != 0 && errno != EINTR) return FailErrno();
  return 0;
}

// ---------------------------------------------------------------------------

bool ResolveHost(const std::string& name, uint32_t& address) {
  // An empty name is not looked up and fails with WSAHOST_NOT_FOUND.
  if (name.empty()) {
    last_error = WSAHOST_NOT_FOUND;
    return false;
  }
  addrinfo hints{};
  // Only IPv4 addresses are asked for, since the result is one 32-bit address.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    switch (rc) {
      case EAI_AGAIN: last_error = WSATRY_AGAIN; break;
      case EAI_NONAME: last_error = WSAHOST_NOT_FOUND; break;
#ifdef EAI_NODATA
      case EAI_NODATA: last_error = WSANO_DATA; break;
#endif
#ifdef EAI_ADDRFAMILY
      case EAI_ADDRFAMILY: last_error = WSANO_DATA; break;
#endif
      default: last_error = WSANO_RECOVERY; break;
    }
    if (result) ::freeaddrinfo(result);
    return false;
  }
  // The first result is taken, in network byte order.
  address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return true;
}

uint16_t ResolveService(const std::string& name, const std::string& proto) {
  servent entry{};
  servent* found = nullptr;
  // Room for the entry's strings; a buffer too small for them makes the lookup fail, reported as
  // WSANO_DATA.
  char buffer[1024];
  if (name.empty() || ::getservbyname_r(name.c_str(), proto.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    last_error = WSANO_DATA;
    return 0;
  }
  return static_cast<uint16_t>(found->s_port);  // already in network order
}

uint32_t inet_addr(const char* text) {
  in_addr a{};
  // Text that inet_aton rejects gives INADDR_NONE, the same value as 255.255.255.255.
  if (text == nullptr || ::inet_aton(text, &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

std::string inet_ntoa(in_addr address) {
  // The octets are read in memory order, which for s_addr is network order, so the first octet
  // becomes the first part of the text.
  const auto* octets = reinterpret_cast<const unsigned char*>(&address.s_addr);
  char text[INET_ADDRSTRLEN];
  char* p = text;
  for (int i = 0; i < 4; ++i) {
    unsigned v = octets[i];
    if (i) *p++ = '.';
    // Digits have no leading zeros: 7 gives "7", 45 gives "45", and 200 gives "200" (v / 100 = 2,
    // v / 10 % 10 = 0, v % 10 = 0).
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
  }
  // At most 15 characters, so the INET_ADDRSTRLEN buffer always holds them; no NUL is written or
  // needed.
  return std::string(text, static_cast<size_t>(p - text));
}

std::string WinsockErrorName(int error) {
  static const std::unordered_map<int, const char*> names = {
      {WSAEINTR, "WSAEINTR"},
      {WSAEBADF, "WSAEBADF"},
      {WSAEFAULT, "WSAEFAULT"},
      {WSAEINVAL, "WSAEINVAL"},
      {WSAEMFILE, "WSAEMFILE"},
      {WSAEWOULDBLOCK, "WSAEWOULDBLOCK"},
      {WSAEINPROGRESS, "WSAEINPROGRESS"},
      {WSAEALREADY, "WSAEALREADY"},
      {WSAENOTSOCK, "WSAENOTSOCK"},
      {WSAEDESTADDRREQ, "WSAEDESTADDRREQ"},
      {WSAEMSGSIZE, "WSAEMSGSIZE"},
      {WSAEPROTOTYPE, "WSAEPROTOTYPE"},
      {WSAENOPROTOOPT, "WSAENOPROTOOPT"},
      {WSAEPROTONOSUPPORT, "WSAEPROTONOSUPPORT"},
      {WSAESOCKTNOSUPPORT, "WSAESOCKTNOSUPPORT"},
      {WSAEOPNOTSUPP, "WSAEOPNOTSUPP"},
      {WSAEPFNOSUPPORT, "WSAEPFNOSUPPORT"},
      {WSAEAFNOSUPPORT, "WSAEAFNOSUPPORT"},
      {WSAEADDRINUSE, "WSAEADDRINUSE"},
      {WSAEADDRNOTAVAIL, "WSAEADDRNOTAVAIL"},
      {WSAENETDOWN, "WSAENETDOWN"},
      {WSAENETUNREACH, "WSAENETUNREACH"},
      {WSAENETRESET, "WSAENETRESET"},
      {WSAECONNABORTED, "WSAECONNABORTED"},
      {WSAECONNRESET, "WSAECONNRESET"},
      {WSAENOBUFS, "WSAENOBUFS"},
      {WSAEISCONN, "WSAEISCONN"},
      {WSAENOTCONN, "WSAENOTCONN"},
      {WSAESHUTDOWN, "WSAESHUTDOWN"},
      {WSAETOOMANYREFS, "WSAETOOMANYREFS"},
      {WSAETIMEDOUT, "WSAETIMEDOUT"},
      {WSAECONNREFUSED, "WSAECONNREFUSED"},
      {WSAELOOP, "WSAELOOP"},
      {WSAENAMETOOLONG, "WSAENAMETOOLONG"},
      {WSAEHOSTDOWN, "WSAEHOSTDOWN"},
      {WSAEHOSTUNREACH, "WSAEHOSTUNREACH"},
      {WSAENOTEMPTY, "WSAENOTEMPTY"},
      {WSAEPROCLIM, "WSAEPROCLIM"},
      {WSAEUSERS, "WSAEUSERS"},
      {WSAEDQUOT, "WSAEDQUOT"},
      {WSAESTALE, "WSAESTALE"},
      {WSAEREMOTE, "WSAEREMOTE"},
      {WSASYSNOTREADY, "WSASYSNOTREADY"},
      {WSAVERNOTSUPPORTED, "WSAVERNOTSUPPORTED"},
      {WSANOTINITIALISED, "WSANOTINITIALISED"},
      {WSAHOST_NOT_FOUND, "WSAHOST_NOT_FOUND"},
      {WSATRY_AGAIN, "WSATRY_AGAIN"},
      {WSANO_RECOVERY, "WSANO_RECOVERY"},
      {WSANO_DATA, "WSANO_DATA"},
  };
  auto it = names.find(error);
  // A code without a name is returned as its number, so 12345 gives "12345".
  return it == names.end() ? std::to_string(error) : it->second;
}

}  // namespace platform::winsock
