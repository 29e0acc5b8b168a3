// SPDX-License-Identifier: GPL-3.0-or-later
// Do real SVG pictures look as JUCE draws them? Every SVG of the installed icon themes (Adwaita, Papirus, Breeze;
// scripts/bench installs them) and two exports of real editors kept with the tests (one coloured through a style
// sheet of classes and DTD entities, one whose gradient links to a gradient written after it) is drawn at a card's
// size, 216 x 216, by JUCE's reader on the original text in this process (the anchor) and by the picture renderer
// the program draws network pictures with. renderer_same is the share of pictures whose image equals the anchor's,
// pixel for pixel, renderer_close within a tolerance of 2 of 255 in every channel of every pixel; "plainly different"
// counts those with more than one pixel in a hundred off by more than an eighth of the range. What differs is listed,
// with the largest difference and the number of pixels apart, and the first ones are written beside this program as
// PNG strips (anchor | renderer) to look at.
//
// JUCE draws a few malformed files (a path command without its numbers) otherwise from one time to the next, as if
// it read something the process left behind: a picture the renderer draws otherwise is drawn here again, and
// counted apart (juce_unsteady) when JUCE's own second drawing differs from its first.
//
// The themes hold about 47,000 files of their own (links left out), drawn whole in about a minute here; --per-theme N
// takes N of each theme, spread evenly over its sorted file names, and the run stops after --seconds S (default 300)
// all the same, saying how many it drew. A content is drawn once (themes repeat a picture under many names).
// Without arguments it draws the installed themes; files or folders named instead are drawn in their place.
//   picture_fidelity [--per-theme N] [--seconds S] [--list FILE] [FILE-OR-FOLDER...]
#include "BenchSupport.h"

#include "Core/Logging.h"
#include "Gui/PictureRenderer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
constexpr int side = 216;
constexpr int tolerance = 2;
constexpr int stripsWritten = 40;

struct Picture
{
    juce::String group;
    juce::File file;
};

/** How two images differ: the largest difference of one channel, the pixels that differ at all, and those that
    differ plainly (by more than an eighth of the range in a channel). */
struct Difference
{
    int largest = 0;
    int pixels = 0;
    int plainPixels = 0;

    bool same() const { return largest == 0; }
    bool close() const { return largest <= tolerance; }
    /** More than one pixel in a hundred plainly different: a difference anyone looking would see. */
    bool plain() const { return plainPixels * 100 > side * side; }
};

Difference compare (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
        return { 255, side * side, side * side };
    Difference d;
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto* p = pa.getPixelPointer (x, y);
            const auto* q = pb.getPixelPointer (x, y);
            int largest = 0;
            for (int c = 0; c < 4; ++c)
                largest = std::max (largest, std::abs ((int) p[c] - (int) q[c]));
            d.largest = std::max (d.largest, largest);
            d.pixels += largest > 0 ? 1 : 0;
            d.plainPixels += largest > 32 ? 1 : 0;
        }
    return d;
}

bool isBlank (const juce::Image& image)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pixels.getPixelColour (x, y).getAlpha() != 0)
                return false;
    return true;
}

/** The anchor: JUCE's reader on the original text, drawn as the program places a picture (scaled to fit whole and
    centred). */
juce::Image drawnByJuce (const juce::String& text)
{
    juce::Image image (juce::Image::ARGB, side, side, true);
    if (const auto element = juce::XmlDocument::parse (text))
        if (const auto drawable = juce::Drawable::createFromSVG (*element))
        {
            juce::Graphics g (image);
            drawable->drawWithin (g, { 0.0f, 0.0f, (float) side, (float) side }, juce::RectanglePlacement (0), 1.0f);
        }
    return image;
}

juce::Image drawnByRenderer (const juce::MemoryBlock& bytes, bool fresh = false)
{
    const auto result = fresh ? Talvo::PictureRenderer().draw (bytes, true, side, side)
                              : Talvo::PictureRenderer::render (bytes, true, side, side);
    if (result.outcome == Talvo::PictureRenderer::Outcome::drawn)
        return result.image;
    if (result.outcome == Talvo::PictureRenderer::Outcome::notDrawn)
        return juce::Image (juce::Image::ARGB, side, side, true);
    return {}; // failed or stopped: absent
}

/** The SVG files below a folder that are files of their own (links to them left out), sorted by path. */
std::vector<juce::File> svgFilesBelow (const juce::File& folder)
{
    std::vector<juce::File> files;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, true, "*.svg", juce::File::findFiles, juce::File::FollowSymlinks::no))
        if (! entry.getFile().isSymbolicLink())
            files.push_back (entry.getFile());
    std::sort (files.begin(), files.end());
    return files;
}

/** At most `count` of the files (all for 0), spread evenly over them. */
std::vector<juce::File> evenSample (const std::vector<juce::File>& files, size_t count)
{
    if (count == 0 || files.size() <= count)
        return files;
    std::vector<juce::File> sample;
    for (size_t i = 0; i < count; ++i)
        sample.push_back (files[i * files.size() / count]);
    return sample;
}

