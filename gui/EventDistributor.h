#pragma once

#include <cstddef>
#include <set>

// A minimal broadcast: every registered user's onEvent() runs on notifyAll().
// The anchors of a tracks group use it so that all of them repaint when one is
// switched. GUI thread only.
namespace EventDistributor {

class EventUser;

// An ordered set of users; it does not own them.
class EventDistributor {
public:
    EventDistributor() = default;
    EventDistributor(const EventDistributor&) = delete;
    EventDistributor& operator=(const EventDistributor&) = delete;
    ~EventDistributor();

    void notifyAll();

    void add(EventUser* user) { users.insert(user); }
    void remove(EventUser* user) { users.erase(user); }
    bool contains(EventUser* user) const { return users.count(user) != 0; }
    size_t size() const { return users.size(); }

private:
    std::set<EventUser*> users;
};

// Registers itself in the distributor for its whole life.
class EventUser {
public:
    explicit EventUser(EventDistributor* distributor);
    EventUser(const EventUser&) = delete;
    EventUser& operator=(const EventUser&) = delete;
    virtual ~EventUser();
    virtual void onEvent() {}

    // Not owned; cleared when the distributor goes first.
    EventDistributor* distributor;
};

} // namespace EventDistributor
