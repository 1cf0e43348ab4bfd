/*
 * Tests the POSIX emulation of the WinSock calls, where sockets are plain descriptors and
 * WSAAsyncSelect posts messages to a window whose Recorder logs them while the loop is pumped. The
 * fixture opens a loopback listener on a kernel-chosen port and selects all four events on it.
 * Each test connects ordinary POSIX clients and reads back the events logged for each socket. The
 * tests pin down the re-enabling rules, where an event is posted once and re-armed only by the
 * matching call. They also cover close and reset reporting, errors on bad arguments, start-up
 * counting, the per-thread last error, the errno mapping, and the address and name helpers.
 */
#include "platform/winsock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/loop_helpers.h"

namespace platform::winsock {
namespace {

using platform::testing::DrainQueue;
using platform::testing::PumpFor;
using platform::testing::PumpUntil;
using platform::testing::Recorder;

// This is the message id given to WSAAsyncSelect; Events and Count filter the recorder's log by
// it.
constexpr UINT kSocketMessage = WM_USER + 1;
constexpr long kAllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;  // 43

// A POSIX client connected to 127.0.0.1:port (blocking).
int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On refusal the descriptor is closed and -1 is returned; NewClient's EXPECT_GE then flags the
  // failure.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void SendAll(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE that would
  // end the test binary; no retry is made, so a short send fails the assertion.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// The listener of the system: WinSock socket on 127.0.0.1, port chosen by
// the kernel, all four events selected to a recording window.
class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    // Discards messages left by an earlier test, so that its events cannot be counted against this
    // test's sockets, whose descriptor numbers may repeat.
    DrainQueue();
    WSADATA data;
    // Start-up is counted, and the WSACleanup in TearDown balances it.
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    listener = winsock::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(listener, INVALID_SOCKET) << WinsockErrorName(WSAGetLastError());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    a.sin_port = 0;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    ASSERT_EQ(winsock::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(winsock::listen(listener, 5), 0);
    int len = sizeof a;
    ASSERT_EQ(winsock::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port = ntohs(a.sin_port);
    // Selecting posts kSocketMessage to the recorder window, with the socket as wParam and the
    // event and error packed into lParam.
    ASSERT_EQ(WSAAsyncSelect(listener, win.hwnd, kSocketMessage, kAllEvents), 0);
  }
  void TearDown() override {
    // Only entries still in the lists are closed; Close and the reset test erase what they close
    // themselves, so no number is closed twice.
    for (int fd : clients) ::close(fd);
    for (SOCKET s : accepted) closesocket(s);
    if (listener != INVALID_SOCKET) closesocket(listener);
    // Messages posted during the closes are dropped before the next test starts.
    DrainQueue();
    WSACleanup();
  }

  // Events seen so far for socket s, in order.
  std::vector<long> Events(SOCKET s) const {
    std::vector<long> ev;
    // Filters the recorder's whole log by message id and socket; WSAGETSELECTEVENT takes the event
    // from the low word of lParam.
    for (const MSG& m : win.seen)
      if (m.message == kSocketMessage && m.wParam == static_cast<WPARAM>(s)) ev.push_back(WSAGETSELECTEVENT(m.lParam));
    return ev;
  }
  size_t Count(SOCKET s, long event) const {
    size_t n = 0;
    for (long e : Events(s)) n += e == event;
    return n;
  }
  bool WaitFor(SOCKET s, long event, size_t count = 1) {
    // PumpUntil dispatches messages until the predicate holds, and a false result means the event
    // never arrived within its wait.
    return PumpUntil([&] { return Count(s, event) >= count; });
  }

  int NewClient() {
    int fd = Connect(port);
    EXPECT_GE(fd, 0);
    clients.push_back(fd);
    return fd;
  }
  // Connects a client and accepts it after its FD_ACCEPT.
  SOCKET AcceptOne(int* client_out = nullptr) {
    // The listener's FD_ACCEPT count is taken before connecting, so the wait is for a new
    // announcement and not one already seen for an earlier client.
    size_t before = Count(listener, FD_ACCEPT);
    int client = NewClient();
    if (client_out) *client_out = client;
    EXPECT_TRUE(WaitFor(listener, FD_ACCEPT, before + 1));
    sockaddr_in peer{};
    int len = sizeof peer;
    // The peer address is asked for but not used here; the accepted socket is added to accepted so
    // that TearDown closes it.
    SOCKET s = winsock::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    EXPECT_NE(s, INVALID_SOCKET) << WinsockErrorName(WSAGetLastError());
    if (s != INVALID_SOCKET) accepted.push_back(s);
    return s;
  }
  void Close(SOCKET s) {
    EXPECT_EQ(closesocket(s), 0);
    // Removing the socket from accepted keeps TearDown from closing the number again, since by
    // then it may belong to another socket.
    std::erase(accepted, s);
  }

  // Declared first, so the window is destroyed after the sockets that were selected to it.
  Recorder win;
  SOCKET listener = INVALID_SOCKET;
  uint16_t port = 0;
  std::vector<int> clients;
  std::vector<SOCKET> accepted;
};

// ---------------------------------------------------------------------------
// Re-enabling rules

TEST_F(Sockets, AcceptIsAnnouncedOnceUntilAcceptIsCalled) {
  NewClient();
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));
  // The second connection arrives while the first is still unaccepted, so no second FD_ACCEPT may
  // be posted.
  NewClient();
  PumpFor(100);
  EXPECT_EQ(Count(listener, FD_ACCEPT), 1u);
  SOCKET first = winsock::accept(listener, nullptr, nullptr);
  ASSERT_NE(first, INVALID_SOCKET);
  accepted.push_back(first);
  // The second connection still waits: accept re-armed the notification.
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT, 2));
  SOCKET second = winsock::accept(listener, nullptr, nullptr);
  ASSERT_NE(second, INVALID_SOCKET);
  accepted.push_back(second);
  // Nothing pending: accept fails with would-block and re-arms again.
  EXPECT_EQ(winsock::accept(listener, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  PumpFor(50);
  // The would-block accept re-armed the event, but no connection came, so the count stays at two
  // until the third client connects.
  EXPECT_EQ(Count(listener, FD_ACCEPT), 2u);
  NewClient();
  EXPECT_TRUE(WaitFor(listener, FD_ACCEPT, 3));
}

TEST_F(Sockets, AcceptedSocketInheritsTheSelectionAndIsNonBlocking) {
  sockaddr_in peer{};
  int client = -1;
  SOCKET s = AcceptOne(&client);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
  char buf[16];
  // With no data waiting, recv fails at once with WSAEWOULDBLOCK instead of blocking the test.
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  SendAll(client, "hi");
  ASSERT_TRUE(WaitFor(s, FD_READ));
  // Every message for the accepted socket, FD_WRITE as well as FD_READ, goes to the listener's
  // window and message id, with no error in the high word of lParam.
  for (const MSG& m : win.seen) {
    if (m.wParam != static_cast<WPARAM>(s)) continue;
    EXPECT_EQ(m.hwnd, win.hwnd);
    EXPECT_EQ(m.message, kSocketMessage);
    EXPECT_EQ(WSAGETSELECTERROR(m.lParam), 0);
  }
  int len = sizeof peer;
  ASSERT_EQ(winsock::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len), 0);
  // The client connected from loopback, so the peer address reads back as the same dotted text.
  EXPECT_EQ(winsock::inet_ntoa(peer.sin_addr), "127.0.0.1");
}

