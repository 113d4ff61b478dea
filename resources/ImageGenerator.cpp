// Paints every picture of the program and saves it as PNG under the given directory
// (resources/images). The pictures are committed; run this after changing a drawing:
//   tembrix_imagegen <repo>/resources/images
// Simple line icons on a transparent background, one stroke colour, a few accent colours.

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>

namespace {

// Draws a fixed set of small pictures in code and writes each as a PNG file. main passes the
// output directory to generate, which lists the pictures by file name, size and drawing function;
// save makes a transparent image, runs the function on a new painter and stores the result. The
// helpers above generate draw shapes that several icons share, and they change the painter's pen
// and brush without putting them back, so a drawing sets its own before the next shape. The
// program icon takes another path: sonogramIcon computes each pixel from sonogramLevel, grain and
// heat. One failed file does not stop the others, but it does change the exit code.
const QColor ink(0x30, 0x30, 0x30);
const QColor paper(0xff, 0xff, 0xff);
const QColor blue(0x3a, 0x78, 0xd8);
const QColor lightBlue(0xa8, 0xc8, 0xf4);
const QColor green(0x2e, 0x9e, 0x4a);
const QColor red(0xd9, 0x3b, 0x3b);
const QColor yellow(0xf0, 0xc0, 0x40);

// The round cap reaches half the pen width past both ends of a line. A line from y = 9 to y = 17
// with a width of 2 therefore covers 8 to 18, so leave that room at the picture's edges.
QPen inkPen(qreal width = 1.5, const QColor& colour = ink) {
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

using Drawing = std::function<void(QPainter&)>;

// Returns false, after a message on stderr, when the file cannot be written. The name may hold
// subdirectories, which are created as needed. The drawing gets a painter in its initial state, so
// nothing it leaves behind, such as a rotation, reaches the next picture.
bool save(const QString& dir, const QString& name, int width, int height, const Drawing& draw) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so without this fill the background would be garbage
    // instead of transparent.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter's life before the image is saved, since painting is
        // only sure to be complete once the painter has ended.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        draw(p);
    }
    const QString path = dir + "/" + name;
    // The parent directory is taken from the full path, so "tools/new-24x24.png" creates "tools"
    // as well. The result is not looked at here: if the directory is missing, the save below fails
    // and reports it.
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG")) {
        QTextStream(stderr) << "cannot write " << path << "\n";
        return false;
    }
    return true;
}

// A sheet of paper with a folded top right corner.
void page(QPainter& p, QRectF r, const QColor& fill = paper) {
    // The rectangle must be wider and higher than this. With QRectF(5.5, 2.5, 13, 19) the right
    // edge is 18.5, so the cut corner runs from (13.5, 2.5) to (18.5, 7.5).
    const qreal fold = 5;
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(inkPen());
    p.setBrush(fill);
    p.drawPath(path);
    // The flap is only two strokes, down and then right, that meet the ends of the cut corner. The
    // brush stays empty and the pen stays ink after the return.
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(
        QPolygonF({QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold),
                   QPointF(r.right(), r.top() + fold)}));
}

void arrowHead(QPainter& p, QPointF tip, QPointF from, qreal size, const QColor& colour) {
    const QPointF d = tip - from;
    const qreal len = std::hypot(d.x(), d.y());
    const QPointF u = d / len;
    // The unit direction turned by a quarter, which gives the sideways offset of the two base
    // corners.
    const QPointF n(-u.y(), u.x());
    QPolygonF head({tip, tip - u * size + n * size * 0.6, tip - u * size - n * size * 0.6});
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(head);
    p.setBrush(Qt::NoBrush);
}

// A line with an arrow head at its end.
void arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, qreal width = 1.8) {
    const QPointF d = to - from;
    const qreal len = std::hypot(d.x(), d.y());
    // The line stops 3 units before the tip, inside the 4.5 long head. Drawn to the end, its round
    // cap would stick out past the point. The two ends must differ, as the length is a divisor.
    const QPointF shortTo = to - d / len * 3.0;
    p.setPen(inkPen(width, colour));
    p.drawLine(from, shortTo);
    // The head is aimed by the original ends and comes after the line, so that it covers the
    // line's cap. It leaves no pen and no brush set.
    arrowHead(p, to, from, 4.5, colour);
}

