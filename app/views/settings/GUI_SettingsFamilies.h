// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/settings/GUI_DiskSpace.h"

#include "products/ProductManager.h"
#include "views/control/Controller.h"

#include "Gui/ModalDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The "Content Locations" row of the settings page: one line per content family with its library folder and the
    buttons "Move" and "Default", and under them one disk bar per drive that holds a library folder. A line picks a
    destination (a drive from a list, a folder from the folder chooser, or the family's default folder), checks it
    (decideFamilyPath, on a job of the product manager under the busy cover, since it walks the library) and hands
    it to the controller, which moves the content or only re-points the family.

    Lines are rebuilt, after the current event, when the product manager announces a new family or changed folders,
    and when a library folder's move has ended; the bars follow every product state, file-list and progress
    notification. Message thread only. */
class GUI_SettingsFamilies : public juce::Component, private ProductManager::Listener, private juce::AsyncUpdater
{
public:
    class GUI_Family;
    class GUI_Drive;

    /** Registers with the product manager; both references must outlive the row. */
    GUI_SettingsFamilies (Controller& controller, ProductManager& productManager);
    ~GUI_SettingsFamilies() override;

    /** Makes the lines afresh: one per family in the product manager's order, one drive line per distinct drive of
        the families' stored library folders in order of first appearance; sizes the row to
        99 + 50 per family + 55 per drive. */
    void rebuild();

    /** Hands every bar the installed sizes of its families. */
    void updateDiskUsage();

    /** The family's line, or null. */
    GUI_Family* findLine (const juce::String& family) const;

    /** Runs the Default action of these families' lines, one after the other (each once the previous one has ended);
        a family without a line is passed over. */
    void resetToDefaults (juce::StringArray families);

    void paint (juce::Graphics&) override;
    void resized() override;

    //==================================================================================================================
    /** What a destination for a family's library folder comes to. */
    struct PathDecision
    {
        enum Action
        {
            none,        // nothing happens and nothing is said (no destination)
            moveContent, // the content moves to the destination
            setFolder,   // the family is only pointed at the destination
            refuse       // the message says why not
        };

        Action action = none;
        juce::String message;
    };

    /** The rules for a new library folder of the family, whose folder in effect is current: a move (move true, of an
        existing current folder named after the family) must go elsewhere, outside the current folder, and find room
        on another drive (on the same drive it always has room); the destination must not be a system or personal
        folder, nor a drive root or mount point, and must be writable with the library's sub-folders. Folders are
        compared as paths, case-sensitively. It may walk the whole library and create and remove probe files, so it
        belongs on a job: the stop test, when given, is asked between the files of the walk, and a stop decides
        nothing (none). Any thread. */
    static PathDecision decideFamilyPath (const juce::String& family, const juce::File& current, bool move,
                                          const juce::File& destination, const std::function<bool()>& shouldStop = {});

    /** The key that groups folders by drive: the device id of the drive holding the folder, as a decimal text ("0"
        when none can be read). */
    static juce::String driveKeyOf (const juce::File& folder);

    /** The same drive: equal device ids; only when either id cannot be read, equal free space. */
    static bool isSameDrive (const juce::File& a, const juce::File& b);

    /** The free bytes on the folder's drive: the drive list's figure when a drive of the list holds it, else its
        volume's. */
    static juce::int64 freeBytesOn (const juce::File& folder);

    Controller& controller;
    ProductManager& productManager;
    juce::OwnedArray<GUI_Family> familyLines; // one per family, in the product manager's order
    juce::OwnedArray<GUI_Drive> driveLines;   // one per distinct drive, in order of first appearance

private:
    friend class GUI_Family;

    /** Hands the decision for the family to the controller: a move, a new folder, or the error. */
    void actOn (const juce::String& family, const PathDecision& decision, const juce::File& destination);

    void familyAdded (const juce::String&) override { triggerAsyncUpdate(); }
    void foldersChanged() override { triggerAsyncUpdate(); }
    void productStateChanged (int) override { updateDiskUsage(); }
    void fileListUpdated (int) override { updateDiskUsage(); }
    void progressUpdated (int) override { updateDiskUsage(); }
    void taskStateChanged (Task task, State state, float) override
    {
        if (task == Task::moveContentFolder && state == State::finished)
            triggerAsyncUpdate();
    }

    // A change of folders usually comes from a line's own button or dialog: the lines are rebuilt once that event
    // has ended, never under the line that is still handling it.
    void handleAsyncUpdate() override { rebuild(); }

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFamilies)
};