TEST_F(Sockets, OneWriteNotificationAfterAccept) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  ASSERT_NE(s, INVALID_SOCKET);
  ASSERT_TRUE(WaitFor(s, FD_WRITE));
  // Sends that do not block re-enable nothing; two parts go as one.
  EXPECT_EQ(winsock::send(s, "abc", 3, 0), 3);
  // send2 sends two buffers in one call and returns their sum, 2 + 3 = 5, and the peer receives
  // them in order as one stream.
  EXPECT_EQ(winsock::send2(s, "de", 2, "fgh", 3, 0), 5);
  PumpFor(100);
  // Only the first FD_WRITE appears, because sends that succeed never re-arm it.
  EXPECT_EQ(Events(s), std::vector<long>{FD_WRITE});
  char buf[16];
  std::string got;
  // TCP may split the eight bytes, so the reads loop until all 3 + 5 bytes have arrived.
  while (got.size() < 8) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "abcdefgh");
}

TEST_F(Sockets, ReadNotificationWaitsForRecvAndComesAgainOnlyWhileDataRemains) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  SendAll(client, "0123456789");
  ASSERT_TRUE(WaitFor(s, FD_READ));
  // More data, but no recv yet: no second FD_READ.
  SendAll(client, "abcdef");
  PumpFor(100);
  // FD_READ is armed again only by recv, never by new data arriving.
  EXPECT_EQ(Count(s, FD_READ), 1u);
  char buf[64];
  ASSERT_EQ(winsock::recv(s, buf, 4, 0), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  // Four of the 10 + 6 = 16 bytes were read and 12 remain, so this recv re-armed FD_READ and it is
  // posted at once.
  ASSERT_TRUE(WaitFor(s, FD_READ, 2));
  ASSERT_EQ(winsock::recv(s, buf, sizeof buf, 0), 12);
  EXPECT_EQ(std::string(buf, 12), "456789abcdef");
  PumpFor(100);
  EXPECT_EQ(Count(s, FD_READ), 2u);  // nothing left: nothing more
  SendAll(client, "x");
  // Emptying the buffer still re-armed FD_READ, so the next byte posts a third one.
  ASSERT_TRUE(WaitFor(s, FD_READ, 3));
  EXPECT_EQ(Count(s, FD_CLOSE), 0u);
}