// A frequency response: a polyline across the icon over a light baseline box.
void response(QPainter& p, const QPolygonF& curve, bool arrowLeft) {
    p.setPen(inkPen(1.0, QColor(0x90, 0x90, 0x90)));
    p.drawLine(QPointF(2.5, 20.5), QPointF(21.5, 20.5));
    // The curve must hold at least one point. Two more points drop its ends to the baseline at y =
    // 20.5 and so close the filled area. As y grows downwards, a smaller y in the curve means a
    // stronger response.
    QPolygonF area = curve;
    area << QPointF(curve.last().x(), 20.5) << QPointF(curve.first().x(), 20.5);
    p.setPen(Qt::NoPen);
    p.setBrush(lightBlue);
    p.drawPolygon(area);
    p.setBrush(Qt::NoBrush);
    p.setPen(inkPen(1.8, blue));
    // The curve itself is stroked after the fill, so the added sides and bottom of the area get no
    // blue outline.
    p.drawPolyline(curve);
    if (arrowLeft) {
        arrow(p, QPointF(20, 4.5), QPointF(9, 4.5), ink, 1.5);
    }
}

// An anchor shape in a 14 x 14 box.
void anchor(QPainter& p, const QColor& colour) {
    // The coordinates are fixed and not scaled. The brush must be empty on entry, as it is on a
    // new painter, or the ring and the arc would be filled with it.
    p.setPen(inkPen(1.6, colour));
    p.drawEllipse(QPointF(7, 2.6), 1.6, 1.6);
    p.drawLine(QPointF(7, 4.2), QPointF(7, 12.2));
    p.drawLine(QPointF(4.3, 6.2), QPointF(9.7, 6.2));
    QPainterPath arc;
    // Two curves that meet at the bottom of the shank, (7, 12.4), mirror images of each other
    // about x = 7.
    arc.moveTo(2.0, 8.6);
    arc.quadTo(2.6, 12.4, 7.0, 12.4);
    arc.quadTo(11.4, 12.4, 12.0, 8.6);
    p.drawPath(arc);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(0.8, 9.6), QPointF(3.6, 9.0), QPointF(1.6, 7.2)}));
    p.drawPolygon(QPolygonF({QPointF(13.2, 9.6), QPointF(10.4, 9.0), QPointF(12.4, 7.2)}));
}

// The program's icon: a sonogram on a rounded tile, time running downwards and frequency to the
// right, as the program shows sound. Two sung notes with their overtones over a faint noise
// floor, coloured from deep blue through crimson to pale yellow. Computed per pixel at the
// target size, so every size is sharp.
constexpr double pi = 3.14159265358979323846;

// Maps a level to a colour by linear interpolation between the two nearest stops. For 0.425,
// halfway between the stops at 0.3 and 0.55, t is 0.5 and the colour is the mean of both: red (60
// + 184) / 2 = 122, green 37, blue 105.
QColor heat(double level) {
    struct Stop {
        double at;
        QColor colour;
    };
    // The positions must rise strictly from 0.0 to 1.0: the search takes the first stop not below
    // the level, and the distance between neighbours is a divisor.
    static const Stop stops[] = {{0.0, QColor(0x0c, 0x12, 0x36)},
                                 {0.3, QColor(0x3c, 0x1c, 0x74)},
                                 {0.55, QColor(0xb8, 0x2e, 0x5e)},
                                 {0.78, QColor(0xf0, 0x86, 0x34)},
                                 {1.0, QColor(0xff, 0xee, 0xb0)}};
    // The sum of notes and noise has no upper bound of its own, so louder spots are held at the
    // last colour.
    level = std::clamp(level, 0.0, 1.0);
    // Starts at 1 so that a stop below always exists. Level 0.0 matches here with t = 0 and gives
    // the first colour.
    for (size_t i = 1; i < std::size(stops); ++i) {
        if (level <= stops[i].at) {
            const double t = (level - stops[i - 1].at) / (stops[i].at - stops[i - 1].at);
            const QColor& a = stops[i - 1].colour;
            const QColor& b = stops[i].colour;
            return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                                    a.greenF() + (b.greenF() - a.greenF()) * t,
                                    a.blueF() + (b.blueF() - a.blueF()) * t);
        }
    }
    // A clamped number has already returned from the loop, whose last stop is 1.0. Only a NaN,
    // which fails each comparison, would get here.
    return stops[std::size(stops) - 1].colour;
}

