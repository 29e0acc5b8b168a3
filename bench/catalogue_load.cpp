// SPDX-License-Identifier: GPL-3.0-or-later
// How long does the product manager take to load a large account's catalogue, next to merely parsing the same
// document with nlohmann-json? The catalogue holds 5,000 products (the reference service's demo catalogue grown by
// service/make-catalogue.mjs); every load is a fresh product manager, as after a sign-in, with the families' library
// folders in place, and the previous run's saved states for every product, half of them naming folders that must
// still be there. Loads and parses run in turns in one process; the figures are medians. The load runs on the
// message thread, so it should stay under 100 ms.
#include "BenchSupport.h"

#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Network/ServerLogin.h"
#include "products/ProductManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

namespace
{
using BenchSupport::median;
using BenchSupport::millisecondsFor;

constexpr int productCount = 5000;
constexpr int repetitions = 21;
const juce::String root = "https://127.0.0.1:9"; // nothing listens: the load makes no request

double peakResidentMiB()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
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

/** The catalogue document, from the reference service's fixture generator. */
juce::MemoryBlock makeCatalogue()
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

/** Every product's saved state; every second one names a preset folder that exists. */
bool writeSavedStates (const nlohmann::json& catalogue, const juce::File& folderThatExists)
{
    juce::Array<juce::var> states;
    int n = 0;
    for (const auto& [family, categories] : catalogue.at ("data").items())
        for (const auto& [category, records] : categories.items())
            for (const auto& record : records)
            {
                auto* state = new juce::DynamicObject();
                state->setProperty ("id", std::stoi (record.at ("PRODUCT_ID").get<std::string>()));
                state->setProperty ("status", n % 3 + 1);
                state->setProperty ("completion", n % 3 == 2 ? 1.0 : 0.0);
                if (n++ % 2 == 0)
                    state->setProperty ("presetFolder", folderThatExists.getFullPathName());
                states.add (juce::var (state));
            }
    return Talvo::applicationDataFolder()
        .getChildFile ("lastKnownState.json")
        .replaceWithText (juce::JSON::toString (states, false, 15));
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juce; // the product manager lives on the message thread
    const auto folder = juce::File::createTempFile ("lumora-catalogue-bench");
    folder.createDirectory();
    useOwnFolders (folder);

    const auto document = makeCatalogue();
    const auto* text = static_cast<const char*> (document.getData());
    const auto parsed = nlohmann::json::parse (text, text + document.getSize(), nullptr, false);
    if (document.isEmpty() || parsed.is_discarded())
    {
        std::fprintf (stderr, "catalogue_load: the fixture generator gave no catalogue\n");
        return 1;
    }

    Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", root);
    Talvo::JsonFile settings (Talvo::applicationDataFolder().getChildFile ("settings.json"));
    const auto reply = [&document]
    {
        Talvo::DownloadManager::DownloadResult r;
        r.ok = true;
        r.httpCode = 200;
        r.data = document;
        return r;
    };

    // A first load sets the families up, makes their library folders and lets their first runs end, as the first
    // start on a machine does; the loads measured are those of every later start.
    {
        ProductManager manager (login, settings, root);
        manager.setAutoUpdate (false);
        manager.loadCatalogue (reply());
        if ((int) manager.getProductIds().size() != productCount)
        {
            std::fprintf (stderr, "catalogue_load: %d products loaded, not %d\n", (int) manager.getProductIds().size(),
                          productCount);
            return 1;
        }
        const auto giveUpAt = juce::Time::getMillisecondCounterHiRes() + 120000;
        while (manager.hasPendingTasks() && juce::Time::getMillisecondCounterHiRes() < giveUpAt)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        if (manager.hasPendingTasks())
        {
            std::fprintf (stderr, "catalogue_load: the first runs did not end\n");
            return 1;
        }
    }
    const auto presets = folder.getChildFile ("Presets");
    if (! presets.createDirectory() || ! writeSavedStates (parsed, presets))
        return 1;

    std::vector<double> ours, parse;
    size_t sink = 0;
    for (int i = 0; i < repetitions; ++i)
    {
        auto manager = std::make_unique<ProductManager> (login, settings, root); // reads the saved states
        manager->setAutoUpdate (false);
        auto body = reply();
        ours.push_back (millisecondsFor ([&] { manager->loadCatalogue (std::move (body)); }));
        sink += manager->getProductIds().size();
        manager.reset();

        parse.push_back (
            millisecondsFor ([&] { sink += nlohmann::json::parse (text, text + document.getSize()).size(); }));
    }

    const auto oursMs = median (ours), parseMs = median (parse);
    std::printf ("catalogue_load: %d products, %d bytes; %d loads (sink %zu)\n", productCount, (int) document.getSize(),
                 repetitions, sink);
    std::printf ("  loadCatalogue      %8.2f ms (median; fastest %.2f)\n", oursMs,
                 *std::min_element (ours.begin(), ours.end()));
    std::printf ("  nlohmann parse     %8.2f ms (median; fastest %.2f)\n", parseMs,
                 *std::min_element (parse.begin(), parse.end()));
    folder.deleteRecursively();
    std::printf ("RESULT name=catalogue_load ratio=%.2f ours_ms=%.2f parse_ms=%.2f peak_rss_mib=%.1f\n",
                 oursMs / parseMs, oursMs, parseMs, peakResidentMiB());
    return 0;
}
