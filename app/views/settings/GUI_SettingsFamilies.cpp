// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/settings/GUI_SettingsFamilies.h"

#include "views/settings/FolderPicker.h"
#include "views/settings/GUI_BusyCover.h"
#include "views/settings/GUI_SettingsPaths.h" // the settings rows' shared style

#include "Core/DataUtilities.h"
#include "Core/ElevatedFileOperations.h"
#include "Core/FileUtilities.h"
#include "Core/FolderWalk.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"
#include "products/folders/FolderChecks.h"
#include "views/control/DialogHost.h"
#include "views/Palette.h"

#include <map>
#include <optional>

namespace
{
constexpr int familyLineHeight = 35, familyGap = 15, drivesGap = 30, driveLineHeight = 40, driveGap = 15;

juce::String runningMessage (const juce::String& family)
{
    return family + " is currently running. Please exit your DAW before moving content.";
}

/** The device id of the drive holding the folder: the drive list's, when a drive of the list holds it (so a fixed
    list can stand for separate disks), else its file system's. */
juce::int64 deviceIdOf (const juce::File& folder)
{
    if (const auto drive = Talvo::getDriveContaining (folder); drive && drive->volumeId != 0)
        return drive->volumeId;
    return Talvo::getFileSystemId (folder);
}

/** The bytes of every file below the folder (symbolic links not followed, as getFolderSize counts them); nothing once
    the stop test turns true. */
std::optional<juce::int64> folderSize (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    juce::int64 total = 0;
    const auto walked =
        Talvo::walkFolder (Talvo::pathOf (folder),
                           [&] (const Talvo::FolderEntry& entry)
                           {
                               if (shouldStop && shouldStop())
                                   return Talvo::WalkStep::stop;
                               std::error_code error;
                               if (entry.type == Talvo::EntryType::file)
                                   if (const auto size = std::filesystem::file_size (entry.path, error); ! error)
                                       total += (juce::int64) size;
                               return Talvo::WalkStep::carryOn;
                           });
    return walked ? std::optional<juce::int64> (total) : std::nullopt;
}

/** Creates the folder before it is checked; a failure shows as the write-access error. */
GUI_SettingsFamilies::GUI_Family::Preparation creating (const juce::File& folder)
{
    return [folder] (const ProductManager::StopTest&) { (void) Talvo::createFolder (folder); };
}

bool isSameOrInside (const juce::File& folder, const juce::File& tree)
{
    return folder == tree || folder.isAChildOf (tree);
}

/** A folder whose file system differs from its parent's: where a drive is mounted. */
bool isMountPoint (const juce::File& folder)
{
    if (! folder.isDirectory())
        return false;
    const auto id = Talvo::getFileSystemId (folder);
    return id != 0 && id != Talvo::getFileSystemId (folder.getParentDirectory());
}

/** Folders that belong to the system or to the user's own files, and the roots of drives: a library there would be
    mixed with what the system or the user keeps, or fill a whole drive's top level. */
bool isSuitableForContent (const juce::File& destination)
{
    namespace KF = Talvo::KnownFolders;

    juce::Array<juce::File> trees { KF::desktop(), KF::temporary(), KF::programFiles(), KF::windowsFolder(),
                                    KF::programFilesX86() };
    trees.addArray (KF::systemTrees());
    for (const auto& tree : trees)
        if (isSameOrInside (destination, tree))
            return false;

    const juce::File personal[] = {
        KF::userHome(), KF::music(),    KF::documents(),       KF::videos(),
        KF::desktop(),  KF::pictures(), KF::sharedDocuments(), KF::commonApplicationData()
    };
    for (const auto& folder : personal)
        if (destination == folder)
            return false;

    return ! isDriveRoot (destination) && ! isMountPoint (destination);
}

} // namespace

