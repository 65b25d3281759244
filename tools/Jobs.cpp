#include "Jobs.h"

#include "Input.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <new>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cli
{

namespace
{

// What the workers share: set by the first item whose failure stops the rest.
struct Shared {
    std::atomic<int> stopped{0};
};

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void SendLine(int fd, const Json &j)
{
    WriteAll(fd, j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n");
}

// The worker's life: its items checked, the parent's word awaited, its items run.
[[noreturn]] void Worker(unsigned index, unsigned jobs, size_t count, const JobPhases &phases,
                         Shared &shared, int up, int down)
{
    int status = 0;
    try {
        for (size_t i = index; i < count; i += jobs)
            phases.check(i);
        SendLine(up, Json{
                         {"checked", true}
        });
    } catch (const InputError &e) {
        SendLine(up, Json{
                         {"error", e.what()}
        });
    } catch (const std::exception &e) {
        SendLine(up, Json{
                         {"failure", e.what()}
        });
        status = 1;
    }
    char word = 0;
    while (read(down, &word, 1) < 0 && errno == EINTR)
        ;
    if (word == 'g') {
        for (size_t i = index; i < count; i += jobs) {
            Json result;
            try {
                result = phases.run(i, shared.stopped.load() != 0);
            } catch (const std::exception &e) {
                SendLine(up, Json{
                                 {"failure", e.what()}
                });
                status = 1;
                break;
            }
            if (phases.stops(result))
                shared.stopped = 1;
            SendLine(up, Json{
                             {"item",   i     },
                             {"result", result}
            });
        }
    }
    std::fflush(nullptr);
    _exit(status);
}

// Only the thread that runs main: a fork copies the calling thread alone, and a library that
// had started its own threads would lose them in the worker.
bool SingleThreaded()
{
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return true;
    int n = 0;
    while (const dirent *e = readdir(tasks))
        if (e->d_name[0] != '.')
            ++n;
    closedir(tasks);
    return n == 1;
}

struct Child {
    pid_t pid = -1;
    int up = -1;   // its lines
    int down = -1; // the parent's word
    std::string pending;
    bool open = true;
};

// Reads what the children send, handing each whole line to take, until take has returned
// false for every child (or the child has ended).
void Collect(std::vector<Child> &children, const std::function<bool(Child &, const Json &)> &take)
{
    std::vector<bool> done(children.size(), false);
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t c = 0; c < children.size(); ++c)
            if (!done[c] && children[c].open) {
                fds.push_back({children[c].up, POLLIN, 0});
                which.push_back(c);
            }
        if (fds.empty())
            return;
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
            if (fds[k].revents == 0)
                continue;
            Child &child = children[which[k]];
            char buffer[4096];
            const ssize_t n = read(child.up, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                child.open = false;
                continue;
            }
            child.pending.append(buffer, static_cast<size_t>(n));
            for (auto end = child.pending.find('\n'); end != std::string::npos;
                 end = child.pending.find('\n')) {
                const std::string line = child.pending.substr(0, end);
                child.pending.erase(0, end + 1);
                const Json j = Json::parse(line, nullptr, false);
                if (!take(child, j)) {
                    done[which[k]] = true;
                    break;
                }
            }
        }
    }
}

} // namespace

std::vector<Json> RunJobs(size_t count, unsigned jobs, const JobPhases &phases)
{
    if (jobs > count)
        jobs = static_cast<unsigned>(count);
    if (!SingleThreaded())
        throw OperationError("--jobs: the program has started threads; cannot fork workers");
    void *memory =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw OperationError("--jobs: no memory to share with the workers");
    Shared *shared = new (memory) Shared;
    std::fflush(nullptr);

    std::vector<Child> children(jobs);
    for (unsigned w = 0; w < jobs; ++w) {
        int up[2], down[2];
        if (pipe2(up, O_CLOEXEC) != 0 || pipe2(down, O_CLOEXEC) != 0)
            throw OperationError("--jobs: cannot make the workers' pipes");
        const pid_t pid = fork();
        if (pid < 0)
            throw OperationError("--jobs: cannot start a worker: " +
                                 std::string(std::strerror(errno)));
        if (pid == 0) {
            close(up[0]);
            close(down[1]);
            for (unsigned o = 0; o < w; ++o) {
                close(children[o].up);
                close(children[o].down);
            }
            Worker(w, jobs, count, phases, *shared, up[1], down[0]);
        }
        close(up[1]);
        close(down[0]);
        children[w].pid = pid;
        children[w].up = up[0];
        children[w].down = down[1];
    }

    // The checks: every worker reports once.
    std::string error, failure;
    Collect(children, [&](Child &, const Json &j) {
        if (j.is_object() && j.contains("error") && error.empty())
            error = j["error"].get<std::string>();
        if (j.is_object() && j.contains("failure") && failure.empty())
            failure = j["failure"].get<std::string>();
        return false;
    });
    const bool go = error.empty() && failure.empty();
    for (Child &child : children) {
        WriteAll(child.down, go ? "g" : "s");
        close(child.down);
    }

    std::vector<Json> results(count);
    std::vector<bool> got(count, false);
    if (go)
        Collect(children, [&](Child &, const Json &j) {
            if (j.is_object() && j.contains("item") && j["item"].is_number_unsigned()) {
                const size_t i = j["item"].get<size_t>();
                if (i < count) {
                    results[i] = j["result"];
                    got[i] = true;
                }
            } else if (j.is_object() && j.contains("failure") && failure.empty()) {
                failure = j["failure"].get<std::string>();
            }
            return true;
        });
    for (Child &child : children) {
        close(child.up);
        int status = 0;
        while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR)
            ;
    }
    shared->~Shared();
    munmap(memory, sizeof(Shared));
    if (!error.empty())
        throw InputError(error);
    if (!failure.empty())
        throw OperationError("a worker failed: " + failure);
    for (size_t i = 0; i < count; ++i)
        if (!got[i])
            throw OperationError("a worker ended without the results of its devices");
    return results;
}

} // namespace cli
