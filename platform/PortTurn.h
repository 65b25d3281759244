// A turn at a fixed local UDP port among the programs of one user: the search port, which the
// answers of a search reach, is bound by one program at a time, so that no program takes the
// answers another one asked for. On Linux the turn is an abstract local socket name (one per
// network namespace, like the port): the holder listens on it, a program waiting for its turn
// connects to it and is woken when the holder closes it; a holder that ends gives its turn up
// with its descriptors. Windows has no such sharing rules for ports (README, security): there
// the turn is always given at once.
#pragma once

#include <cstdint>
#include <string>

namespace platform
{

class PortTurn
{
  public:
    enum class Result {
        Taken,   // the turn is this program's until Give
        Busy,    // another program of this user kept it for all of timeoutMs
        Foreign, // another user holds the name of the turn
    };

    PortTurn() = default;
    ~PortTurn() { Give(); }
    PortTurn(const PortTurn &) = delete;
    PortTurn &operator=(const PortTurn &) = delete;

    // Waits up to timeoutMs for the turn at port. holder: who has the turn when it was not
    // taken ("process 123 of user alice (uid 1000)"), empty when the system does not tell.
    Result Take(uint16_t port, uint32_t timeoutMs, std::string &holder);
    void Give();
    bool Held() const { return m_handle >= 0; }

  private:
    intptr_t m_handle = -1;
};

// Who has the local UDP port bound, when the system tells: "user nobody (uid 65534)", or for
// this program's own user "another program of user root (uid 0)"; empty when it does not.
std::string UdpPortUser(uint16_t port);

// Whether a system error code (EventSocket::Create) says that the local port is in use.
bool IsPortInUse(int error);
// The system's text for an error code.
std::string SystemErrorText(int error);

} // namespace platform