//======================================================================================================================
GUI_SettingsFamilies::GUI_SettingsFamilies (Controller& c, ProductManager& m) : controller (c), productManager (m)
{
    SettingsRowStyle::setUpAccessibility (*this, "families");
    productManager.addListener (this);
}

GUI_SettingsFamilies::~GUI_SettingsFamilies()
{
    productManager.removeListener (this);
    cancelPendingUpdate();
    driveLines.clear();
    familyLines.clear();
}

void GUI_SettingsFamilies::rebuild()
{
    JUCE_ASSERT_MESSAGE_THREAD
    cancelPendingUpdate();
    familyLines.clear(); // OwnedArray deletes from the last element to the first
    driveLines.clear();

    std::map<juce::String, GUI_Drive*> drivesByKey;
    for (const auto& family : productManager.getFamilies())
    {
        auto* line = new GUI_Family (*this, family);
        addAndMakeVisible (line);
        familyLines.add (line);

        const auto key = driveKeyOf (ProductManager::getLibraryFolder (family));
        if (const auto found = drivesByKey.find (key); found != drivesByKey.end())
        {
            found->second->addFamily (family);
            continue;
        }

        auto* drive = new GUI_Drive (*this);
        drive->addFamily (family);
        drivesByKey[key] = drive;
        driveLines.add (drive);
        addAndMakeVisible (drive);
    }

    setSize (getWidth(), 99 + 50 * familyLines.size() + 55 * driveLines.size());
    resized();
}

GUI_SettingsFamilies::GUI_Family* GUI_SettingsFamilies::findLine (const juce::String& family) const
{
    for (auto* line : familyLines)
        if (line->getFamily() == family)
            return line;
    return nullptr;
}

void GUI_SettingsFamilies::resetToDefaults (juce::StringArray families)
{
    // One after the other: each ends in a folder change, which stops the product manager's jobs, and with them the
    // job of a next reset that was already queued.
    while (! families.isEmpty())
    {
        auto* line = findLine (families[0]);
        families.remove (0);
        if (line != nullptr)
        {
            line->resetToDefault (
                [row = juce::Component::SafePointer<GUI_SettingsFamilies> (this), families]
                {
                    if (row != nullptr)
                        row->resetToDefaults (families);
                });
            return;
        }
    }
}

void GUI_SettingsFamilies::actOn (const juce::String& family, const PathDecision& decision,
                                  const juce::File& destination)
{
    switch (decision.action)
    {
        case PathDecision::moveContent: controller.moveFamilyFolder (family, destination.getFullPathName()); break;
        case PathDecision::setFolder: controller.setFamilyFolder (family, destination.getFullPathName()); break;
        case PathDecision::refuse: controller.showError (decision.message); break;
        case PathDecision::none: break;
    }
}

void GUI_SettingsFamilies::updateDiskUsage()
{
    for (auto* drive : driveLines)
        for (const auto& family : drive->families)
            drive->diskSpace.setFamilySize (family, productManager.getInstalledSize (family));
}

void GUI_SettingsFamilies::paint (juce::Graphics& g)
{
    SettingsRowStyle::paint (g, *this, "Content Locations");
}

void GUI_SettingsFamilies::resized()
{
    auto area = SettingsRowStyle::contentArea (getLocalBounds());
    for (auto* line : familyLines)
    {
        line->setBounds (area.removeFromTop (familyLineHeight));
        area.removeFromTop (familyGap);
    }

    if (driveLines.isEmpty())
        return;

    area.removeFromTop (drivesGap);
    for (auto* drive : driveLines)
    {
        drive->setBounds (area.removeFromTop (driveLineHeight));
        area.removeFromTop (driveGap);
    }
}

juce::String GUI_SettingsFamilies::driveKeyOf (const juce::File& folder)
{
    return juce::String (deviceIdOf (folder));
}

