// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/widgets/GUI_Button.h"
#include "views/widgets/GUI_DownloadButton.h"
#include "views/headers/GUI_HeaderText.h"

#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <string>

class Controller;
class Metadata;

/** The top item of a family page: the family's plug-in with its header picture and logo, an "UPDATE" or "NEW"
    badge, its description, the installed or available version, an install button that fills with the download's
    progress, and a menu of the product's actions. Clicks go to the controller; the product's state and progress
    arrive through the product manager's listener calls.

    The pictures are read and decoded off the message thread, once per change of file (a product with other picture
    references, or a newer file the fetcher wrote), and drawn there into images of the size they are shown at, once
    per size: paint only copies the images, and updates and repaints reuse them (a resize draws them anew, and shows
    the previous images scaled meanwhile). A file that is missing, undecodable, refused by the limits for pictures
    from the network or drawing nothing shows nothing, and is remembered as such (PictureFailures): no later header or
    start draws those contents again.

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
        version, the description and, once the cache has them and they are decoded, the pictures. The flag is not
        used. */
    void update (juce::Array<int> productIds, bool flag = false);

    void paint (juce::Graphics& g) override;
    void resized() override;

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

    /** True when the product has a header picture (or logo) to show: decoded, and not found to draw nothing. */
    bool hasHeaderImage() const { return pictures[screenshotPicture].source != nullptr; }
    bool hasLogo() const { return pictures[logoPicture].source != nullptr; }

    /** The image paint draws of the header picture (or logo): rendered at the size shown; null while none is. */
    const juce::Image& getHeaderImage() const { return pictures[screenshotPicture].image; }
    const juce::Image& getLogoImage() const { return pictures[logoPicture].image; }

    /** True while a picture is being read and decoded, or drawn into its image, for the header. */
    bool arePicturesPending() const
    {
        return pictures[0].pending || pictures[1].pending || pictures[0].rendering || pictures[1].rendering;
    }

    /** The pictures read and decoded, and the images drawn of them, so far by this header (a test's measure of work
        done). */
    int getNumPicturesDecoded() const { return numPicturesDecoded; }
    int getNumPicturesRendered() const { return numPicturesRendered; }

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
    class PictureJob;
    class DecodeJob;
    class RenderJob;
    struct PicturePool;
    struct Source;

    enum PictureKind
    {
        screenshotPicture,
        logoPicture
    };

    /** What the header knows of one of its pictures. */
    struct PictureState
    {
        std::string reference;                // the reference of the picture shown or being decoded
        juce::uint64 wanted = 0;              // the decoding whose result is kept; older ones are dropped
        bool pending = false;                 // a decoding is on its way
        std::atomic<bool> arrived { false };  // the fetcher wrote a newer file (set on its request thread)
        std::shared_ptr<const Source> source; // the decoded picture; null when there is none to show
        juce::Image image;                    // the picture drawn at renderSize; null until it is
        juce::Rectangle<int> renderSize;      // the size in pixels of the image last asked for
        bool rendering = false;               // an image is being drawn
        const std::shared_ptr<std::atomic<juce::uint64>> latestRender = // the render whose result is kept: older
            std::make_shared<std::atomic<juce::uint64>> (0);            // ones are not started, or dropped
    };

    /** Where paint puts the pictures, the badge and the text at the current size. */
    struct Layout
    {
        juce::Rectangle<float> screenshotArea, screenshot, logoArea, logo;
        float x = 0, a = 0; // the free band left for the logo and the text
    };

    void handleAsyncUpdate() override;
    void productStateChanged (int productId) override;
    void progressUpdated (int productId) override;

    void installClicked();
    void showMenu();
    void requestMetadata (int productId);
    Layout layout() const;
    void refreshPicture (PictureKind kind, bool fileChanged);
    void pictureDecoded (PictureKind kind, juce::uint64 decoding, std::shared_ptr<const Source> decoded);
    void requestRenders();
    void pictureRendered (PictureKind kind, juce::uint64 render, juce::Image image);

    Controller& controller;
    ProductManager& productManager;
    Metadata& metadata;
    juce::Array<int> ids;
    juce::String description;
    std::set<int> requestedProducts; // whose pictures and product list this header has asked for
    std::array<PictureState, 2> pictures;
    float renderScale = 1.0f; // physical pixels per logical one, as the last paint saw it
    int numPicturesDecoded = 0;
    int numPicturesRendered = 0;
    const juce::SharedResourcePointer<PicturePool> picturePool; // one low-priority thread shared by all headers

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_PluginHeader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_PluginHeader)
};
