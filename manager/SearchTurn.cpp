// The search's hold on the search port. Every program of the user sends its searches from the
// same local port, where the devices answer; two programs bound there at once would split the
// answers between them. So a search takes the user's turn at the port first (waiting while
// another program's search runs), binds the port only then, and gives both back as soon as it
// is over: at the host's next flow or search, when the host has stopped collecting the answers,
// or after a bounded time. An idle host holds no port and takes nobody's answers.
#include "manager/ProtocolMgr.h"

#include "platform/Clock.h"
#include "platform/Timer.h"
#include "protocol/ProtocolBase.h"

#include <cstring>

namespace
{

// a is at or after b, for tick counts that wrap.
bool NotBefore(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) >= 0;
}

} // namespace

std::string CKRProtocolMgr::GetSearchProblem() const
{
    std::lock_guard<std::mutex> guard(m_searchLock);
    return m_searchProblem;
}

bool CKRProtocolMgr::BeginSearch()
{
    std::lock_guard<std::mutex> guard(m_searchLock);
    EndSearchLocked();
    m_searchProblem.clear();
    // A search over the serial line binds no port.
    if (m_protocols.empty() || m_protocols.front()->GetCommunicateType() != 0)
        return true;
    std::string holder;
    const std::string port = "UDP port " + std::to_string(kSearchPort);
    switch (m_searchTurn.Take(kSearchPort, kSearchTurnWaitMs, holder)) {
    case platform::PortTurn::Result::Taken:
        return true;
    case platform::PortTurn::Result::Busy:
        m_searchProblem = "the search port (" + port + ") stayed in use by another search of " +
                          "this user for " + std::to_string(kSearchTurnWaitMs / 1000) + " s" +
                          (holder.empty() ? std::string() : " (" + holder + ")");
        return false;
    case platform::PortTurn::Result::Foreign:
        m_searchProblem = "the search port (" + port + ") is claimed by " +
                          (holder.empty() ? std::string("another user") : holder);
        return false;
    }
    return true;
}

bool CKRProtocolMgr::FinishSearchStart()
{
    std::lock_guard<std::mutex> guard(m_searchLock);
    if (m_protocols.empty() || m_protocols.front()->GetCommunicateType() != 0) {
        m_searchTurn.Give();
        return true;
    }
    for (auto &p : m_protocols) {
        const int error = p->SearchPortError();
        if (error == 0)
            continue;
        std::string user;
        if (platform::IsPortInUse(error))
            user = platform::UdpPortUser(kSearchPort);
        m_searchProblem = "UDP port " + std::to_string(kSearchPort) +
                          (platform::IsPortInUse(error)
                               ? " is in use by " + (user.empty() ? "another program" : user)
                               : " cannot be bound: " + platform::SystemErrorText(error));
        for (auto &q : m_protocols)
            q->EndSearch();
        m_searchTurn.Give();
        return false;
    }
    m_searching = true;
    m_searchStart = platform::TickMs();
    m_searchUntil = m_searchStart;
    HoldSearchLocked(m_searchStart + kSearchAnswerMs);
    return true;
}

void CKRProtocolMgr::EndSearch()
{
    std::lock_guard<std::mutex> guard(m_searchLock);
    EndSearchLocked();
}

void CKRProtocolMgr::EndSearchLocked()
{
    if (!m_searching)
        return;
    m_searching = false;
    // The sockets first: the next program may bind the port as soon as the turn is given.
    for (auto &p : m_protocols)
        p->EndSearch();
    m_searchTurn.Give();
}

// One timer at a time: a hold that grows later is looked at again when the timer runs.
void CKRProtocolMgr::HoldSearchLocked(uint32_t until)
{
    if (!m_searching)
        return;
    const uint32_t most = m_searchStart + kSearchHoldMostMs;
    if (NotBefore(until, most))
        until = most;
    if (NotBefore(m_searchUntil, until) && m_searchTimer != 0)
        return; // held that long already
    m_searchUntil = until;
    const uint32_t now = platform::TickMs();
    if (NotBefore(now, until)) {
        EndSearchLocked();
        return;
    }
    if (m_searchTimer == 0 && !m_closing)
        m_searchTimer =
            platform::StartTimer(until - now, [this](uint64_t id) { OnSearchTimer(id); });
}

// On the timer thread, while the host may make no call at all.
void CKRProtocolMgr::OnSearchTimer(uint64_t timer)
{
    std::lock_guard<std::mutex> guard(m_searchLock);
    if (timer != m_searchTimer)
        return;
    m_searchTimer = 0;
    if (!m_searching)
        return;
    const uint32_t now = platform::TickMs();
    if (NotBefore(now, m_searchUntil)) {
        EndSearchLocked();
        return;
    }
    if (!m_closing)
        m_searchTimer =
            platform::StartTimer(m_searchUntil - now, [this](uint64_t id) { OnSearchTimer(id); });
}

void CKRProtocolMgr::StopSearchTimer()
{
    uint64_t timer = 0;
    {
        std::lock_guard<std::mutex> guard(m_searchLock);
        m_closing = true;
        timer = m_searchTimer;
        m_searchTimer = 0;
    }
    // Outside the lock: a call of the timer in progress may be waiting for it.
    platform::CancelTimer(timer);
    EndSearch();
}
