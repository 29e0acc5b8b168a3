// SPDX-License-Identifier: GPL-3.0-or-later
// What do costly pictures cost the icons a user looks at? A page's icon loader is asked for 100 icons whose pictures
// each run the renderer to its deadline (a heavy SVG picture, each file its own, so that none is known as failed
// before it is drawn), then for the 12 icons of the cards on screen, which the cards mark as used as they draw.
// shown_ms is the time from the first request to the 12th icon on screen drawn, next to queue_ms, the time the 12
// would have waited behind the 100 in request order (100 times the time one costly icon takes, measured alone first);
// costly_first is how many costly icons were drawn before the 12. peak_rss_mib is this process's (the window's) peak
// resident memory meanwhile.
//
// Then a screen of 24 cards, 23 of whose icons are costly: the cards are bound and drawn in grid order, with the one
// ordinary icon first, in the middle and last (screen_first_ms, screen_middle_ms, screen_last_ms: the time from the
// first card bound to the ordinary icon drawn). Next to each, the time it would wait for a single thread drawing the
// most recently used first, each picture given its whole deadline: the costly icons drawn after it in the grid, times
// the time one costly icon takes (single_first_ms, single_middle_ms, single_last_ms). Under load, run it with
// `stress-ng --cpu <twice the cores>` beside it.
//
// Then the failure memory across starts: 1,000 icons whose pictures the renderer refuses, drawn once (first_ms, the
// renderer asked for each), then again by a fresh memory read from its file, as at the next start (next_start_ms,
// each file read and known by its contents); unknown counts the pictures that memory did not know, each of which
// would reach the renderer again.
#include "BenchSupport.h"
#include "Gui/HostilePicturesSupport.h"

#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Network/ServerLogin.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductManager.h"
#include "views/cards/GUI_IconLoader.h"
#include "views/PictureFailures.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace
{
using BenchSupport::millisecondsFor;

constexpr int costlyCount = 100, shownCount = 12, failureCount = 1000;
const juce::String root = "https://127.0.0.1:9"; // nothing listens: every icon is in the cache already

juce::String plainPicture (int number)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#)"
           + juce::String::toHexString (0x102030 + number * 0x0a0b0c).paddedLeft ('0', 6).substring (0, 6)
           + R"("/></svg>)";
}

/** Points HOME and the XDG folders at a folder of our own. */
void useOwnFolders (const juce::File& folder)
{
    for (const auto& [name, path] : { std::pair<const char*, const char*> { "HOME", "" },
                                      { "XDG_CONFIG_HOME", ".config" },
                                      { "XDG_DATA_HOME", ".local/share" },
                                      { "XDG_CACHE_HOME", ".cache" },
                                      { "TMPDIR", "tmp" } })
    {
        const auto sub = juce::String (path).isEmpty() ? folder : folder.getChildFile (path);
        sub.createDirectory();
        ::setenv (name, sub.getFullPathName().toRawUTF8(), 1);
    }
}

