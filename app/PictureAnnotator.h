#pragma once

#include "app/PictureLayout.h"
#include "project/Mark.h"

#include <QFont>
#include <QImage>

#include <vector>

// Draws what tembrix-render adds to a sonogram picture: marks over it and the time and frequency
// rulers beside it. Needs a QGuiApplication for its fonts; one thread.
class PictureAnnotator {
public:
    explicit PictureAnnotator(const PictureLayout& layout);

    // Marks over the picture (already turned for --across): a tinted span over each mark's time
    // (and its band, when it has one), a line where it starts and its text.
    void drawMarks(QImage& picture, const std::vector<Mark>& marks) const;

    // The picture with a ruler margin above and one to its left: frequency above and time to the
    // left when time runs downwards, the other way round across. The picture's pixels are kept.
    QImage withRulers(const QImage& picture) const;

    static constexpr int leftMargin = 64;
    static constexpr int topMargin = 20;

private:
    struct Tick {
        double position;
        QString label;
    };
    std::vector<Tick> timeTicks(double minimumSpacing) const;
    std::vector<Tick> frequencyTicks(double minimumSpacing) const;

    PictureLayout layout_;
    QFont font_;
};
