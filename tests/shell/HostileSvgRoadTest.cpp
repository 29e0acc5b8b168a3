// SPDX-License-Identifier: GPL-3.0-or-later
// The real program against a service whose product icons and header pictures are hostile SVG documents: clip paths
// that clip themselves (in the spellings JUCE's reader takes beside url(#c)), a short line of ten million dashes,
// coordinates far beyond any screen, a long text drawn 400 times. Signed in, it shows the family pages and their
// headers, answers its component dump within a second all the while, stays small and quits in order; started again
// on what it cached, it does the same without reading again the picture it could not draw.
//
// And against pictures that cost JUCE's geometry its most (a row of 20,000 edges, stroked curves and circles in a
// view box of a million units, long diagonals, near-full arcs, a transform that becomes NaN, a billion laughs) beside
// two real editors' exports (a style sheet of classes and DTD entities; a gradient that links to one written after
// it): the hostile ones cost at most their picture in the picture renderer, the real ones are shown, and no renderer
// outlives the program, whether it quits or is killed.
#include "Gui/HostilePicturesSupport.h"
#include "shell/RoadSupport.h"
#include "support/AppHarness.h"
#include "support/ReferenceService.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"
#include "views/headers/HostileHeaderPictures.h"
#include "views/PictureFailures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <set>

using namespace TestSupport;
using namespace RoadSupport;

namespace
{
/** The icon stamp of the demo catalogue's pictures. */
constexpr const char* baseStamp = "1709294400";

/** The picture renderer's process name. */
const juce::String rendererName = "lumora-pictures";

juce::String fixture (const char* name)
{
    return juce::File (LUMORA_SOURCE_DIR).getChildFile ("tests/Gui/fixtures").getChildFile (name).loadFileAsString();
}

/** The pixels of the shot within `steps` of the colour in every channel. */
int pixelsNear (const juce::File& shot, juce::Colour colour, int steps)
{
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            count += std::abs (c.getRed() - colour.getRed()) <= steps
                             && std::abs (c.getGreen() - colour.getGreen()) <= steps
                             && std::abs (c.getBlue() - colour.getBlue()) <= steps
                         ? 1
                         : 0;
        }
    return count;
}

class HostileSvgRoad : public ServiceRoad
{
protected:
    /** Every SVG picture of the demo catalogue answered with one of the hostile documents, and Corvane's header
        picture named as an SVG one so that it is one of them too. */
    static void serveHostilePictures()
    {
        std::map<juce::String, juce::String> svg;
        for (const auto& c : HostileHeaderPictures::cases())
            svg[c.name] = c.svg;

        const std::pair<const char*, const char*> pictures[] = {
            { "corvane_screenshot", "long-text-used-400-times" },
            { "corvane_wordmark", "clip-url-hash-in-style-list" },
            { "corvane_foundations", "huge-coordinates" },
            { "pellar_screenshot", "dashed-line" },
            { "pellar_wordmark", "clip-url-space-in-style-list" },
            { "tape_memories", "dashed-line" },
            { "kelvor_wordmark", "clip-url-vertical-tab" },
        };
        for (const auto& [name, hostile] : pictures)
            ASSERT_TRUE (service.serveBody ("/images/" + juce::String (name) + "_*", svg.at (hostile), 0));
        ASSERT_TRUE (service.serveBody ("/images/*.svg", svg.at ("clip-url-hash-in-style-sheet"), 0));

        const auto cookie = service.sessionCookie();
        auto catalogue = service.fetch ("/products/owned/", { "Cookie: " + cookie }).body;
        const auto screenshot = "/images/12_corvane_screenshot_" + juce::String (baseStamp) + ".png";
        ASSERT_TRUE (catalogue.contains (screenshot)) << catalogue.substring (0, 200);
        catalogue = catalogue.replace (screenshot, "/images/corvane_screenshot_" + juce::String (baseStamp) + ".svg");
        ASSERT_TRUE (service.serveBody ("/products/owned/", catalogue, 0));
    }

