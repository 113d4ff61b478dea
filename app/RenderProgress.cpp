/*
 * Prints a batch's progress to a stream, holding results that arrive early until their turn. On a
 * terminal, update records percentages in running_, finish moves an index into finished_, and
 * printFinished releases lines from current_ on before drawBar shows the next running index.
 * clearBar and drawBar share barShown_, so text goes out only after a drawn bar has been erased.
 */
#include "app/RenderProgress.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int barWidth = 30;

} // namespace

RenderProgress::RenderProgress(std::ostream& out, std::ostream& errors, bool terminal)
    : out_(out), errors_(errors), terminal_(terminal) {}

void RenderProgress::update(size_t index, const std::string& name, double fraction) {
    if (!terminal_) {
        return;
    }
    const int percent = std::clamp(static_cast<int>(std::floor(fraction * 100.0)), 0, 100);
    Shown& shown = running_[index];
    shown.name = name;
    // A new entry starts at -1, so even 0 percent counts as a change and gets drawn.
    if (shown.percent == percent) {
        return;
    }
    shown.percent = percent;
    if (index == current_) {
        drawBar();
    }
}

void RenderProgress::finish(size_t index, const std::string& line) {
    running_.erase(index);
    if (!terminal_) {
        if (!line.empty()) {
            out_ << line << '\n' << std::flush;
        }
        return;
    }
    finished_[index] = line;
    printFinished();
}

void RenderProgress::message(const std::string& text) {
    clearBar();
    errors_ << text << '\n' << std::flush;
    drawBar();
}

void RenderProgress::printFinished() {
    bool printed = false;
    // With current_ at 0, finishing index 1 prints nothing; finishing index 0 then prints both and
    // leaves current_ at 2. An empty line still advances it.
    for (auto it = finished_.find(current_); it != finished_.end(); it = finished_.find(current_)) {
        if (!printed) {
            clearBar();
            printed = true;
        }
        if (!it->second.empty()) {
            out_ << it->second << '\n';
        }
        finished_.erase(it);
        ++current_;
    }
    if (printed) {
        drawBar();
    }
}

void RenderProgress::drawBar() {
    const auto it = running_.find(current_);
    if (it == running_.end() || it->second.percent < 0) {
        out_ << std::flush;
        return;
    }
    // Integer division rounds down: 99 percent fills 29 of 30 cells.
    const int filled = it->second.percent * barWidth / 100;
    out_ << "\r\033[K[" << std::string(size_t(filled), '#')
         << std::string(size_t(barWidth - filled), '.') << "] ";
    out_.width(3);
    out_ << it->second.percent << "% " << it->second.name << std::flush;
    barShown_ = true;
}

void RenderProgress::clearBar() {
    if (barShown_) {
        out_ << "\r\033[K";
        barShown_ = false;
    }
}
