// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the removal tests, so that a removal can run as an unprivileged user:
//
//   removal_helper <library folder> <relative path>...
//       Makes a product manager in the environment it is given, sets the Pellar family's library folder, adds an
//       installed product "Strings" (id 100) listing the files below it, removes it and waits for the removal and
//       the verification after it. Prints each error ("error <text>") and the product's final status
//       ("status <n>"). Exits 0, or 1 when the removal did not end in time.
#include <Core/JsonFile.h>
#include <Core/KnownFolders.h>
#include <Network/ServerLogin.h>
#include <products/ProductActions.h>
#include <products/ProductManager.h>

#include <cstdio>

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
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: removal_helper <library folder> <relative path>...\n");
        return 64;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    int code = 1;
    {
        Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", "https://127.0.0.1:9");
        Talvo::JsonFile settings (Talvo::applicationDataFolder().getChildFile ("settings.json"));
        ProductManager manager (login, settings, "https://127.0.0.1:9");
        Observer observer;
        manager.addListener (&observer);
        manager.addActionListener (&observer);

        const juce::File library (juce::String::fromUTF8 (argv[1]));
        manager.setLibraryFolder ("Pellar", library, false);

        product::Instance product;
        product.id = 100;
        product.family = "PELLAR";
        product.category = "exp";
        product.displayName = "Strings";
        product.version = "1.0.0";
        for (int i = 2; i < argc; ++i)
        {
            product::Filesystem::File listed;
            listed.name = std::string ("$pellar$/") + argv[i];
            listed.size = library.getChildFile (juce::String::fromUTF8 (argv[i])).getSize();
            product.totalLength += listed.size;
            product.files.push_back (listed);
        }
        manager.addProduct (std::move (product));
        manager.getProduct (100).status = 3;

        // The state the quick verification after the removal sets.
        if (manager.deleteProduct (100) && dispatchUntil ([&] { return observer.statesAfterRemoval >= 1; }, 20000))
        {
            std::printf ("status %d\n", manager.getProduct (100).status.load());
            code = 0;
        }
        manager.removeListener (&observer);
        manager.removeActionListener (&observer);
    }
    return code;
}
