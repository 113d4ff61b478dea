#include "gui/FollowAnimationDriver.h"

namespace {

// The driver installed for the GUI thread, if one of this kind is.
FollowAnimationDriver* installed = nullptr;

} // namespace

FollowAnimationDriver::FollowAnimationDriver(int intervalMs, QObject* parent)
    : QAnimationDriver(parent) {
    // A coarse timer could stretch an interval by 5%, enough to skip a follow step.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        ++ticks_;
        advance();
    });
}

FollowAnimationDriver::~FollowAnimationDriver() {
    release();
}

void FollowAnimationDriver::use() {
    if (installed != nullptr) {
        return;
    }
    installed = this;
    install();
}

void FollowAnimationDriver::release() {
    if (installed != this) {
        return;
    }
    uninstall();
    installed = nullptr;
    timer_.stop();
}

bool FollowAnimationDriver::inUse() const {
    return installed == this;
}

void FollowAnimationDriver::start() {
    QAnimationDriver::start();
    timer_.start();
}

void FollowAnimationDriver::stop() {
    timer_.stop();
    QAnimationDriver::stop();
}