TEST_F(Sockets, ARecvOfZeroBytesDoesNotReenableReading) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  SendAll(client, "GET / HTTP/1.0");
  ASSERT_TRUE(WaitFor(s, FD_READ));
  char buf[64];
  for (int i = 0; i < 3; ++i) {
    // A zero-length recv returns 0 without consuming anything, and it does not re-arm FD_READ; all
    // 14 bytes stay queued.
    EXPECT_EQ(winsock::recv(s, buf, 0, 0), 0);
    PumpFor(40);
  }
  EXPECT_EQ(Count(s, FD_READ), 1u);
  // Selecting again reports the waiting data afresh.
  ASSERT_EQ(WSAAsyncSelect(s, win.hwnd, kSocketMessage, kAllEvents), 0);
  ASSERT_TRUE(WaitFor(s, FD_READ, 2));
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 14);
}

TEST_F(Sockets, WriteNotificationOnlyAfterAWouldBlock) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  ASSERT_TRUE(WaitFor(s, FD_WRITE));
  // A smaller send buffer makes the socket fill after far less data than the default size would
  // need.
  int small = 4096;
  ASSERT_EQ(winsock::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  std::vector<char> block(16384, 'z');
  long total = 0;
  // Fill until a send would block and the kernel, having moved what it
  // could to the peer, frees no more space.
  for (;;) {
    int n = winsock::send(s, block.data(), static_cast<int>(block.size()), 0);
    if (n != SOCKET_ERROR) {
      total += n;
      // The 64 MiB guard makes a socket that never reports would-block fail the test instead of
      // looping forever.
      ASSERT_LT(total, 64L << 20) << "the socket never filled";
      continue;
    }
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    pollfd p{s, POLLOUT, 0};
    // If poll finds no room within 250 ms, the kernel has nothing more to flush to the peer, so
    // the next FD_WRITE can only come from the drain below.
    if (::poll(&p, 1, 250) == 0) break;  // long enough on a loaded machine
  }
  PumpFor(60);
  EXPECT_EQ(Count(s, FD_WRITE), 1u);  // still full: nothing yet
  // The peer drains everything; space comes free.
  std::vector<char> sink(65536);
  long drained = 0;
  // The client must take every byte counted in total before space frees up and the would-block is
  // answered.
  while (drained < total) {
    ssize_t n = ::recv(client, sink.data(), sink.size(), 0);
    ASSERT_GT(n, 0);
    drained += n;
  }
  // The would-block armed FD_WRITE, so the freed space posts exactly one more, and the pump that
  // follows checks that no further copies arrive.
  ASSERT_TRUE(WaitFor(s, FD_WRITE, 2));
  PumpFor(60);
  EXPECT_EQ(Count(s, FD_WRITE), 2u);
}

