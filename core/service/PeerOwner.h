#pragma once

#include <optional>
#include <sys/types.h>

namespace corvane {

// Finds which user owns the other end of a loopback TCP connection, through the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG), as `ss -e` does. Loopback is reachable by every account on the
// machine; this tells the user's own processes from the others.
class PeerOwner {
public:
    PeerOwner();
    ~PeerOwner();
    PeerOwner(const PeerOwner&) = delete;
    PeerOwner& operator=(const PeerOwner&) = delete;

    // The user id of the process side of the IPv4 connection `socket`; nothing when the kernel does not
    // know it (the peer's socket is already gone, or socket diagnostics are unavailable).
    std::optional<uid_t> of(int socket);

private:
    int m_netlink = -1;
    unsigned m_sequence = 0;
};

} // namespace corvane
