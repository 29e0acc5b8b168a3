// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/IconPaths.h"

#include <vector>

namespace
{
using Point = juce::Point<float>;

/** Visually clockwise on the screen (y pointing down) unless reversed: holes run the other way, so that the
    non-zero rule leaves them empty. */
void addPolygon (juce::Path& path, std::vector<Point> points, bool reversed = false)
{
    if (reversed)
        std::reverse (points.begin(), points.end());
    // The list must not be empty, since front() is read unchecked.
    path.startNewSubPath (points.front());
    for (size_t i = 1; i < points.size(); ++i)
        path.lineTo (points[i]);
    path.closeSubPath();
}

// A polygon of 72 corners, one every 5 degrees, starting at the top. Building it from points lets
// addPolygon reverse it for a hole.
void addCircle (juce::Path& path, Point centre, float radius, bool reversed = false)
{
    std::vector<Point> points;
    for (int i = 0; i < 72; ++i)
        points.push_back (
            centre.getPointOnCircumference (radius, juce::MathConstants<float>::twoPi * (float) i / 72.0f));
    addPolygon (path, points, reversed);
}

/** A rounded bar as a polygon: the ends are half circles. */
void addBar (juce::Path& path, float x, float y, float width, float height)
{
    // The width should be at least the height, or the two end centres change places. Both loops
    // include their last point, so each half circle is complete and the polygon's own edges form
    // the straight top and bottom.
    const float r = height * 0.5f;
    std::vector<Point> points;
    for (int i = 0; i <= 18; ++i) // right end, top to bottom
        points.push_back (Point (x + width - r, y + r)
                              .getPointOnCircumference (r, juce::MathConstants<float>::pi * (float) i / 18.0f));
    for (int i = 0; i <= 18; ++i) // left end, bottom to top
        points.push_back (
            Point (x + r, y + r)
                .getPointOnCircumference (r, juce::MathConstants<float>::pi * (1.0f + (float) i / 18.0f)));
    addPolygon (path, points);
}

// Turns an open line into a closed, fillable outline, since the icons are filled and not stroked.
// The line's thickness is in drawing units and is scaled along with the shape by fitted.
juce::Path stroked (const juce::Path& centreLine, float thickness, bool roundEnds = true)
{
    juce::Path outline;
    juce::PathStrokeType (thickness, juce::PathStrokeType::curved,
                          roundEnds ? juce::PathStrokeType::rounded : juce::PathStrokeType::butt)
        .createStrokedPath (outline, centreLine);
    return outline;
}

/** Stretches the drawn shape onto the exact box the icon is known by. */
juce::Path fitted (juce::Path path, float left, float right, float top, float bottom)
{
    // Width and height are scaled separately (the last argument is false), so the makers may draw
    // at any origin and roughly the right size; a box of other proportions distorts the shape
    // slightly.
    path.applyTransform (path.getTransformToScaleToFit (left, top, right - left, bottom - top, false));
    path.setUsingNonZeroWinding (true);
    return path;
}

juce::Path makeGridView()
{
    juce::Path path;
    // Squares of 3.4 at a pitch of 4.3 span 2 * 4.3 + 3.4 = 12 units, so the fit barely changes
    // their size.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            path.addRoundedRectangle ((float) column * 4.3f, (float) row * 4.3f, 3.4f, 3.4f, 0.8f);
    return fitted (path, 1.35f, 13.33f, 0.88f, 12.85f);
}

juce::Path makeListView()
{
    juce::Path path;
    // The bars span 2 * 3.27 + 1.59 = 8.13 units in height and 10.69 in width, the size of the
    // target box, so the fit only moves them.
    for (int row = 0; row < 3; ++row)
        addBar (path, 0.0f, (float) row * 3.27f, 10.69f, 1.59f);
    return fitted (path, 2.22f, 12.91f, 2.8f, 10.93f);
}

juce::Path makeDownloadQueue()
{
    juce::Path path;
    addPolygon (path, { { 0, 0 }, { 16.66f, 0 }, { 16.66f, 11.2f }, { 0, 11.2f } });
    // The reversed inner rectangle cancels the outer one and leaves a frame 1.4 thick. The arrow
    // drawn inside it later runs clockwise again, so its winding count is 1 and it is filled.
    addPolygon (path, { { 1.4f, 1.4f }, { 15.26f, 1.4f }, { 15.26f, 9.8f }, { 1.4f, 9.8f } }, true);
    addPolygon (path, { { 7.3f, 11.2f }, { 9.36f, 11.2f }, { 9.36f, 13.6f }, { 7.3f, 13.6f } });
    addBar (path, 4.2f, 13.6f, 8.26f, 1.4f);
    // The arrow on the screen.
    addPolygon (path, { { 7.63f, 2.7f },
                        { 9.03f, 2.7f },
                        { 9.03f, 5.6f },
                        { 10.7f, 5.6f },
                        { 8.33f, 8.4f },
                        { 5.96f, 5.6f },
                        { 7.63f, 5.6f } });
    return fitted (path, 1.67f, 18.33f, 3.0f, 18.0f);
}

juce::Path makeLogoMark()
{
    juce::Path left, right;
    // The second curve mirrors the first about x = 24.5: matching x values add up to 49, such as
    // 12 and 37 or 4 and 45.
    left.startNewSubPath (24.5f, 3.0f);
    left.cubicTo (12.0f, 12.0f, 3.0f, 26.0f, 4.0f, 46.0f);
    right.startNewSubPath (24.5f, 3.0f);
    right.cubicTo (37.0f, 12.0f, 46.0f, 26.0f, 45.0f, 46.0f);

    juce::Path path = stroked (left, 5.5f);
    path.addPath (stroked (right, 5.5f));
    return fitted (path, 0.0f, 49.0f, 0.0f, 48.82f);
}

juce::Path makeLogoWordmark()
{
    // T A L V O in single strokes, each letter in a 8 x 14 cell.
    juce::Path lines;
    const auto line = [&lines] (float x1, float y1, float x2, float y2)
    {
        lines.startNewSubPath (x1, y1);
        lines.lineTo (x2, y2);
    };
    line (0, 0, 8, 0); // T
    line (4, 0, 4, 14);
    // Both legs are one sub-path, so the apex gets a proper joint instead of two blunt ends.
    lines.startNewSubPath (10, 14); // A
    lines.lineTo (14, 0);
    lines.lineTo (18, 14);
    // At y 8.5 the legs' centre lines are at about x 11.57 and 16.43; the crossbar stops just
    // short of them, within the half unit that each stroke covers.
    line (11.7f, 8.5f, 16.3f, 8.5f);
    lines.startNewSubPath (21, 0); // L
    lines.lineTo (21, 14);
    lines.lineTo (28, 14);
    lines.startNewSubPath (30, 0); // V
    lines.lineTo (34, 14);
    lines.lineTo (38, 0);
    lines.addEllipse (40.5f, 0.0f, 9.0f, 14.0f); // O

    // Blunt ends keep the T's left edge at x 0, while the strokes reach half a unit past the top,
    // the bottom and the O's right side: about 50 x 15 units before the fit.
    return fitted (stroked (lines, 1.0f, false), 0.0f, 49.82f, 0.64f, 15.0f);
}

juce::Path makeMenu()
{
    juce::Path path;
    // The tops are at 64, 224 and 384 and the last bar ends at 448, so the shape already fills its
    // box.
    for (int row = 0; row < 3; ++row)
        addBar (path, 0.0f, 64.0f + (float) row * 160.0f, 448.0f, 64.0f);
    return fitted (path, 0.0f, 448.0f, 64.0f, 448.0f);
}

juce::Path makeSearch()
{
    juce::Path path;
    const Point centre (6.6f, 6.6f);
    // The second circle is reversed and cuts the hole, which leaves a ring 2 units thick.
    addCircle (path, centre, 6.3f);
    addCircle (path, centre, 4.3f, true);
    // The handle, from the ring's lower right towards the corner.
    const float d = 0.7071f;
    const Point start = centre + Point (d, d) * 5.6f, end = centre + Point (d, d) * 13.6f;
    const Point across (-d * 1.2f, d * 1.2f);
    addPolygon (path, { start - across, end - across, end + across, start + across }, true);
    return fitted (path, 0.31f, 16.37f, 0.08f, 16.14f);
}

juce::Path makeSettings()
{
    juce::Path path;
    const Point centre (256.0f, 256.0f);
    const int teeth = 8;
    std::vector<Point> outline;
    for (int i = 0; i < teeth * 4; ++i)
    {
        // Each tooth: rise, top, fall, valley, as quarter steps of its angle.
        const float angle = juce::MathConstants<float>::twoPi * ((float) i - 0.5f) / (float) (teeth * 4);
        // With 32 points the step is 11.25 degrees. Points 1 and 2, at 5.625 and 16.875 degrees,
        // lie on the outer radius; points 3 and 4 lie in the valley before the next tooth.
        const bool onTooth = (i % 4) == 1 || (i % 4) == 2;
        outline.push_back (centre.getPointOnCircumference (onTooth ? 256.0f : 190.0f, angle));
    }
    addPolygon (path, outline);
    // The radius has to stay below the valleys' 190 for the hole to remain enclosed.
    addCircle (path, centre, 80.0f, true);
    return fitted (path, 10.85f, 501.14f, 0.0f, 512.0f);
}

juce::Path makeDownload()
{
    juce::Path path;
    // The cloud as one contour: bumps from the lower left over the top to the lower right, closed by the flat
    // bottom.
    std::vector<Point> cloud;
    const auto arc = [&cloud] (Point centre, float radius, float fromDegrees, float toDegrees)
    {
        for (int i = 0; i <= 16; ++i)
        {
            const float degrees = fromDegrees + (toDegrees - fromDegrees) * (float) i / 16.0f;
            cloud.push_back (centre.getPointOnCircumference (radius, juce::degreesToRadians (degrees)));
        }
    };
    // getPointOnCircumference: 0 degrees is up, angles run clockwise on the screen.
    arc ({ 5.0f, 12.0f }, 4.0f, 180.0f, 360.0f);
    // The end is 420 and not 60, so that the interpolation runs clockwise over the top; from 300
    // to 60 it would go back round the underside.
    arc ({ 11.0f, 7.0f }, 6.0f, 300.0f, 420.0f);
    arc ({ 18.0f, 11.0f }, 4.5f, 20.0f, 90.0f);
    // Ends at (18, 16), level with the first arc's start at (5, 16), so closing the contour draws
    // the flat bottom.
    arc ({ 18.0f, 12.0f }, 4.0f, 90.0f, 180.0f);
    addPolygon (path, cloud);
    // The arrow, as a hole.
    addPolygon (path,
                { { 11.0f, 7.0f },
                  { 13.0f, 7.0f },
                  { 13.0f, 11.0f },
                  { 15.5f, 11.0f },
                  { 12.0f, 14.5f },
                  { 8.5f, 11.0f },
                  { 11.0f, 11.0f } },
                true);
    return fitted (path, 1.0f, 23.0f, 4.07f, 20.0f);
}

juce::Path makeClear()
{
    juce::Path path;
    const Point centre (6.5f, 6.5f);
    addCircle (path, centre, 6.25f);
    const float w = 0.7f, l = 3.4f;
    std::vector<Point> cross { { -w, -l }, { w, -l }, { w, -w }, { l, -w }, { l, w },   { w, w },
                               { w, l },   { -w, l }, { -w, w }, { -l, w }, { -l, -w }, { -w, -w } };
    // The upright cross is turned by 45 degrees about the origin before it is moved to the centre.
    // Its corners are about 3.47 from there, well inside the disc's 6.25, and turning keeps the
    // point order that the reversal into a hole relies on.
    for (auto& p : cross)
        p = centre + p.rotatedAboutOrigin (juce::MathConstants<float>::pi / 4.0f);
    addPolygon (path, cross, true);
    return fitted (path, 0.25f, 12.75f, 0.25f, 12.75f);
}

juce::Path makeCheck()
{
    juce::Path path;
    // One contour, clockwise from the short arm's left tip; all edges run at 45 degrees until the
    // fit flattens them slightly.
    addPolygon (path,
                { { 0.0f, 6.0f }, { 2.0f, 4.0f }, { 5.5f, 7.5f }, { 13.0f, 0.0f }, { 15.0f, 2.0f }, { 5.5f, 11.5f } });
    return fitted (path, 0.53f, 15.45f, 0.59f, 11.36f);
}
} // namespace

namespace IconPaths
{
// The extern declarations in the header give these constants external linkage, so its include is
// needed. Initialisation order between source files is unspecified: another file's global must not
// read them while it is being constructed.
const juce::Path gridView = makeGridView();
const juce::Path listView = makeListView();
const juce::Path downloadQueue = makeDownloadQueue();
const juce::Path logoMark = makeLogoMark();
const juce::Path logoWordmark = makeLogoWordmark();
const juce::Path menu = makeMenu();
const juce::Path search = makeSearch();
const juce::Path settings = makeSettings();
const juce::Path download = makeDownload();
const juce::Path clear = makeClear();
const juce::Path check = makeCheck();
} // namespace IconPaths
