// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/folders/FolderTurns.h"
#include "products/folders/ItemMove.h"

#include "Core/JsonFile.h"
#include "Core/WorkerPool.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class ProductManager;

/** Every move of the user's content, the VST2 plug-ins and the families' library folders, in one shape (plan, bring,
    adopt, finish; put back on any failure or stop) and by one rule for one item (ItemMove), with a record that lets
    the next start finish or undo a move that was cut short; and the turns that keep the content migrations off the
    folders a move carries. The product manager keeps its folder functions, which callers use, and hands their work to
    this part: its pools, the prompts for folders made with administrator rights and the state of the moves are kept
    here. It reaches the product manager through its public functions and the narrow Owner below. Message thread
    unless a function says otherwise. */
class FolderMover
{
public:
    /** What the mover needs of the product manager beyond its public functions: adopting a move in the settings, the
        pools and prompts the moves run on, and telling the listeners that the folders changed. */
    class Owner
    {
    public:
        virtual ~Owner() = default;

        /** Makes the root the user-content root and each family's folder its user folder, saved to the disk; false,
            the settings as they were, when they could not be saved. With the message thread locked. */
        virtual bool adoptUserRoot (const juce::String& root,
                                    const std::vector<std::pair<juce::String, juce::File>>& familyFolders) = 0;

        /** Makes the folder the VST2 folder, in the settings of the families (in lower case) whose plug-in it holds
            and in the application's, saved to the disk; false, the settings as they were, when they could not be
            saved. With the message thread locked. */
        virtual bool adoptVst2Folder (const juce::String& folder, const std::set<juce::String>& familyKeys) = 0;

        /** Runs the work on a job of the pool; whenDone runs on the message thread once the job has gone. */
        virtual void runFolderJob (juce::ThreadPool& pool, std::function<void (const Talvo::StopTest&)> work,
                                   std::function<void (bool completed)> whenDone) = 0;

        /** Creates the folders with administrator rights on a job, then whenAnswered runs on the message thread,
            unless the job was stopped. With the message thread locked. */
        virtual void createFoldersWithRights (const juce::Array<juce::File>& folders,
                                              std::function<void()> whenAnswered) = 0;

        /** The family's settings document. Message thread, or with it held. */
        virtual Talvo::JsonFile& familySettingsOf (const juce::String& family) = 0;

        /** The pool a library folder's move runs on, after every other job there. */
        virtual juce::ThreadPool& libraryMovePool() = 0;

        /** How often the catalogue was reset: a move that waited for the user tells whether it changed. */
        virtual int catalogueResetCount() const = 0;

        /** Tells the listeners that the folders changed. Message thread. */
        virtual void tellFoldersChanged() = 0;
    };

    FolderMover (ProductManager& managerToServe, Owner& ownerToAsk) : manager (managerToServe), owner (ownerToAsk) {}

    /** Ends every move and prompt: a move under way puts back what it moved, a prompt still open ends. Message
        thread, before the product manager goes. */
    void stopAll();

    //==============================================================================
    /** The user-content move's work (ProductManager::setUserFolder with move), on the move pool; whenDone runs on
        the message thread once its job has gone. */
    void moveUserContentAsync (const juce::String& root, std::function<void()> whenDone);

    /** The VST2 plug-ins' move (ProductManager::setVst2Folder with move), on the move pool; whenDone as above. */
    void moveVst2PluginsAsync (const juce::String& folder, std::function<void()> whenDone);

    /** Why the family's library folder cannot move to the target, or "": a drive root on either side, a target inside
        the folder or holding it, or one that is the folder under the same spelling. Compared by identity, so that a
        link, a case-insensitive drive or a bind mount do not hide any of these. Any thread. */
    static juce::String libraryMoveRefusal (const juce::File& source, const juce::File& target);

    /** Whether the target is the library folder under another spelling: then the move only adopts the spelling. Any
        thread. */
    static bool isSameLibraryFolder (const juce::File& source, const juce::File& target);

    /** The library folder's move (ProductManager::moveContentFolder): refused, adopted as a second name of the same
        folder, or queued on the product manager's general pool once the target can be written, with administrator
        rights first where needed. isMovePending() from here until it has ended. */
    void moveLibrary (const juce::String& family, const juce::File& target);

