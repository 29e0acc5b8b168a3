// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/control/Controller.h"

#include "views/control/DialogHost.h"

#include "Core/DataUtilities.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"
#include "Gui/LookAndFeelWithFonts.h"

namespace
{
/** The setting that lets the user skip the questions before destroying something. */
constexpr const char* confirmDestructiveKey = "/confirmDestructive";

bool isMain (const product::Instance& product)
{
    return product.category == "main";
}

/** The name as the dialogs show it: it comes from the network, cut to the length a view lays out. */
juce::String shownName (const product::Instance& product)
{
    return Talvo::cutToShownLength (product.displayName);
}

juce::String quotedName (const product::Instance& product)
{
    return "\"" + shownName (product) + "\"";
}

/** "1 product", "3 products". */
juce::String countOf (int n)
{
    return juce::String (n) + (n == 1 ? " product" : " products");
}

/** "it" for a batch of one, "them" otherwise. */
juce::String itOrThem (int n)
{
    return n == 1 ? "it" : "them";
}

/** How a batch's development warning opens: which of its n products the warning is about. */
juce::String developmentSubject (int inDevelopment, int n)
{
    if (inDevelopment == n)
        return n == 1 ? "This product is" : "These " + countOf (n) + " are";
    return juce::String (inDevelopment) + " of these " + countOf (n) + (inDevelopment == 1 ? " is" : " are");
}

/** The warning before updating or verifying a batch (verb) with products in development, or none without them. */
juce::String overwriteWarning (const juce::String& verb, int inDevelopment, int n)
{
    if (inDevelopment == 0)
        return {};
    return developmentSubject (inDevelopment, n) + " in development. Are you sure you want to " + verb + " "
           + itOrThem (n) + "? This may overwrite files you are working on.";
}

/** Family keys may come with a qualifier after a colon; the product manager knows the key alone. */
juce::String familyKeyOf (const juce::String& key)
{
    return key.upToFirstOccurrenceOf (":", false, false);
}

/** The folder with exactly one trailing "/". A backslash is an ordinary file-name character here and stays. */
juce::String normaliseFolder (const juce::String& path)
{
    auto folder = path;
    while (folder.endsWithChar ('/'))
        folder = folder.dropLastCharacters (1);
    return folder + "/";
}

/** Whether the folder is the container or lies inside it, by their paths or by where their links lead. Linux paths
    are case-sensitive, and so is this. */
bool isSameOrInside (const juce::File& folder, const juce::File& container)
{
    const auto inside = [] (const juce::File& a, const juce::File& b) { return a == b || a.isAChildOf (b); };
    return inside (folder, container) || inside (Talvo::realFolder (folder), Talvo::realFolder (container));
}

/** Only an absolute path names a folder: an empty text would turn into the file-system root, a relative one into
    a folder below wherever the program happens to run. */
bool isUsableFolder (const juce::String& path)
{
    if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
        return true;
    Talvo::Logging::log ("Library folder ignored, not an absolute path: " + path.quoted(), 4);
    return false;
}
} // namespace

Controller::Controller (DialogHost& h, ProductManager& manager) : host (h), productManager (manager) {}

void Controller::download (int productId)
{
    const auto& product = productManager.getProduct (productId);

    if (! isMain (product))
    {
        if (product.inDevelopment && product.status == product::Status::updateNeeded)
        {
            host.showDialog (
                "Update",
                quotedName (product)
                    + " is in development. Are you sure you want to update? This may overwrite files you are working on.",
                " Stop | I understand ",
                [this, productId] (int index)
                {
                    productManager.endStopPrompt();
                    if (index == 1)
                        productManager.queueDownload (productId, false);
                });
            return;
        }
        productManager.queueDownload (productId, false);
        return;
    }

    if (product.status != product::Status::notInstalled)
    {
        productManager.queueDownload (productId, false);
        return;
    }

    const auto missing = productManager.getMissingExpansions (productId);
    if (missing.count <= 0)
    {
        productManager.queueDownload (productId, false);
        return;
    }

    host.showDialog (
        "Install All?",
        "Do you want to install all expansions for *{name}*?\n\nThis would require an additoinal *{size}* of space "
        "for *{num}* expansions.",
        "Install required|Install all",
        [this, productId] (int index)
        {
            productManager.endStopPrompt();
            productManager.queueDownload (productId, index != 0);
        },
        false,
        { { "name", shownName (product) },
          { "size", Talvo::formatBytes (missing.totalBytes, 1000, 1, true) },
          { "num", juce::String (missing.count) } });
}

