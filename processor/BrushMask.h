#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace Processor {

// The area a brush has painted over a sonogram, in the sonogram's own cells: view rows (row r
// shows the windowSize frames from r x step on) by frequency bins (0 ... windowSize / 2 - 1 of a
// windowSize-frame transform). A row stands for the frames around its window's centre,
// r x step + windowSize / 2, step frames wide; a bin for the frequencies of its width around
// bin / windowSize cycles per sample.
class BrushMask {
public:
    // Throws std::runtime_error when windowSize is not a power of two of at least 16 or step
    // is 0.
    BrushMask(uint32_t windowSize, uint32_t step);

    void paintCell(uint64_t row, uint32_t bin);
    // A round brush of diameter cells centred on (row, bin): the cells whose centres lie inside
    // it, and at least the one under the centre. Cells left of bin 0 or above the last bin, or
    // before row 0, are left out.
    void paintDisc(double row, double bin, double diameter);
    // The brush moved in a straight line between two centres, leaving no gaps.
    void paintStroke(double row0, double bin0, double row1, double bin1, double diameter);

    bool contains(uint64_t row, uint32_t bin) const;
    bool empty() const { return rows_.empty(); }
    // The first and last painted rows (0 when empty).
    uint64_t firstRow() const;
    uint64_t lastRow() const;
    // Whether any painted cell stands for a time within frames from ... to (centres, in frames)
    // and a frequency within low ... high cycles per sample. When no row or bin stands for a time
    // or frequency inside the range, the one nearest to its middle counts.
    bool covers(double from, double to, double low, double high) const;
    // The bins painted in any row that stands for a time within frames from ... to (the row
    // nearest to the middle when none does), a flag per bin, into cells.
    void binsPaintedWithin(double from, double to, std::vector<uint8_t>& cells) const;

    uint32_t windowSize() const { return windowSize_; }
    uint32_t step() const { return step_; }
    uint32_t bins() const { return windowSize_ / 2; }
    // Each painted row with a flag per bin.
    const std::map<uint64_t, std::vector<uint8_t>>& rows() const { return rows_; }

    // The first and last cells (rows or bins, cell c standing for the positions around c, one
    // cell wide) whose extent overlaps low ... high in cell units, edges that only touch left
    // out; the cell nearest to middle when none does. Not clamped to any range.
    static std::pair<double, double> cellsOverlapping(double low, double high, double middle);

private:
    uint32_t windowSize_;
    uint32_t step_;
    std::map<uint64_t, std::vector<uint8_t>> rows_;
};

} // namespace Processor
