/*
 * Keeps connections in a vector indexed by descriptor and threads three deadline lists through the
 * entries by index, so joining or leaving a list takes constant time. To move a connection on,
 * unlink it, change its phase, then append it, because the phase alone decides which list is
 * touched. Deadline lookups read just the head of each list, which is right as long as every
 * append to one list uses the same wait.
 */
#include "service/HTTPConnectionTable.h"

#include <algorithm>

namespace corvane {

// The descriptor must not be open already, or it would be counted twice. Growing at least doubles
// the table: descriptor 9 in a table of 8 makes it 16. Growth moves the entries, so references
// from earlier calls become invalid. The new entry is in no list until it is appended.
HTTPConnectionTable::Connection& HTTPConnectionTable::open(int descriptor) {
    if (size_t(descriptor) >= m_connections.size())
        m_connections.resize(std::max(size_t(descriptor) + 1, m_connections.size() * 2));
    Connection& connection = m_connections[size_t(descriptor)];
    connection = Connection{};
    connection.phase = Connection::Phase::receiving;
    ++m_open;
    return connection;
}

void HTTPConnectionTable::release(int descriptor) {
    if (!isOpen(descriptor))
        return;
    // Must precede the reset, which clears the phase and the neighbours that unlink needs.
    unlink(descriptor);
    m_connections[size_t(descriptor)] = Connection{};
    --m_open;
}

std::vector<int> HTTPConnectionTable::openDescriptors() const {
    std::vector<int> descriptors;
    for (int descriptor = 0; descriptor < int(m_connections.size()); ++descriptor) {
        if (isOpen(descriptor))
            descriptors.push_back(descriptor);
    }
    return descriptors;
}

HTTPConnectionTable::List* HTTPConnectionTable::listOf(const Connection& connection) {
    switch (connection.phase) {
    case Connection::Phase::receiving:
        return &m_waiting;
    case Connection::Phase::sending:
        return &m_sending;
    case Connection::Phase::lingering:
        return &m_lingering;
    case Connection::Phase::closed:
        break;
    }
    return nullptr;
}

// The connection must not be in a list already, or its old neighbours would keep pointing at it.
void HTTPConnectionTable::append(int descriptor, Clock::duration wait) {
    Connection& connection = m_connections[size_t(descriptor)];
    List* list = listOf(connection);
    if (!list)
        return;
    connection.deadline = Clock::now() + wait;
    connection.previous = list->last;
    connection.next = -1;
    if (list->last >= 0)
        m_connections[size_t(list->last)].next = descriptor;
    else
        list->first = descriptor;
    list->last = descriptor;
}

void HTTPConnectionTable::unlink(int descriptor) {
    Connection& connection = m_connections[size_t(descriptor)];
    List* list = listOf(connection);
    // No previous neighbour means either the head of the list or an entry in no list; comparing
    // with the head tells them apart.
    if (!list || (connection.previous < 0 && list->first != descriptor))
        return;
    if (connection.previous >= 0)
        m_connections[size_t(connection.previous)].next = connection.next;
    else
        list->first = connection.next;
    if (connection.next >= 0)
        m_connections[size_t(connection.next)].previous = connection.previous;
    else
        list->last = connection.previous;
    connection.previous = connection.next = -1;
}

// A deadline equal to now has passed. The same descriptor comes back until the caller releases it
// or moves it on.
int HTTPConnectionTable::expired(Clock::time_point now) const {
    for (const List* list : {&m_waiting, &m_sending, &m_lingering}) {
        if (list->first >= 0 && m_connections[size_t(list->first)].deadline <= now)
            return list->first;
    }
    return -1;
}

std::optional<HTTPConnectionTable::Clock::time_point> HTTPConnectionTable::nextDeadline() const {
    std::optional<Clock::time_point> next;
    for (const List* list : {&m_waiting, &m_sending, &m_lingering}) {
        if (list->first >= 0) {
            const Clock::time_point deadline = m_connections[size_t(list->first)].deadline;
            next = next ? std::min(*next, deadline) : deadline;
        }
    }
    return next;
}

} // namespace corvane
