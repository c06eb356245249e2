#include "service/PeerOwner.h"

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane {

PeerOwner::PeerOwner() : m_netlink(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}

PeerOwner::~PeerOwner() {
    if (m_netlink >= 0)
        ::close(m_netlink);
}

std::optional<uid_t> PeerOwner::of(int socket) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localSize = sizeof local;
    socklen_t peerSize = sizeof peer;
    if (m_netlink < 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 || local.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return std::nullopt;

    // One exact lookup (no dump): the socket whose own end is the peer's address and whose remote end is ours.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++m_sequence;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = peer.sin_port;
    request.body.id.idiag_dport = local.sin_port;
    request.body.id.idiag_src[0] = peer.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(m_netlink, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != ssize_t(sizeof request))
        return std::nullopt;

    // The answer is one message (the socket's record, or an error); skip any stale answer to an earlier query.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t received = ::recv(m_netlink, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return std::nullopt;
        int length = int(received);
        // The C library's netlink macros compare the signed length with unsigned header fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
#pragma GCC diagnostic pop
            if (message->nlmsg_seq != m_sequence)
                continue;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;
            const auto* record = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            // A closed peer's time-wait remnant carries no owner (it reads as root).
            if (record->id.idiag_sport != peer.sin_port || record->id.idiag_src[0] != peer.sin_addr.s_addr ||
                record->idiag_state == TCP_TIME_WAIT)
                return std::nullopt;
            return uid_t(record->idiag_uid);
        }
    }
}

} // namespace corvane