    /** True from a library-folder move's request until its job has ended. Any thread. */
    bool isMovePending() const { return movePending; }

    //==============================================================================
    /** A turn on the folders, given back when it goes; none when the stop test answered first. */
    class Turn
    {
    public:
        Turn (FolderTurns& turnsToHold, FolderTurns::Work kind) : turns (turnsToHold), work (kind) {}
        ~Turn() { turns.giveBack (work); }

    private:
        FolderTurns& turns;
        const FolderTurns::Work work;
        JUCE_DECLARE_NON_COPYABLE (Turn)
    };

    /** Waits for a turn of the kind (see FolderTurns::take). A job's thread. */
    [[nodiscard]] std::unique_ptr<Turn> takeTurn (FolderTurns::Work work, const Talvo::StopTest& shouldStop);

    //==============================================================================
    // The prompts open now for folders made with administrator rights (see ProductManager::createLibraryFolders).

    /** The number of the open prompt that makes the folder, or 0. */
    int findElevatedCreation (const juce::File& folder) const;

    /** Lists a prompt for the folders as open; its number. With the message thread locked. */
    int openElevatedCreation (const juce::Array<juce::File>& folders, bool isContentCheck);

    /** Calls whenAnswered once the prompt with the number is answered. With the message thread locked. */
    void awaitElevatedCreation (int number, std::function<void()> whenAnswered);

    /** Takes the prompt off the list and calls who waits for it, once; nothing when it is gone already. */
    void answerElevatedCreation (int number);

    /** Answers the prompts of the content-folder checks still listed: the general pool, drained, holds none of them
        any more. */
    void answerContentChecks();

    //==============================================================================
    /** Ends every move that a record shows was cut short (a crash, a kill, a power cut), before anything reads the
        folders: finished where the settings on the disk name the new folder already, undone otherwise, so that every
        file is once in the folder the settings name. Returns what the user is told, or "" when there was nothing to
        end. Message thread, at the start. */
    static juce::String finishInterruptedMoves (Talvo::JsonFile& settings);

    // The user-content and VST2 moves: they outlast stop() and reset(), since stopped half-way they would leave the
    // content where no setting names it, and end only with the product manager.
    Talvo::WorkerPool movePool { 1, 0, juce::Thread::Priority::low };
    // The prompts for library folders: beside the moves, since a prompt waiting behind a long copy would hold the
    // window's cover with no prompt open; like them, they outlast stop() and reset() and end with the manager.
    Talvo::WorkerPool promptPool { 1, 0, juce::Thread::Priority::low };

private:
    class MoveContentFolderJob;

    /** Queues the library folder's move on the product manager's general pool; isMovePending() until it has ended. */
    void moveLibraryAsync (const juce::String& family, const juce::File& target);

    /** The user-content move's job: brings the families' files below the root and adopts it, or puts them back. */
    void moveUserContent (const juce::String& root, const Talvo::StopTest& shouldStop);

    /** The VST2 move's job. */
    void moveVst2Plugins (const juce::String& folder, const juce::String& fromFolder, std::set<juce::String> familyKeys,
                          bool canMove, const Talvo::StopTest& shouldStop);

    /** The move's stop test, through which a test build may hold it. */
    Talvo::StopTest heldStopTest (const Talvo::StopTest& shouldStop);

    ProductManager& manager;
    Owner& owner;
    FolderTurns folderTurns;
    std::atomic<bool> movePending { false };

    /** Folders being made with administrator rights behind one prompt, and who waits for its answer. */
    struct ElevatedCreation
    {
        juce::Array<juce::File> folders;
        std::vector<std::function<void()>> waiting; // called once the prompt is answered, on the message thread
        bool isContentCheck = false;                // a content-folder check's, on the general pool
    };
    // The prompts open now, by number (never reused): the message thread's.
    std::map<int, std::shared_ptr<ElevatedCreation>> elevatedCreations;
    int lastElevatedCreation = 0;

    JUCE_DECLARE_NON_COPYABLE (FolderMover)
};
