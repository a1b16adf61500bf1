#include "common/Emblem.h"

#include "com/ComponentSupport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

// The emblem is drawn from a few shapes given as signed distance functions in a 60x50 design space
// (negative inside); a pixel's coverage comes from its distance, which smooths every edge. Each
// shape also knows a box that holds it, so that painting it visits only the pixels near it.
namespace yelk::lockcomp {

namespace {
constexpr float designWidth = 60;
constexpr float designHeight = 50;

struct Point
{
    float x;
    float y;
};

struct Colour
{
    float red;
    float green;
    float blue;
};

constexpr Colour yelkTileColour{0.12f, 0.23f, 0.37f};
constexpr Colour ombrixTileColour{0.05f, 0.31f, 0.30f};
constexpr Colour shackleColour{0.78f, 0.82f, 0.86f};
constexpr Colour bodyColour{0.91f, 0.71f, 0.24f};
constexpr Colour letterColour{0.96f, 0.96f, 0.97f};

// Where a shape lies in design space: every point of it, distance 0 or below, is inside.
struct Box
{
    float left;
    float top;
    float right;
    float bottom;

    Box grown(float by) const { return {left - by, top - by, right + by, bottom + by}; }
};

// The distance of every point outside the box is at least its distance to the box, as for an
// exact distance function; the arc's, which is not exact along its open ends, is never smaller.
struct Shape
{
    std::function<float(Point)> distance;
    Box bounds;
};

Box around(Point centre, float halfWidth, float halfHeight)
{
    return {centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight};
}

float length(float x, float y)
{
    return std::sqrt(x * x + y * y);
}

Shape roundedBox(Point centre, Point half, float radius)
{
    return {[=](Point p) {
                const float qx = std::abs(p.x - centre.x) - half.x + radius;
                const float qy = std::abs(p.y - centre.y) - half.y + radius;
                return length(std::max(qx, 0.0f), std::max(qy, 0.0f)) + std::min(std::max(qx, qy), 0.0f) -
                       radius;
            },
            around(centre, half.x, half.y)};
}

Shape disc(Point centre, float radius)
{
    return {[=](Point p) { return length(p.x - centre.x, p.y - centre.y) - radius; },
            around(centre, radius, radius)};
}

// A straight stroke with round ends.
Shape stroke(Point from, Point to, float width)
{
    return {
        [=](Point p) {
            const float dx = to.x - from.x;
            const float dy = to.y - from.y;
            const float t =
                std::clamp(((p.x - from.x) * dx + (p.y - from.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
            return length(p.x - from.x - t * dx, p.y - from.y - t * dy) - width / 2;
        },
        Box{std::min(from.x, to.x), std::min(from.y, to.y), std::max(from.x, to.x), std::max(from.y, to.y)}
            .grown(width / 2)};
}

// A circular stroke from angle start, sweeping clockwise on screen (y grows downwards), in degrees.
Shape arc(Point centre, float radius, float start, float sweep, float width)
{
    const float toRadians = std::numbers::pi_v<float> / 180;
    const auto at = [&](float degrees) {
        return Point{centre.x + radius * std::cos(degrees * toRadians),
                     centre.y + radius * std::sin(degrees * toRadians)};
    };
    const Point first = at(start);
    const Point last = at(start + sweep);
    // The whole circle's box: both ends lie on it.
    return {[=](Point p) {
                float angle = std::atan2(p.y - centre.y, p.x - centre.x) / toRadians - start;
                angle = std::fmod(angle + 720, 360);
                if (angle <= sweep)
                    return std::abs(length(p.x - centre.x, p.y - centre.y) - radius) - width / 2;
                return std::min(length(p.x - first.x, p.y - first.y), length(p.x - last.x, p.y - last.y)) -
                       width / 2;
            },
            around(centre, radius + width / 2, radius + width / 2)};
}

// The rim of a shape, width wide.
Shape outline(Shape shape, float width)
{
    return {[distance = shape.distance, width](Point p) { return std::abs(distance(p)) - width / 2; },
            shape.bounds.grown(width / 2)};
}

class Canvas
{
public:
    explicit Canvas(const com::DrawSurface& surface)
        : m_surface(surface), m_scale(std::min(surface.width / designWidth, surface.height / designHeight)),
          m_left((surface.width - designWidth * m_scale) / 2),
          m_top((surface.height - designHeight * m_scale) / 2)
    {
    }

    // Pixels farther than half a pixel from the shape are not covered at all: only those within
    // its box, grown by that and one more pixel against rounding, are visited.
    void fill(const Shape& shape, Colour colour)
    {
        const Box reach = shape.bounds.grown(0.5f / m_scale);
        const int firstX = std::max(0, pixelAt(reach.left, m_left) - 1);
        const int lastX = std::min(m_surface.width - 1, pixelAt(reach.right, m_left) + 1);
        const int firstY = std::max(0, pixelAt(reach.top, m_top) - 1);
        const int lastY = std::min(m_surface.height - 1, pixelAt(reach.bottom, m_top) + 1);
        // Most pixels a shape touches it covers whole: they take its colour as it is, unblended.
        const std::uint32_t solid = blend(0, colour, 1);
        for (int y = firstY; y <= lastY; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(m_surface.pixels) +
                                                         static_cast<std::ptrdiff_t>(y) * m_surface.stride);
            for (int x = firstX; x <= lastX; ++x) {
                const Point design{(x + 0.5f - m_left) / m_scale, (y + 0.5f - m_top) / m_scale};
                const float coverage = std::clamp(0.5f - shape.distance(design) * m_scale, 0.0f, 1.0f);
                if (coverage >= 1)
                    row[x] = solid;
                else if (coverage > 0)
                    row[x] = blend(row[x], colour, coverage);
            }
        }
    }

private:
    // The pixel whose centre is nearest the design coordinate, along an axis starting at offset.
    int pixelAt(float design, float offset) const
    {
        return static_cast<int>(std::lround(std::clamp(design * m_scale + offset - 0.5f, -2.0f, 1e6f)));
    }

    // Source over destination, both premultiplied.
    static std::uint32_t blend(std::uint32_t under, Colour colour, float alpha)
    {
        const float keep = 1 - alpha;
        const auto channel = [&](int shift, float over) {
            const float value = over * alpha * 255 + ((under >> shift) & 0xFF) * keep;
            return static_cast<std::uint32_t>(std::lround(std::min(value, 255.0f))) << shift;
        };
        return channel(24, 1) | channel(16, colour.red) | channel(8, colour.green) | channel(0, colour.blue);
    }

    com::DrawSurface m_surface;
    float m_scale;
    float m_left;
    float m_top;
};

// Letters are strokes of this pen, capitals from 34 to the baseline at 45.
constexpr float pen = 1.8f;

void writeYelk(Canvas& canvas)
{
    canvas.fill(stroke({16, 34}, {20, 39.5f}, pen), letterColour);
    canvas.fill(stroke({24, 34}, {20, 39.5f}, pen), letterColour);
    canvas.fill(stroke({20, 39.5f}, {20, 45}, pen), letterColour);
    canvas.fill(stroke({26.5f, 42}, {32.5f, 42}, pen), letterColour);
    canvas.fill(arc({29.5f, 42}, 3, 50, 310, pen), letterColour);
    canvas.fill(stroke({36, 34}, {36, 45}, pen), letterColour);
    canvas.fill(stroke({39, 34}, {39, 45}, pen), letterColour);
    canvas.fill(stroke({44, 38.5f}, {39, 42.5f}, pen), letterColour);
    canvas.fill(stroke({40.5f, 41.3f}, {44, 45}, pen), letterColour);
}

// Six letters need a narrower hand than "Yelk": lower case from 38.5 to the baseline.
void writeOmbrix(Canvas& canvas)
{
    canvas.fill(outline(roundedBox({13.5f, 39.5f}, {3.2f, 5.5f}, 3.2f), pen), letterColour);
    canvas.fill(stroke({20, 38.5f}, {20, 45}, pen), letterColour);
    canvas.fill(arc({21.75f, 40.5f}, 1.75f, 180, 180, pen), letterColour);
    canvas.fill(stroke({23.5f, 40.5f}, {23.5f, 45}, pen), letterColour);
    canvas.fill(arc({25.25f, 40.5f}, 1.75f, 180, 180, pen), letterColour);
    canvas.fill(stroke({27, 40.5f}, {27, 45}, pen), letterColour);
    canvas.fill(stroke({30, 34}, {30, 45}, pen), letterColour);
    canvas.fill(arc({32.3f, 42.2f}, 2.6f, 0, 360, pen), letterColour);
    canvas.fill(stroke({37.5f, 38.5f}, {37.5f, 45}, pen), letterColour);
    canvas.fill(arc({39.7f, 40.8f}, 2.2f, 180, 100, pen), letterColour);
    canvas.fill(stroke({43.5f, 38.5f}, {43.5f, 45}, pen), letterColour);
    canvas.fill(disc({43.5f, 35.6f}, 1.1f), letterColour);
    canvas.fill(stroke({46.5f, 38.5f}, {51, 45}, pen), letterColour);
    canvas.fill(stroke({51, 38.5f}, {46.5f, 45}, pen), letterColour);
}
} // namespace

void paintEmblem(const com::DrawSurface& surface, EmblemWord word)
{
    if (!surface.pixels && surface.width > 0 && surface.height > 0)
        throw com::ComponentError("The surface to draw on has no pixels", com::result::pointer);
    if (surface.width < 0 || surface.height < 0 ||
        surface.stride < surface.width * static_cast<int>(sizeof(std::uint32_t)))
        throw com::ComponentError("The surface to draw on is malformed", com::result::invalidArgument);
    if (surface.width == 0 || surface.height == 0)
        return;

    const Colour tileColour = word == EmblemWord::Yelk ? yelkTileColour : ombrixTileColour;
    Canvas canvas(surface);
    canvas.fill(roundedBox({30, 25}, {29, 24}, 6), tileColour);

    // The padlock: shackle, body, keyhole.
    constexpr float shackle = 3;
    canvas.fill(arc({30, 15}, 6.5f, 180, 180, shackle), shackleColour);
    canvas.fill(stroke({23.5f, 15}, {23.5f, 19}, shackle), shackleColour);
    canvas.fill(stroke({36.5f, 15}, {36.5f, 19}, shackle), shackleColour);
    canvas.fill(roundedBox({30, 24}, {9, 6.5f}, 2), bodyColour);
    canvas.fill(disc({30, 22.5f}, 2), tileColour);
    canvas.fill(stroke({30, 23}, {30, 27.5f}, 1.6f), tileColour);

    if (word == EmblemWord::Yelk)
        writeYelk(canvas);
    else
        writeOmbrix(canvas);
}

} // namespace yelk::lockcomp
