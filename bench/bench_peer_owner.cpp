// The same-user check of the HTTP service: one socket-diagnostics lookup per accepted connection.
#include "service/PeerOwner.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace corvane;

namespace {

void ownerOfALoopbackPeer(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const int accepted = ::accept(listener, nullptr, nullptr);

    PeerOwner owner;
    if (owner.of(accepted) != ::geteuid())
        state.SkipWithError("the peer's owner was not found");
    for (auto _ : state)
        benchmark::DoNotOptimize(owner.of(accepted));
    for (const int fd : {accepted, client, listener})
        ::close(fd);
}
BENCHMARK(ownerOfALoopbackPeer)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