TEST_F(Sockets, CloseComesOnceAndOnlyAfterTheDataWasRead) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  SendAll(client, "last words");
  ASSERT_TRUE(WaitFor(s, FD_READ));
  ::shutdown(client, SHUT_WR);
  // The peer's half-close is queued behind the ten bytes not yet read.
  PumpFor(100);
  EXPECT_EQ(Count(s, FD_CLOSE), 0u);  // the data is not read yet
  char buf[64];
  // Reading 4 of the 10 bytes leaves 6, so a second FD_READ comes before any FD_CLOSE.
  ASSERT_EQ(winsock::recv(s, buf, 4, 0), 4);
  ASSERT_TRUE(WaitFor(s, FD_READ, 2));  // data remains: FD_READ before FD_CLOSE
  EXPECT_EQ(Count(s, FD_CLOSE), 0u);
  ASSERT_EQ(winsock::recv(s, buf, sizeof buf, 0), 6);
  // The end of stream is announced only once the last 6 bytes have been taken.
  ASSERT_TRUE(WaitFor(s, FD_CLOSE));
  PumpFor(100);
  EXPECT_EQ(Count(s, FD_CLOSE), 1u);
  EXPECT_EQ(Count(s, FD_READ), 2u);
  std::vector<long> ev = Events(s);
  // FD_CLOSE is the last event, and its error field is 0 because the close was graceful.
  EXPECT_EQ(ev.back(), FD_CLOSE);
  for (const MSG& m : win.seen)
    if (m.wParam == static_cast<WPARAM>(s) && WSAGETSELECTEVENT(m.lParam) == FD_CLOSE) {
      EXPECT_EQ(WSAGETSELECTERROR(m.lParam), 0);
    }
  EXPECT_EQ(winsock::recv(s, buf, sizeof buf, 0), 0);  // end of stream
}

TEST_F(Sockets, AResetIsAnnouncedWithItsError) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  ASSERT_TRUE(WaitFor(s, FD_WRITE));
  // Linger on with a timeout of 0 makes close send a reset instead of a FIN.
  linger hard{1, 0};
  ASSERT_EQ(::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
  ::close(client);
  // The client is closed here, so it is removed from clients to stop TearDown from closing its
  // number again.
  std::erase(clients, client);
  ASSERT_TRUE(WaitFor(s, FD_CLOSE));
  for (const MSG& m : win.seen)
    if (m.wParam == static_cast<WPARAM>(s) && WSAGETSELECTEVENT(m.lParam) == FD_CLOSE) {
      // A reset is reported as FD_CLOSE carrying WSAECONNRESET in the high word of lParam.
      EXPECT_EQ(WSAGETSELECTERROR(m.lParam), WSAECONNRESET);
    }
  // Sending to the reset peer fails; no SIGPIPE ends the process.
  EXPECT_EQ(winsock::send(s, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
  PumpFor(50);
  // The failed send posts no second close.
  EXPECT_EQ(Count(s, FD_CLOSE), 1u);
}

TEST_F(Sockets, AClosedSocketsQueuedMessagesNeverReachItsSuccessor) {
  int client = -1;
  SOCKET old_socket = AcceptOne(&client);
  ASSERT_TRUE(WaitFor(old_socket, FD_WRITE));
  SendAll(client, "pending");
  ::shutdown(client, SHUT_WR);
  // Let FD_READ reach the queue without dispatching it.
  MSG m;
  bool queued = false;
  // Up to 300 peeks 5 ms apart, about 1.5 s in all, wait with PM_NOREMOVE, so the old socket's
  // message stays in the queue undelivered.
  for (int i = 0; i < 300 && !queued; ++i) {
    queued = PeekMessage(m, 0, kSocketMessage, kSocketMessage, PM_NOREMOVE) &&
             m.wParam == static_cast<WPARAM>(old_socket);
    if (!queued) usleep(5000);
  }
  ASSERT_TRUE(queued);
  // Events recorded so far are cleared, so only those after the close are checked.
  win.seen.clear();
  NewClient();  // its descriptor is taken before the old one comes free
  // The queued message still carries the old number, and after this close it must not be delivered
  // as an event of the socket that takes that number next.
  Close(old_socket);
  ASSERT_TRUE(WaitFor(listener, FD_ACCEPT));
  // The next socket gets the same descriptor number.
  SOCKET next = winsock::accept(listener, nullptr, nullptr);
  ASSERT_NE(next, INVALID_SOCKET);
  accepted.push_back(next);
  EXPECT_EQ(next, old_socket) << "descriptor numbers were not reused; the check below is weaker";
  PumpFor(150);
  // Only the new socket's own FD_WRITE may appear here; the stale FD_READ would show up in this
  // list if it were delivered.
  EXPECT_EQ(Events(next), std::vector<long>{FD_WRITE});
}

TEST_F(Sockets, DestroyingTheWindowCancelsTheSelection) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  {
    // A second window scoped to this block; its destruction at the closing brace is what the test
    // checks.
    Recorder other;
    // Selecting again to the other window replaces the fixture's selection for this socket.
    ASSERT_EQ(WSAAsyncSelect(s, other.hwnd, kSocketMessage, kAllEvents), 0);
    SendAll(client, "data");
    ASSERT_TRUE(PumpUntil([&] { return other.Count(kSocketMessage) >= 2; }));  // FD_WRITE, FD_READ
  }
  // The data waits and the window is gone: nothing is posted, nothing spins.
  char buf[8];
  // With 2 of the 4 bytes still unread, this recv would re-arm FD_READ, but with the window gone
  // no message may be posted anywhere.
  EXPECT_EQ(winsock::recv(s, buf, 2, 0), 2);
  PumpFor(60);
  MSG m;
  // Zero filters peek at any message in the thread's queue.
  EXPECT_FALSE(PeekMessage(m, 0, 0, 0, PM_NOREMOVE));
}

TEST_F(Sockets, SelectingNothingCancelsNotifications) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  ASSERT_TRUE(WaitFor(s, FD_WRITE));
  // A zero event mask cancels every notification but leaves the socket non-blocking.
  ASSERT_EQ(WSAAsyncSelect(s, 0, 0, 0), 0);
  SendAll(client, "ignored");
  PumpFor(80);
  EXPECT_EQ(Count(s, FD_READ), 0u);
  EXPECT_TRUE(::fcntl(s, F_GETFL) & O_NONBLOCK);
  unsigned long avail = 0;
  ASSERT_EQ(ioctlsocket(s, FIONREAD, &avail), 0);
  // FIONREAD shows that all seven bytes sent arrived, even though no event reported them.
  EXPECT_EQ(avail, 7u);
}

