// SPDX-License-Identifier: GPL-3.0-or-later
// What the product suites share: a recorder of everything the product manager tells, a product manager with its
// account session and settings in a fresh sandbox, and small helpers for the log and the environment.
#pragma once

#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Network/ServerLogin.h"
#include "products/ProductManager.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace ProductTests
{
/** Every listener callback and action string, as text, in arrival order. */
struct Recorder : ProductManager::Listener, juce::ActionListener
{
    void familyAdded (const juce::String& family) override { events.add ("familyAdded:" + family); }
    void foldersChanged() override { events.add ("foldersChanged"); }
    void productsChanged() override { events.add ("productsChanged"); }
    void productStateChanged (int id) override { events.add ("state:" + juce::String (id)); }
    void fileListUpdated (int id) override { events.add ("fileList:" + juce::String (id)); }
    void progressUpdated (int id) override { events.add ("progress:" + juce::String (id)); }
    void queueSizeChanged (int size) override { events.add ("queue:" + juce::String (size)); }
    void errorOccurred (const juce::String& message) override { events.add ("error:" + message); }
    void taskStateChanged (Task task, State state, float progress) override
    {
        events.add ("task:" + juce::String ((int) task) + ":" + juce::String ((int) state) + ":"
                    + juce::String (progress, 2));
    }
    void actionListenerCallback (const juce::String& message) override { actions.add (message); }

    int count (const juce::String& event) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e == event ? 1 : 0;
        return n;
    }

    juce::StringArray events, actions;
};

using TestSupport::logLinesWith;
using TestSupport::ScopedEnvironment;
using TestSupport::waitWithoutMessageLoop;

/** Reads, at a view's frame rate on the message thread, everything the views show of the products: each one's
    status, queue state and progress values, its files' flags and counts, and the session totals. Jobs write these
    while it reads, so a build with the thread sanitizer reports any of them that is not safe to read. */
class ViewReader : private juce::Timer
{
public:
    explicit ViewReader (const std::unique_ptr<ProductManager>& managerToRead) : manager (managerToRead)
    {
        startTimerHz (60);
    }
    ~ViewReader() override { stopTimer(); }

    /** A sum of what was read, so that the reads cannot be left out. */
    double lastSum() const { return sum; }

private:
    void timerCallback() override
    {
        if (manager == nullptr)
            return;

        auto& m = *manager;
        double total = 0;
        for (const auto id : m.getProductIds())
        {
            if (! m.hasProduct (id))
                continue;
            const auto& p = m.getProduct (id);
            total += p.status + p.queueState + p.fileProgress + p.completion + p.taskProgress + (p.isIdle() ? 1 : 0);
            for (const auto& f : p.files)
                total += (double) f.downloaded + (double) f.actualSize + f.session + (f.ok ? 1 : 0);
        }
        total += (double) m.getSessionTotalBytes() + (double) m.getSessionDownloadedBytes() + m.getSessionFileCount()
                 + m.getSessionFilesDone() + m.getQueueSize();
        sum = total;
    }

    const std::unique_ptr<ProductManager>& manager;
    double sum = 0;
};

