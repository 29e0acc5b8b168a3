// SPDX-License-Identifier: GPL-3.0-or-later
// How smoothly does a family page of 2,000 expansions scroll while its icons are still arriving, next to a plain
// juce::Viewport of 2,000 components that draw the same images and names? The account is the reference service's
// demo account, its catalogue grown by service/make-catalogue.mjs until the Pellar family holds 2,000 expansions; the
// service runs beside us and serves every icon, so the page's icon loader fetches and renders them while the page
// scrolls. Both sides are scrolled from top to bottom by the same step per frame in a window of this process, and
// every frame is painted whole through the window's peer into an image, as the peer paints for the screen. Frames
// start 60 times a second; the message loop, where icons arrive and cards ask for repaints, has the rest of each
// frame's time. fps is what the frame times allow (1000 / their mean); max_frame_ms is the longest time from one
// frame's start to the next while the page scrolls and its icons arrive and render, the stall a user would see.
// Without a display the program runs itself under a private Xvfb.
//
// load_ms is the time from handing the catalogue reply to the product manager to the first full page on the screen
// (catalogue load, page built and laid out, first frame painted). The catalogue is loaded once beforehand, so that
// the families' library folders exist and their first runs have ended, as on every start but the first.
#include "BenchSupport.h"

#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Network/CurlManager.h"
#include "Network/ServerLogin.h"
#include "products/ApplicationServices.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductManager.h"
#include "views/control/Controller.h"
#include "views/GUI_LookAndFeel.h"
#include "shell/MainComponent.h"
#include "views/Palette.h"
#include "views/control/ProgressFormatter.h"
#include "views/GUI_ContentArea.h"

#include "Gui/LookAndFeelWithFonts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace
{
using BenchSupport::millisecondsFor;
using BenchSupport::peakResidentMiB;

// The demo's 15 products and 2,739 copies of its 11 expansions, 8 of every 11 copies Pellar's: 2,000 Pellar expansions.
constexpr int productCount = 2754;
constexpr int scrollStep = 40; // pixels per frame
constexpr double frameMs = 1000.0 / 60.0;
constexpr int windowWidth = 1100, windowHeight = 800;
const juce::String family = "Pellar";

/** The resident memory now, in MiB. */
double residentMiB()
{
    long pages = 0, resident = 0;
    if (auto* f = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (f);
    }
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}

/** Runs the message loop for about the time given. */
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until the predicate holds; false after the time-out. */
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    return BenchSupport::runUntil (
        predicate, [] { pump (5); }, timeoutMs);
}

/** Points HOME, the XDG folders, the Wine prefix and the drive list at a folder of our own. */
void useOwnFolders (const juce::File& folder)
{
    const auto set = [] (const char* name, const juce::File& f)
    {
        f.createDirectory();
        ::setenv (name, f.getFullPathName().toRawUTF8(), 1);
    };
    set ("HOME", folder);
    set ("XDG_CONFIG_HOME", folder.getChildFile (".config"));
    set ("XDG_DATA_HOME", folder.getChildFile (".local/share"));
    set ("XDG_CACHE_HOME", folder.getChildFile (".cache"));
    set ("TMPDIR", folder.getChildFile ("tmp"));
    set ("WINEPREFIX", folder.getChildFile (".wine"));

    const auto drive = Talvo::KnownFolders::systemDrive();
    drive.createDirectory();
    const auto list = folder.getChildFile ("drives.json");
    list.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                          + ", \"kind\": \"fixed\", \"free\": 100000000000}]");
    ::setenv ("LUMORA_DRIVES", list.getFullPathName().toRawUTF8(), 1);
}

/** The reference service in a process of its own, on a free port; stopped with the object. */
struct Service
{
    bool start (const juce::File& state)
    {
        const auto script = juce::File (LUMORA_SOURCE_DIR).getChildFile ("scripts/service");
        if (! process.start (
                juce::StringArray { script.getFullPathName(), "--port", "0", "--state", state.getFullPathName() },
                juce::ChildProcess::wantStdOut))
            return false;

        // One line: "READY <root> <CA file>".
        juce::String line;
        char c = 0;
        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            line += juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
        const auto words = juce::StringArray::fromTokens (line, " ", "");
        if (words.size() != 3 || words[0] != "READY")
            return false;
        root = words[1];
        caFile = juce::File (words[2]);
        return true;
    }

