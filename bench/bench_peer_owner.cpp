// The same-user check of the HTTP service: socket-diagnostics lookups of accepted connections' peers.
#include "service/PeerOwner.h"

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

using namespace corvane;

namespace {

// Loopback connections, both ends open, and their ends as the accepting side knows them.
class Connections {
public:
    explicit Connections(int count) : m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, count);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_ends.resize(size_t(count));
        for (PeerOwner::Ends& end : m_ends) {
            const int client = ::socket(AF_INET, SOCK_STREAM, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            socklen_t peerSize = sizeof end.peer;
            const int accepted = ::accept(m_listener, reinterpret_cast<sockaddr*>(&end.peer), &peerSize);
            end.local = address;
            m_descriptors.insert(m_descriptors.end(), {client, accepted});
        }
    }
    ~Connections() {
        for (const int fd : m_descriptors)
            ::close(fd);
        ::close(m_listener);
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    const std::vector<PeerOwner::Ends>& ends() const { return m_ends; }

private:
    int m_listener;
    std::vector<int> m_descriptors;
    std::vector<PeerOwner::Ends> m_ends;
};

// The owners of count new connections asked in one exchange, as the server does for what one wake-up accepts.
void askAbout(benchmark::State& state, int count) {
    const Connections connections(count);
    PeerOwner owner;
    std::vector<std::optional<uid_t>> owners(static_cast<size_t>(count));
    owner.ofEach(connections.ends(), owners);
    if (std::count(owners.cbegin(), owners.cend(), std::optional(::geteuid())) != count)
        state.SkipWithError("the peers' owners were not found");
    for (auto _ : state) {
        owner.ofEach(connections.ends(), owners);
        benchmark::DoNotOptimize(owners.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// A lone connection: the cost each request pays when requests come one at a time.
void ownerOfALoopbackPeer(benchmark::State& state) {
    askAbout(state, 1);
}
BENCHMARK(ownerOfALoopbackPeer)->Unit(benchmark::kMicrosecond);

// A burst, as under load; the cost per connection is the time divided by the batch size (items_per_second).
void ownersOfABurstOfConnections(benchmark::State& state) {
    askAbout(state, PeerOwner::batchSize);
}
BENCHMARK(ownersOfABurstOfConnections)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
