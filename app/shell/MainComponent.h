// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/control/Controller.h"
#include "shell/GUI_Avatar.h"
#include "shell/GUI_LoadingScreen.h"
#include "shell/GUI_Sidebar.h"
#include "views/GUI_LookAndFeel.h"
#include "shell/StartUpChain.h"
#include "views/control/ProgressFormatter.h"

#include "Core/JsonFile.h"
#include "Gui/FocusHighlighter.h"
#include "Gui/MarkdownViewerComponent.h"
#include "Gui/ModalDialog.h"
#include "Gui/ModalLogin.h"
#include "Network/AsyncDownload.h"
#include "Network/CrashReporter.h"
#include "Network/CurlManager.h"
#include "Network/ServerLogin.h"
#include "products/update/AutoUpdater.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductManager.h"
#include "views/GUI_ContentArea.h"
#include "views/control/DialogHost.h"
#include "views/control/MessageDialog.h"
#include "views/settings/GUI_BusyCover.h"
#include "views/settings/GUI_SettingsFrame.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Talvo
{
class LoggingWindow;
} // namespace Talvo

/** The content of the main window and what wires the program together: the account session, the product manager,
    the self-updater, the crash reporter, the one message dialog, the sign-in dialog, the avatar and the loading
    screen. It starts the start-up chain (write access, update, licence agreement, sign-in) and loads the catalogue
    when the chain asks, receives every action string and shows every dialog. Message thread only. */