/** A product manager in a fresh sandbox: data folder, settings, an account session aimed at the given root and a
    recorder registered for listener calls and action strings. While the test pumps the message loop, a view
    reader reads the products as the views do. */
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { Talvo::Logging::deleteInstance(); }

    void TearDown() override
    {
        manager.reset();
        login.reset();
        Talvo::Logging::deleteInstance();
    }

    /** The account service root the session and the product manager use; nothing listens there by default. */
    virtual juce::String root() const { return "https://127.0.0.1:9"; }

    /** Drive C: alone, a fixed disk whatever file system the sandbox lies on: every family gets its default
        library folder there. Held until the test ends. */
    void useDriveCAlone()
    {
        const auto drive = Talvo::KnownFolders::systemDrive();
        ASSERT_TRUE (drive.createDirectory());
        const auto list = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (list.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                           + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        driveList = std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());
    }

    std::unique_ptr<ScopedEnvironment> driveList;

    /** Makes the product manager (again: a new run), with the user-content root set as the application does. */
    void start()
    {
        manager.reset();
        if (login == nullptr)
            login = std::make_unique<Talvo::ServerLogin> (Talvo::applicationDataFolder(), "lumora", root());
        manager = std::make_unique<ProductManager> (*login, settings, root());
        manager->userFolder = userRoot().getFullPathName();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
    }

    /** Lets the first run that a family's new library folder starts come to its end, with the automatic updates
        that would follow it held off, so that it neither verifies nor updates the products a case adds
        afterwards. */
    void settleFirstRuns()
    {
        const auto autoUpdate = manager->isAutoUpdateEnabled();
        manager->setAutoUpdate (false);
        ASSERT_TRUE (TestSupport::waitUntil ([this] { return ! manager->hasPendingTasks(); }));
        manager->setAutoUpdate (autoUpdate);
    }

    juce::File userRoot() const { return sandbox.root().getChildFile ("User Content"); }

    static Talvo::JsonFile familySettings (const juce::String& family)
    {
        return Talvo::JsonFile (ProductManager::getFamilySettingsFile (family));
    }

    TestSupport::Sandbox sandbox;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    Recorder recorder; // outlives the manager, which still reports while it stops
    std::unique_ptr<Talvo::ServerLogin> login;
    std::unique_ptr<ProductManager> manager;
    ViewReader viewReader { manager }; // goes first
};
/** Signs the login in as the reference service's demo account; the test fails when it cannot. */
inline void signInAsDemo (Talvo::ServerLogin& login)
{
    bool done = false;
    login.loginWithCredentials ("demo@talvo.test", "lumora-demo", {}, [&done] (auto) { done = true; });
    ASSERT_TRUE (TestSupport::waitUntil ([&done] { return done; }, 20000));
    ASSERT_EQ (login.getLastError(), "");
}

/** What a drive that is not mounted leaves behind: an empty folder (its mount point) on a file system that holds none
    of the drives, made on /dev/shm when that is a file system other than the sandbox's; removed with the object. */
struct UnmountedDriveFolder
{
    explicit UnmountedDriveFolder (const juce::File& sandboxRoot)
    {
        struct stat sandboxInfo = {}, shmInfo = {};
        if (::stat ("/dev/shm", &shmInfo) != 0 || ::stat (sandboxRoot.getFullPathName().toRawUTF8(), &sandboxInfo) != 0
            || shmInfo.st_dev == sandboxInfo.st_dev)
            return;
        std::string pattern = "/dev/shm/lumora-unmounted-XXXXXX";
        EXPECT_NE (nullptr, ::mkdtemp (pattern.data()));
        folder = juce::File (pattern);
    }

    ~UnmountedDriveFolder()
    {
        std::error_code error; // on bytes, as the cases' names may not be UTF-8
        if (folder != juce::File())
            std::filesystem::remove_all (folder.getFullPathName().toStdString(), error);
    }

    juce::File folder; // none when /dev/shm is no second file system
};
/** Holds the manager's general pool with a job of the test's own until the returned gate is signalled or the pool
    is drained (a reset, a stop): whatever is queued there afterwards waits behind it. */
inline std::shared_ptr<juce::WaitableEvent> holdGeneralPool (ProductManager& manager)
{
    auto gate = std::make_shared<juce::WaitableEvent> (true);
    manager.runFolderJobAsync (
        [gate] (const ProductManager::StopTest& shouldStop)
        {
            while (! gate->wait (20) && ! shouldStop())
            {
            }
        },
        {});
    return gate;
}

/** Waits until what is queued on the manager's general pool so far has ended and what it posted back has run: the
    pool runs its jobs one at a time, in order, and a folder job reports on the message thread once it is gone. */
[[nodiscard]] inline bool settleGeneralPool (ProductManager& manager, int timeoutMs = 20000)
{
    auto settled = std::make_shared<bool> (false);
    manager.runFolderJobAsync ([] (const ProductManager::StopTest&) {}, [settled] (bool) { *settled = true; });
    return TestSupport::waitUntil ([settled] { return *settled; }, timeoutMs);
}

} // namespace ProductTests