    ~Service() { process.kill(); }

    juce::ChildProcess process;
    juce::String root;
    juce::File caFile;
};

/** The grown catalogue document, from the reference service's fixture generator, its icons under the root. */
juce::MemoryBlock makeCatalogue (const juce::String& root)
{
    juce::ChildProcess node;
    const auto script = juce::File (LUMORA_SOURCE_DIR).getChildFile ("service/make-catalogue.mjs");
    if (! node.start (juce::StringArray { "node", script.getFullPathName(), "--products", juce::String (productCount),
                                          "--root", root },
                      juce::ChildProcess::wantStdOut))
        return {};
    juce::MemoryBlock text;
    char buffer[65536];
    for (int n; (n = node.readProcessOutput (buffer, (int) sizeof (buffer))) > 0;)
        text.append (buffer, (size_t) n);
    return node.waitForProcessToFinish (60000) && node.getExitCode() == 0 ? text : juce::MemoryBlock();
}

/** The window: the page's background, and the page or the anchor filling it. */
struct Window : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
    void resized() override
    {
        for (auto* child : getChildren())
            child->setBounds (getLocalBounds());
    }
};

/** The anchor's item: an icon image and a name on a tile, as plainly as JUCE draws them. */
struct Tile : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        const auto side = (float) getWidth();
        g.setColour (juce::Colour (0x00bcc6ff).withAlpha (0.125f));
        g.fillRoundedRectangle (0.0f, 0.0f, side, side, 7.0f);
        g.drawImageWithin (image, 6, 6, getWidth() - 12, getWidth() - 12, juce::RectanglePlacement::centred);
        g.setColour (Palette::text);
        g.setFont (Talvo::getFont (getLookAndFeel(), 500, 15.0f));
        g.drawFittedText (name, 15, getWidth() + 10, getWidth() - 30, getHeight() - getWidth() - 10,
                          juce::Justification::centredTop, 2);
    }

    juce::Image image;
    juce::String name;
};

/** Paints the whole window through its peer into an image, as the peer paints a frame for the screen (the X
    server's own timing of the image's transfer left out, which would leave frames unpainted while one is under
    way). */
class FramePainter
{
public:
    explicit FramePainter (juce::Component& windowToPaint)
        : window (windowToPaint), image (juce::Image::RGB, window.getWidth(), window.getHeight(), true)
    {
    }

    void paint()
    {
        auto context = window.getLookAndFeel().createGraphicsContext (
            image, {}, juce::RectangleList<int> (window.getLocalBounds()));
        window.getPeer()->handlePaint (*context);
    }

private:
    juce::Component& window;
    juce::Image image;
};

/** The frames of one scroll: how long each took to paint, and the longest time from one frame's start to the next
    one's (the paint and whatever the message loop did in between, such as rendering arrived icons). */
struct Scroll
{
    std::vector<double> frames;
    double longestGapMs = 0;
    int longestGapBefore = 0; // the frame it ended in
};

/** Scrolls the viewport from top to bottom by the step, a frame every 60th of a second, painting every frame;
    the message loop has the rest of each frame's time, as in the program. */
Scroll scrollThrough (juce::Viewport& viewport, FramePainter& painter)
{
    Scroll scroll;
    const auto bottom = juce::jmax (0, viewport.getViewedComponent()->getHeight() - viewport.getViewHeight());
    double lastStart = 0;
    for (int y = 0; y < bottom;)
    {
        const auto frameStart = juce::Time::getMillisecondCounterHiRes();
        if (lastStart > 0 && frameStart - lastStart > scroll.longestGapMs)
        {
            scroll.longestGapMs = frameStart - lastStart;
            scroll.longestGapBefore = (int) scroll.frames.size();
        }
        lastStart = frameStart;
        y = juce::jmin (bottom, y + scrollStep);
        scroll.frames.push_back (millisecondsFor (
            [&]
            {
                viewport.setViewPosition (0, y);
                painter.paint();
            }));
        const auto left = frameStart + frameMs - juce::Time::getMillisecondCounterHiRes();
        pump (juce::jmax (1, (int) left));
    }
    return scroll;
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    return values[(size_t) juce::jlimit (0, (int) values.size() - 1, (int) std::ceil (fraction * values.size()) - 1)];
}