class MainComponent : public juce::Component,
                      public DialogHost,
                      public juce::ActionBroadcaster,
                      public juce::ActionListener,
                      public ProductManager::Listener
{
public:
    /** Builds everything, then starts the chain: the write-access check and, when it passes, the update check. */
    explicit MainComponent (Talvo::JsonFile& settings);

    /** Stops the product manager first, so that no job reaches a member on its way out. The log is left alone:
        the application deletes it last. */
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** True while the download queue is not empty. */
    bool isDownloading() const;

    //==================================================================================================================
    // The dialog host: the one message dialog on this component; "/confirmDestructive"-like keys are read from the
    // settings.
    using DialogHost::showDialog;
    int showDialog (DialogRequest request) override;
    bool shouldAsk (const char* settingsKey) const override;
    juce::Component& getDialogComponent() override { return *this; }

    /** Ends the dialog of a request: hides it when it shows, and drops its show when that is still on its way, so
        that a dialog without buttons never appears after its end. A dialog that a later one has replaced is gone
        already: the later one stays. The callback is dropped (onReplaced runs). */
    void hideDialog (int request) { messageDialog.hideDialog (request); }

    /** Ends the latest dialog, shown or still on its way. */
    void hideDialog() { messageDialog.hideDialog(); }

    void actionListenerCallback (const juce::String& message) override;
    void errorOccurred (const juce::String& message) override;
    void taskStateChanged (Task, State, float value) override;
    /** Rebuilds the family pages and the queue page from the catalogue, then checks the content folders. */
    void productsChanged() override;

    /** Shows one page: -2 the settings page, -1 the download queue, 0 and up the families in the catalogue's order
        (the loading screen stands for a family page that does not exist). Leaving the settings page is refused
        while a family's library folder is not usable. True when the page shown changed. */
    bool selectPage (int index);

    /** After each catalogue notification: asks about content drives that are missing, or shows that library
        folders are being made. */
    void checkPaths();

    /** The page shown: -2, -1, a family index, or nothing before the sidebar's first selection. */
    std::optional<int> getSelectedPage() const { return selectedPage; }

    /** Asks whether to cancel the downloads and quit; "Exit" empties the queue and quits after it. */
    void askUserToQuit();

    void showLicensingInformation();

    /** The program's own version history: showVersionHistory for "lumora" and this version. */
    void showVersionHistory();

    /** Asks the version-history host for the history of a family's version off the message thread, and shows the
        answer as markdown in the given style when it arrives; "Error" when no answer came. A newer request replaces
        one still running. */
    void showVersionHistory (const juce::String& family, const juce::String& version,
                             const Talvo::MarkdownViewerComponent::Style& style) override;

    /** Stores the newest uploaded dump's time when every dump went up; nothing otherwise. */
    void onCrashUploadFinished (bool allUploaded, juce::Time newest);

    //==================================================================================================================
    /** The process-wide log window, titled for this program (the support-information file is named after it). */
    Talvo::LoggingWindow& getLogWindow();

    /** Builds the user menu the avatar opens. */
    juce::PopupMenu createUserMenu();

    /** Where the views send their requests about products. */
    Controller& getController() { return controller; }

    /** The markdown style of the agreement, the licensing information and the version history. */
    Talvo::MarkdownViewerComponent::Style documentStyle() override;

    /** The licensing information shown from the user menu. */
    static juce::String licensingText();

    /** The maker's web domain named in the connection-error texts. */
    static constexpr const char* webDomain = "talvo.com";

    //==================================================================================================================
    // What the views and the tests reach: the engine, the dialogs and the pages.
    ProductManager& getProductManager() { return productManager; }
    Metadata& getMetadata() { return metadata; }
    ProgressFormatter& getProgressFormatter() { return progressFormatter; }
    Talvo::ServerLogin& getServerLogin() { return serverLogin; }
    StartUpChain& getStartUp() { return startUp; }
    Talvo::ModalDialog& getDialog() { return messageDialog.getDialog(); }
    Talvo::ModalLogin& getLoginDialog() { return loginDialog; }
    juce::ProgressBar& getProgressBar() { return progressBar; }
    double getProgress() const { return progress; }                                // of the progress dialog's bar
    Talvo::MarkdownViewerComponent& getDocumentViewer() { return markdownViewer; } // the licensing information
    GUI_Avatar& getAvatar() { return avatar; }
    GUI_Sidebar& getSidebar() { return sidebar; }
    GUI_SettingsFrame& getSettingsFrame() { return settingsFrame; }
    GUI_LoadingScreen& getLoadingScreen() { return loadingScreen; }

    /** How much of a version history the dialog shows: far more than anyone reads there, and little enough that
        laying it out, again on every resize, keeps the window answering; a history may be megabytes long. */
    static constexpr size_t maximumShownHistoryBytes = 16 * 1024;

    /** The text of a version history as the dialog shows it: a longer one is cut after its last whole line within
        maximumShownHistoryBytes, and says so. */
    static juce::String shownHistory (const juce::MemoryBlock& body);
    GUI_ContentArea* getQueuePage() { return queuePage.get(); }
    const juce::OwnedArray<GUI_ContentArea>& getPages() const { return pages; } // in the catalogue's family order

private:
    void handleLoginReply (const Talvo::DownloadManager::DownloadResult& result);
    void showUserMenu();
    void showPage (int index);
    void showHistoryReply (const juce::String& text, const Talvo::MarkdownViewerComponent::Style& style);

    // The steps of the action messages (actionListenerCallback).
    void showLoginDialog();
    void logOut();
    void loadAccountData();
    void catalogueFailed();
    int showProgressDialog (const juce::String& title, const juce::String& text);
    void endFirstRun();

    std::shared_ptr<Talvo::CurlManager> curlManager;
    Talvo::FocusHighlighter focusHighlighter;
    AutoUpdater autoUpdater;
    Talvo::JsonFile& settings;
    Talvo::CrashReporter crashReporter;
    GUI_Background background;
    Talvo::ModalLogin loginDialog { 1013 };
    Talvo::ServerLogin serverLogin;
    double progress = 0;
    juce::ProgressBar progressBar { progress };
    Talvo::MarkdownViewerComponent markdownViewer { {} };
    // After the components its requests show (the progress bar, the document viewer): it takes them off first.
    MessageDialog messageDialog { *this };
    ProductManager productManager;
    ProgressFormatter progressFormatter;
    Metadata metadata;
    Controller controller;
    StartUpChain startUp;
    GUI_Avatar avatar;
    GUI_Sidebar sidebar;
    juce::OwnedArray<GUI_ContentArea> pages; // one per family, in the catalogue's family order
    std::unique_ptr<GUI_ContentArea> queuePage;
    GUI_SettingsFrame settingsFrame;
    GUI_LoadingScreen loadingScreen;

    // The dialogs without buttons that an end message takes down, each its own: a first run stopped by a folder move
    // ends after the move's dialog has replaced its own.
    int installDialog = 0, fixDialog = 0, moveDialog = 0, firstRunDialog = 0, foldersDialog = 0;
    int elevationsAwaited = 0;                     // library-folder creations waiting for the system's prompt
    std::unique_ptr<GUI_BusyCover> elevationCover; // while they wait
    std::unique_ptr<Talvo::AsyncDownload> historyRequest;
    std::unique_ptr<Talvo::ModalDialog> historyDialog;
    std::optional<int> selectedPage;
    // Made on first use only: making the log window maps it on the screen and takes the focus (so that a menu open
    // at that moment closes) although it counts as hidden.
    juce::Component::SafePointer<Talvo::LoggingWindow> logWindow;

    bool hasPainted = false;                                // the test build reports the first frame
    bool catalogueShown = false, catalogueFrameDue = false; // and the first with the catalogue shown

    JUCE_DECLARE_WEAK_REFERENCEABLE (MainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