void writeStrip (const juce::File& folder, int index, const juce::String& name, const std::vector<juce::Image>& images)
{
    juce::Image strip (juce::Image::ARGB, side * (int) images.size() + 8 * ((int) images.size() - 1), side, true);
    {
        juce::Graphics g (strip);
        g.fillCheckerBoard (strip.getBounds().toFloat(), 12.0f, 12.0f, juce::Colour (0xffe0e0e0), juce::Colours::white);
        for (size_t i = 0; i < images.size(); ++i)
            if (images[i].isValid())
                g.drawImageAt (images[i], (int) i * (side + 8), 0);
            else
            {
                g.setColour (juce::Colours::red);
                g.drawLine ((float) i * (side + 8), 0.0f, (float) i * (side + 8) + side, (float) side, 3.0f);
            }
    }
    const auto file = folder.getChildFile (juce::String (index).paddedLeft ('0', 3) + "-"
                                           + juce::File::createLegalFileName (name) + ".png");
    juce::FileOutputStream out (file);
    if (out.openedOk())
    {
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (strip, out);
    }
}

struct Tally
{
    int drawn = 0, same = 0, close = 0, plain = 0, blankWhereJuceDrew = 0;
    int juceUnsteady = 0; // differing, and JUCE in this process drew the file otherwise when asked again
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;