    /** JUCE's costliest geometry for some header pictures and icons, the two real exports for the others (Corvane's
        screenshot named as an SVG one among them). */
    static void serveCostlyAndRealPictures()
    {
        const auto costly = [] (const char* name) { return HostilePictures::geometryDocument (name); };
        const auto styled = fixture ("styled-export.svg"), forward = fixture ("forward-gradient.svg");
        ASSERT_TRUE (styled.isNotEmpty() && forward.isNotEmpty());

        const std::pair<const char*, juce::String> pictures[] = {
            { "corvane_logo", costly ("stroked_circles_in_a_huge_view_box") },
            { "corvane_wordmark", costly ("edge_row") },
            { "corvane_screenshot", styled },
            { "corvane_foundations", costly ("edge_row") },
            { "dust_circuits", costly ("long_diagonals") },
            { "brass_cathedral", forward },
            { "pellar_logo", costly ("nan_transform") },
            { "pellar_wordmark", costly ("billion_laughs") },
            { "pellar_screenshot", forward },
            { "neon_drift", costly ("stroked_curves_in_a_huge_view_box") },
            { "kelvor_logo", costly ("near_full_arcs") },
            { "kelvor_wordmark", costly ("stroked_curves_in_a_huge_view_box") },
        };
        for (const auto& [name, svg] : pictures)
            ASSERT_TRUE (service.serveBody ("/images/" + juce::String (name) + "_*", svg, 0));
        ASSERT_TRUE (service.serveBody ("/images/*.svg", styled, 0));

        const auto cookie = service.sessionCookie();
        auto catalogue = service.fetch ("/products/owned/", { "Cookie: " + cookie }).body;
        const auto screenshot = "/images/12_corvane_screenshot_" + juce::String (baseStamp) + ".png";
        ASSERT_TRUE (catalogue.contains (screenshot)) << catalogue.substring (0, 200);
        catalogue = catalogue.replace (screenshot, "/images/corvane_screenshot_" + juce::String (baseStamp) + ".svg");
        ASSERT_TRUE (service.serveBody ("/products/owned/", catalogue, 0));
    }

    /** Adds the program's renderer processes running now to those seen. */
    static void noteRenderers (AppHarness& app, std::set<int>& seen)
    {
        for (const auto pid : childProcessesNamed (app.processId(), rendererName))
            seen.insert (pid);
    }

    /** True once none of the renderers seen runs any more. */
    static bool renderersEnded (const std::set<int>& seen)
    {
        return std::none_of (seen.begin(), seen.end(), [] (int pid) { return processRuns (pid, rendererName); });
    }

    /** Waits until the condition holds, asking the program for its component dump all the while: each answer must
        come within a second of the program's own time, the time its main thread was not kept from a processor by the
        machine's other work. */
    static void answersWhileWaiting (AppHarness& app, const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        int late = 0, asked = 0;
        const auto done = app.waitUntil (
            [&]
            {
                ++asked;
                const auto started = juce::Time::getMillisecondCounterHiRes();
                const auto waited = TestSupport::runQueueWaitMs (app.processId());
                const auto answered = app.dumpComponents (20000).isArray();
                const auto tookMs = juce::Time::getMillisecondCounterHiRes() - started
                                    - (TestSupport::runQueueWaitMs (app.processId()) - waited);
                if (! answered || tookMs > 1000)
                    ++late;
                return condition();
            },
            timeoutMs);
        EXPECT_TRUE (done);
        EXPECT_EQ (0, late) << "of " << asked << " component dumps asked for, answered later than in a second";
    }

    /** Keeps asking for the dump for a while after the pictures arrived: they are drawn after that. */
    static void answersForAWhile (AppHarness& app, int count = 10)
    {
        int rounds = 0;
        answersWhileWaiting (app, [&rounds, count] { return ++rounds >= count; });
    }
};
} // namespace

TEST_F (HostileSvgRoad, TheWindowAnswersStaysSmallAndQuitsWhateverTheSvgPictures)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_NO_FATAL_FAILURE (serveHostilePictures());
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_NO_FATAL_FAILURE (signIn (app));
    const auto pid = app.processId();

    // The first family's page and header.
    answersWhileWaiting (app,
                         [&] {
                             return requestsAnswered ("/images/corvane_*")
                                    && waitForCard (app, "Corvane Foundations download", 0).has_value();
                         });
    answersForAWhile (app);
    settledShot (app, "hostile-svg-1-corvane");
    ASSERT_TRUE (app.isRunning()) << app.output();

    // The family with the most pictures, then the last.
    for (const auto* family : { "Pellar", "Kelvor" })
    {
        SCOPED_TRACE (family);
        ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", family));
        answersWhileWaiting (app, [&]
                             { return requestsAnswered ("/images/" + juce::String (family).toLowerCase() + "_*"); });
        answersForAWhile (app);
        settledShot (app, "hostile-svg-2-" + juce::String (family).toLowerCase());
        ASSERT_TRUE (app.isRunning()) << app.output();
    }

    const auto resident = residentMiB (pid, "VmRSS"), peak = residentMiB (pid, "VmHWM");
    RecordProperty ("resident_mib", juce::String (resident, 1).toStdString());
    RecordProperty ("peak_resident_mib", juce::String (peak, 1).toStdString());
    std::cout << "resident " << resident << " MiB, at most " << peak << " MiB" << std::endl;
    EXPECT_GT (peak, 0.0);
    EXPECT_LT (resident, 400.0) << "resident memory in MiB";
    EXPECT_LT (peak, 400.0) << "peak resident memory in MiB";

    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit()) << app.output();

    // What could not be drawn (the text, which the reader leaves out) is remembered: the next start, on the pictures
    // it cached, does not read it again, and answers and quits as well.
    juce::MemoryBlock screenshot;
    ASSERT_TRUE (app.dataFolder().getChildFile ("cache/images/corvane_screenshot.svg").loadFileAsData (screenshot));
    const auto failures = app.dataFolder().getChildFile ("cache/picture-failures").loadFileAsString();
    EXPECT_TRUE (failures.contains (PictureFailures::digestOf (screenshot))) << failures;
    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start ({}, serviceEnvironment()));
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (again));
    ASSERT_TRUE (clickShown (again, "GUI_SidebarButton", "Corvane"));
    answersWhileWaiting (again, [&] { return waitForCard (again, "Corvane Foundations download", 0).has_value(); });
    answersForAWhile (again);
    settledShot (again, "hostile-svg-3-restarted-corvane");
    EXPECT_LT (residentMiB (again.processId(), "VmHWM"), 400.0);
    again.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), again.waitForExit()) << again.output();
}

