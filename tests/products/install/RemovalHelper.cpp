// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the removal tests, so that a removal can run as an unprivileged user:
//
//   removal_helper <library folder> <relative path>...
//       Makes a product manager in the environment it is given, sets the Pellar family's library folder, adds an
//       installed product "Strings" (id 100) listing the files below it, removes it and waits for the removal and
//       the verification after it. Prints each error ("error <text>") and the product's final status
//       ("status <n>"). Exits 0, or 1 when the removal did not end in time.
//
//   removal_helper --reset-at-prompt <library folder> <VST2 folder> <relative path>...
//       The same product, listing its installer first: the removal of its plug-in asks for rights when the VST2
//       folder's plug-in file is not ours to delete. The elevation prompt stays open while the catalogue is reset,
//       and is declined afterwards. Prints "reset" once reset() has returned, each log line of a job that did not
//       stop ("log <text>") and each listed file still there ("left <path>"). Exits 0, or 1 when no prompt came.
#include "Core/ElevatedFileOperations.h"
#include "Core/JsonFile.h"
#include "Core/Logging.h"
#include "Core/KnownFolders.h"
#include "Network/ServerLogin.h"
#include "products/ProductActions.h"
#include "products/ProductManager.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
struct Observer : ProductManager::Listener, juce::ActionListener
{
    void errorOccurred (const juce::String& message) override
    {
        std::printf ("error %s\n", message.toRawUTF8());
        std::fflush (stdout);
    }

    void productStateChanged (int) override { statesAfterRemoval += removed ? 1 : 0; }

    void actionListenerCallback (const juce::String& message) override
    {
        removed = removed || message == ProductAction::flashDelete + juce::String (100);
    }

    bool removed = false;
    int statesAfterRemoval = 0;
};

/** An elevation prompt that stays open until it is answered. */
struct HeldPrompt final : Talvo::ElevatedFileOperations::Elevator
{
    int runElevated (const juce::File&, const juce::StringArray&) override
    {
        isOpen = true;
        answered.wait();
        hasReturned = true;
        return declinedByUser;
    }

    std::atomic<bool> isOpen { false }, hasReturned { false };
    juce::WaitableEvent answered;
};

bool dispatchUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const bool resetAtPrompt = argc > 1 && std::strcmp (argv[1], "--reset-at-prompt") == 0;
    const int firstPath = resetAtPrompt ? 4 : 2;
    if (argc < firstPath + 1)
    {
        std::fprintf (stderr, "usage: removal_helper [--reset-at-prompt] <library folder> [<VST2 folder>] "
                              "<relative path>...\n");
        return 64;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    static HeldPrompt prompt; // outlives the thread that waits for it
    int code = 1;
    {
        Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", "https://127.0.0.1:9");
        Talvo::JsonFile settings (Talvo::applicationDataFolder().getChildFile ("settings.json"));
        ProductManager manager (login, settings, "https://127.0.0.1:9");
        Observer observer;
        manager.addListener (&observer);
        manager.addActionListener (&observer);

        const juce::File library (juce::String::fromUTF8 (argv[resetAtPrompt ? 2 : 1]));
        manager.setLibraryFolder ("Pellar", library, false);
        if (resetAtPrompt)
        {
            manager.setVst2Folder (juce::String::fromUTF8 (argv[3]), false);
            Talvo::ElevatedFileOperations::setElevator (&prompt);
        }

        product::Instance product;
        product.id = 100;
        product.family = "PELLAR";
        product.category = "exp";
        product.displayName = "Strings";
        product.version = "1.0.0";
        if (resetAtPrompt)
        {
            product::Filesystem::File installer;
            installer.name = "$pellar$/Setup Strings.exe";
            product.files.push_back (installer);
        }
        for (int i = firstPath; i < argc; ++i)
        {
            product::Filesystem::File listed;
            listed.name = std::string ("$pellar$/") + argv[i];
            listed.size = library.getChildFile (juce::String::fromUTF8 (argv[i])).getSize();
            product.totalLength += listed.size;
            product.files.push_back (listed);
        }
        manager.addProduct (std::move (product));
        manager.getProduct (100).status = product::Status::installed;

        if (resetAtPrompt)
        {
            if (manager.deleteProduct (100) && dispatchUntil ([] { return prompt.isOpen.load(); }, 20000))
            {
                manager.reset();
                std::printf ("reset\n");
                for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
                    if (entry.text.contains ("did not stop"))
                        std::printf ("log %s\n", entry.text.toRawUTF8());

                // The user answers at last; whatever the removal does then, it does to the files.
                prompt.answered.signal();
                (void) dispatchUntil ([] { return prompt.hasReturned.load(); }, 20000);
                manager.stop();
                for (int i = firstPath; i < argc; ++i)
                    if (library.getChildFile (juce::String::fromUTF8 (argv[i])).exists())
                        std::printf ("left %s\n", argv[i]);
                code = 0;
            }
            Talvo::ElevatedFileOperations::setElevator (nullptr);
        }
        // The state the quick verification after the removal sets.
        else if (manager.deleteProduct (100) && dispatchUntil ([&] { return observer.statesAfterRemoval >= 1; }, 20000))
        {
            std::printf ("status %d\n", manager.getProduct (100).status.load());
            code = 0;
        }
        manager.removeListener (&observer);
        manager.removeActionListener (&observer);
    }
    return code;
}
