// Debug records: the parser every viewer uses and, on Linux, the transport over an
// abstract-namespace Unix datagram socket (the backends' non-blocking sender and the
// viewer's listener).
#include "Host/Common/VMDebugSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "DebugMsgCtrls.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

// One datagram carries one whole record, so the transport needs no framing of its own. The sender
// hands the packed bytes to a single sendto, the listener polls and reads one datagram back, and
// the parser splits such bytes into ids and text. Sender and listener meet only through
// makeAddress, which must give both the same address for the same name.
uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<TVMDebugRecordView> vmParseDebugRecord(const uint8_t* data, size_t size) {
  if (size < DebugRecordHeaderSize) return std::nullopt;
  const uint32_t length = readLe32(data + 8);
  // The check above keeps this subtraction from wrapping. A 15-byte record must state length 3; a
  // cut or padded one is refused.
  if (length != size - DebugRecordHeaderSize) return std::nullopt;
  TVMDebugRecordView v;
  v.ProcessId = readLe32(data);
  v.ThreadId = readLe32(data + 4);
  v.Text.assign(reinterpret_cast<const char*>(data + DebugRecordHeaderSize), length);
  return v;
}

#ifndef _WIN32
namespace {

socklen_t makeAddress(std::string_view name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  // At most 107 bytes of a name count on Linux; both ends cut a longer one alike.
  const size_t len = std::min(name.size(), sizeof(addr.sun_path) - 1);
  std::memcpy(addr.sun_path + 1, name.data(), len);  // sun_path[0] = 0: abstract
  // Every byte inside the length belongs to an abstract name, trailing zeros too, so only the used
  // part is counted: 2 + 1 + 16 = 19 for "vuvuve-debugview".
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
}

// One unbound sending socket for the whole process; sendto on it is thread-safe.
int senderSocket() {
  static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return fd;
}

}  // namespace

intptr_t vmSendDebugRecord(const uint8_t* record, size_t size, std::string_view name) {
  const int fd = senderSocket();
  if (fd < 0) return 0;
  sockaddr_un addr;
  const socklen_t addrLen = makeAddress(name, addr);
  // With MSG_DONTWAIT a full queue makes the call fail at once, which ends as 0 like a missing
  // viewer.
  const ssize_t sent = ::sendto(fd, record, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&addr), addrLen);
  return sent == static_cast<ssize_t>(size) ? 1 : 0;
}

TVMDebugListener::~TVMDebugListener() {
  if (FFd >= 0) ::close(FFd);
}

bool TVMDebugListener::bind(std::string_view name) {
  if (FFd >= 0) ::close(FFd);
  FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) return false;
  sockaddr_un addr;
  const socklen_t addrLen = makeAddress(name, addr);
  if (::bind(FFd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0) {
    // close may overwrite errno, and the caller needs the reason bind failed.
    const int saved = errno;
    ::close(FFd);
    FFd = -1;
    errno = saved;
    return false;
  }
  return true;
}

std::optional<std::vector<uint8_t>> TVMDebugListener::receive(int timeoutMs) {
  if (FFd < 0) return std::nullopt;
  pollfd p{FFd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
  // Peek at the size first so that long texts arrive whole.
  const ssize_t size = ::recv(FFd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) return std::nullopt;
  // An empty datagram yields an empty vector, not nullopt; vmParseDebugRecord then refuses it.
  std::vector<uint8_t> data(static_cast<size_t>(size));
  const ssize_t got = ::recv(FFd, data.data(), data.size(), MSG_DONTWAIT);
  if (got < 0) return std::nullopt;
  data.resize(static_cast<size_t>(got));
  return data;
}
#endif
