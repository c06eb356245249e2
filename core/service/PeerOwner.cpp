#include "service/PeerOwner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

namespace {

struct Query {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// One exact lookup (no dump): the socket whose own end is the peer's address and whose remote end is ours.
Query queryFor(const PeerOwner::Ends& ends, unsigned sequence) {
    Query query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = sequence;
    query.body.sdiag_family = AF_INET;
    query.body.sdiag_protocol = IPPROTO_TCP;
    query.body.idiag_states = ~0u;
    query.body.id.idiag_sport = ends.peer.sin_port;
    query.body.id.idiag_dport = ends.local.sin_port;
    query.body.id.idiag_src[0] = ends.peer.sin_addr.s_addr;
    query.body.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    query.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return query;
}

// The owner named by one answer, or nothing for an error answer or a socket that is not the peer's.
std::optional<uid_t> ownerIn(const nlmsghdr& message, const PeerOwner::Ends& ends) {
    if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY || message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    const auto* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(&message));
    // A closed peer's time-wait remnant carries no owner (it reads as root).
    if (record->id.idiag_sport != ends.peer.sin_port || record->id.idiag_src[0] != ends.peer.sin_addr.s_addr ||
        record->idiag_state == TCP_TIME_WAIT)
        return std::nullopt;
    return uid_t(record->idiag_uid);
}

} // namespace

PeerOwner::PeerOwner() : m_netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

PeerOwner::~PeerOwner() {
    if (m_netlink >= 0)
        ::close(m_netlink);
}

std::optional<uid_t> PeerOwner::of(int socket) {
    Ends ends;
    socklen_t localSize = sizeof ends.local;
    socklen_t peerSize = sizeof ends.peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&ends.local), &localSize) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&ends.peer), &peerSize) != 0)
        return std::nullopt;
    std::optional<uid_t> owner;
    ofEach(std::span(&ends, 1), std::span(&owner, 1));
    return owner;
}

void PeerOwner::ofEach(std::span<const Ends> connections, std::span<std::optional<uid_t>> owners) {
    const size_t count = std::min({connections.size(), owners.size(), size_t(batchSize)});
    std::fill(owners.begin(), owners.end(), std::nullopt);
    if (m_netlink < 0 || count == 0)
        return;

    // The kernel handles every query of one message in turn and answers each with a message of its own
    // before the send returns; their sequence numbers tell the answers apart (and from any stale one).
    Query queries[batchSize];
    const unsigned first = m_sequence + 1;
    size_t asked = 0;
    for (size_t i = 0; i < count; ++i) {
        if (connections[i].local.sin_family != AF_INET || connections[i].peer.sin_family != AF_INET)
            continue;
        queries[asked++] = queryFor(connections[i], first + unsigned(i));
    }
    m_sequence += unsigned(count);
    if (asked == 0)
        return;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent =
            ::sendto(m_netlink, queries, asked * sizeof(Query), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(asked * sizeof(Query)))
        return;

    // Each answer is a datagram of its own: the socket's record, or an error. All are queued by now.
    constexpr size_t answerSize = 1024;
    alignas(nlmsghdr) static thread_local char buffers[batchSize][answerSize];
    iovec vectors[batchSize];
    mmsghdr datagrams[batchSize];
    size_t answered = 0;
    while (answered < asked) {
        const size_t wanted = asked - answered;
        for (size_t i = 0; i < wanted; ++i) {
            vectors[i] = {buffers[i], answerSize};
            datagrams[i] = {};
            datagrams[i].msg_hdr.msg_iov = &vectors[i];
            datagrams[i].msg_hdr.msg_iovlen = 1;
        }
        const int received = ::recvmmsg(m_netlink, datagrams, unsigned(wanted), MSG_DONTWAIT, nullptr);
        if (received < 0 && (errno == EINTR || errno == ENOBUFS))
            continue; // ENOBUFS: some answers were dropped; read those that were kept
        if (received <= 0)
            return;
        for (int d = 0; d < received; ++d) {
            int length = int(datagrams[d].msg_len);
            // The C library's netlink macros compare the signed length with unsigned header fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffers[d]); NLMSG_OK(message, length);
                 message = NLMSG_NEXT(message, length)) {
#pragma GCC diagnostic pop
                const unsigned index = message->nlmsg_seq - first;
                if (index >= count)
                    continue; // stale
                owners[index] = ownerIn(*message, connections[index]);
                ++answered;
            }
        }
    }
}

} // namespace corvane
