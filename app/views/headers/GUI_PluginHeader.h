// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/widgets/GUI_Button.h"
#include "views/widgets/GUI_DownloadButton.h"
#include "views/headers/GUI_HeaderText.h"

#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>

class Controller;
class Metadata;

/** The top item of a family page: the family's plug-in with its header picture and logo, an "UPDATE" or "NEW"
    badge, its description, the installed or available version, an install button that fills with the download's
    progress, and a menu of the product's actions. Clicks go to the controller; the product's state and progress
    arrive through the product manager's listener calls.

    The first time it shows a product it asks the metadata fetcher for the product's two pictures and product list.
    It keeps its own record of what it asked for and leaves the cards' iconRequested flag alone: with one shared
    flag, whichever view asked first would starve the other. A header lives as long as its page, and pages are made
    anew whenever the catalogue is, so a new catalogue is asked for again.

    Message thread only; the controller, the product manager and the fetcher must outlive it. */
class GUI_PluginHeader : public juce::Component, private juce::AsyncUpdater, private ProductManager::Listener
{
public:
    GUI_PluginHeader (Controller& controller, ProductManager& productManager, Metadata& metadata);

    /** Stops listening to the product manager before anything else goes. */
    ~GUI_PluginHeader() override;

    /** Shows the first of the ids (id 0 when there is none): the install button by the product's status, the
        version, the description and, once the cache has them, the pictures. The flag is not used. */
    void update (juce::Array<int> productIds, bool flag = false);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The product's header picture (screenshot true) or logo from the picture cache: an SVG document (within the
        SVG limits) or an image of a registered format; none when the file is missing or unreadable. */
    std::unique_ptr<juce::Drawable> loadHeaderImage (bool screenshot) const;

    /** True when the product's purchase date (0:00 local time of that day) lies less than 31 days before now, or
        in the future. */
    static bool isNew (const product::Instance& product, juce::Time now = juce::Time::getCurrentTime());

    /** The product menu as the menu button opens it: "Install", "Uninstall", "Verify", "Version History", enabled
        by the product's state at this moment. */
    juce::PopupMenu createMenu();

    /** The product shown: the catalogue's record of the first id, or an empty one (status unknown) when that id
        is not in the catalogue. */
    const product::Instance& getProduct() const;

    /** The id the actions act on: the first id, 0 when there is none. */
    int getProductId() const { return ids.isEmpty() ? 0 : ids.getFirst(); }

    bool hasHeaderImage() const { return headerImage != nullptr; }
    bool hasLogo() const { return logo != nullptr; }
    const juce::String& getDescriptionText() const { return description; }

    /** The badge shown beside the logo: "UPDATE", "NEW" or nothing. */
    juce::String getBadgeText() const;

    static constexpr int headerHeight = 232;
    static constexpr juce::uint32 badgeColour = 0xfffaa020;
    static constexpr juce::uint32 checkGreen = 0xff01e789;

    GUI_HeaderText title { "Plugin" };
    GUI_Button menuButton { "Menu" };
    GUI_DownloadButton downloadButton { "Install" };
    juce::Label versionLabel;

private:
    void handleAsyncUpdate() override;
    void productStateChanged (int productId) override;
    void progressUpdated (int productId) override;

    void installClicked();
    void showMenu();
    void requestMetadata (int productId);
    void loadPictures();

    Controller& controller;
    ProductManager& productManager;
    Metadata& metadata;
    juce::Array<int> ids;
    std::unique_ptr<juce::Drawable> logo;
    std::unique_ptr<juce::Drawable> headerImage;
    juce::String description;
    std::set<int> requestedProducts; // whose pictures and product list this header has asked for

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_PluginHeader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PluginHeader)
};