void Controller::deleteProduct (int productId)
{
    const auto& product = productManager.getProduct (productId);
    const auto onAnswer = [this, productId] (int index)
    {
        if (index == 1)
            (void) productManager.deleteProduct (productId); // a refusal is the product manager's to report
    };

    if (product.inDevelopment)
        host.showDialog ("Uninstall",
                         "This product is under development. Are you sure you want to uninstall " + quotedName (product)
                             + "? This will delete files you are working on.",
                         " Stop | I understand ", onAnswer);
    else
        host.showConfirmDialog ("Uninstall", "Are you sure you want to uninstall " + quotedName (product) + "?",
                                " Keep | Uninstall ", onAnswer, confirmDestructiveKey);
}

void Controller::deepVerify (int productId)
{
    const auto& product = productManager.getProduct (productId);
    if (isMain (product) || ! product.inDevelopment)
    {
        productManager.verifyProduct (productId, true, true);
        return;
    }

    host.showDialog (
        "Verify",
        quotedName (product)
            + " is in development. Are you sure you want to verify? This may overwrite files you are working on.",
        " Stop | I understand ",
        [this, productId] (int index)
        {
            productManager.endStopPrompt();
            if (index == 1)
                productManager.verifyProduct (productId, true, true);
        });
}

void Controller::versionHistory (int productId)
{
    const auto& product = productManager.getProduct (productId);
    // The documents' style, with white secondary headings and rules.
    auto style = host.documentStyle();
    style.heading2Colour = juce::Colours::white.withAlpha (0.7f);
    style.ruleColour = juce::Colours::white.withAlpha (0.5f);
    host.showVersionHistory (juce::String::fromUTF8 (product.family.c_str()).toLowerCase(),
                             juce::String::fromUTF8 (product.version.c_str()), style);
}

void Controller::cancelDownload (int productId)
{
    const auto& product = productManager.getProduct (productId);
    const int queueState = product.queueState;
    if ((queueState != product::QueueState::queued && queueState != product::QueueState::downloading)
        || productManager.isVerifying (productId))
    {
        productManager.cancelDownload (productId, true); // a verification is stopped without asking
        return;
    }

    // While the question is open the speed rests; every way the question ends, the prompt ends with it.
    productManager.beginStopPrompt();
    host.showConfirmDialog (
        "Cancel", "Stop downloading " + quotedName (product) + "?", " Continue | Stop ",
        [this, productId] (int index)
        {
            productManager.endStopPrompt();
            if (index == 1)
                productManager.cancelDownload (productId, true);
        },
        confirmDestructiveKey, {}, [this] { productManager.endStopPrompt(); });
}

void Controller::showError (const juce::String& message)
{
    host.showError (message);
}

void Controller::moveFamilyFolder (juce::String familyKey, juce::String folderPath)
{
    const auto family = familyKeyOf (familyKey);
    const auto folder = normaliseFolder (folderPath);
    if (! isUsableFolder (folderPath))
        return;

    productManager.moveContentFolder (family, juce::File (folder));
}