// Repeatable noise in 0 ... 1 for a cell of the picture.
double grain(int x, int y) {
    // The casts to unsigned matter: these products wrap modulo 2^32 by definition, while overflow
    // in int would be undefined.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    // The shifts mix high bits into the low ones, because only the lowest 16 bits make the result.
    // The same cell gives the same value on each run, so unchanged drawings keep the same grain.
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

// The loudness of the picture at frequency u and time v, both 0 ... 1.
double sonogramLevel(double u, double v) {
    struct Note {
        double start, end, pitch, glide, vibrato;
    };
    // Start and end are times, pitch and glide are frequencies, all as fractions of the tile. The
    // notes do not overlap in time. The sixth partial of the higher one lies near 6 * 0.15 = 0.9,
    // still inside the tile; a pitch much above 0.16 would push it out.
    static const Note notes[] = {{0.08, 0.46, 0.10, 0.035, 0.0025},
                                 {0.56, 0.92, 0.15, -0.04, 0.0035}};
    // The noise floor is strongest at low frequencies, 0.025 at u = 0, and fades to nothing at u =
    // 1.
    double energy = 0.025 * (1.0 - u) * (1.0 - u);
    for (const Note& n : notes) {
        if (v < n.start || v > n.end) {
            continue;
        }
        // Progress through the note, 0 at its start and 1 at its end. The envelope rises to its
        // full height within the first twelfth and then falls to 0.45 at the end.
        const double t = (v - n.start) / (n.end - n.start);
        // A quick attack and a longer fade.
        const double envelope = std::min(1.0, t * 12.0) * (1.0 - 0.55 * t);
        // The vibrato makes two and a half swings over a note. In the first note at v = 0.27, t is
        // 0.5 and the sine is 1, so the pitch is 0.10 + 0.0175 + 0.0025 = 0.12.
        const double pitch = n.pitch + n.glide * t + n.vibrato * std::sin(t * 2.0 * pi * 2.5);
        // Partials are whole multiples of the pitch, so a pitch of 0.12 puts them at 0.12, 0.24
        // and on to 0.72, and glide and vibrato widen with k. Each is a bell curve, slightly wider
        // than the one before and 0.62 times as strong.
        for (int k = 1; k <= 6; ++k) {
            const double width = 0.014 + 0.002 * k;
            const double d = (u - pitch * k) / width;
            energy += envelope * std::pow(0.62, k - 1) * std::exp(-d * d);
        }
        // A breath of noise at the onset.
        energy += 0.2 * std::exp(-t * 40.0) * (0.5 + 0.5 * (1.0 - u));
    }
    return energy;
}

// Paints the tile in three layers: the computed picture cut to a rounded outline, a dark rim and a
// light line inside it. All measures are fractions of the size, so the shape is the same at each
// size.
void sonogramIcon(QPainter& p, int size) {
    const qreal margin = size * 0.055;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    const qreal radius = size * 0.19;
    QPainterPath outline;
    outline.addRoundedRect(tile, radius, radius);

    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // The pixel's centre is mapped to the tile, not to the whole image. Pixels in the
            // margin fall outside 0 ... 1; they are computed as well, but the clip keeps them from
            // being seen.
            const double u = (x + 0.5 - tile.left()) / tile.width();
            const double v = (y + 0.5 - tile.top()) / tile.height();
            // Pixels are sampled on a grid of about 48 cells, so the small sizes stay readable
            // and the large ones keep a hint of the analysis' bins.
            const int cell = std::max(1, size / 48);
            // Only the noise goes by cells, while u and v stay exact for each pixel. The integer
            // division gives cells of 1, 2 and 5 pixels at sizes 48, 128 and 256; the lower limit
            // of 1 prevents a division by zero at smaller sizes.
            const double noise = 0.02 * grain(x / cell, y / cell);
            // Decibel-like compression keeps faint overtones visible.
            const double level = std::log10(1.0 + 9.0 * (sonogramLevel(u, v) + noise));
            picture.setPixelColor(x, y, heat(level));
        }
    }
    p.save();
    p.setClipPath(outline);
    p.drawImage(0, 0, picture);
    // The clip has to go before the rim is drawn, because half of the rim's width lies outside the
    // outline and would be cut off.
    p.restore();

    // A soft rim: a light inner edge over a dark outer one.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x05, 0x08, 0x1c), size / 40.0));
    p.drawPath(outline);
    // The light line runs one dark rim's width inside the outline. At size 256 that is 6.4 pixels,
    // while the dark rim reaches only 3.2 inwards, so the two do not touch. The corner radius
    // shrinks by the same amount to keep the corners parallel.
    const qreal inset = size / 40.0;
    QPainterPath inner;
    inner.addRoundedRect(tile.adjusted(inset, inset, -inset, -inset), radius - inset,
                         radius - inset);
    p.setPen(QPen(QColor(0xff, 0xff, 0xff, 0x38), size / 96.0));
    p.drawPath(inner);
}

