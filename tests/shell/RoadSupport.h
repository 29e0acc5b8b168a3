// SPDX-License-Identifier: GPL-3.0-or-later
// What the suites that drive the real program share: reading its component dump, waiting for and clicking what it
// shows, the fresh profile's way in, and reading the files it leaves.
#pragma once

#include "support/AppHarness.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace RoadSupport
{
using TestSupport::AppHarness;
using TestSupport::waitUntil;

/** One showing component of the program's dump. */
struct Shown
{
    juce::String className, name, text;
    juce::Rectangle<int> bounds;
};

/** Everything showing, in the dump's order (parents before their children); names with no-break spaces read with
    plain ones. */
inline juce::Array<Shown> shown (AppHarness& app)
{
    juce::Array<Shown> all;
    const auto dump = app.dumpComponents();
    if (auto* entries = dump.getArray())
        for (const auto& e : *entries)
            all.add ({ e["class"].toString(),
                       e["name"].toString(),
                       e["text"].toString().replaceCharacter (juce::juce_wchar (0xa0), ' '),
                       { e["x"], e["y"], e["width"], e["height"] } });
    return all;
}

/** Waits for a showing component whose class contains the fragment and whose text is the text, keeping the program
    awake meanwhile (AppHarness::waitUntil): what it waits for is mostly the effect of a click. A time of 0 looks
    once, at what shows now. */
inline std::optional<juce::Rectangle<int>> waitForShown (AppHarness& app, const juce::String& classFragment,
                                                         const juce::String& text,
                                                         int atLeastMs = TestSupport::hangBoundMs)
{
    std::optional<juce::Rectangle<int>> found;
    const auto look = [&]
    {
        found.reset();
        for (const auto& s : shown (app))
            if (s.className.contains (classFragment) && s.text == text)
                found = s.bounds;
        return found.has_value();
    };
    if (atLeastMs > 0)
        app.waitUntil (look, atLeastMs);
    else
        look();
    return found;
}

/** A product card by its accessible text: the product's name and the word of its state. */
inline std::optional<juce::Rectangle<int>> waitForCard (AppHarness& app, const juce::String& text,
                                                        int atLeastMs = TestSupport::hangBoundMs)
{
    return waitForShown (app, "GUI_ProductCard", text, atLeastMs);
}

inline bool clickShown (AppHarness& app, const juce::String& classFragment, const juce::String& text,
                        int atLeastMs = TestSupport::hangBoundMs)
{
    const auto bounds = waitForShown (app, classFragment, text, atLeastMs);
    return bounds && app.click (bounds->getCentre());
}

/** Presses a button of the program's one dialog. */
inline bool answerDialog (AppHarness& app, const juce::String& caption)
{
    return clickShown (app, "DialogButton", caption);
}

inline int countShown (AppHarness& app, const juce::String& classFragment)
{
    int count = 0;
    for (const auto& s : shown (app))
        count += s.className.contains (classFragment) ? 1 : 0;
    return count;
}

/** The items of the open pop-up menu, top to bottom (separators left out); empty when none opens in time. Returns
    once the menu takes clicks: JUCE's menus ignore a button released within 250 ms of their opening. */
inline juce::Array<juce::Rectangle<int>> waitForMenuItems (AppHarness& app, int atLeastMs = TestSupport::hangBoundMs)
{
    juce::Array<juce::Rectangle<int>> items;
    app.waitUntil (
        [&]
        {
            items.clear();
            for (const auto& s : shown (app))
                if (s.className.contains ("PopupMenu") && s.className.contains ("ItemComponent")
                    && s.bounds.getHeight() > 12)
                    items.add (s.bounds);
            return ! items.isEmpty();
        },
        atLeastMs);
    const auto seen = juce::Time::getMillisecondCounter();
    waitUntil ([seen] { return juce::Time::getMillisecondCounter() > seen + 300; }, 1000);
    std::sort (items.begin(), items.end(), [] (auto a, auto b) { return a.getY() < b.getY(); });
    return items;
}

/** Right-clicks the point and returns the items of the menu that opens, top to bottom, once it takes clicks; empty
    when the click failed or no menu showed within the hang bound. */
inline juce::Array<juce::Rectangle<int>> openContextMenu (AppHarness& app, const juce::String& display,
                                                          juce::Point<int> at)
{
    if (TestSupport::runOnDisplay (
            display, { "xdotool", "mousemove", "--sync", juce::String (at.x), juce::String (at.y), "click", "3" })
        != 0)
        return {};
    return waitForMenuItems (app);
}

/** A fresh profile's way in: the agreement accepted and the demo account's name and password given to the sign-in
    dialog. */
inline void signInThroughTheDialog (AppHarness& app)
{
    ASSERT_TRUE (app.waitForFirstFrame()) << app.output();
    ASSERT_TRUE (clickShown (app, "", "I accept the terms in the License Agreement")) << app.output();
    ASSERT_TRUE (clickShown (app, "", "Proceed"));
    ASSERT_TRUE (app.waitFor ("name", "Sign in to Talvo", {}, 20000)) << app.output();
    juce::Array<juce::Rectangle<int>> editors;
    for (const auto& s : shown (app))
        if (s.className == "Talvo::IconTextEditor")
            editors.add (s.bounds);
    ASSERT_EQ (2, editors.size());
    ASSERT_TRUE (app.click (editors[0].getCentre()));
    ASSERT_TRUE (app.type ("demo@talvo.test"));
    ASSERT_TRUE (app.click (editors[1].getCentre()));
    ASSERT_TRUE (app.type ("lumora-demo"));
    ASSERT_TRUE (clickShown (app, "", "Sign in"));
}

/** The sidebar's family entries are there and no start-up dialog covers the window. */
inline void waitForCatalogue (AppHarness& app)
{
    ASSERT_TRUE (waitForShown (app, "GUI_SidebarButton", "Pellar", 60000))
        << app.screenshot ("road-failed-catalogue").getFullPathName();
    ASSERT_TRUE (app.waitUntil (
        [&]
        {
            for (const auto& s : shown (app))
                if (s.name == "First Run" || s.name == "Sign in to Talvo")
                    return false;
            return true;
        },
        120000));
}

/** Signed in through the dialog, with the catalogue shown and the first run's look at the library over. */
inline void signIn (AppHarness& app)
{
    ASSERT_NO_FATAL_FAILURE (signInThroughTheDialog (app));
    ASSERT_NO_FATAL_FAILURE (waitForCatalogue (app));
}

/** The files below a folder, as paths relative to it, sorted. */
inline juce::StringArray filesBelow (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no))
        names.add (f.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

inline juce::String logText (AppHarness& app)
{
    juce::String text;
    for (const auto& file :
         app.dataFolder().getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt"))
        text << file.loadFileAsString();
    return text;
}

inline juce::var settingsOf (AppHarness& app)
{
    return juce::JSON::parse (app.dataFolder().getChildFile ("settings.json"));
}

/** A family's settings file in the prefix's shared documents folder. */
inline juce::File familySettingsFile (AppHarness& app, const juce::String& family)
{
    return app.home().getChildFile (".wine/drive_c/users/Public/Documents/Talvo/" + family.toLowerCase()
                                    + "/settings.json");
}

/** Where a family's products go: the library folder its settings name. */
inline juce::File libraryFolder (AppHarness& app, const juce::String& family)
{
    return juce::File (juce::JSON::parse (familySettingsFile (app, family))["library_folder"].toString());
}

inline bool sameImage (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** A shot of the area (the whole screen without one) once it has stopped changing (fades and icons arriving
    done). The program is woken at least once first: a window that closed over it (a menu) leaves its pixels until
    the program handles the exposure, which may wait in its X queue. */
inline juce::File settledShot (AppHarness& app, const juce::String& name, std::optional<juce::Rectangle<int>> area = {})
{
    auto last = juce::ImageFileFormat::loadFrom (app.screenshot (name, area));
    bool isFirst = true;
    // A turning spinner never settles: after ten seconds of the program's working time the shot is taken anyway.
    (void) app.happensWithin (
        [&]
        {
            auto next = juce::ImageFileFormat::loadFrom (app.screenshot (name, area));
            const auto same = ! std::exchange (isFirst, false) && sameImage (last, next);
            last = next;
            return same;
        },
        10000);
    return app.screenshot (name, area);
}

/** One drive of the list the program reads from LUMORA_DRIVES. */
struct Drive
{
    juce::File root;
    juce::String label;
    juce::int64 freeBytes;
};

/** Writes the drives, each a fixed disk of 500 GB, as the JSON file LUMORA_DRIVES names. */
inline bool writeDrives (const juce::File& file, const std::vector<Drive>& drives)
{
    juce::StringArray entries;
    for (const auto& d : drives)
        entries.add ("{\"root\": " + juce::JSON::toString (d.root.getFullPathName())
                     + ", \"label\": " + juce::JSON::toString (d.label)
                     + ", \"kind\": \"fixed\", \"size\": 500000000000, \"free\": " + juce::String (d.freeBytes) + "}");
    return file.replaceWithText ("[" + entries.joinIntoString (", ") + "]");
}

/** A fresh folder for one test's sandbox outside the shared temporary folder (see
    TestSupport::sandboxParentOutsideTemporary), opened to others; the caller removes it. */
inline juce::File sandboxOutsideTemporary()
{
    const auto parent = TestSupport::sandboxParentOutsideTemporary();
    auto pattern = parent.getChildFile ("road-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr || ::chmod (pattern.c_str(), 0755) != 0)
        return {};
    return juce::File (pattern);
}

/** A suite that drives the real program against its own reference service under its own X server; each case starts
    from a fresh sandbox and a service without faults. */
class ServiceRoad : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isRunning()) << "Xvfb did not start";
        ASSERT_TRUE (service.resetControl());
    }

    /** What aims the program at the suite's service. */
    std::map<juce::String, std::optional<juce::String>> serviceEnvironment() const
    {
        return { { "LUMORA_SERVICE_ROOT", service.rootAddress() },
                 { "LUMORA_HISTORY_ROOT", service.rootAddress() },
                 { "LUMORA_CA_FILE", service.caFile().getFullPathName() } };
    }

    /** True once the service has answered every request whose path matches the pattern, and there was one. */
    static bool requestsAnswered (const juce::String& pattern)
    {
        const auto requests = service.requestLog (pattern)["requests"];
        if (requests.size() == 0)
            return false;
        for (int i = 0; i < requests.size(); ++i)
            if (! requests[i]["completed"])
                return false;
        return true;
    }

    TestSupport::Sandbox sandbox;
    TestSupport::XServer server;
};

/** The processes of that name (as /proc shows it, at most 15 characters) whose parent is the process given. */
inline std::vector<int> childProcessesNamed (int parentId, const juce::String& name)
{
    std::vector<int> children;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName().getIntValue();
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        if (pid <= 0 || stat.isEmpty())
            continue;
        const auto comm = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        const auto parent = stat.fromLastOccurrenceOf (")", false, false)
                                .trim()
                                .fromFirstOccurrenceOf (" ", false, false)
                                .getIntValue();
        if (parent == parentId && comm == name)
            children.push_back (pid);
    }
    return children;
}

/** Whether a process of that name runs under the number (a zombie waiting for its parent counts as ended). */
inline bool processRuns (int pid, const juce::String& name)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto comm = stat.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1);
    return stat.isNotEmpty() && comm == name && state != "Z";
}

/** A figure of a process's memory from /proc, in MiB: "VmRSS" (resident now) or "VmHWM" (resident at most). */
inline double residentMiB (int pid, const char* figure)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    const auto line = status.fromFirstOccurrenceOf (juce::String (figure) + ":", false, false)
                          .upToFirstOccurrenceOf ("\n", false, false);
    return line.trim().getLargeIntValue() / 1024.0; // in kB
}
} // namespace RoadSupport