bool GUI_SettingsFamilies::isSameDrive (const juce::File& a, const juce::File& b)
{
    const auto idA = deviceIdOf (a), idB = deviceIdOf (b);
    if (idA != 0 && idB != 0)
        return idA == idB;
    return freeBytesOn (a) == freeBytesOn (b);
}

juce::int64 GUI_SettingsFamilies::freeBytesOn (const juce::File& folder)
{
    if (const auto drive = Talvo::getDriveContaining (folder))
        return drive->freeBytes;
    return folder.getBytesFreeOnVolume();
}

GUI_SettingsFamilies::PathDecision GUI_SettingsFamilies::decideFamilyPath (const juce::String& family,
                                                                           const juce::File& current, bool move,
                                                                           const juce::File& destination,
                                                                           const std::function<bool()>& shouldStop)
{
    const auto refuse = [] (const juce::String& message) { return PathDecision { PathDecision::refuse, message }; };

    // Nothing to go to; checked first, so that no rule below speaks about an empty path.
    if (destination == juce::File())
        return {};

    bool moveContent = false;
    if (move && current.isDirectory() && current.getFileName().containsIgnoreCase (family))
    {
        if (destination == current)
            return refuse ("Content folder is already in this location.");
        if (destination.isAChildOf (current))
            return refuse ("Destination folder can not be inside source folder.");

        // A move within one drive takes no space; to another drive, the library must fit.
        if (! isSameDrive (current, destination))
        {
            const auto size = folderSize (current, shouldStop);
            if (! size)
                return {};
            if (freeBytesOn (destination) < *size)
                return refuse ("The destination drive does not have enough free space for the content folder.");
        }
        moveContent = true;
    }

    const auto quoted = "Unable to set library to: '" + destination.getFullPathName() + "'. ";
    if (! isSuitableForContent (destination))
        return refuse (quoted + "Not a suitable location for content.");
    if (! canWriteToLibraryFolder (destination))
        return refuse (quoted + "Unable to write to folder.");

    return { moveContent ? PathDecision::moveContent : PathDecision::setFolder, {} };
}

//======================================================================================================================
GUI_SettingsFamilies::GUI_Family::GUI_Family (GUI_SettingsFamilies& o, const juce::String& f) : owner (o), family (f)
{
    nameLabel.setText (family + " Content Folder", juce::dontSendNotification);
    updatePathLabel();
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (pathLabel);

    moveButton.onClick = [this] { moveClicked(); };
    addAndMakeVisible (moveButton);
    defaultButton.onClick = [this] { resetToDefault(); };
    addAndMakeVisible (defaultButton);
}

GUI_SettingsFamilies::GUI_Family::~GUI_Family()
{
    if (driveDialog != nullptr)
        driveDialog->hide();
}

void GUI_SettingsFamilies::GUI_Family::updatePathLabel()
{
    const juce::File folder (owner.productManager.getFamilyFolder (family));

    juce::String prefix;
    auto colour = Palette::text.withAlpha (0.4f);
    // The check writes into the folder, which a move in progress may be taking away: a probe's file or folder
    // would be carried along, or vanish under the move. The lines are made again once the move has ended.
    if (! owner.productManager.isMovePending() && ! canWriteToLibraryFolder (folder))
    {
        colour = juce::Colour (0xffff0000).withAlpha (0.7f);
        prefix = folder.isDirectory() ? "No write access: " : "Folder does not exist: ";
    }

    const auto path = folder.getFullPathName();
    pathLabel.setColour (juce::Label::textColourId, colour);
    pathLabel.setText (prefix + (path.isEmpty() ? path : juce::File::addTrailingSeparator (path)),
                       juce::dontSendNotification);
}