// Paints the whole set and returns true only if each file was written. A picture's size stands
// both in its file name and in the arguments, so change the two together.
bool generate(const QString& dir) {
    bool ok = true;
    auto add = [&](const QString& name, int w, int h, const Drawing& draw) {
        // save stands first in the expression on purpose: with ok in front, the first failure
        // would skip all later pictures.
        ok = save(dir, name, w, h, draw) && ok;
    };

    add("tools/separator-16x24.png", 16, 24, [](QPainter& p) {
        p.setPen(QPen(QColor(0xa0, 0xa0, 0xa0), 1.0));
        // At x = 7.5 a pen of width 1 covers exactly pixel column 7, and the light line covers
        // column 8. On whole coordinates antialiasing would spread each over two columns at half
        // strength. Many icons here use .5 coordinates for this reason.
        p.drawLine(QPointF(7.5, 3), QPointF(7.5, 21));
        p.setPen(QPen(QColor(0xff, 0xff, 0xff, 0xc0), 1.0));
        p.drawLine(QPointF(8.5, 3), QPointF(8.5, 21));
    });

    add("tools/new-24x24.png", 24, 24, [](QPainter& p) {
        page(p, QRectF(5.5, 2.5, 13, 19));
        p.setPen(inkPen(2.0, green));
        p.drawLine(QPointF(12, 9), QPointF(12, 17));
        p.drawLine(QPointF(8, 13), QPointF(16, 13));
    });

    add("tools/open-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen());
        p.setBrush(QColor(0xe8, 0xc8, 0x70));
        // The path is left open on purpose: filling closes it with a straight edge, but no stroke
        // is drawn there. The front flap, painted next, covers that edge.
        QPainterPath back;
        back.moveTo(2.5, 19.5);
        back.lineTo(2.5, 5.5);
        back.lineTo(8.5, 5.5);
        back.lineTo(10.5, 7.5);
        back.lineTo(18.5, 7.5);
        back.lineTo(18.5, 10.5);
        p.drawPath(back);
        p.setBrush(yellow);
        p.drawPolygon(QPolygonF(
            {QPointF(2.5, 19.5), QPointF(6.0, 10.5), QPointF(21.5, 10.5), QPointF(18.0, 19.5)}));
    });

    add("tools/save-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen());
        p.setBrush(blue);
        QPainterPath disk;
        disk.moveTo(3.5, 3.5);
        disk.lineTo(17.5, 3.5);
        disk.lineTo(20.5, 6.5);
        disk.lineTo(20.5, 20.5);
        disk.lineTo(3.5, 20.5);
        disk.closeSubpath();
        p.drawPath(disk);
        p.setBrush(paper);
        p.drawRect(QRectF(7.5, 3.5, 8, 5));
        p.setBrush(QColor(0x30, 0x30, 0x30));
        p.setPen(Qt::NoPen);
        p.drawRect(QRectF(12.5, 4.5, 2, 3));
        p.setPen(inkPen());
        p.setBrush(paper);
        p.drawRect(QRectF(6.5, 12.5, 11, 8));
        p.setPen(inkPen(1.0, QColor(0x90, 0x90, 0x90)));
        p.drawLine(QPointF(8.5, 15.5), QPointF(15.5, 15.5));
        p.drawLine(QPointF(8.5, 17.8), QPointF(15.5, 17.8));
    });

    add("tools/remove-24x24.png", 24, 24, [](QPainter& p) {
        page(p, QRectF(4.5, 2.5, 13, 19));
        // The cross comes after the page and reaches past its right edge at 17.5, so it needs the
        // pen set anew after page has changed it.
        p.setPen(inkPen(2.4, red));
        p.drawLine(QPointF(12, 12), QPointF(20, 20));
        p.drawLine(QPointF(20, 12), QPointF(12, 20));
    });

    add("tools/copy-24x24.png", 24, 24, [](QPainter& p) {
        page(p, QRectF(3.5, 2.5, 11, 14));
        // The second page is opaque and painted later, so it hides the overlapped part of the
        // first.
        page(p, QRectF(9.5, 7.5, 11, 14), QColor(0xe4, 0xee, 0xfc));
    });

    add("tools/paste-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen());
        p.setBrush(QColor(0xc8, 0x9a, 0x60));
        p.drawRoundedRect(QRectF(3.5, 4.5, 14, 17), 1.5, 1.5);
        p.setBrush(QColor(0xa0, 0xa0, 0xa0));
        p.drawRoundedRect(QRectF(7.5, 2.5, 6, 4), 1, 1);
        page(p, QRectF(10.5, 9.5, 10, 12), QColor(0xe4, 0xee, 0xfc));
    });

    add("tools/insert-24x24.png", 24, 24, [](QPainter& p) {
        // Two blocks pushed apart by an arrow: the pasted audio goes in between.
        p.setPen(inkPen());
        p.setBrush(QColor(0xd0, 0xd0, 0xd0));
        p.drawRect(QRectF(3.5, 2.5, 17, 5));
        p.drawRect(QRectF(3.5, 16.5, 17, 5));
        p.setBrush(Qt::NoBrush);
        arrow(p, QPointF(2.5, 12), QPointF(16.5, 12), green, 2.2);
        p.setPen(inkPen(1.8, green));
        p.drawLine(QPointF(19.5, 9.5), QPointF(19.5, 14.5));
    });

    add("tools/play-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen(1.5, QColor(0x1e, 0x6e, 0x32)));
        p.setBrush(green);
        p.drawPolygon(QPolygonF({QPointF(7, 4), QPointF(19.5, 12), QPointF(7, 20)}));
    });

    add("tools/stop-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen(1.5, QColor(0x8a, 0x22, 0x22)));
        p.setBrush(red);
        p.drawRoundedRect(QRectF(5.5, 5.5, 13, 13), 1.5, 1.5);
    });

    add("tools/hand-24x24.png", 24, 24, [](QPainter& p) {
        // An open hand: four fingers, a thumb and the palm.
        p.setPen(inkPen(1.3));
        p.setBrush(QColor(0xf6, 0xd8, 0xb8));
        QPainterPath hand;
        hand.moveTo(6.5, 13.0);
        hand.lineTo(6.5, 6.0);
        // Angle 180 is the left end of the circle, and the negative sweep goes clockwise over the
        // top to the right end. The box's middle height, 4.5 + 1.5 = 6.0, equals the y of the line
        // before it; otherwise arcTo would add a joining line. The other three fingers follow the
        // same rule.
        hand.arcTo(QRectF(6.5, 4.5, 3, 3), 180, -180);
        hand.lineTo(9.5, 11.5);
        hand.lineTo(9.5, 4.0);
        hand.arcTo(QRectF(9.5, 2.5, 3, 3), 180, -180);
        hand.lineTo(12.5, 11.5);
        hand.lineTo(12.5, 4.8);
        hand.arcTo(QRectF(12.5, 3.3, 3, 3), 180, -180);
        hand.lineTo(15.5, 12.0);
        hand.lineTo(15.5, 7.0);
        hand.arcTo(QRectF(15.5, 5.5, 3, 3), 180, -180);
        hand.lineTo(18.5, 15.0);
        hand.cubicTo(18.5, 19.0, 16.0, 21.5, 12.5, 21.5);
        hand.cubicTo(9.5, 21.5, 8.0, 20.0, 6.5, 18.0);
        hand.lineTo(3.3, 13.3);
        hand.cubicTo(2.5, 12.0, 4.0, 10.8, 5.2, 11.8);
        hand.closeSubpath();
        p.drawPath(hand);
        p.setPen(inkPen(0.9));
        p.drawLine(QPointF(9.5, 8.5), QPointF(9.5, 12.5));
        p.drawLine(QPointF(12.5, 8.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(15.5, 9.0), QPointF(15.5, 12.5));
    });

    add("tools/select-time-24x24.png", 24, 24, [](QPainter& p) {
        // Time runs downwards: a span of rows across the whole width.
        p.setPen(inkPen(1.0, QColor(0x90, 0x90, 0x90)));
        p.drawLine(QPointF(2.5, 2.5), QPointF(2.5, 21.5));
        p.drawLine(QPointF(21.5, 2.5), QPointF(21.5, 21.5));
        p.setPen(Qt::NoPen);
        p.setBrush(lightBlue);
        p.drawRect(QRectF(2.5, 7.5, 19, 9));
        QPen dash(blue, 1.4);
        // Dash lengths count in pen widths: 2 and 1.5 at a width of 1.4 are 2.8 and 2.1 pixels.
        dash.setDashPattern({2, 1.5});
        p.setPen(dash);
        p.drawLine(QPointF(2.5, 7.5), QPointF(21.5, 7.5));
        p.drawLine(QPointF(2.5, 16.5), QPointF(21.5, 16.5));
        // The two arrows start from the same middle point and end outside the span, above and
        // below it.
        arrow(p, QPointF(12, 12), QPointF(12, 3), ink, 1.4);
        arrow(p, QPointF(12, 12), QPointF(12, 21), ink, 1.4);
    });

    add("tools/select-both-24x24.png", 24, 24, [](QPainter& p) {
        // A span of rows and a band of frequencies: a rectangle inside the track strip.
        p.setPen(inkPen(1.0, QColor(0x90, 0x90, 0x90)));
        p.drawLine(QPointF(2.5, 2.5), QPointF(2.5, 21.5));
        p.drawLine(QPointF(21.5, 2.5), QPointF(21.5, 21.5));
        p.setPen(Qt::NoPen);
        p.setBrush(lightBlue);
        p.drawRect(QRectF(6.5, 6.5, 11, 11));
        QPen dash(blue, 1.4);
        dash.setDashPattern({2, 1.5});
        p.setPen(dash);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(6.5, 6.5, 11, 11));
        p.setPen(inkPen(1.4));
        p.drawLine(QPointF(12, 9.5), QPointF(12, 14.5));
        p.drawLine(QPointF(9.5, 12), QPointF(14.5, 12));
    });

    add("tools/band-pass-24x24.png", 24, 24, [](QPainter& p) {
        response(p,
                 QPolygonF({QPointF(2.5, 19), QPointF(7, 18), QPointF(9.5, 7), QPointF(14.5, 7),
                            QPointF(17, 18), QPointF(21.5, 19)}),
                 false);
    });

    // The passed part reaches the left edge of the icon, and the arrow above points that way. The
    // curve peaks at y = 10 rather than 7, which leaves room for the arrow head around y = 4.5.
    add("tools/band-pass-zero-24x24.png", 24, 24, [](QPainter& p) {
        response(
            p, QPolygonF({QPointF(2.5, 10), QPointF(7, 10), QPointF(9.5, 19), QPointF(21.5, 19.5)}),
            true);
    });

    add("tools/band-suppress-24x24.png", 24, 24, [](QPainter& p) {
        response(p,
                 QPolygonF({QPointF(2.5, 7), QPointF(7, 7), QPointF(9.5, 18), QPointF(14.5, 18),
                            QPointF(17, 7), QPointF(21.5, 7)}),
                 false);
    });

    add("tools/pen-green-visualpharm-24x24.png", 24, 24, [](QPainter& p) {
        // The pen is drawn upright around the origin with its tip at (0, 9). The 45 degree turn is
        // clockwise, which brings the tip to the lower left, near (5.6, 18.4).
        p.translate(12, 12);
        p.rotate(45);
        p.setPen(inkPen(1.3));
        p.setBrush(green);
        p.drawRect(QRectF(-2.8, -10, 5.6, 13));
        p.setBrush(QColor(0xf0, 0xd8, 0xa8));
        p.drawPolygon(QPolygonF({QPointF(-2.8, 3), QPointF(2.8, 3), QPointF(0, 9)}));
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(-0.9, 7), QPointF(0.9, 7), QPointF(0, 9)}));
        p.setBrush(QColor(0xe0, 0x90, 0x90));
        p.drawRect(QRectF(-2.8, -10, 5.6, 2.5));
    });

    add("tools/eraser-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen(1.0, QColor(0x90, 0x90, 0x90)));
        p.drawLine(QPointF(9, 21.5), QPointF(21.5, 21.5));
        // The ground line above is drawn before the transform, so it stays level while the eraser
        // tilts.
        p.translate(12, 11);
        p.rotate(-40);
        p.setPen(inkPen(1.3));
        p.setBrush(QColor(0xf0, 0x9c, 0xb0));
        p.drawRoundedRect(QRectF(-3, -8.5, 7, 12), 1.2, 1.2);
        p.setBrush(paper);
        p.drawRoundedRect(QRectF(-3, 3.5, 7, 5), 1.2, 1.2);
    });

    add("tools/info-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen(1.5, QColor(0x1e, 0x50, 0xa0)));
        p.setBrush(blue);
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.setPen(Qt::NoPen);
        p.setBrush(paper);
        p.drawEllipse(QPointF(12, 7.2), 1.7, 1.7);
        p.drawRoundedRect(QRectF(10.4, 10, 3.2, 8.5), 1, 1);
    });

    add("tools/timestep-100x24.png", 100, 24, [](QPainter& p) {
        // The time-step dial as it looks in the bank: a number field with its two arrows.
        p.setPen(inkPen(1.0, QColor(0x80, 0x80, 0x80)));
        p.setBrush(paper);
        p.drawRoundedRect(QRectF(0.5, 1.5, 99, 21), 2, 2);
        p.setPen(inkPen(1.0, QColor(0xb0, 0xb0, 0xb0)));
        p.drawLine(QPointF(83.5, 2), QPointF(83.5, 22));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(87.5, 10), QPointF(95.5, 10), QPointF(91.5, 5.5)}));
        p.drawPolygon(QPolygonF({QPointF(87.5, 14), QPointF(95.5, 14), QPointF(91.5, 18.5)}));
        // A clock face and "x2" say what the field steps.
        p.setPen(inkPen(1.3));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(12, 12), 7, 7);
        p.drawLine(QPointF(12, 12), QPointF(12, 7.5));
        p.drawLine(QPointF(12, 12), QPointF(15, 13.5));
        QFont font;
        // A size in pixels keeps the text the same height whatever the screen's resolution. No
        // family is named, so the letter shapes come from the default font of the machine that
        // runs this.
        font.setPixelSize(12);
        font.setBold(true);
        p.setFont(font);
        p.setPen(ink);
        p.drawText(QRectF(24, 2, 56, 20), Qt::AlignVCenter | Qt::AlignLeft, "\u00d72 \u00f72");
    });

    add("tools/cursor-sync-24x24.png", 24, 24, [](QPainter& p) {
        // Two track strips with one cursor line across both.
        p.setPen(inkPen(1.2));
        p.setBrush(QColor(0xe0, 0xe0, 0xe0));
        p.drawRect(QRectF(3.5, 2.5, 7, 19));
        p.drawRect(QRectF(13.5, 2.5, 7, 19));
        p.setPen(inkPen(2.2, red));
        p.drawLine(QPointF(2, 12), QPointF(22, 12));
    });

    add("anchor/anchor-14x14.png", 14, 14,
        [](QPainter& p) { anchor(p, QColor(0x1e, 0x50, 0xa0)); });
    add("anchor/anchor-off-14x14.png", 14, 14,
        [](QPainter& p) { anchor(p, QColor(0x9c, 0x9c, 0x9c)); });

    add("circle-d93b3b-14x14.png", 14, 14, [](QPainter& p) {
        // Without a pen the disc fills the box exactly; an outline would be cut off at the edges.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd9, 0x3b, 0x3b));
        p.drawEllipse(QRectF(0, 0, 14, 14));
    });

    add("close-bold-sharp-8x8-14x14.png", 14, 14, [](QPainter& p) {
        // An 8 x 8 cross with square ends in the middle of the box.
        QPen pen(QColor(0x20, 0x20, 0x20), 2.2);
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawLine(QPointF(3.8, 3.8), QPointF(10.2, 10.2));
        p.drawLine(QPointF(10.2, 3.8), QPointF(3.8, 10.2));
    });

    add("mark-interval-knob-16x8.png", 16, 8, [](QPainter& p) {
        p.setPen(inkPen(1.0, QColor(0x50, 0x50, 0x50)));
        p.setBrush(QColor(0xf4, 0xf4, 0xf4));
        // Inset by half the pen width on each side, so the border stays inside the 16 x 8 picture.
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, 7), 3, 3);
        p.setPen(inkPen(1.0, QColor(0x70, 0x70, 0x70)));
        for (qreal x : {5.5, 8.0, 10.5}) {
            p.drawLine(QPointF(x, 2.5), QPointF(x, 5.5));
        }
    });

    add("remove-16x16.png", 16, 16, [](QPainter& p) {
        p.setPen(inkPen(2.4, red));
        p.drawLine(QPointF(4, 4), QPointF(12, 12));
        p.drawLine(QPointF(12, 4), QPointF(4, 12));
    });

    add("add-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen(2.4, QColor(0x50, 0x50, 0x50)));
        p.drawLine(QPointF(12, 6), QPointF(12, 18));
        p.drawLine(QPointF(6, 12), QPointF(18, 12));
    });

    add("menu-3bars-24x24.png", 24, 24, [](QPainter& p) {
        p.setPen(inkPen(2.4));
        for (qreal y : {6.5, 12.0, 17.5}) {
            p.drawLine(QPointF(5, y), QPointF(19, y));
        }
    });

    for (int size : {48, 128, 256}) {
        // The single argument replaces both %1 markers, giving "icons/tembrix-48x48.png" for 48.
        add(QString("icons/tembrix-%1x%1.png").arg(size), size, size,
            [size](QPainter& p) { sonogramIcon(p, size); });
    }

    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // Qt's font system needs the application object before text can be drawn. It also comes before
    // the argument check because it removes the options Qt itself knows, such as -platform, from
    // argc and argv.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: tembrix_imagegen <output directory>\n";
        return 2;
    }
    // Exit code 0 means all pictures were written, 1 that at least one failed, and 2 above a wrong
    // call.
    return generate(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
