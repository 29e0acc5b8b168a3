// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads one product through the product manager's download job, as the application does:
//
//     job_download_driver <service root> <CA file> <library folder> [product]
//
// Signs in with the demo account, loads the catalogue and the product lists, sets the family's library folder,
// queues the product (300107 by default) and waits for its completion. The data folder follows HOME and the
// XDG variables, which the caller points at a fresh folder. Exit code 0 when the download finished. The last line,
// "download_s=<seconds>", is the time from the queueing to the completion's "flash:finished:" action (the file
// list request, the transfers, the checks and the verification).
#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Network/CurlManager.h"
#include "Network/ServerLogin.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"
#include "products/ProductManager.h"

#include <cstdio>
#include <cstdlib>

namespace
{
/** Runs the message loop until the predicate holds; false after the time-out. */
bool waitUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return predicate();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

struct Actions : public juce::ActionListener
{
    void actionListenerCallback (const juce::String& message) override { received.add (message); }
    juce::StringArray received;
};

int fail (const char* what)
{
    std::fprintf (stderr, "job_download_driver: %s\n", what);
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s <service root> <CA file> <library folder> [product]\n", argv[0]);
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const juce::String root (argv[1]);
    Talvo::CurlManager::setExtraCaFile (cwd.getChildFile (argv[2]));
    const auto library = cwd.getChildFile (argv[3]);
    const int id = argc > 4 ? juce::String (argv[4]).getIntValue() : 300107;

    // Drive C: alone, with room enough.
    const auto drive = Talvo::KnownFolders::systemDrive();
    const auto drives = Talvo::applicationDataFolder().getSiblingFile ("drives.json");
    if (! drive.createDirectory() || ! drives.getParentDirectory().createDirectory()
        || ! drives.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                     + ", \"kind\": \"fixed\", \"free\": 100000000000}]"))
        return fail ("cannot write the drive list");
    ::setenv ("LUMORA_DRIVES", drives.getFullPathName().toRawUTF8(), 1);

    Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", root);
    Talvo::JsonFile settings (Talvo::applicationDataFolder().getChildFile ("settings.json"));
    Actions actions; // outlives the manager, which still reports while it stops
    ProductManager manager (login, settings, root);
    manager.setAutoUpdate (false);
    manager.addActionListener (&actions);

    bool signedIn = false;
    login.loginWithCredentials ("demo@talvo.test", "lumora-demo", {}, [&signedIn] (auto) { signedIn = true; });
    if (! waitUntil ([&signedIn] { return signedIn; }, 20000) || ! login.getLastError().empty())
        return fail ("sign-in failed");

    manager.refreshProducts();
    if (! waitUntil ([&actions] { return actions.received.contains (ProductAction::dataLoaded); }, 20000)
        || ! manager.hasProduct (id))
        return fail ("the catalogue did not arrive");

    Metadata metadata (manager, login, root);
    for (const auto productId : manager.getProductIds())
        (void) metadata.requestProductJson (manager.getProduct (productId), {});
    if (! waitUntil ([&manager] { return manager.getPendingTasks() == 0; }, 30000))
        return fail ("the product lists did not arrive");

    if (! library.createDirectory())
        return fail ("cannot make the library folder");
    manager.setLibraryFolder (manager.getProduct (id).family, library, false);
    if (! waitUntil (
            [&manager, id] {
                return ! manager.hasPendingTasks() && manager.getProduct (id).status == 2
                       && manager.getProduct (id).isIdle();
            },
            30000))
        return fail ("the product is not ready to download");

    const auto finished = ProductAction::flashFinished + juce::String (id);
    const auto cancelled = ProductAction::flashCancel + juce::String (id);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    manager.queueDownload (id, false);
    if (! waitUntil ([&] { return actions.received.contains (finished) || actions.received.contains (cancelled); },
                     600000))
        return fail ("the download did not end");
    const auto failed = actions.received.contains (ProductAction::flashFailed + juce::String (id))
                        || actions.received.contains (cancelled);
    std::printf ("%s: %s, status %d\ndownload_s=%.3f\n", manager.getProduct (id).displayName.toRawUTF8(),
                 failed ? "failed" : "finished", manager.getProduct (id).status,
                 (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0);
    return failed ? 1 : 0;
}
