#pragma once

#include <QAnimationDriver>
#include <QTimer>

#include <cstdint>

// Ticks this thread's animations at a chosen interval instead of Qt's 16 ms. While playback is
// followed the follow animation is the only one running, and it moves the views at most every
// other 16 ms tick: installed then, the driver wakes the GUI thread only when the follow may move.
class FollowAnimationDriver : public QAnimationDriver {
public:
    explicit FollowAnimationDriver(int intervalMs, QObject* parent = nullptr);
    ~FollowAnimationDriver() override;

    // Makes this driver tick the thread's animations; nothing when another of its kind does.
    void use();
    // Gives the ticking back to Qt's own driver, if this one has it.
    void release();
    bool inUse() const;

    int intervalMs() const { return timer_.interval(); }
    // Ticks delivered since construction.
    uint64_t ticks() const { return ticks_; }

protected:
    void start() override;
    void stop() override;

private:
    QTimer timer_;
    uint64_t ticks_ = 0;
};