//======================================================================================================================
/** One family's line: its name, its library folder (red with the reason when it cannot be used), "Default" and
    "Move". Message thread only. */
class GUI_SettingsFamilies::GUI_Family : public juce::Component
{
public:
    GUI_Family (GUI_SettingsFamilies& owner, const juce::String& family);
    ~GUI_Family() override;

    /** The path label from the family's folder in effect: "No write access: " or "Folder does not exist: " in red
        when it cannot be used; the path ends with "/". While a library folder moves, the folder is not checked. */
    void updatePathLabel();

    /** Asks for a drive ("Move Content") and moves the library to "Talvo/<family> library" on it. Queued downloads
        are cancelled first, whatever the answer. */
    void changeFamilyPathSimple();

    /** toDefault: the family's default library folder (created, with administrator rights when needed). Otherwise
        asks for a folder with the folder chooser; a folder not named after the family gets a "<family> library"
        sub-folder. Then applies it, moving the content when move is true. Queued downloads are cancelled first.
        With toDefault, whenDone runs once the default folder has been applied (or could not be). */
    void changeFamilyPathLegacy (bool move, bool toDefault, std::function<void()> whenDone = {});

    /** Work a destination needs before it is checked (a folder to create); it runs on the job, given its stop
        test. */
    using Preparation = std::function<void (const ProductManager::StopTest&)>;

    /** Prepares (when given) and checks the destination (decideFamilyPath) on a job of the product manager, with the
        busy cover over the page; then, on the message thread, hands it to the controller or shows why not, unless
        the row has gone or the job was stopped meanwhile. whenDone runs after that in every case. */
    void applyFamilyPath (bool move, const juce::File& destination, Preparation prepare = {},
                          std::function<void()> whenDone = {});

    /** What the "Default" button does: the default folder, moving the content unless shift is held; whenDone runs
        once it has been applied. */
    void resetToDefault (std::function<void()> whenDone = {});

    /** Where a folder the user picked puts the library: the folder itself when its name holds the family key
        (ignoring case), else its "<family> library" sub-folder. */
    juce::File libraryFolderIn (const juce::File& chosen) const;

    const juce::String& getFamily() const { return family; }
    juce::String getPathText() const { return pathLabel.getText(); }
    Talvo::ModalDialog* getDriveDialog() const { return driveDialog.get(); }

    void resized() override;

    GUI_SettingsFamilies& owner;
    const juce::String family;
    juce::Label nameLabel, pathLabel;
    juce::TextButton defaultButton { "Default" }, moveButton { "Move" };

private:
    void moveClicked();
    void moveWhenNotRunning (bool running, juce::ModifierKeys modifiers);
    void moveToDrive (int index);

    std::unique_ptr<Talvo::ModalDialog> driveDialog; // the line's own: it goes when the line goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Family)
};

//======================================================================================================================
/** One drive's line: the disk bar of the drive measured on its first family's folder, with each family's installed
    size. Message thread only. */
class GUI_SettingsFamilies::GUI_Drive : public juce::Component
{
public:
    explicit GUI_Drive (GUI_SettingsFamilies& owner);

    /** Adds the family's size to the bar; the first family also decides the folder the bar measures. */
    void addFamily (const juce::String& family);

    void resized() override;

    GUI_SettingsFamilies& owner;
    GUI_DiskSpace diskSpace;
    juce::StringArray families;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Drive)
};