void GUI_SettingsFamilies::GUI_Family::resized()
{
    auto area = getLocalBounds();
    nameLabel.setBounds (area.removeFromTop (juce::jmin (17, area.getHeight())));
    pathLabel.setBounds (area.removeFromBottom (juce::jmin (17, area.getHeight())));

    // The buttons keep their size, centred on the band between the labels, even in a narrower line.
    const auto move = area.removeFromRight (juce::jmin (87, area.getWidth())).withSizeKeepingCentre (87, 26);
    moveButton.setBounds (move);
    defaultButton.setBounds (move.translated (-102, 0));

    // The path label spans the line, under the buttons, as on the file-locations row: a long path's text ends
    // before them instead of running on beneath them.
    auto border = pathLabel.getBorderSize();
    border.setRight (juce::jmax (border.getRight(), getWidth() - defaultButton.getX() + 15));
    pathLabel.setBorderSize (border);
}

void GUI_SettingsFamilies::GUI_Family::moveClicked()
{
    // The keys held with the click decide, not those held when the answer comes.
    const auto modifiers = juce::ModifierKeys::currentModifiers;
    juce::Component::SafePointer<GUI_Family> line (this);
    owner.productManager.isPluginRunning (family,
                                          [line, modifiers] (bool running)
                                          {
                                              if (line != nullptr) // rebuilt meanwhile: the question is void
                                                  line->moveWhenNotRunning (running, modifiers);
                                          });
}