// ---------------------------------------------------------------------------
// Calls

TEST_F(Sockets, BindSetsReuseAddressAndAPortInUseIsRefused) {
  SOCKET other = winsock::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(other, INVALID_SOCKET);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  // The port belongs to the listener, so the bind fails even with reuse on, because SO_REUSEADDR
  // does not let a second socket bind a port that is already listening.
  EXPECT_EQ(winsock::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  EXPECT_EQ(WinsockErrorName(WSAGetLastError()), "WSAEADDRINUSE");
  int reuse = 0;
  socklen_t len = sizeof reuse;
  ASSERT_EQ(::getsockopt(other, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
  // SO_REUSEADDR is set on the socket even though its bind failed.
  EXPECT_EQ(reuse, 1);
  EXPECT_EQ(closesocket(other), 0);
}

TEST_F(Sockets, ABadAddressFailsAtBind) {
  SOCKET other = winsock::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr("10.255.255.254.1");  // not an address: INADDR_NONE
  EXPECT_EQ(a.sin_addr.s_addr, INADDR_NONE);
  // The error surfaces at bind and not when the address text is converted.
  EXPECT_EQ(winsock::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
  closesocket(other);
}

TEST_F(Sockets, CallsOnAnUnknownSocketReportNotASocket) {
  char buf[4];
  // -1 and 12345 are numbers that no socket opened by the test has, so each call sets WSAENOTSOCK.
  EXPECT_EQ(winsock::recv(-1, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(winsock::send(12345, buf, 4, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(winsock::send2(12345, buf, 2, buf, 2, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(closesocket(-1), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  // Only the return value is checked for the select call.
  EXPECT_EQ(WSAAsyncSelect(-1, win.hwnd, kSocketMessage, kAllEvents), SOCKET_ERROR);
  EXPECT_EQ(winsock::accept(-1, nullptr, nullptr), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST_F(Sockets, BlockingModeIsRefusedWhileSelected) {
  unsigned long off = 0, on = 1;
  // Switching back to blocking is refused with WSAEINVAL while the listener is selected, but
  // turning non-blocking on is accepted.
  EXPECT_EQ(ioctlsocket(listener, FIONBIO, &off), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_EQ(ioctlsocket(listener, FIONBIO, &on), 0);
  SOCKET plain = winsock::socket(AF_INET, SOCK_STREAM, 0);
  // A socket that was never selected starts out blocking, and FIONBIO toggles O_NONBLOCK in both
  // directions.
  EXPECT_FALSE(::fcntl(plain, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(ioctlsocket(plain, FIONBIO, &on), 0);
  EXPECT_TRUE(::fcntl(plain, F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(ioctlsocket(plain, FIONBIO, &off), 0);
  EXPECT_FALSE(::fcntl(plain, F_GETFL) & O_NONBLOCK);
  closesocket(plain);
}

TEST_F(Sockets, HardCloseOfAnAcceptedSocket) {
  int client = -1;
  SOCKET s = AcceptOne(&client);
  // With linger off, close returns at once and the queued data still goes out normally.
  linger soft{0, 0};
  EXPECT_EQ(winsock::setsockopt(s, SOL_SOCKET, SO_LINGER, &soft, sizeof soft), 0);
  unsigned long on = 1;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  EXPECT_EQ(winsock::send(s, "bye", 3, 0), 3);
  EXPECT_EQ(winsock::shutdown(s, SD_SEND), 0);
  Close(s);
  char buf[8];
  // The three bytes and then the FIN reach the client, which reads 3 and then the end of stream.
  EXPECT_EQ(::recv(client, buf, sizeof buf, 0), 3);
  EXPECT_EQ(::recv(client, buf, sizeof buf, 0), 0);
  // Close removed the socket, so closing it a second time reports not-a-socket.
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// ---------------------------------------------------------------------------
// Start-up, errors, names and addresses

TEST(Winsock, StartupFillsTheFixedTextsAndCounts) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  EXPECT_EQ(data.wHighVersion, MAKEWORD(1, 1));
  EXPECT_STREQ(data.szDescription, kDescription);
  EXPECT_STREQ(data.szSystemStatus, kSystemStatus);
  // A request for a higher version is accepted but answered with version 1.1, while a request
  // below 1.1 is refused.
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
  EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), nullptr), WSAEFAULT);
  // Each successful start-up counts once, so the two starts here need two clean-ups.
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  // Everything started is cleaned up: a further clean-up and sockets fail.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(winsock::socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST(Winsock, StartupFailureCanBeInjected) {
  // WSAStartup returns the injected error until the injection is reset with 0.
  SetStartupFailureForTests(WSASYSNOTREADY);
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), WSASYSNOTREADY);
  SetStartupFailureForTests(0);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(Winsock, LastErrorBelongsToEachThread) {
  WSASetLastError(WSAEWOULDBLOCK);
  int other = -1;
  // A new thread starts with a last error of 0 of its own, and reading it there leaves the main
  // thread's value unchanged.
  std::thread t([&] { other = WSAGetLastError(); });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST(Winsock, ErrnoValuesMapToWinsockNumbers) {
  // EWOULDBLOCK and EAGAIN, EPIPE and ECONNRESET, and EBADF and ENOTSOCK each share a number, and
  // errno 0 maps to the invalid-argument number.
  const std::pair<int, int> table[] = {
      {EWOULDBLOCK, 10035}, {EAGAIN, 10035},     {EINPROGRESS, 10036}, {EADDRINUSE, 10048},
      {ECONNRESET, 10054},  {EPIPE, 10054},      {ENOTSOCK, 10038},    {EBADF, 10038},
      {ECONNREFUSED, 10061}, {EADDRNOTAVAIL, 10049}, {EINVAL, 10022},  {EMFILE, 10024},
      {EINTR, 10004},       {EFAULT, 10014},     {EALREADY, 10037},    {EMSGSIZE, 10040},
      {ENOPROTOOPT, 10042}, {EAFNOSUPPORT, 10047}, {ENETUNREACH, 10051}, {ECONNABORTED, 10053},
      {ENOBUFS, 10055},     {EISCONN, 10056},    {ENOTCONN, 10057},    {ETIMEDOUT, 10060},
      {EHOSTUNREACH, 10065}, {EACCES, 10013},    {ENAMETOOLONG, 10063}, {0, 10022},
  };
  for (auto [err, wsa] : table) EXPECT_EQ(ErrorFromErrno(err), wsa) << "errno " << err;
}

TEST(Winsock, ErrorNamesCoverExactlyTheListedNumbers) {
  // The names cover the run from 10035 to 10071 plus twelve single numbers, and each name must
  // begin with WSA.
  std::vector<int> named = {10004, 10009, 10014, 10022, 10024, 10091, 10092, 10093, 11001, 11002, 11003, 11004};
  for (int n = 10035; n <= 10071; ++n) named.push_back(n);
  for (int n : named) {
    std::string name = WinsockErrorName(n);
    EXPECT_EQ(name.rfind("WSA", 0), 0u) << n << " -> " << name;
  }
  const std::pair<int, const char*> samples[] = {
      {10004, "WSAEINTR"},          {10009, "WSAEBADF"},           {10014, "WSAEFAULT"},
      {10022, "WSAEINVAL"},         {10024, "WSAEMFILE"},          {10035, "WSAEWOULDBLOCK"},
      {10036, "WSAEINPROGRESS"},    {10048, "WSAEADDRINUSE"},      {10054, "WSAECONNRESET"},
      {10061, "WSAECONNREFUSED"},   {10071, "WSAEREMOTE"},         {10091, "WSASYSNOTREADY"},
      {10092, "WSAVERNOTSUPPORTED"}, {10093, "WSANOTINITIALISED"}, {11001, "WSAHOST_NOT_FOUND"},
      {11004, "WSANO_DATA"},
  };
  for (auto [n, text] : samples) EXPECT_EQ(WinsockErrorName(n), text);
  // Numbers just outside each named run, along with 0 and -1, fall back to their decimal text.
  for (int n : {10013, 10034, 10072, 10090, 10094, 11000, 11005, 0, -1})
    EXPECT_EQ(WinsockErrorName(n), std::to_string(n));
}

TEST(Winsock, AddressTexts) {
  // inet_addr returns network byte order, hence the htonl on the expected host value.
  EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(inet_addr("192.168.1.20"), htonl(0xC0A80114));
  EXPECT_EQ(inet_addr("0.0.0.0"), 0u);
  // Empty, non-numeric, out-of-range and null texts all give INADDR_NONE.
  EXPECT_EQ(inet_addr(""), INADDR_NONE);
  EXPECT_EQ(inet_addr("localhost"), INADDR_NONE);
  EXPECT_EQ(inet_addr("1.2.3.256"), INADDR_NONE);
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE);
  in_addr a{};
  // inet_ntoa reverses inet_addr for each text, including the all-ones value that has the same
  // bits as INADDR_NONE.
  for (const char* text : {"10.0.1.2", "0.0.0.0", "255.255.255.255", "100.20.3.99", "127.0.0.1"}) {
    a.s_addr = inet_addr(text);
    EXPECT_EQ(winsock::inet_ntoa(a), text);
  }
}

TEST(Winsock, HostAndServiceLookups) {
  uint32_t address = 0;
  ASSERT_TRUE(ResolveHost("127.0.0.1", address));
  EXPECT_EQ(address, htonl(0x7F000001));
  ASSERT_TRUE(ResolveHost("localhost", address));
  EXPECT_EQ(address, htonl(0x7F000001));
  // An empty host name fails with WSAHOST_NOT_FOUND.
  EXPECT_FALSE(ResolveHost("", address));
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
  // Ports come back in network order; an unknown name gives 0 with WSANO_DATA, and an empty name
  // also gives 0.
  EXPECT_EQ(ResolveService("http"), htons(80));
  EXPECT_EQ(ResolveService("no-such-service-here"), 0);
  EXPECT_EQ(WSAGetLastError(), WSANO_DATA);
  EXPECT_EQ(ResolveService(""), 0);
}

}  // namespace
}  // namespace platform::winsock