double framesPerSecond (const std::vector<double>& frames)
{
    const auto total = std::accumulate (frames.begin(), frames.end(), 0.0);
    return total > 0 ? 1000.0 * (double) frames.size() / total : 0.0;
}

/** Everything the measurement makes lives here, so that it has gone before the folder is removed. */
int measure (const juce::File& folder)
{
    Service service;
    if (! service.start (folder.getChildFile ("service")))
    {
        std::fprintf (stderr, "content_page: the reference service did not start\n");
        return 1;
    }
    Talvo::CurlManager::setExtraCaFile (service.caFile);
    setServiceRoot (service.root);

    const auto document = makeCatalogue (service.root);
    if (document.isEmpty())
    {
        std::fprintf (stderr, "content_page: the fixture generator gave no catalogue\n");
        return 1;
    }
    const auto reply = [&document]
    {
        Talvo::DownloadManager::DownloadResult r;
        r.ok = true;
        r.httpCode = 200;
        r.data = document;
        return r;
    };

    GUI_LookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    Talvo::JsonFile settings (Talvo::applicationDataFolder().getChildFile ("settings.json"));

    // The controller's host; unseen, it waits at the licence agreement and loads nothing of its own.
    auto host = std::make_unique<MainComponent> (settings);

    Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", service.root);
    bool signedIn = false;
    login.loginWithCredentials ("demo@talvo.test", "lumora-demo", {}, [&signedIn] (auto) { signedIn = true; });
    if (! pumpUntil ([&signedIn] { return signedIn; }, 20000) || ! login.getLastError().empty())
    {
        std::fprintf (stderr, "content_page: the sign-in failed\n");
        return 1;
    }

    auto manager = std::make_unique<ProductManager> (login, settings, service.root);
    manager->setAutoUpdate (false);
    ProgressFormatter formatter (*manager);
    Metadata metadata (*manager, login, service.root);
    Controller controller (*host, *manager);

    // The first load makes the library folders and runs the first verification; the measured one is a later start's.
    manager->loadCatalogue (reply());
    if (! pumpUntil ([&manager] { return ! manager->hasPendingTasks(); }, 300000))
    {
        std::fprintf (stderr, "content_page: the first runs did not end\n");
        return 1;
    }
    manager->reset();
    const auto afterFirstLoad = residentMiB();

    Window window;
    window.setOpaque (true);
    window.setBounds (0, 0, windowWidth, windowHeight);
    window.addToDesktop (0);
    window.setVisible (true);
    if (! pumpUntil ([&window] { return window.isShowing(); }, 10000))
    {
        std::fprintf (stderr, "content_page: the window did not show\n");
        return 1;
    }
    pump (200);
    FramePainter painter (window);

    std::unique_ptr<GUI_ContentArea> page;
    const auto loadMs = millisecondsFor (
        [&]
        {
            manager->loadCatalogue (reply());
            page = std::make_unique<GUI_ContentArea> (*manager, formatter, controller, metadata, family);
            window.addAndMakeVisible (*page);
            window.resized();
            painter.paint();
        });
    const auto afterFirstPage = residentMiB();
    const auto ids = page->getExpansionIds(); // a copy: the page goes before the anchor comes
    if (ids.size() < 2000)
    {
        std::fprintf (stderr, "content_page: %d expansions listed, not 2000\n", ids.size());
        return 1;
    }

    // Icons arriving while the page scrolls.
    struct Arrivals : GUI_IconLoader::Listener
    {
        void iconLoaded (int) override { ++count; }
        int count = 0;
    } arrivals;
    page->getIconLoader().addListener (&arrivals);
    const auto ourScroll = scrollThrough (*page->getGrid().getViewport(), painter);
    const auto& ours = ourScroll.frames;
    page->getIconLoader().removeListener (&arrivals);
    const auto afterScroll = residentMiB();
    const auto held =
        (int) std::count_if (ids.begin(), ids.end(), [&] (int id) { return manager->getProduct (id).iconLoaded; });

    // The anchor: the same images (those the loader holds at the end, in turn, on every tile: the page draws an icon
    // only on the cards whose images the loader holds) and names, in the same places.
    std::vector<juce::Image> images;
    for (const auto id : ids)
        if (const auto& image = manager->getProduct (id).images[GUI_IconLoader::IconImages::plain]; image.isValid())
            images.push_back (image);
    if (images.empty())
    {
        std::fprintf (stderr, "content_page: no icon arrived while the page scrolled\n");
        return 1;
    }

    juce::Viewport anchor;
    anchor.setScrollBarThickness (12);
    anchor.getVerticalScrollBar().setAutoHide (false);
    juce::Component content;
    juce::OwnedArray<Tile> tiles;
    const auto columns = juce::jmax (1, (windowWidth - 12 - 28 - 56 + 35) / (137 + 35));
    for (int i = 0; i < ids.size(); ++i)
    {
        auto* tile = tiles.add (new Tile());
        tile->image = images[(size_t) i % images.size()];
        tile->name = manager->getProduct (ids[i]).displayName;
        tile->setBounds (56 + 172 * (i % columns), 403 + 212 * (i / columns), 137, 197);
        content.addAndMakeVisible (tile);
    }
    content.setSize (windowWidth - 12, page->getGrid().getViewport()->getViewedComponent()->getHeight());
    anchor.setViewedComponent (&content, false);

    page.reset(); // the page goes before the anchor takes its place
    window.addAndMakeVisible (anchor);
    window.resized();
    painter.paint();
    pump (100);
    const auto anchorScroll = scrollThrough (anchor, painter);
    const auto& anchorFrames = anchorScroll.frames;

    const auto fps = framesPerSecond (ours), anchorFps = framesPerSecond (anchorFrames);
    std::printf ("content_page: %d expansions, %d frames of %d px; %d icons arrived during the scroll, %d held at its "
                 "end (the loader's memory budget)\n",
                 ids.size(), (int) ours.size(), scrollStep, arrivals.count, held);
    std::printf ("  resident memory: %.1f MiB after the first load, %.1f with the page shown, %.1f after its scroll\n",
                 afterFirstLoad, afterFirstPage, afterScroll);
    std::printf ("  page    %7.1f fps, p50 %.2f ms, p95 %.2f ms, worst %.2f ms, longest gap between frames %.1f ms "
                 "(before frame %d)\n",
                 fps, percentile (ours, 0.5), percentile (ours, 0.95), percentile (ours, 1.0), ourScroll.longestGapMs,
                 ourScroll.longestGapBefore);
    std::printf ("  anchor  %7.1f fps, p50 %.2f ms, p95 %.2f ms, worst %.2f ms, longest gap between frames %.1f ms\n",
                 anchorFps, percentile (anchorFrames, 0.5), percentile (anchorFrames, 0.95),
                 percentile (anchorFrames, 1.0), anchorScroll.longestGapMs);
    std::printf ("RESULT name=content_page fps=%.1f anchor_fps=%.1f p95_frame_ms=%.2f max_frame_ms=%.1f vs_anchor=%.2f "
                 "peak_rss_mib=%.1f load_ms=%.1f\n",
                 fps, anchorFps, percentile (ours, 0.95), ourScroll.longestGapMs, anchorFps > 0 ? fps / anchorFps : 0.0,
                 peakResidentMiB(), loadMs);

    window.removeAllChildren();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    return 0;
}
/** Never started: it only makes JUCE install its X error handler, without which a window under a bare X server
    dies on the first X error. */
class BenchApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "content_page"; }
    const juce::String getApplicationVersion() override { return "0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override {}
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};

juce::JUCEApplicationBase* createBenchApplication()
{
    return new BenchApplication();
}

int run()
{
    juce::JUCEApplicationBase::createInstance = &createBenchApplication;
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("lumora-content-page-bench");
    folder.createDirectory();
    useOwnFolders (folder);
    const auto result = measure (folder);
    Talvo::CurlManager::setExtraCaFile ({});
    folder.deleteRecursively();
    return result;
}
} // namespace

int main (int, char* argv[])
{
    // Without a display, again under an X server of our own.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
    {
        const auto xvfb = juce::File (LUMORA_SOURCE_DIR).getChildFile ("tests/support/run-with-xvfb");
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        ::execl ("/bin/bash", "bash", xvfb.getFullPathName().toRawUTF8(), self.toRawUTF8(), (char*) nullptr);
        std::perror (argv[0]);
        return 1;
    }
    return run();
}