struct Loaded : GUI_IconLoader::Listener
{
    void iconLoaded (int id) override { loaded.add (id); }
    juce::Array<int> loaded;
};
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce; // the product manager and the loader live on the message thread
    const auto folder = juce::File::createTempFile ("lumora-icon-queue-bench");
    folder.createDirectory();
    useOwnFolders (folder);
    const juce::ScopeGuard removed { [&folder] { folder.deleteRecursively(); } };

    Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", root);
    Talvo::JsonFile settings (Talvo::applicationDataFolder().getChildFile ("settings.json"));
    ProductManager manager (login, settings, root);
    manager.setAutoUpdate (false);
    Metadata metadata (manager, login, root);

    const auto addProduct = [&manager] (int id, const juce::String& name, const juce::String& svg)
    {
        product::Instance product;
        product.id = id;
        product.logo = ("/images/" + name + ".svg").toStdString();
        Metadata::getIconCacheFile (product.logo).replaceWithText (svg);
        manager.addProduct (std::move (product));
    };
    Metadata::getIconCacheFile ("/images/any.svg").getParentDirectory().createDirectory();
    for (int i = 0; i < costlyCount; ++i)
        addProduct (1 + i, "costly" + juce::String (i), HostilePictures::costlyPicture (i));
    for (int i = 0; i < shownCount; ++i)
        addProduct (1 + costlyCount + i, "shown" + juce::String (i), plainPicture (i));

    // One costly icon alone: what each of the 100 costs in turn.
    const auto costlyFile = Metadata::getIconCacheFile ("/images/costly_alone.svg");
    costlyFile.replaceWithText (HostilePictures::costlyPicture (-1));
    const auto costlyMs = millisecondsFor ([&] { (void) GUI_IconLoader::renderIcon (costlyFile); });

    Loaded events;
    double shownMs = 0;
    int costlyFirst = 0;
    {
        GUI_IconLoader loader (manager, metadata);
        loader.addListener (&events);
        const auto isShown = [&events] (int id) { return id > costlyCount; };
        shownMs = millisecondsFor (
            [&]
            {
                for (int i = 0; i < costlyCount; ++i)
                    loader.loadIconAsync (1 + i);
                for (int i = 0; i < shownCount; ++i)
                {
                    loader.loadIconAsync (1 + costlyCount + i);
                    loader.markIconUsed (1 + costlyCount + i);
                }
                BenchSupport::runUntil (
                    [&]
                    {
                        int shown = 0;
                        for (const auto id : events.loaded)
                            shown += isShown (id) ? 1 : 0;
                        return shown == shownCount;
                    },
                    [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); }, 600000.0);
            });
        for (const auto id : events.loaded)
        {
            if (isShown (id))
                break;
            ++costlyFirst;
        }
        loader.removeListener (&events);
        loader.stopJobs();
    }
    const auto peakMiB = BenchSupport::peakResidentMiB();

    // A screen of costly icons and one ordinary icon, wherever its card lies.
    constexpr int screenCards = 24;
    int nextId = 1000;
    const auto ordinaryDrawnMs = [&] (int ordinary)
    {
        std::vector<int> screen;
        for (int i = 0; i < screenCards; ++i)
        {
            const auto id = nextId++;
            addProduct (id, "screen" + juce::String (id),
                        i == ordinary ? plainPicture (id) : HostilePictures::costlyPicture (id));
            screen.push_back (id);
        }
        Loaded screenEvents;
        GUI_IconLoader loader (manager, metadata);
        loader.addListener (&screenEvents);
        const auto ms = millisecondsFor (
            [&]
            {
                for (const auto id : screen) // bound
                    loader.loadIconAsync (id);
                for (const auto id : screen) // drawn
                    loader.markIconUsed (id);
                BenchSupport::runUntil ([&] { return screenEvents.loaded.contains (screen[(size_t) ordinary]); },
                                        [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); },
                                        600000.0);
            });
        loader.removeListener (&screenEvents);
        loader.stopJobs();
        return ms;
    };
    const int positions[] = { 0, screenCards / 2 - 1, screenCards - 1 };
    double screenMs[3] {}, singleMs[3] {};
    for (size_t k = 0; k < std::size (positions); ++k)
    {
        screenMs[k] = ordinaryDrawnMs (positions[k]);
        singleMs[k] = (screenCards - 1 - positions[k]) * costlyMs; // the costly ones drawn after it
    }

    // The failure memory: 1,000 pictures the renderer refuses, drawn once, then known at the next start.
    juce::Array<juce::File> refused;
    for (int i = 0; i < failureCount; ++i)
    {
        refused.add (Metadata::getIconCacheFile (("/images/refused" + juce::String (i) + ".svg").toStdString()));
        refused.getLast().replaceWithText ("<svh number=\"" + juce::String (i) + "\"/>");
    }
    const auto firstMs = millisecondsFor (
        [&refused]
        {
            for (const auto& file : refused)
                (void) GUI_IconLoader::renderIcon (file);
        });
    int unknownCount = 0;
    const auto nextStartMs = millisecondsFor (
        [&]
        {
            PictureFailures memory; // the next start's, read from its file
            for (const auto& file : refused)
            {
                juce::MemoryBlock bytes;
                file.loadFileAsData (bytes);
                unknownCount += memory.hasFailed (PictureFailures::digestOf (bytes)) ? 0 : 1;
            }
        });

    const auto queueMs = costlyCount * costlyMs;
    std::printf ("icon_loader_queue: the %d icons on screen drawn %.0f ms after %d costly ones were asked for before "
                 "them (%d of those drawn first; one alone takes %.0f ms, so %.0f ms in request order); the window's "
                 "peak %.1f MiB\n",
                 shownCount, shownMs, costlyCount, costlyFirst, costlyMs, queueMs, peakMiB);
    std::printf ("icon_loader_queue: on a screen of %d cards, %d costly, the ordinary icon was drawn %.0f ms after the "
                 "cards were bound when its card was first, %.0f ms in the middle, %.0f ms last (one thread: %.0f, "
                 "%.0f, %.0f ms)\n",
                 screenCards, screenCards - 1, screenMs[0], screenMs[1], screenMs[2], singleMs[0], singleMs[1],
                 singleMs[2]);
    std::printf ("icon_loader_queue: %d refused icons drawn in %.0f ms, known at the next start in %.0f ms (%d not "
                 "known)\n",
                 failureCount, firstMs, nextStartMs, unknownCount);
    std::printf (
        "RESULT name=icon_loader_queue shown_ms=%.0f queue_ms=%.0f vs_queue=%.3f costly_first=%d "
        "peak_rss_mib=%.1f screen_first_ms=%.0f screen_middle_ms=%.0f screen_last_ms=%.0f single_first_ms=%.0f "
        "single_middle_ms=%.0f single_last_ms=%.0f first_ms=%.0f next_start_ms=%.0f unknown=%d\n",
        shownMs, queueMs, shownMs / queueMs, costlyFirst, peakMiB, screenMs[0], screenMs[1], screenMs[2], singleMs[0],
        singleMs[1], singleMs[2], firstMs, nextStartMs, unknownCount);
    return 0;
}
