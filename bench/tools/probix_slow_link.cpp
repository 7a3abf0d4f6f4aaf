// A stand-in for the SSH client over a slow link, for the benchmarks:
//
//   probix_slow_link MILLISECONDS [client options...] -- HOST COMMAND
//
// runs COMMAND here (with /bin/sh, as the server would on HOST) and carries
// its standard input and output with MILLISECONDS of delay each way, so
// that a round trip costs twice that. Bytes keep their order; the delay is
// from the moment they were read. PROBIX_SSH_COMMAND="probix_slow_link 15"
// gives a program a 30 ms link to an engine host on this machine.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Copies `from` to `to`, each chunk `delay` after it was read.
void Carry(int from, int to, Clock::duration delay)
{
    struct Chunk {
        Clock::time_point due;
        std::string bytes;
    };
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<Chunk> chunks;
    bool ended = false;
    std::thread writer([&] {
        std::unique_lock guard(lock);
        for (;;) {
            arrived.wait(guard, [&] { return ended || !chunks.empty(); });
            if (chunks.empty())
                break;
            Chunk chunk = std::move(chunks.front());
            chunks.pop_front();
            guard.unlock();
            std::this_thread::sleep_until(chunk.due);
            size_t done = 0;
            while (done < chunk.bytes.size()) {
                const ssize_t n = write(to, chunk.bytes.data() + done, chunk.bytes.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            guard.lock();
        }
        close(to);
    });
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        std::lock_guard guard(lock);
        chunks.push_back(Chunk{Clock::now() + delay, std::string(buffer.data(), static_cast<size_t>(n))});
        arrived.notify_one();
    }
    {
        std::lock_guard guard(lock);
        ended = true;
        arrived.notify_one();
    }
    writer.join();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: probix_slow_link MILLISECONDS [options...] -- HOST COMMAND\n");
        return 2;
    }
    const auto delay = std::chrono::milliseconds(std::atoi(argv[1]));
    int at = 2;
    while (at < argc && std::string(argv[at]) != "--")
        ++at;
    if (at + 2 >= argc) {
        std::fprintf(stderr, "probix_slow_link: no host and command after --\n");
        return 2;
    }
    std::string command;
    for (int i = at + 2; i < argc; ++i)
        command += std::string(i > at + 2 ? " " : "") + argv[i];
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return 255;
    const pid_t child = fork();
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::thread toCommand([&] { Carry(STDIN_FILENO, in[1], delay); });
    Carry(out[0], STDOUT_FILENO, delay);
    int status = 0;
    waitpid(child, &status, 0);
    // The far side has ended: what the program still sends goes nowhere.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 255);
    toCommand.join();
}