void Controller::setFamilyFolder (juce::String familyKey, juce::String folderPath)
{
    if (! isUsableFolder (folderPath))
        return;

    productManager.stop();

    const auto family = familyKeyOf (familyKey);
    const auto folder = normaliseFolder (folderPath);
    productManager.setLibraryFolder (family, juce::File (folder), true);

    const auto rights = Talvo::getAccessRights (juce::File (folder));
    Talvo::Logging::log ("Family: " + family + " @ " + folder + " : " + ((rights & Talvo::accessRead) != 0 ? "R" : "-")
                             + ((rights & Talvo::accessWrite) != 0 ? "W" : "-"),
                         2);
}

void Controller::cancelQueuedDownloads()
{
    if (productManager.getQueueSize() > 0)
        productManager.cancelAllDownloads (false);
}

void Controller::setUserFolder (const juce::String& folder, bool move, std::function<void()> whenDone)
{
    productManager.setUserFolder (folder, move, std::move (whenDone));
}

void Controller::setVst2Folder (const juce::String& folder, bool move, std::function<void()> whenDone)
{
    productManager.setVst2Folder (folder, move, std::move (whenDone));
}

void Controller::beginUserFolderMove (juce::Component& row, std::function<void()> chooseFolder)
{
    // The host shows the rows: while the row lives, so does the host.
    productManager.isAnyPluginRunning (
        [safeRow = juce::Component::SafePointer<juce::Component> (&row), dialogs = &host,
         choose = std::move (chooseFolder)] (const juce::String& family, bool running)
        {
            if (safeRow == nullptr)
                return;
            if (running)
                dialogs->showError (family + " is currently running. Please exit your DAW before moving content.");
            else
                choose();
        });
}

juce::File Controller::makeUserContentFolder (const juce::File& chosen)
{
    // The content gets a folder of its own rather than spilling into whatever folder was picked.
    const auto target =
        chosen.getFileName().containsIgnoreCase ("User Content") ? chosen : chosen.getChildFile ("Talvo User Content");
    (void) Talvo::createFolder (target); // judged by what is there afterwards
    if (target.isDirectory())
        return target;

    showError ("Can not create folder " + target.getFullPathName() + ".");
    return {};
}

bool Controller::acceptsVst2Folder (const juce::File& chosen)
{
    for (const auto& family : productManager.getFamilies())
    {
        const auto library = productManager.getFamilyFolder (family);
        if (juce::File::isAbsolutePath (library) && isSameOrInside (chosen, juce::File (library)))
        {
            showError ("VST2 plugins can not be installed into the library folder");
            return false;
        }
    }
    return true;
}

void Controller::stopAllDownloads (juce::Component& header)
{
    if (juce::ModifierKeys::currentModifiers.isShiftDown())
    {
        if (productManager.isStopPromptOpen())
            productManager.endStopPrompt();
        else
            productManager.beginStopPrompt();
        return;
    }

    if (header.findParentComponentOfClass<DialogHost>() == nullptr)
        return;

    productManager.beginStopPrompt();
    // The answer may come after the header went (a page rebuilt meanwhile): it holds the manager, not the header.
    const auto manager = juce::WeakReference<ProductManager> (&productManager);
    host.showConfirmDialog (
        "Cancel", "Stop all downloads?", " Continue | Stop ",
        [manager] (int index)
        {
            if (manager == nullptr)
                return;
            manager->endStopPrompt();
            if (index == 1)
                manager->cancelAllDownloads (true);
        },
        confirmDestructiveKey, {},
        [manager]
        {
            if (manager != nullptr)
                manager->endStopPrompt();
        });
}

//======================================================================================================================
// Bulk actions. The batch is taken when the action begins; the answer acts on it as the products stand then, and the
// product manager still refuses what it cannot take.

void Controller::installAll (juce::Array<int> productIds)
{
    downloadAll (productIds, false);
}

void Controller::updateAll (juce::Array<int> productIds)
{
    downloadAll (productIds, true);
}

