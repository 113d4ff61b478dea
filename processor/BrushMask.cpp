/*
 * Keeps the painted cells of a sonogram in a sparse map from row to one flag per bin, and answers
 * which bins are painted over a stretch of time. Strokes are broken into discs and discs into
 * cells, so every write ends in paintCell, which creates a row with its first painted cell.
 * Queries turn a range of frames into row units and merge the rows that overlap it; covers() then
 * searches the merged flags within its frequency range.
 */
#include "processor/BrushMask.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Processor {

BrushMask::BrushMask(uint32_t windowSize, uint32_t step) : windowSize_(windowSize), step_(step) {
    if (windowSize < 16 || (windowSize & (windowSize - 1)) != 0 || step == 0) {
        throw std::runtime_error("A brush needs a transform size and a time step.");
    }
}

void BrushMask::paintCell(uint64_t row, uint32_t bin) {
    // Checked before rows_[row], which would create the row: empty(), firstRow() and lastRow()
    // rely on each stored row holding a painted cell.
    if (bin >= bins()) {
        return;
    }
    std::vector<uint8_t>& cells = rows_[row];
    cells.resize(bins(), 0);
    cells[bin] = 1;
}

void BrushMask::paintDisc(double row, double bin, double diameter) {
    const double radius = std::max(0.5, diameter / 2.0);
    const double lastBin = static_cast<double>(bins()) - 1.0;
    // These bounds may take in a row too many, which the negative reach then skips. At row 10, bin
    // 20 and diameter 3, rows 8 to 12 are tried, and rows 9 to 11 each paint bins 19 to 21.
    const auto r0 = static_cast<int64_t>(std::floor(row - radius));
    const auto r1 = static_cast<int64_t>(std::ceil(row + radius));
    for (int64_t r = std::max<int64_t>(0, r0); r <= r1; ++r) {
        const double dy = static_cast<double>(r) - row;
        const double reach = radius * radius - dy * dy;
        if (reach < 0.0) {
            continue;
        }
        const double half = std::sqrt(reach);
        const double b0 = std::max(0.0, std::ceil(bin - half));
        const double b1 = std::min(lastBin, std::floor(bin + half));
        for (double b = b0; b <= b1; b += 1.0) {
            paintCell(static_cast<uint64_t>(r), static_cast<uint32_t>(b));
        }
    }
    // A brush smaller than a cell still paints the cell under it.
    if (row >= -0.5 && bin >= -0.5 && bin <= lastBin + 0.5) {
        // At (3.5, 7.5) with diameter 1 the loop finds no cell centre inside the disc, and
        // rounding paints (4, 8).
        paintCell(static_cast<uint64_t>(std::max(0.0, std::round(row))),
                  static_cast<uint32_t>(std::clamp(std::round(bin), 0.0, lastBin)));
    }
}

void BrushMask::paintStroke(double row0, double bin0, double row1, double bin1, double diameter) {
    const double distance = std::hypot(row1 - row0, bin1 - bin0);
    // Discs at most half a cell apart cover the line whatever the brush's size.
    const auto steps = static_cast<int64_t>(std::ceil(distance / 0.5));
    // Counting from 1 puts the last disc exactly on the end point. A move of 3 rows and 4 bins is
    // 5 cells long and takes 10 discs.
    for (int64_t i = 1; i <= steps; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(steps);
        paintDisc(row0 + t * (row1 - row0), bin0 + t * (bin1 - bin0), diameter);
    }
    if (steps == 0) {
        paintDisc(row1, bin1, diameter);
    }
}

bool BrushMask::contains(uint64_t row, uint32_t bin) const {
    const auto found = rows_.find(row);
    return found != rows_.end() && bin < found->second.size() && found->second[bin] != 0;
}

uint64_t BrushMask::firstRow() const {
    return rows_.empty() ? 0 : rows_.begin()->first;
}

uint64_t BrushMask::lastRow() const {
    return rows_.empty() ? 0 : rows_.rbegin()->first;
}

void BrushMask::binsPaintedWithin(double from, double to, std::vector<uint8_t>& cells) const {
    cells.assign(bins(), 0);
    if (rows_.empty()) {
        return;
    }
    // Row r stands for the frames around r x step + windowSize / 2, step frames wide. The rows
    // whose extent overlaps the range count, edges that only touch left out.
    const double step = static_cast<double>(step_);
    const double centre = static_cast<double>(windowSize_) / 2.0;
    const auto [r0, r1] = cellsOverlapping((from - centre) / step, (to - centre) / step,
                                           ((from + to) / 2.0 - centre) / step);
    // The whole range lies before row 0. Going on would cast a negative double to an unsigned row.
    if (r1 < 0.0) {
        return;
    }
    const auto firstRow = static_cast<uint64_t>(std::max(r0, 0.0));
    const auto lastRow = static_cast<uint64_t>(r1);
    for (auto it = rows_.lower_bound(firstRow); it != rows_.end() && it->first <= lastRow; ++it) {
        const std::vector<uint8_t>& row = it->second;
        for (size_t b = 0; b < row.size(); ++b) {
            cells[b] |= row[b];
        }
    }
}

std::pair<double, double> BrushMask::cellsOverlapping(double low, double high, double middle) {
    // Cell c reaches from c - 0.5 to c + 0.5, so these are the smallest integer strictly above low
    // - 0.5 and the largest strictly below high + 0.5. For 2.5 to 4.5 that gives cells 3 and 4,
    // while 2 and 5 only touch.
    const double first = std::floor(low - 0.5) + 1.0;
    const double last = std::ceil(high + 0.5) - 1.0;
    // With low <= high this happens only for a range of no width on an edge between cells: 2.5 to
    // 2.5 gives first 3 and last 2.
    if (last < first) {
        const double nearest = std::round(middle);
        return {nearest, nearest};
    }
    return {first, last};
}

bool BrushMask::covers(double from, double to, double low, double high) const {
    std::vector<uint8_t> cells;
    binsPaintedWithin(from, to, cells);
    // Bin b stands for the frequencies around b / windowSize, one bin wide.
    const double n = static_cast<double>(windowSize_);
    const auto cells0 = cellsOverlapping(low * n, high * n, (low + high) / 2.0 * n);
    // A range wholly outside the bins leaves b0 above b1, so the loop does not run and the answer
    // is false.
    const double b0 = std::max(cells0.first, 0.0);
    const double b1 = std::min(cells0.second, static_cast<double>(bins()) - 1.0);
    for (double b = b0; b <= b1; b += 1.0) {
        if (cells[static_cast<size_t>(b)] != 0) {
            return true;
        }
    }
    return false;
}

} // namespace Processor