    size_t perTheme = 0; // all
    double seconds = 300.0;
    juce::File listFile;
    std::vector<juce::File> named;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--per-theme" && i + 1 < argc)
            perTheme = (size_t) juce::String (argv[++i]).getLargeIntValue();
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = juce::String (argv[++i]).getDoubleValue();
        else if (arg == "--list" && i + 1 < argc)
            listFile = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            named.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (arg));
    }

    // The exports first, then each theme's sample, in turns so that a run cut short still has all three.
    std::vector<Picture> pictures;
    const auto fixtures = juce::File (LUMORA_SOURCE_DIR).getChildFile ("tests/Gui/fixtures");
    for (const auto& f : fixtures.findChildFiles (juce::File::findFiles, false, "*.svg"))
        pictures.push_back ({ "exports", f });
    std::vector<std::pair<juce::String, std::vector<juce::File>>> groups;
    if (named.empty())
        for (const auto* theme : { "Adwaita", "Papirus", "breeze" })
            groups.push_back (
                { theme, evenSample (svgFilesBelow (juce::File ("/usr/share/icons").getChildFile (theme)), perTheme) });
    else
        for (const auto& f : named)
            groups.push_back ({ f.getFileName(), f.isDirectory() ? evenSample (svgFilesBelow (f), perTheme)
                                                                 : std::vector<juce::File> { f } });
    size_t totalAvailable = pictures.size();
    for (size_t i = 0;; ++i)
    {
        bool any = false;
        for (const auto& [group, files] : groups)
            if (i < files.size())
            {
                pictures.push_back ({ group, files[i] });
                any = true;
            }
        if (! any)
            break;
    }
    for (const auto& g : groups)
        totalAvailable += g.second.size();
    for (const auto& [group, files] : groups)
        if (files.empty())
            std::fprintf (stderr, "picture_fidelity: no SVG files for %s\n", group.toRawUTF8());

    const auto diffs = juce::File::getSpecialLocation (juce::File::currentExecutableFile)
                           .getParentDirectory()
                           .getChildFile ("picture_fidelity_differences");
    (void) diffs.deleteRecursively();
    (void) diffs.createDirectory();
    juce::StringArray listed;

    std::map<juce::String, Tally> renderer;
    Tally rendererAll;
    std::set<size_t> seen;
    int written = 0, duplicates = 0, pictureCount = 0;
    std::vector<double> anchorMs, rendererMs;
    const auto start = std::chrono::steady_clock::now();
    bool cutShort = false;
    // JUCE's reader loops for good or takes gigabytes on some malformed text (the fuzzer's corpus keeps such files),
    // and in this process nothing can stop it: a picture that takes longer than a picture could ends the run, naming
    // the file, rather than let it run on.
    std::atomic<juce::uint32> pictureStarted { juce::Time::getMillisecondCounter() };
    std::atomic<const juce::File*> current { nullptr };
    std::atomic<bool> finished { false };
    std::thread watchdog (
        [&]
        {
            while (! finished)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (200));
                if (juce::Time::getMillisecondCounter() - pictureStarted > 30000 && current != nullptr)
                {
                    std::fprintf (stderr, "picture_fidelity: %s took longer than 30 s; the run ends here\n",
                                  current.load()->getFullPathName().toRawUTF8());
                    std::_Exit (1);
                }
            }
        });
    for (const auto& [group, file] : pictures)
    {
        if (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count() > seconds)
        {
            cutShort = true;
            break;
        }
        pictureStarted = juce::Time::getMillisecondCounter();
        current = &file;
        juce::MemoryBlock bytes;
        if (! file.loadFileAsData (bytes))
            continue;
        const std::string_view content (static_cast<const char*> (bytes.getData()), bytes.getSize());
        if (! seen.insert (std::hash<std::string_view>() (content)).second)
        {
            ++duplicates;
            continue;
        }
        const auto text = juce::MemoryInputStream (bytes, false).readEntireStreamAsString();
        Talvo::Logging::deleteInstance(); // the log keeps every line: what failed, one picture at a time
        ++pictureCount;

        juce::Image anchor, byRenderer;
        anchorMs.push_back (BenchSupport::millisecondsFor ([&] { anchor = drawnByJuce (text); }));
        rendererMs.push_back (BenchSupport::millisecondsFor ([&] { byRenderer = drawnByRenderer (bytes); }));
        const auto anchorBlank = isBlank (anchor);
        const auto name = group + "/" + file.getFileName();

        const auto count = [&] (Tally& all, Tally& one, const juce::Image& image, const char* path)
        {
            const auto d = compare (anchor, image);
            for (auto* t : { &all, &one })
            {
                ++t->drawn;
                t->same += d.same() ? 1 : 0;
                t->close += d.close() ? 1 : 0;
                t->plain += d.plain() ? 1 : 0;
                t->blankWhereJuceDrew += (! anchorBlank && image.isValid() && isBlank (image)) ? 1 : 0;
            }
            if (! d.close())
                listed.add (juce::String (path) + " differs: " + file.getFullPathName() + " (largest "
                            + juce::String (d.largest) + ", " + juce::String (d.pixels) + " pixels"
                            + (d.plain() ? ", plainly" : "")
                            + (image.isValid() ? juce::String (isBlank (image) ? ", blank" : "") : ", absent") + ")");
            return ! d.close();
        };
        bool differs = false;
        if (count (rendererAll, renderer[group], byRenderer, "renderer"))
        {
            differs = true;
            // JUCE draws some malformed files (a path command without its numbers) otherwise from one time to the
            // next, depending on what the process drew before.
            if (! compare (anchor, drawnByJuce (text)).same())
            {
                listed.add ("  JUCE here drew it otherwise the second time");
                ++rendererAll.juceUnsteady;
                ++renderer[group].juceUnsteady;
            }
            if (compare (drawnByJuce (text), drawnByRenderer (bytes, true)).same())
                listed.add ("  a fresh renderer draws it as JUCE here now does");
        }
        if (differs && written < stripsWritten)
            writeStrip (diffs, ++written, name, { anchor, byRenderer });
    }
    finished = true;
    watchdog.join();
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    const auto share = [] (int part, int whole) { return whole == 0 ? 0.0 : (double) part / whole; };
    std::printf ("picture_fidelity: %d distinct pictures drawn at %d x %d in %.0f s, of %zu files (%d repeated "
                 "contents skipped%s%s)\n",
                 pictureCount, side, side, elapsed, totalAvailable, duplicates,
                 perTheme > 0 ? (", at most " + juce::String ((juce::int64) perTheme) + " a theme").toRawUTF8() : "",
                 cutShort ? "; the run was cut short by its time limit" : "");
    const auto report = [&] (const char* path, const std::map<juce::String, Tally>& groupsTally, const Tally& all)
    {
        const auto line = [&] (const juce::String& group, const Tally& t)
        {
            std::printf ("  %-8s %-8s %5d drawn: %5d the same as JUCE's (%.1f %%), %5d within %d (%.1f %%), "
                         "%4d plainly different, %4d blank where JUCE drew\n",
                         path, group.toRawUTF8(), t.drawn, t.same, 100.0 * share (t.same, t.drawn), t.close, tolerance,
                         100.0 * share (t.close, t.drawn), t.plain, t.blankWhereJuceDrew);
        };
        for (const auto& [group, t] : groupsTally)
            line (group, t);
        line ("all", all);
        if (all.juceUnsteady > 0)
            std::printf ("  %-8s of those that differ, %d JUCE here drew otherwise when asked again\n", path,
                         all.juceUnsteady);
    };
    report ("renderer", renderer, rendererAll);
    for (int i = 0; i < std::min (listed.size(), 60); ++i)
        std::printf ("  %s\n", listed[i].toRawUTF8());
    if (listed.size() > 60)
        std::printf ("  ... %d more\n", listed.size() - 60);
    if (listFile != juce::File())
        (void) listFile.replaceWithText (listed.joinIntoString ("\n") + "\n");
    std::printf ("  the first %d differing pictures (JUCE | renderer) are in %s\n", written,
                 diffs.getFullPathName().toRawUTF8());
    std::printf ("  median ms per picture: JUCE in-process %.2f, renderer %.2f\n", BenchSupport::median (anchorMs),
                 BenchSupport::median (rendererMs));

    std::printf ("RESULT name=picture_fidelity pictures=%d renderer_same=%.4f renderer_close=%.4f renderer_plain=%d "
                 "juce_unsteady=%d renderer_ms=%.2f juce_ms=%.2f\n",
                 pictureCount, share (rendererAll.same, rendererAll.drawn),
                 share (rendererAll.close, rendererAll.drawn), rendererAll.plain, rendererAll.juceUnsteady,
                 BenchSupport::median (rendererMs), BenchSupport::median (anchorMs));
    return 0;
}