void Controller::downloadAll (const juce::Array<int>& productIds, bool askFirst)
{
    juce::Array<int> batch;
    int inDevelopment = 0;
    for (const auto id : productIds)
    {
        if (! productManager.hasProduct (id) || productManager.getQueueIndex (id) >= 0)
            continue;
        const auto& product = productManager.getProduct (id);
        const int status = product.status;
        if (status != product::Status::notInstalled && status != product::Status::updateNeeded)
            continue;
        batch.add (id);
        // As one at a time: only an update overwrites what a developer works on.
        if (! isMain (product) && product.inDevelopment && status == product::Status::updateNeeded)
            ++inDevelopment;
    }
    if (batch.isEmpty())
        return;

    auto onAnswer = [this, batch] (int index)
    {
        if (index != 1)
            return;
        for (const auto id : batch)
            if (productManager.hasProduct (id))
                productManager.queueDownload (id, false);
    };

    const auto n = batch.size();
    askForBatch ("Update", overwriteWarning ("update", inDevelopment, n),
                 "Are you sure you want to update " + countOf (n) + "?", " Stop | Update ", askFirst, onAnswer);
}

void Controller::askForBatch (const juce::String& title, const juce::String& warning, const juce::String& question,
                              const juce::String& captions, bool askFirst, std::function<void (int)> onAnswer)
{
    if (warning.isNotEmpty())
        host.showDialog (title, warning, " Stop | I understand ", std::move (onAnswer));
    else if (askFirst)
        host.showConfirmDialog (title, question, captions, std::move (onAnswer), confirmDestructiveKey);
    else
        onAnswer (1);
}

void Controller::verifyAll (juce::Array<int> productIds)
{
    juce::Array<int> batch;
    int inDevelopment = 0;
    for (const auto id : productIds)
    {
        if (! productManager.hasProduct (id))
            continue;
        const auto& product = productManager.getProduct (id);
        if (! product.isIdle())
            continue; // busy: the product manager would not take it
        batch.add (id);
        if (! isMain (product) && product.inDevelopment)
            ++inDevelopment;
    }
    if (batch.isEmpty())
        return;

    auto onAnswer = [this, batch] (int index)
    {
        if (index != 1)
            return;
        for (const auto id : batch)
            productManager.verifyProduct (id, true, true);
    };

    const auto n = batch.size();
    askForBatch ("Verify", overwriteWarning ("verify", inDevelopment, n),
                 "Are you sure you want to verify " + countOf (n) + "?", " Stop | Verify ", true, onAnswer);
}

void Controller::uninstallAll (juce::Array<int> productIds)
{
    // The round: the removable products up to the first busy one, which is cancelled (and removed once its job has
    // gone); the rest wait for another round.
    juce::Array<int> batch;
    int inDevelopment = 0;
    for (const auto id : productIds)
    {
        if (! productManager.hasProduct (id))
            continue;
        const auto& product = productManager.getProduct (id);
        if (! product.isIdle())
        {
            batch.add (id);
            break;
        }
        if (productManager.isRemovable (id))
        {
            batch.add (id);
            inDevelopment += product.inDevelopment ? 1 : 0;
        }
    }
    if (batch.isEmpty())
        return;

    auto onAnswer = [this, batch] (int index)
    {
        if (index != 1)
            return;
        for (const auto id : batch)
        {
            if (! productManager.hasProduct (id))
                continue;
            if (! productManager.getProduct (id).isIdle())
            {
                productManager.cancelDownload (id, true);
                return;
            }
            if (productManager.isRemovable (id))
                (void) productManager.deleteProduct (id); // a refusal is the product manager's to report
        }
    };

    const auto n = batch.size();
    askForBatch ("Uninstall",
                 inDevelopment > 0
                     ? developmentSubject (inDevelopment, n) + " under development. Are you sure you want to uninstall "
                           + itOrThem (n) + "? This will delete files you are working on."
                     : juce::String(),
                 "Are you sure you want to uninstall " + countOf (n) + "?", " Keep | Uninstall ", true, onAnswer);
}
