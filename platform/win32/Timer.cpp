// Timers on Windows: the system's timer queue; the calls run on its pool threads.
#include "platform/Timer.h"

#include "platform/Lifetime.h"

#include <windows.h>

#include <map>
#include <mutex>
#include <utility>

namespace platform
{
namespace
{

struct Entry {
    std::function<void(uint64_t)> fn;
    uint64_t id = 0;
};

std::mutex g_lock;
// Never destroyed: timers are cancelled by static destructors too.
std::map<uint64_t, std::pair<HANDLE, Entry *>> *g_handles =
    new std::map<uint64_t, std::pair<HANDLE, Entry *>>;
uint64_t g_nextId = 1;

VOID CALLBACK Fire(PVOID context, BOOLEAN)
{
    Entry *entry = static_cast<Entry *>(context);
    entry->fn(entry->id);
    // A timer that has run goes with its entry, unless a cancel has taken it meanwhile (the
    // cancel then waits for this call and frees both).
    HANDLE timer = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_handles->find(entry->id);
        if (it == g_handles->end())
            return;
        timer = it->second.first;
        g_handles->erase(it);
    }
    DeleteTimerQueueTimer(nullptr, timer, nullptr);
    delete entry;
}

} // namespace

uint64_t StartTimer(uint32_t delayMs, std::function<void(uint64_t)> fn)
{
    auto *entry = new Entry{std::move(fn), 0};
    {
        std::lock_guard<std::mutex> guard(g_lock);
        entry->id = g_nextId++;
    }
    HANDLE timer = nullptr;
    if (!CreateTimerQueueTimer(&timer, nullptr, &Fire, entry, delayMs == 0 ? 1 : delayMs, 0,
                               WT_EXECUTEONLYONCE)) {
        delete entry;
        return 0;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    const uint64_t id = entry->id;
    // The entry goes with the timer, in CancelTimer.
    (*g_handles)[id] = {timer, entry};
    return id;
}

void CancelTimer(uint64_t id)
{
    HANDLE timer = nullptr;
    Entry *entry = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_handles->find(id);
        if (it == g_handles->end())
            return;
        timer = it->second.first;
        entry = it->second.second;
        g_handles->erase(it);
    }
    // Waits for a call in progress, except while the process ends.
    if (g_Unloading.load()) {
        DeleteTimerQueueTimer(nullptr, timer, nullptr);
        return;
    }
    DeleteTimerQueueTimer(nullptr, timer, INVALID_HANDLE_VALUE);
    delete entry;
}

} // namespace platform