void GUI_SettingsFamilies::GUI_Family::moveWhenNotRunning (bool running, juce::ModifierKeys modifiers)
{
    if (running)
    {
        owner.controller.showError (runningMessage (family));
        return;
    }

    if (modifiers.isShiftDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        changeFamilyPathLegacy (! modifiers.isShiftDown(), false);
    else if (Talvo::getNumDrives() > 1)
        changeFamilyPathSimple();
    else
        owner.controller.showError ("Content can not be moved to another drive, no additional drives detected.");
}

void GUI_SettingsFamilies::GUI_Family::resetToDefault (std::function<void()> whenDone)
{
    changeFamilyPathLegacy (! juce::ModifierKeys::currentModifiers.isShiftDown(), true, std::move (whenDone));
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathSimple()
{
    owner.controller.cancelQueuedDownloads();

    const juce::File current (owner.productManager.getFamilyFolder (family));
    const auto drives = Talvo::getDrives();
    juce::StringArray items;
    int selected = 0;
    for (int i = 0; i < drives.size(); ++i)
    {
        const auto& [root, label] = drives.getReference (i);
        items.add (label + " (" + root.getFullPathName() + ") - "
                   + Talvo::formatBytes (freeBytesOn (root), 1000, 1, true) + " free");
        if (isSameOrInside (current, root))
            selected = i;
    }

    auto* host = findParentComponentOfClass<DialogHost>();
    if (host == nullptr)
        return;

    if (driveDialog != nullptr)
        driveDialog->hide();
    driveDialog = std::make_unique<Talvo::ModalDialog> (
        "Move Content", "Select new drive for content:", juce::StringArray { "Cancel", "Move" });
    auto* box = driveDialog->addComboBox ("drives", items, 270, 38);
    box->setSelectedItemIndex (selected, juce::dontSendNotification);

    // The dialog is the line's: its answer never outlives the line. It stays until the next question, since it is
    // still in its own click when the answer runs.
    driveDialog->show (host->getDialogComponent(),
                       [this] (int index)
                       {
                           if (index != 1)
                               return;
                           if (auto* drivesBox = driveDialog->getComboBox ("drives"))
                               moveToDrive (drivesBox->getSelectedItemIndex());
                       });
}

void GUI_SettingsFamilies::GUI_Family::moveToDrive (int index)
{
    // The list is read again: a drive may have gone since the dialog opened.
    const auto drives = Talvo::getDrives();
    if (! juce::isPositiveAndBelow (index, drives.size()))
    {
        Talvo::Logging::log ("The drive chosen for the " + family + " library is no longer there", 3);
        return;
    }

    const auto talvo = drives.getReference (index).first.getChildFile ("Talvo");
    const auto target =
        talvo.getFileName().containsIgnoreCase (family) ? talvo : talvo.getChildFile (family + " library");
    applyFamilyPath (true, target, target != talvo ? creating (target) : Preparation {});
}

juce::File GUI_SettingsFamilies::GUI_Family::libraryFolderIn (const juce::File& chosen) const
{
    return chosen.getFileName().containsIgnoreCase (family) ? chosen : chosen.getChildFile (family + " library");
}

void GUI_SettingsFamilies::GUI_Family::changeFamilyPathLegacy (bool move, bool toDefault,
                                                               std::function<void()> whenDone)
{
    owner.controller.cancelQueuedDownloads();

    if (toDefault)
    {
        const auto target = owner.productManager.getDefaultLibraryFolder (family, false);
        if (target == juce::File())
        {
            Talvo::Logging::log ("No drive can hold a default library folder for " + family, 3);
            if (whenDone)
                whenDone();
            return;
        }

        Talvo::Logging::log ("Requesting admin access to create: " + target.getFullPathName(), 3);
        applyFamilyPath (
            move, target,
            [target] (const ProductManager::StopTest& shouldStop)
            {
                Talvo::ElevatedFileOperations operations;
                operations.createFolder (target);
                // A folder still missing fails the decision with the write-access error.
                (void) operations.execute (false, shouldStop);
            },
            std::move (whenDone));
        return;
    }

    const juce::File current (owner.productManager.getFamilyFolder (family));
    juce::Component::SafePointer<GUI_Family> line (this);
    FolderPicker::chooseFolderAsync (
        (move ? "Move library folder for " : "Set library folder for ") + family, current.getParentDirectory(),
        [line, move] (const juce::File& chosen)
        {
            if (line == nullptr || chosen == juce::File()) // rebuilt, or cancelled
                return;

            const auto target = line->libraryFolderIn (chosen);
            line->applyFamilyPath (move, target, target != chosen ? creating (target) : Preparation {});
        });
}

void GUI_SettingsFamilies::GUI_Family::applyFamilyPath (bool move, const juce::File& destination, Preparation prepare,
                                                        std::function<void()> whenDone)
{
    const juce::File current (owner.productManager.getFamilyFolder (family));
    auto decision = std::make_shared<PathDecision>();

    // The decision walks the whole library for its size and makes probe files, and the preparation may wait for an
    // elevation prompt: all on a job, under the busy cover. The answer is for the row, which finds the family's line
    // again if it needs it; the line itself may have been rebuilt meanwhile.
    owner.productManager.runFolderJobAsync (
        [decision, prepare = std::move (prepare), family = family, current, move,
         destination] (const ProductManager::StopTest& shouldStop)
        {
            if (prepare)
                prepare (shouldStop);
            if (! shouldStop())
                *decision = decideFamilyPath (family, current, move, destination, shouldStop);
        },
        [row = juce::Component::SafePointer<GUI_SettingsFamilies> (&owner), family = family, destination, decision,
         cover = GUI_BusyCover::over (*this, "Checking the library folder, please wait a moment."),
         whenDone = std::move (whenDone)] (bool completed) mutable
        {
            cover.reset();
            if (completed && row != nullptr)
                row->actOn (family, *decision, destination);
            if (whenDone)
                whenDone();
        });
}

//======================================================================================================================
GUI_SettingsFamilies::GUI_Drive::GUI_Drive (GUI_SettingsFamilies& o) : owner (o)
{
    addAndMakeVisible (diskSpace);
}

void GUI_SettingsFamilies::GUI_Drive::addFamily (const juce::String& family)
{
    if (families.isEmpty())
        diskSpace.setFolder (juce::File (owner.productManager.getFamilyFolder (family)));
    diskSpace.setFamilySize (family, owner.productManager.getInstalledSize (family));
    families.add (family);
}

void GUI_SettingsFamilies::GUI_Drive::resized()
{
    diskSpace.setBounds (getLocalBounds());
}
