// The same-user check of the HTTP service: one socket-diagnostics lookup per accepted connection.
#include "service/PeerOwner.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

// The server asks about a burst of new connections in one exchange; the time is per connection.
void ownersOfABurstOfConnections(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, PeerOwner::batchSize);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::vector<int> descriptors;
    std::vector<PeerOwner::Ends> ends(PeerOwner::batchSize);
    for (PeerOwner::Ends& end : ends) {
        const int client = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t peerSize = sizeof end.peer;
        const int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&end.peer), &peerSize);
        end.local = address;
        descriptors.insert(descriptors.end(), {client, accepted});
    }

    PeerOwner owner;
    std::vector<std::optional<uid_t>> owners(ends.size());
    owner.ofEach(ends, owners);
    if (std::count(owners.cbegin(), owners.cend(), std::optional(::geteuid())) != PeerOwner::batchSize)
        state.SkipWithError("the peers' owners were not found");
    for (auto _ : state) {
        owner.ofEach(ends, owners);
        benchmark::DoNotOptimize(owners.data());
    }
    state.SetItemsProcessed(state.iterations() * PeerOwner::batchSize);
    for (const int fd : descriptors)
        ::close(fd);
    ::close(listener);
}
BENCHMARK(ownersOfABurstOfConnections)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
