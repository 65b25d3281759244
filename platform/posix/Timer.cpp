// Timers on POSIX: one thread, started with the first timer, that waits on a condition variable
// for the earliest deadline.
#include "platform/Timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace platform
{
namespace
{

using Clock = std::chrono::steady_clock;

class TimerThread
{
  public:
    // Stops the thread for good: timers started afterwards are refused.
    void Stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stop = true;
            m_timers.clear();
            thread = std::move(m_thread);
        }
        m_changed.notify_all();
        if (thread.joinable()) {
            if (thread.get_id() == std::this_thread::get_id())
                thread.detach();
            else
                thread.join();
        }
    }

    uint64_t Start(uint32_t delayMs, std::function<void(uint64_t)> fn)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop)
            return 0;
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (...) {
                return 0;
            }
        }
        const uint64_t id = m_nextId++;
        m_timers[id] = Timer{Clock::now() + std::chrono::milliseconds(delayMs), std::move(fn)};
        m_changed.notify_all();
        return id;
    }

    void Cancel(uint64_t id)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_timers.erase(id);
        if (std::this_thread::get_id() == m_thread.get_id())
            return;
        m_changed.wait(lock, [&] { return m_running != id; });
    }

  private:
    struct Timer {
        Clock::time_point due;
        std::function<void(uint64_t)> fn;
    };

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_stop) {
            auto next = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (next == m_timers.end() || it->second.due < next->second.due)
                    next = it;
            if (next == m_timers.end()) {
                m_changed.wait(lock);
                continue;
            }
            const Clock::time_point due = next->second.due; // the entry may go meanwhile
            if (due > Clock::now()) {
                m_changed.wait_until(lock, due);
                continue;
            }
            const uint64_t id = next->first;
            std::function<void(uint64_t)> fn = std::move(next->second.fn);
            m_timers.erase(next);
            m_running = id;
            lock.unlock();
            fn(id);
            fn = nullptr;
            lock.lock();
            m_running = 0;
            m_changed.notify_all();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<uint64_t, Timer> m_timers;
    uint64_t m_nextId = 1;
    uint64_t m_running = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// Never destroyed, as the notifier: objects that cancel their timers in their own static
// destructors still find it. The thread is stopped when the library unloads.
TimerThread &Timers()
{
    alignas(TimerThread) static unsigned char storage[sizeof(TimerThread)];
    static TimerThread *timers = new (storage) TimerThread;
    return *timers;
}

struct TimersStop {
    ~TimersStop() { Timers().Stop(); }
} g_timersStop;

} // namespace

uint64_t StartTimer(uint32_t delayMs, std::function<void(uint64_t)> fn)
{
    return Timers().Start(delayMs, std::move(fn));
}

void CancelTimer(uint64_t id)
{
    if (id != 0)
        Timers().Cancel(id);
}

} // namespace platform
