// What the POSIX files of the platform leave to the Unix system under them. posix/ holds the
// calls every Unix has (BSD sockets, poll, termios, iconv, clock_gettime, getifaddrs); the
// system's own folder (linux/) defines these, together with the hooks of the portable headers
// that POSIX cannot do at all (ExecutablePath, PortTurn, UdpPortUser). docs/porting.md lists
// them all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <termios.h>

namespace platform
{

class EventSocket;

// The notification thread's poller (linux/: epoll). It reports what it sees for a socket as
// SocketEvent bits through EventSocket::Dispatch, from its own thread, edge-triggered: data that
// nobody reads is reported once; PollerModify makes it look at the socket again.

// Registers fd with the events to watch and starts the thread on first use; sets the socket's
// registration id. False when the socket cannot be watched (then errno tells why, or is 0).
bool PollerAdd(const std::shared_ptr<EventSocket> &socket, int fd, uint32_t events);
// Changes the watched events of a registered socket and re-evaluates it at once.
void PollerModify(int fd, uint64_t id, uint32_t events);
// Stops watching fd; no event of id is dispatched after it returns, but for one in progress.
void PollerRemove(int fd, uint64_t id);

// A socket bound to a given port shares it with sockets of the same user only (Linux's
// SO_REUSEPORT rule). Where the system cannot limit the sharing so, it leaves the port unshared.
void SharePortWithOwnUser(int fd);
// Ties a socket bound to a card's address to the card's interface, so that a datagram to
// 255.255.255.255 leaves through that card; nothing where the address alone does it.
void TieToInterface(int fd, const std::string &interfaceName);

// The termios speed of a line speed in bits per second; false when the system has none.
bool TermiosSpeed(uint32_t baud, speed_t &speed);
// The c_cflag bit that turns odd and even parity into mark and space parity; 0 where the system
// has none (mark and space parity are then refused).
tcflag_t MarkSpaceParityFlag();

} // namespace platform