TEST_F (HostileSvgRoad, CostlyPicturesCostAtMostThemselvesRealOnesAreShownAndNoRendererOutlivesTheProgram)
{
    AppHarness app (sandbox.root(), server);
    ASSERT_NO_FATAL_FAILURE (serveCostlyAndRealPictures());
    ASSERT_TRUE (app.start ({}, serviceEnvironment()));
    ASSERT_NO_FATAL_FAILURE (signIn (app));
    const auto pid = app.processId();
    std::set<int> renderers;

    // The real exports are the headers' screenshots, shown in their own colours (the rebuild drew both black): the
    // style sheet's blue square, the yellow rim of the forward-linked radial gradient. The renderer takes one picture
    // at a time, so a real one may wait behind costly ones for their deadlines.
    struct Shown
    {
        juce::Colour colour;
        int steps, pixels;
    };
    const std::map<juce::String, Shown> realColours = { { "Corvane", { juce::Colour (0xff1e88e5), 6, 2000 } },
                                                        { "Pellar", { juce::Colour (0xffffed52), 20, 200 } } };

    // Each family's page and header, the window answering all the while.
    for (const auto* family : { "Corvane", "Pellar", "Kelvor" })
    {
        SCOPED_TRACE (family);
        const auto lower = juce::String (family).toLowerCase();
        if (juce::String (family) != "Corvane")
        {
            ASSERT_TRUE (clickShown (app, "GUI_SidebarButton", family));
        }
        answersWhileWaiting (app,
                             [&]
                             {
                                 noteRenderers (app, renderers);
                                 return requestsAnswered ("/images/" + lower + "_*");
                             });
        if (const auto real = realColours.find (family); real != realColours.end())
        {
            const auto want = real->second;
            int seen = 0;
            answersWhileWaiting (app,
                                 [&]
                                 {
                                     noteRenderers (app, renderers);
                                     seen = pixelsNear (app.screenshot ("costly-svg-probe"), want.colour, want.steps);
                                     return seen > want.pixels;
                                 });
            EXPECT_GT (seen, want.pixels) << "the real export's colour " << want.colour.toDisplayString (false);
        }
        answersForAWhile (app);
        noteRenderers (app, renderers);
        settledShot (app, "costly-svg-1-" + lower);
        ASSERT_TRUE (app.isRunning()) << app.output();
    }
    EXPECT_FALSE (renderers.empty()) << "no picture renderer was seen";

    const auto resident = residentMiB (pid, "VmRSS"), peak = residentMiB (pid, "VmHWM");
    RecordProperty ("resident_mib", juce::String (resident, 1).toStdString());
    RecordProperty ("peak_resident_mib", juce::String (peak, 1).toStdString());
    std::cout << "resident " << resident << " MiB, at most " << peak << " MiB; renderers seen: " << renderers.size()
              << std::endl;
    EXPECT_LT (peak, 400.0) << "peak resident memory in MiB";

    // Ended in order, it takes its renderer with it.
    noteRenderers (app, renderers);
    app.sendSignal (SIGTERM);
    ASSERT_EQ (std::optional<int> (0), app.waitForExit()) << app.output();
    EXPECT_TRUE (waitUntil ([&] { return renderersEnded (renderers); }, 10000)) << "a renderer outlived the program";

    // Killed, it leaves none either: started again on what it cached, it draws the real pictures in a renderer,
    // which dies with it.
    AppHarness again (sandbox.root(), server);
    ASSERT_TRUE (again.start ({}, serviceEnvironment()));
    ASSERT_TRUE (again.waitForFirstFrame()) << again.output();
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (again));
    ASSERT_TRUE (clickShown (again, "GUI_SidebarButton", "Corvane"));
    std::set<int> later;
    answersWhileWaiting (again,
                         [&]
                         {
                             noteRenderers (again, later);
                             return ! later.empty();
                         });
    settledShot (again, "costly-svg-2-restarted");
    noteRenderers (again, later);
    again.sendSignal (SIGKILL);
    ASSERT_TRUE (again.waitForExit().has_value());
    EXPECT_TRUE (waitUntil ([&] { return renderersEnded (later); }, 10000)) << "a renderer outlived the killed program";
}
