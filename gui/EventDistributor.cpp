#include "gui/EventDistributor.h"

#include <vector>

namespace EventDistributor {

EventDistributor::~EventDistributor() {
    for (EventUser* user : users) {
        user->distributor = nullptr;
    }
}

void EventDistributor::notifyAll() {
    // A copy, so that a user may register or leave while being told.
    const std::vector<EventUser*> current(users.begin(), users.end());
    for (EventUser* user : current) {
        if (users.count(user) != 0) {
            user->onEvent();
        }
    }
}

EventUser::EventUser(EventDistributor* distributor) : distributor(distributor) {
    if (distributor) {
        distributor->add(this);
    }
}

EventUser::~EventUser() {
    if (distributor) {
        distributor->remove(this);
    }
}

} // namespace EventDistributor
