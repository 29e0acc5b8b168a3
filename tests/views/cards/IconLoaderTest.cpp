// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/EffectsTestSupport.h"
#include "Gui/HostilePicturesSupport.h"
#include "products/ProductTestSupport.h"
#include "support/ServiceTestBase.h"

#include "Core/KnownFolders.h"
#include "Gui/BlendModes.h"
#include "Gui/ImageEffects.h"
#include "Renderer/ImageFileFormats.h"
#include "Gui/JuceSvgSupport.h"
#include "Renderer/WebPImageFormat.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"
#include "views/cards/GUI_IconLoader.h"
#include "views/PictureFailures.h"

using namespace ProductTests;
using EffectsTest::bytesOf;
using EffectsTest::getPixel;
using EffectsTest::Pixel;
using TestSupport::waitUntil;

namespace
{
/** The icon stamp of the demo catalogue's first publication. */
constexpr juce::int64 baseStamp = 1709294400;

constexpr int shadowSize = GUI_IconLoader::iconSize + 120;

/** What the loader tells its listeners, in arrival order. */
struct IconEvents : GUI_IconLoader::Listener
{
    void iconLoaded (int id) override { loaded.add (id); }
    void iconReleased (int id) override { released.add (id); }

    juce::Array<int> loaded, released;
};

juce::String solidSvg (const juce::String& colour)
{
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)"
           R"(<rect x="0" y="0" width="10" height="10" fill=")"
           + colour + R"("/></svg>)";
}

juce::String nestedSvg (int depth)
{
    juce::MemoryOutputStream text;
    text << R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10">)";
    for (int i = 0; i < depth; ++i)
        text << "<g>";
    for (int i = 0; i < depth; ++i)
        text << "</g>";
    text << "</svg>";
    return text.toString();
}

bool isTransparent (const juce::Image& image, int side)
{
    return image.getFormat() == juce::Image::ARGB && image.getWidth() == side && image.getHeight() == side
           && bytesOf (image) == std::vector<juce::uint8> ((size_t) (side * side * 4), 0);
}

bool allNull (const product::Instance& product)
{
    return std::all_of (product.images.begin(), product.images.end(), [] (const auto& i) { return i.isNull(); });
}

size_t imageBytesOf (const product::Instance& product)
{
    size_t bytes = 0;
    for (const auto& image : product.images)
        bytes += GUI_IconLoader::imageBytes (image);
    return bytes;
}

/** Writes a cache file as the fetcher would, dated now: newer than every stamp used here. */
void writeCacheFile (const juce::File& file, const juce::String& text)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (text));
}

void writePng (const juce::File& file, juce::Colour colour, int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    file.deleteFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

/** Every loader of these suites: the product manager's products, an icon loader and what it tells. */
class LoaderFixture
{
protected:
    /** Waits until every render has ended and the calls they posted have run. */
    [[nodiscard]] static bool settle (GUI_IconLoader& loader)
    {
        if (! waitUntil ([&loader] { return loader.getNumQueuedRenders() == 0; }, 60000))
            return false;
        // The results and the renders let go are taken on the message thread, within the call that handles them.
        if (! waitUntil ([&loader] { return loader.isSettled(); }, 10000))
            return false;
        auto ran = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([ran] { *ran = true; }); // behind every call posted so far
        return waitUntil ([ran] { return ran->load(); }, 10000);
    }

    static juce::File cacheFile (const juce::String& name)
    {
        return Talvo::applicationDataFolder().getChildFile ("cache/images").getChildFile (name);
    }

    IconEvents events;
};
} // namespace

//==============================================================================
/** A signed-in product manager on the demo catalogue, its metadata fetcher and one icon loader. */
class IconLoaderTest : public TestSupport::WithReferenceService<ManagerTest>, protected LoaderFixture
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE (service.resetControl());
        useDriveCAlone();

        start();
        ASSERT_NO_FATAL_FAILURE (signInAsDemo (*login));
        ASSERT_TRUE (loadCatalogue());
        manager->setAutoUpdate (false);
        ASSERT_TRUE (waitUntil ([this] { return ! manager->hasPendingTasks(); }, 20000));

        metadata = std::make_unique<Metadata> (*manager, *login, root());
        makeLoader();
    }

    void TearDown() override
    {
        loader.reset(); // the page's loader goes before the fetcher, which goes before the product manager
        metadata.reset();
        ManagerTest::TearDown();
        driveList.reset();
    }

    juce::String root() const override { return service.rootAddress(); }

    void makeLoader()
    {
        loader = std::make_unique<GUI_IconLoader> (*manager, *metadata);
        loader->addListener (&events);
    }

    [[nodiscard]] bool loadCatalogue()
    {
        recorder.actions.clear();
        manager->refreshProducts();
        return waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000)
               && ! manager->getProductIds().empty();
    }

    /** Requests a missing icon and waits for its arrival: every earlier icon request has then been answered, as
        the fetcher hands requests out in order. */
    [[nodiscard]] bool iconRequestBarrier()
    {
        auto arrived = std::make_shared<std::atomic<bool>> (false);
        const auto reference =
            "/images/barrier_" + std::to_string (++barriers) + "_" + std::to_string (baseStamp) + ".svg";
        metadata->requestIcon (reference, [arrived] { *arrived = true; });
        return waitUntil ([arrived] { return arrived->load(); }, 20000);
    }

    static int requestsTo (const juce::String& pattern)
    {
        const auto log = service.requestLog (pattern);
        const auto* requests = log["requests"].getArray();
        return requests != nullptr ? requests->size() : -1;
    }

    static juce::String serviceBody (const std::string& path) { return service.fetch (juce::String (path)).body; }

    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<GUI_IconLoader> loader;
    int barriers = 0;
};

TEST (IconLoaderImages, EachImageIsItsEffectsAppliedInTurnAndTheShadowsTheImagesDrawnAndBlurred)
{
    const auto drawnShadow = [] (const juce::Image& image)
    {
        juce::Image shadow (juce::Image::ARGB, image.getWidth() + 120, image.getHeight() + 120, true);
        {
            juce::Graphics g (shadow);
            g.drawImageAt (image, 60, 60);
        }
        gin::stackBlurImage (shadow, 60);
        return shadow;
    };

    // A rendered icon, noise with every byte combination an ARGB pixel can hold (colour above its alpha too),
    // a small sparse drawing, and images without alpha.
    auto sparse = EffectsTest::makeNoise (juce::Image::ARGB, 37, 23, 5);
    {
        juce::Graphics g (sparse);
        g.getInternalContext().fillRect ({ 3, 2, 30, 19 }, true); // transparent black but for a frame of noise
    }
    const juce::Image inputs[] = {
        JuceSvg::draw (solidSvg ("#3c78d8"), GUI_IconLoader::iconSize, GUI_IconLoader::iconSize),
        EffectsTest::makeNoise (juce::Image::ARGB, GUI_IconLoader::iconSize, GUI_IconLoader::iconSize, 3),
        sparse,
        EffectsTest::makeNoise (juce::Image::RGB, 40, 30, 4),
        EffectsTest::makeNoise (juce::Image::SingleChannel, 20, 25, 6),
    };

    for (const auto& plain : inputs)
    {
        SCOPED_TRACE (juce::String ((int) plain.getFormat()) + " " + juce::String (plain.getWidth()));
        const auto made = GUI_IconLoader::makeImages (plain).images;

        auto contrast = plain.createCopy();
        gin::applyContrast (contrast, 20.0f);
        auto grey = plain.createCopy();
        gin::applyGreyScale (grey);
        gin::applyBlend (grey, gin::BlendMode::multiply, juce::Colour (0xff94aac2));
        if (grey.hasAlphaChannel())
            grey.multiplyAllAlphas (0.66f);
        auto bright = grey.createCopy();
        gin::applyBrightnessContrast (bright, 10.0f, 20.0f);

        EXPECT_EQ (bytesOf (plain), bytesOf (made[0]));
        EXPECT_EQ (bytesOf (contrast), bytesOf (made[1]));
        EXPECT_EQ (bytesOf (grey), bytesOf (made[2]));
        EXPECT_EQ (bytesOf (bright), bytesOf (made[3]));
        EXPECT_EQ (bytesOf (drawnShadow (plain)), bytesOf (made[4]));
        EXPECT_EQ (bytesOf (drawnShadow (grey)), bytesOf (made[5]));
        EXPECT_EQ (bytesOf (drawnShadow (plain)), bytesOf (GUI_IconLoader::makeShadow (plain)));
    }
}

TEST_F (IconLoaderTest, ACachedIconGivesSixImagesWithoutARequest)
{
    constexpr int id = 230447;
    const auto logo = manager->getProduct (id).logo;
    ASSERT_EQ (logo, "/images/pellar_logo_" + std::to_string (baseStamp) + ".svg");
    const auto svg = serviceBody (logo);
    ASSERT_TRUE (svg.contains ("<svg"));
    writeCacheFile (cacheFile ("pellar_logo.svg"), svg);
    const auto fetchedBefore = requestsTo ("/images/pellar_logo_*");

    loader->loadIconAsync (id);
    EXPECT_TRUE (manager->getProduct (id).iconRequested);
    ASSERT_TRUE (waitUntil ([this] { return events.loaded.contains (id); }, 20000));
    ASSERT_TRUE (iconRequestBarrier());
    ASSERT_TRUE (settle (*loader));
    EXPECT_EQ (requestsTo ("/images/pellar_logo_*"), fetchedBefore) << "a current cached icon is not fetched";
    EXPECT_EQ (events.loaded, juce::Array<int> ({ id })) << "one render: no newer file arrived";

    const auto& product = manager->getProduct (id);
    EXPECT_TRUE (product.iconLoaded);
    EXPECT_TRUE (product.iconRequested);
    const auto& images = product.images;
    const auto expectedPlain = JuceSvg::draw (svg, GUI_IconLoader::iconSize, GUI_IconLoader::iconSize);
    EXPECT_EQ (bytesOf (images[0]), bytesOf (expectedPlain)) << "the plain image is the rendered icon";
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE (i);
        const auto side = i < 4 ? GUI_IconLoader::iconSize : shadowSize;
        EXPECT_EQ (images[(size_t) i].getFormat(), juce::Image::ARGB);
        EXPECT_EQ (images[(size_t) i].getBounds(), juce::Rectangle<int> (side, side));
        EXPECT_FALSE (isTransparent (images[(size_t) i], side));
    }

    // The demo icon is an opaque tile: its middle shows what each effect did.
    const auto centre = GUI_IconLoader::iconSize / 2;
    const auto plain = getPixel (images[0], centre, centre);
    const auto grey = getPixel (images[2], centre, centre);
    const auto bright = getPixel (images[3], centre, centre);
    ASSERT_EQ (plain.a, 255);
    EXPECT_NE (bytesOf (images[1]), bytesOf (images[0])) << "contrast changed the colours";
    EXPECT_NEAR (grey.a, 168, 1) << "grey keeps 66% of the alpha";
    // Grey tinted by the text colour (0x94aac2): blue is the brightest channel, red the darkest.
    EXPECT_LT (grey.r, grey.g);
    EXPECT_LT (grey.g, grey.b);
    EXPECT_EQ (bright.a, grey.a);
    EXPECT_NE (bright, grey) << "the bright grey differs";
    // The shadows: the icon's footprint blurred, centred in a margin of 60 pixels that fades out.
    const auto shadowCentre = getPixel (images[4], shadowSize / 2, shadowSize / 2);
    EXPECT_GT (shadowCentre.a, 200);
    EXPECT_EQ (getPixel (images[4], 0, 0).a, 0);
    EXPECT_LT (getPixel (images[5], shadowSize / 2, shadowSize / 2).a, shadowCentre.a) << "the grey's alpha is lower";
}

TEST_F (IconLoaderTest, ANewerIconOnTheServiceReplacesTheCachedOne)
{
    constexpr int id = 230447;
    const auto logo = manager->getProduct (id).logo;
    const auto cached = cacheFile ("pellar_logo.svg");
    writeCacheFile (cached, solidSvg ("#ff0000"));
    ASSERT_TRUE (cached.setLastModificationTime (juce::Time ((baseStamp - 1) * 1000))); // older than the stamp
    const auto svg = serviceBody (logo);
    const auto newer = bytesOf (JuceSvg::draw (svg, GUI_IconLoader::iconSize, GUI_IconLoader::iconSize));
    const auto fetchedBefore = requestsTo ("/images/pellar_logo_*");

    // The cached icon is drawn and so is the newer one, on two threads: whichever ends first, the newer one is what
    // stays (the cached one is not shown at all when the newer one came first).
    const auto shown = [&] { return manager->getProduct (id).images[0]; };
    loader->loadIconAsync (id);
    ASSERT_TRUE (waitUntil ([&] { return shown().isValid() && bytesOf (shown()) == newer; }))
        << "the newer icon replaced the cached one";
    ASSERT_TRUE (settle (*loader));

    EXPECT_EQ (requestsTo ("/images/pellar_logo_*"), fetchedBefore + 1);
    EXPECT_EQ (cached.loadFileAsString(), svg);
    EXPECT_EQ (bytesOf (shown()), newer) << "an older render replaced it";
    EXPECT_TRUE (events.loaded.contains (id));
    const auto& product = manager->getProduct (id);
    EXPECT_FALSE (product.iconRequested) << "the next card bound to it asks again";
    EXPECT_TRUE (product.iconLoaded);
}

TEST_F (IconLoaderTest, TheIconFileFollowsTheCacheNameOfItsReference)
{
    struct Case
    {
        const char* reference;
        const char* cacheName; // the file written before the request; "" for none
        const char* content;   // "svg:<colour>", "png:<colour>" or raw text
        const char* expected;  // "colour:<rrggbb>", "transparent" or "null"
    };
    // Stamps below the files' dates, or none: nothing is fetched, whatever the name.
    const Case cases[] = {
        { "/images/a_b_123.svg", "a_b.svg", "svg:#ff0000", "colour:ff0000" },
        { "icon_5.svg", "icon.svg", "svg:#00ff00", "colour:00ff00" },
        { "/images/logo.svg", "logo.svg.svg", "svg:#0000ff", "colour:0000ff" },
        { "https://cdn.test/art/plugin_logo_7.SVG", "plugin_logo.SVG", "svg:#ffff00", "colour:ffff00" },
        { "/images/12_shot_9.png", "shot.png", "png:#00ffff", "colour:00ffff" },
        { "/images/missing_0.svg", "", "", "transparent" },
        { "/images/12_missing_0.png", "", "", "null" },
        { "/images/1_broken_3.png", "broken.png", "not a picture", "null" },
        { "/images/.._123.svg", "", "", "null" }, // refused: no file of its own
        { "", "", "", "null" },
    };

    const auto& ids = manager->getProductIds();
    ASSERT_GE (ids.size(), std::size (cases));
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        const juce::String content (c.content);
        const auto file = cacheFile (c.cacheName);
        if (content.startsWith ("svg:"))
            writeCacheFile (file, solidSvg (content.substring (4)));
        else if (content.startsWith ("png:"))
            writePng (file, juce::Colour::fromString ("ff" + content.substring (5)), 400, 400);
        else if (content.isNotEmpty())
            writeCacheFile (file, content);
        manager->getProduct (ids[i]).logo = c.reference;
        loader->loadIconAsync (ids[i]);
    }
    ASSERT_TRUE (settle (*loader));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.reference);
        const juce::String expected (c.expected);
        const auto& product = manager->getProduct (ids[i]);
        EXPECT_TRUE (product.iconLoaded);
        if (expected == "null")
        {
            EXPECT_TRUE (allNull (product));
        }
        else if (expected == "transparent")
        {
            for (size_t k = 0; k < 6; ++k)
                EXPECT_TRUE (isTransparent (product.images[k], k < 4 ? GUI_IconLoader::iconSize : shadowSize));
        }
        else
        {
            const auto colour = juce::Colour::fromString ("ff" + expected.substring (7));
            const auto& plain = product.images[0];
            ASSERT_TRUE (plain.isValid());
            EXPECT_LE (juce::jmax (plain.getWidth(), plain.getHeight()), GUI_IconLoader::iconSize);
            const auto pixel = getPixel (plain, plain.getWidth() / 2, plain.getHeight() / 2);
            EXPECT_EQ (pixel, (Pixel { colour.getRed(), colour.getGreen(), colour.getBlue(), 255 }));
        }
    }
    EXPECT_EQ (requestsTo ("/images/*"), 0) << "every file was current or refused";
}

TEST_F (IconLoaderTest, BrokenOrDeeplyNestedSvgGivesTransparentImages)
{
    const std::pair<const char*, juce::String> files[] = {
        { "broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect" },
        { "deep.svg", nestedSvg (100000) },
        { "notsvg.svg", "<html><body/></html>" },
    };
    const auto& ids = manager->getProductIds();
    for (size_t i = 0; i < std::size (files); ++i)
    {
        writeCacheFile (cacheFile (files[i].first), files[i].second);
        manager->getProduct (ids[i]).logo = juce::String (files[i].first).replace (".svg", "_1.svg").toStdString();
        loader->loadIconAsync (ids[i]);
    }
    ASSERT_TRUE (settle (*loader));

    for (size_t i = 0; i < std::size (files); ++i)
    {
        SCOPED_TRACE (files[i].first);
        const auto& product = manager->getProduct (ids[i]);
        EXPECT_TRUE (product.iconLoaded);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_TRUE (isTransparent (product.images[k], k < 4 ? GUI_IconLoader::iconSize : shadowSize));
    }
}

// A cached icon from a hostile service: an SVG whose references loop, chain or multiply is drawn or gives the
// transparent images (as any undrawable SVG does), a raster file declaring more pixels than the budget gives none,
// before anything of that size is allocated; sound files of each kind show.
TEST (IconLoaderFiles, HostileIconsShowNothingAndSoundOnesShow)
{
    const TestSupport::Sandbox sandbox;
    for (const auto& c : HostilePictures::svgCases())
    {
        SCOPED_TRACE (c.name);
        const auto file = sandbox.root().getChildFile (juce::String (c.name) + ".svg");
        ASSERT_TRUE (file.replaceWithText (c.svg));
        // JUCE's reader draws the original text in the renderer's process: whatever the document does there, the
        // icon is drawn or is the shared transparent images.
        const auto images = GUI_IconLoader::renderIcon (file).images;
        if (images == GUI_IconLoader::transparentImages().images)
            continue;
        for (size_t i = 0; i < images.size(); ++i)
        {
            EXPECT_EQ (i < 4 ? GUI_IconLoader::iconSize : shadowSize, images[i].getWidth());
        }
    }
    const auto sound = sandbox.root().getChildFile ("sound.svg");
    ASSERT_TRUE (sound.replaceWithText (HostilePictures::svgDocument (HostilePictures::redSquare)));
    EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (GUI_IconLoader::renderIcon (sound).images[0], 108, 108));

    const HostilePictures::AddressSpaceCap cap;
    for (const auto& c : HostilePictures::rasterCases())
    {
        SCOPED_TRACE (c.name);
        const auto file = sandbox.root().getChildFile (juce::String (c.name) + c.extension);
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        const auto images = GUI_IconLoader::renderIcon (file).images;
        EXPECT_EQ (c.width, images[0].getWidth());
        for (const auto& image : images)
            EXPECT_EQ (c.width > 0, image.isValid());
    }
}

// The renderer's icon and the images made from it while and after it draws are the same as the images made from
// the drawn icon alone: an SVG icon at the loader's size, one drawn to its edges and one half transparent, in turns
// so that each one's images take memory another's had; and a raster icon smaller than that size.
TEST (IconLoaderFiles, ARenderedIconsImagesAreThoseOfItsPlainImage)
{
    const TestSupport::Sandbox sandbox;
    juce::Array<juce::File> files;
    const juce::String svgs[] = {
        solidSvg ("#3c78d8"),
        R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48"><linearGradient id="g"><stop offset="0" )~"
        R"~(stop-color="#ff8800"/><stop offset="1" stop-color="#0088ff" stop-opacity="0.3"/></linearGradient>)~"
        R"~(<circle cx="24" cy="24" r="20" fill="url(#g)" opacity="0.7"/></svg>)~",
    };
    for (int i = 0; i < 4; ++i)
    {
        files.add (sandbox.root().getChildFile ("icon" + juce::String (i) + ".svg"));
        ASSERT_TRUE (files.getLast().replaceWithText (svgs[i % 2]));
    }
    files.add (sandbox.root().getChildFile ("small.png"));
    {
        juce::MemoryOutputStream png;
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (
            EffectsTest::makeNoise (juce::Image::ARGB, 40, 30, 7).convertedToFormat (juce::Image::RGB), png));
        ASSERT_TRUE (files.getLast().replaceWithData (png.getData(), png.getDataSize()));
    }

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto images = GUI_IconLoader::renderIcon (file).images;
        ASSERT_TRUE (images[0].isValid());
        const auto expected = GUI_IconLoader::makeImages (images[0]).images;
        for (size_t i = 0; i < images.size(); ++i)
            EXPECT_EQ (bytesOf (expected[i]), bytesOf (images[i])) << "image " << i;
    }
}

// An icon whose contents could not be drawn is remembered by them, on disk: no loader (the next start's neither) draws
// those contents again, in whatever file, however much the reader spent on them, while other contents are drawn.
TEST (IconLoaderFiles, AnIconThatCouldNotBeDrawnIsNotDrawnAgain)
{
    const TestSupport::Sandbox sandbox;
    juce::MemoryOutputStream png;
    {
        juce::Image image (juce::Image::ARGB, GUI_IconLoader::iconSize, GUI_IconLoader::iconSize, false);
        image.clear (image.getBounds(), juce::Colours::red);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, png));
    }
    const auto soundPng = png.getMemoryBlock();
    auto damagedPng = soundPng;
    std::memset (damagedPng.begin(), 0, 8); // no PNG signature: no format takes it
    const auto soundSvg = solidSvg ("#ff0000");
    const auto undrawnSvg = soundSvg.replace ("<svg ", "<svh "); // well-formed, but no SVG document

    // Nested past what JUCE's reader survives: the renderer dies on it.
    const auto deepSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                         + juce::String::repeatedString ("<g>", 100000) + juce::String::repeatedString ("</g>", 100000)
                         + "</svg>";
    const auto bytes = [] (const juce::String& text)
    { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    struct Case
    {
        const char* name;
        juce::MemoryBlock undrawable, sound;
    };
    const Case cases[] = {
        { "refused.svg", bytes (undrawnSvg), bytes (soundSvg) },
        { "undecodable.png", damagedPng, soundPng },
        { "renderer_killing.svg", bytes (deepSvg), bytes (soundSvg) },
    };
    const auto write = [] (const juce::String& name, const juce::MemoryBlock& contents)
    {
        const auto file = Talvo::applicationDataFolder().getChildFile ("cache/images").getChildFile (name);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithData (contents.getData(), contents.getSize()));
        return file;
    };
    const auto showsNothing = [] (const juce::File& file)
    {
        const auto plain = GUI_IconLoader::renderIcon (file).images[0];
        return plain.isNull() || isTransparent (plain, GUI_IconLoader::iconSize);
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (showsNothing (write (c.name, c.undrawable)));
        EXPECT_TRUE (PictureFailures().hasFailed (PictureFailures::digestOf (c.undrawable))) << "remembered on disk";

        // The same contents in another file: not drawn again (the renderer, which died on one, is not asked).
        const auto failed = TestSupport::logLinesWith ("A picture could not be drawn");
        EXPECT_TRUE (showsNothing (write (juce::String ("again_") + c.name, c.undrawable)));
        EXPECT_EQ (failed, TestSupport::logLinesWith ("A picture could not be drawn")) << "drawn again";

        // Other contents in the same file are drawn, and known as drawn.
        const auto images = GUI_IconLoader::renderIcon (write (c.name, c.sound)).images;
        EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (images[0], 108, 108)) << "other contents are drawn";
        EXPECT_FALSE (PictureFailures().hasFailed (PictureFailures::digestOf (c.sound)));

        // Contents remembered as failed are not drawn, whatever they would show.
        PictureFailures().remember (PictureFailures::digestOf (c.sound));
        EXPECT_TRUE (showsNothing (write (juce::String ("remembered_") + c.name, c.sound)));
        PictureFailures().forget (PictureFailures::digestOf (c.sound));
    }
}

// The file of remembered failures is the program's own, but whatever it holds (a line torn by an ended program, a
// hand edit) is read without failing: what is not a change in its form is passed over, and the rest is kept.
TEST (IconLoaderFiles, TheRememberedFailuresAreReadWhateverTheirFileHolds)
{
    const TestSupport::Sandbox sandbox;
    ASSERT_TRUE (PictureFailures::storeFile().getParentDirectory().createDirectory());
    const auto digest = PictureFailures::digestOf ("<svh/>", 6);
    const auto other = PictureFailures::digestOf ("<svh />", 7);
    ASSERT_EQ (32u, digest.size());
    const auto kept = "+" + juce::String (digest) + "\n";

    struct Case
    {
        const char* name;
        juce::String store;
        bool failed;
    };
    const Case cases[] = {
        { "empty", "", false },
        { "not lines of changes", "{\"cache/images/kept.svg\": {", false },
        { "a digest in capitals", kept.toUpperCase(), false },
        { "a digest cut short", kept.substring (0, 20) + "\n", false },
        { "a digest too long", kept.trimEnd() + "0\n", false },
        { "the failure alone", kept, true },
        { "the failure without its line's end", kept.trimEnd(), true },
        { "forgotten afterwards", kept + "-" + juce::String (digest) + "\n", false },
        { "remembered again", kept + "-" + juce::String (digest) + "\n" + kept, true },
        { "among lines of other kinds",
          "x\n\n+" + juce::String (other) + "\n*" + juce::String (digest) + "\n+" + juce::String (digest) + "junk\n"
              + kept,
          true },
        { "larger than the memory ever writes",
          juce::String::repeatedString (kept, (int) (2 * PictureFailures::maxKept + 100)), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (PictureFailures::storeFile().replaceWithText (c.store));
        PictureFailures failures;
        EXPECT_EQ (c.failed, failures.hasFailed (digest));
        failures.remember (digest);
        EXPECT_TRUE (failures.hasFailed (digest));
        EXPECT_TRUE (PictureFailures().hasFailed (digest)) << "written for the next start";
        EXPECT_EQ (c.failed && juce::String (c.name) == "among lines of other kinds",
                   PictureFailures().hasFailed (other));
    }
}

// A service may have thousands of pictures that fail: the memory keeps the last maxKept of them, for the next start
// too, and its file stays within a bound however many come and go.
TEST (IconLoaderFiles, ThousandsOfFailuresAreKeptWithinABound)
{
    const TestSupport::Sandbox sandbox;
    const auto digestOf = [] (int i)
    {
        const auto text = juce::String ("picture ") + juce::String (i);
        return PictureFailures::digestOf (text.toRawUTF8(), text.getNumBytesAsUTF8());
    };
    const auto count = (int) PictureFailures::maxKept + 50;
    {
        PictureFailures failures;
        for (int i = 0; i < count; ++i)
            failures.remember (digestOf (i));
        failures.forget (digestOf (count - 1));
    }
    PictureFailures next;
    EXPECT_FALSE (next.hasFailed (digestOf (0))) << "the oldest went";
    EXPECT_FALSE (next.hasFailed (digestOf (49)));
    EXPECT_FALSE (next.hasFailed (digestOf (count - 1))) << "forgotten";
    for (const auto i : { 50, 1000, count / 2, count - 2 })
        EXPECT_TRUE (next.hasFailed (digestOf (i))) << i;
    EXPECT_LE (PictureFailures::storeFile().getSize(), (juce::int64) (2 * PictureFailures::maxKept + 1) * 34);
}

// The loader decodes with the program's own list of formats: a WebP icon is drawn on the card like any other.
// Costly icons asked for first, then the icons of the cards on screen: those are drawn next, after at most the costly
// one under way, not behind every costly one (each of which runs the renderer to its limits).
TEST_F (IconLoaderTest, TheIconsOnScreenAreDrawnBeforeCostlyOnesAskedForEarlier)
{
    const auto& ids = manager->getProductIds();
    constexpr int costly = 5, onScreen = 3;
    ASSERT_GE (ids.size(), costly + onScreen);

    // A thousand wide stroked circles in a huge view box: JUCE takes them past the renderer's deadline or memory.
    juce::String circles;
    for (int i = 0; i < 1000; ++i)
        circles << "<circle cx=\"500000\" cy=\"500000\" r=\"" << (400000 + i * 100)
                << "\" fill=\"none\" stroke=\"#00ff00\" stroke-width=\"2\"/>";
    for (int i = 0; i < costly + onScreen; ++i)
    {
        const auto name = juce::String (i < costly ? "costly_" : "shown_") + juce::String (i);
        const auto svg = i < costly ? R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1000000 1000000">)"
                                          + circles + "<!-- " + name + " --></svg>"
                                    : solidSvg ("#ff0000");
        ASSERT_NO_FATAL_FAILURE (writeCacheFile (cacheFile (name + ".svg"), svg));
        manager->getProduct (ids[i]).logo = ("/images/" + name + "_0.svg").toStdString();
        loader->loadIconAsync (ids[i]);
    }
    for (int i = costly; i < costly + onScreen; ++i)
        loader->markIconUsed (ids[i]); // drawn on screen

    const auto loadedOf = [this, &ids] (int from, int to)
    {
        int count = 0;
        for (int i = from; i < to; ++i)
            count += events.loaded.contains (ids[i]) ? 1 : 0;
        return count;
    };
    ASSERT_TRUE (waitUntil ([&] { return loadedOf (costly, costly + onScreen) == onScreen; }, 120000));
    EXPECT_LE (loadedOf (0, costly), 1) << "costly icons were drawn before those on screen";
    for (int i = costly; i < costly + onScreen; ++i)
        EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (manager->getProduct (ids[i]).images[0], 108, 108));
    loader->stopJobs();
}

TEST_F (IconLoaderTest, AListenerOfOneProductHearsOfThatProductAlone)
{
    const auto& ids = manager->getProductIds();
    ASSERT_GE (ids.size(), 3);

    /** Stops listening at the first news it hears, from within the notification. */
    struct Once : IconEvents
    {
        void iconLoaded (int id) override
        {
            IconEvents::iconLoaded (id);
            loader->removeListener (this, id);
        }
        GUI_IconLoader* loader = nullptr;
    };
    IconEvents first, removed;
    Once once;
    once.loader = loader.get();
    loader->addListener (&first, ids[0]);
    loader->addListener (&first, ids[0]); // once only
    loader->addListener (&once, ids[1]);
    loader->addListener (&removed, ids[2]);
    loader->removeListener (&removed, ids[2]);

    for (int i = 0; i < 3; ++i)
    {
        writeCacheFile (cacheFile ("single_" + juce::String (i) + ".svg"), solidSvg ("#ff0000"));
        manager->getProduct (ids[i]).logo = "/images/single_" + std::to_string (i) + "_0.svg";
        loader->loadIconAsync (ids[i]);
    }
    ASSERT_TRUE (settle (*loader));

    EXPECT_EQ (first.loaded, juce::Array<int> { ids[0] });
    EXPECT_EQ (once.loaded, juce::Array<int> { ids[1] });
    EXPECT_TRUE (removed.loaded.isEmpty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE (events.loaded.contains (ids[i])) << "a listener of every product hears them all";

    // The listener that went hears nothing of its product's next render.
    manager->getProduct (ids[1]).iconRequested = false;
    manager->getProduct (ids[1]).logo = "/images/single_1_1.svg";
    writeCacheFile (cacheFile ("single_1.svg"), solidSvg ("#00ff00"));
    loader->loadIconAsync (ids[1]);
    ASSERT_TRUE (settle (*loader));
    EXPECT_EQ (events.loaded.getLast(), ids[1]);
    EXPECT_EQ (once.loaded.size(), 1);
}

TEST_F (IconLoaderTest, AWebPIconGivesItsImages)
{
    static const bool registered = [] // as the application does at start-up, once per process
    {
        auto webp = std::make_unique<gin::WEBPImageFormat>();
        webp->quality = 80.0f;
        Talvo::ImageFileFormats::registerImageFormat (std::move (webp));
        return true;
    }();
    ASSERT_TRUE (registered);

    juce::Image blue (juce::Image::ARGB, 40, 30, false);
    blue.clear (blue.getBounds(), juce::Colour (0xff2060c0));
    gin::WEBPImageFormat format;
    format.lossless = true;
    juce::MemoryOutputStream out;
    ASSERT_TRUE (format.writeImageToStream (blue, out));
    const auto file = cacheFile ("webp_icon.webp");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));

    const auto id = manager->getProductIds().front();
    manager->getProduct (id).logo = "/images/7_webp_icon_1.webp"; // raster names carry a prefix
    loader->loadIconAsync (id);
    ASSERT_TRUE (settle (*loader));

    const auto& images = manager->getProduct (id).images;
    ASSERT_TRUE (images[0].isValid()) << "the WebP icon was decoded";
    EXPECT_EQ (juce::Rectangle<int> (40, 30), images[0].getBounds());
    EXPECT_EQ ((Pixel { 0x20, 0x60, 0xc0, 255 }), getPixel (images[0], 20, 15));
    for (const auto& image : images)
        EXPECT_TRUE (image.isValid());
    EXPECT_TRUE (events.loaded.contains (id));
}

// Through the pool as a card asks: a self-naming SVG and a PNG declaring 65535 pixels a side end as icons that show
// nothing, and the loader goes on with the next product.
TEST_F (IconLoaderTest, HostileCachedIconsEndAsIconsThatShowNothing)
{
    const auto& ids = manager->getProductIds();
    writeCacheFile (cacheFile ("loop.svg"), HostilePictures::svgDocument (R"(<use id="a" xlink:href="#a"/>)"));
    const auto png = HostilePictures::png (65535, 65535);
    ASSERT_TRUE (cacheFile ("huge.png").replaceWithData (png.getData(), png.getSize()));
    writeCacheFile (cacheFile ("sound.svg"), solidSvg ("#ff0000"));
    const char* const references[] = { "/images/loop_1.svg", "/images/7_huge_1.png", "/images/sound_1.svg" };

    const HostilePictures::AddressSpaceCap cap;
    for (size_t i = 0; i < std::size (references); ++i)
    {
        manager->getProduct (ids[i]).logo = references[i];
        loader->loadIconAsync (ids[i]);
    }
    ASSERT_TRUE (settle (*loader));

    EXPECT_TRUE (isTransparent (manager->getProduct (ids[0]).images[0], GUI_IconLoader::iconSize));
    EXPECT_TRUE (allNull (manager->getProduct (ids[1])));
    EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (manager->getProduct (ids[2]).images[0], 108, 108));
    for (size_t i = 0; i < std::size (references); ++i)
        EXPECT_TRUE (manager->getProduct (ids[i]).iconLoaded);
}

TEST_F (IconLoaderTest, ACatalogueResetMidRenderStoresNothingAndANewCatalogueLoadsAgain)
{
    const auto ids = manager->getProductIds();
    for (const auto id : ids)
        loader->loadIconAsync (id);

    // The records go while renders are queued and under way; a load of an unknown id is ignored.
    manager->reset();
    ASSERT_TRUE (manager->getProductIds().empty());
    loader->loadIconAsync (ids.front());
    ASSERT_TRUE (settle (*loader));

    const auto& shared = manager->getProduct (ids.front()); // the shared empty record
    EXPECT_FALSE (shared.iconRequested);
    EXPECT_FALSE (shared.iconLoaded);
    EXPECT_TRUE (allNull (shared));
    EXPECT_EQ (loader->getImageBytes(), 0u);

    ASSERT_TRUE (loadCatalogue());
    events.loaded.clear();
    for (const auto id : manager->getProductIds())
        if (! manager->getProduct (id).iconRequested)
            loader->loadIconAsync (id);
    ASSERT_TRUE (settle (*loader));
    for (const auto id : manager->getProductIds())
    {
        SCOPED_TRACE (id);
        EXPECT_TRUE (manager->getProduct (id).iconLoaded);
        EXPECT_TRUE (manager->getProduct (id).images[0].isValid());
    }
}

TEST_F (IconLoaderTest, ALoaderDestroyedMidRenderLeavesTheProductsAlone)
{
    const auto ids = manager->getProductIds();
    for (const auto id : ids)
        loader->loadIconAsync (id);
    ASSERT_TRUE (waitUntil ([this] { return loader->getNumQueuedRenders() < (int) manager->getProductIds().size(); }));

    loader->stopJobs(); // as the page does first
    loader.reset();

    const auto loadedAtDestruction = events.loaded.size();
    std::vector<int> withImages;
    for (const auto id : ids)
        if (manager->getProduct (id).iconLoaded)
            withImages.push_back (id);

    // Renders that ran on and calls they posted find the loader gone.
    auto ran = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    ASSERT_TRUE (waitUntil ([ran] { return ran->load(); }));
    ASSERT_TRUE (iconRequestBarrier()); // and so do icon files that arrive now
    EXPECT_EQ (events.loaded.size(), loadedAtDestruction);
    for (const auto id : ids)
        EXPECT_EQ (manager->getProduct (id).iconLoaded,
                   std::find (withImages.begin(), withImages.end(), id) != withImages.end());
}

//==============================================================================
/** Many products of a family that is not installed, each with its icon and product list cached and current: the
    loader renders without the network. */
class IconLoaderMemoryTest : public ManagerTest, protected LoaderFixture
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        start();
        metadata = std::make_unique<Metadata> (*manager, *login, root());
    }

    void TearDown() override
    {
        loader.reset();
        metadata.reset();
        ManagerTest::TearDown();
    }

    /** SVG icons are drawn with the message thread locked; PNG icons are decoded without it. */
    void addProducts (int count, const std::string& extension = "svg")
    {
        // A few distinct icons, shared by many products; each product still gets images of its own.
        for (int k = 0; k < 8; ++k)
        {
            const auto colour = juce::Colour::fromHSV ((float) k / 8.0f, 0.8f, 0.9f, 1.0f);
            const auto file = cacheFile ("bulk" + juce::String (k) + "." + extension);
            if (extension == "png")
                writePng (file, colour, GUI_IconLoader::iconSize, GUI_IconLoader::iconSize);
            else
                writeCacheFile (file, solidSvg ("#" + colour.toDisplayString (false)));
        }
        for (int i = 0; i < count; ++i)
        {
            product::CatalogueEntry entry;
            entry.id = 900000 + i;
            entry.family = "BULK";
            entry.category = "exp";
            entry.displayName = "Bulk " + juce::String (i);
            entry.lastModification = "2024-03-01 12:00:00";
            // Names of other files lose the part up to their first "_" on the way to the cache.
            entry.logo =
                (extension == "svg" ? "/images/bulk" : "/images/0_bulk") + std::to_string (i % 8) + "_1." + extension;
            writeCacheFile (Metadata::getProductListFile (entry.id),
                            R"({"last_modification": "2024-03-01 12:00:00", "files": []})");
            manager->addProduct (product::Instance (std::move (entry)));
            ids.push_back (900000 + i);
        }
    }

    size_t imagesInMemory() const
    {
        size_t bytes = 0;
        for (const auto id : ids)
            bytes += imageBytesOf (manager->getProduct (id));
        return bytes;
    }

    std::unique_ptr<Metadata> metadata;
    std::unique_ptr<GUI_IconLoader> loader;
    std::vector<int> ids;
};

TEST_F (IconLoaderMemoryTest, TwoThousandProductsBoundInTurnStayWithinTheBound)
{
    addProducts (2000);
    loader = std::make_unique<GUI_IconLoader> (*manager, *metadata);
    loader->addListener (&events);

    // Bound as a scrolling page binds its cards: a screenful at a time, each checked as it arrives.
    size_t peak = 0;
    constexpr int screenful = 50;
    for (size_t first = 0; first < ids.size(); first += screenful)
    {
        const auto last = juce::jmin (ids.size(), first + screenful);
        for (auto i = first; i < last; ++i)
            if (! manager->getProduct (ids[i]).iconRequested)
                loader->loadIconAsync (ids[i]);
        ASSERT_TRUE (waitUntil (
            [&]
            {
                peak = juce::jmax (peak, imagesInMemory());
                return std::all_of (ids.begin() + (long) first, ids.begin() + (long) last,
                                    [this] (int id) { return events.loaded.contains (id); });
            },
            60000));
    }
    ASSERT_TRUE (settle (*loader));

    const auto perProduct = imageBytesOf (manager->getProduct (ids.back()));
    ASSERT_GT (perProduct, 1500000u);
    EXPECT_LE (peak, GUI_IconLoader::defaultImageBudgetBytes);
    EXPECT_EQ (imagesInMemory(), loader->getImageBytes());
    EXPECT_GT (imagesInMemory(), GUI_IconLoader::defaultImageBudgetBytes - perProduct) << "the budget is used";

    // The most recent products keep their images; the others were released and will ask again.
    const auto kept = (size_t) (GUI_IconLoader::defaultImageBudgetBytes / perProduct);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        const auto& product = manager->getProduct (ids[i]);
        const bool recent = i >= ids.size() - kept;
        ASSERT_EQ (product.iconLoaded, recent) << i;
        ASSERT_EQ (product.iconRequested, recent) << i;
        ASSERT_EQ (allNull (product), ! recent) << i;
    }
    EXPECT_EQ (events.released.size(), (int) (ids.size() - kept));
    EXPECT_EQ (events.released.getFirst(), ids.front()) << "the least recently used go first";

    // Marking an older product as used keeps it when the next arrives; a released one asks again and loads.
    const auto oldestKept = ids[ids.size() - kept];
    loader->markIconUsed (oldestKept);
    events.loaded.clear();
    loader->loadIconAsync (ids.front());
    ASSERT_TRUE (waitUntil ([&] { return events.loaded.contains (ids.front()); }, 20000));
    EXPECT_TRUE (manager->getProduct (oldestKept).iconLoaded);
    EXPECT_FALSE (manager->getProduct (ids[ids.size() - kept + 1]).iconLoaded) << "the next oldest made room";
    EXPECT_TRUE (manager->getProduct (ids.front()).images[0].isValid());
    EXPECT_LE (imagesInMemory(), GUI_IconLoader::defaultImageBudgetBytes);
}

TEST_F (IconLoaderTest, IconsThatShowNothingShareOneSetOfTransparentImages)
{
    // Missing (its stamp asks for no download), broken, and one that draws nothing.
    writeCacheFile (cacheFile ("shared_broken.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect");
    writeCacheFile (cacheFile ("shared_empty.svg"),
                    R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" viewBox="0 0 10 10"/>)");
    const std::string references[] = {
        "/images/shared_gone_0.svg",
        "/images/shared_broken_1.svg",
        "/images/shared_empty_1.svg",
    };
    const auto& ids = manager->getProductIds();
    for (size_t i = 0; i < std::size (references); ++i)
    {
        manager->getProduct (ids[i]).logo = references[i];
        loader->loadIconAsync (ids[i]);
    }
    ASSERT_TRUE (settle (*loader));

    const auto& none = GUI_IconLoader::transparentImages().images;
    for (size_t k = 0; k < 6; ++k)
        EXPECT_TRUE (isTransparent (none[k], k < 4 ? GUI_IconLoader::iconSize : shadowSize));
    for (size_t i = 0; i < std::size (references); ++i)
    {
        SCOPED_TRACE (references[i]);
        const auto& product = manager->getProduct (ids[i]);
        EXPECT_TRUE (product.iconLoaded);
        for (size_t k = 0; k < 6; ++k)
            EXPECT_TRUE (product.images[k] == none[k]) << "image " << k << " is the shared one";
    }
    EXPECT_EQ (loader->getImageBytes(), 0u) << "shared images take no place in the budget";
}

//==============================================================================

TEST_F (IconLoaderMemoryTest, OnlyRendersForRecentlyUsedProductsAreDoneAndTheRestAskAgainWhenShown)
{
    addProducts (400, "png");
    loader = std::make_unique<GUI_IconLoader> (*manager, *metadata);
    loader->addListener (&events);

    // A page binds all its cards at once, while the message thread is busy.
    for (const auto id : ids)
        loader->loadIconAsync (id);

    // Results wait for the message thread in a bounded number: the pool stops rendering meanwhile (it lets go of
    // the renders nobody used lately, but the last products asked for are used and wait their turn).
    ASSERT_TRUE (waitWithoutMessageLoop (
        [this] { return loader->getNumWaitingResults() == GUI_IconLoader::maxWaitingResults; }, 60000));
    EXPECT_TRUE (TestSupport::staysFalseFor (
        [this] { return loader->getNumWaitingResults() > GUI_IconLoader::maxWaitingResults; }, 300,
        TestSupport::MessageLoop::waits));
    EXPECT_GE (loader->getNumQueuedRenders(), GUI_IconLoader::keptProducts - GUI_IconLoader::maxWaitingResults - 1)
        << "the pool renders on while its results wait";
    ASSERT_TRUE (settle (*loader));

    // The last products asked for are the recently used: theirs are rendered. The others, but for those whose
    // render had begun (one a renderer) before the later ones were asked for, were let go unrendered and may be asked
    // for again.
    const auto kept = (size_t) GUI_IconLoader::keptProducts;
    for (size_t i = 0; i < ids.size(); ++i)
    {
        SCOPED_TRACE (i);
        const auto& product = manager->getProduct (ids[i]);
        if (i >= ids.size() - kept)
        {
            ASSERT_TRUE (product.images[0].isValid());
        }
        if (product.iconLoaded)
        {
            EXPECT_TRUE (product.iconRequested);
        }
        else
        {
            EXPECT_FALSE (product.iconRequested);
            EXPECT_TRUE (allNull (product));
            EXPECT_TRUE (events.released.contains (ids[i]));
        }
    }
    EXPECT_LE (events.loaded.size(),
               GUI_IconLoader::keptProducts + GUI_IconLoader::maxWaitingResults + Talvo::PictureRenderer::rendererCount)
        << "renders for the products used lately only";
    juce::Array<int> distinct;
    for (const auto id : events.loaded)
        distinct.addIfNotAlreadyThere (id);
    EXPECT_EQ (distinct.size(), events.loaded.size()) << "each product rendered once";
    EXPECT_LE (imagesInMemory(), GUI_IconLoader::defaultImageBudgetBytes);

    // One let go, shown again, asks again and loads. Its render may have begun before the later products were asked
    // for (on a busy machine the pool gets that far while the page binds), so it may have loaded once already and
    // been let go since: only a load after this request counts.
    const auto shownAgain = ids[100];
    ASSERT_FALSE (manager->getProduct (shownAgain).iconLoaded);
    const auto loadsBefore = events.loaded.size();
    loader->markIconUsed (shownAgain);
    loader->loadIconAsync (shownAgain);
    ASSERT_TRUE (waitUntil (
        [&] {
            return std::find (events.loaded.begin() + loadsBefore, events.loaded.end(), shownAgain)
                   != events.loaded.end();
        },
        20000));
    EXPECT_TRUE (manager->getProduct (shownAgain).images[0].isValid());
}

TEST_F (IconLoaderMemoryTest, AProductIsRenderedOnceWhileARenderOfItIsQueuedOrUnderWayInAnyLoader)
{
    addProducts (2);
    loader = std::make_unique<GUI_IconLoader> (*manager, *metadata);
    loader->addListener (&events);
    GUI_IconLoader otherPage (*manager, *metadata);
    IconEvents otherEvents;
    otherPage.addListener (&otherEvents);

    // Asked again and again before the first render was delivered: by this page's cards, by the other page's.
    const auto id = ids.front();
    loader->loadIconAsync (id);
    for (int i = 0; i < 3; ++i)
    {
        manager->getProduct (id).iconRequested = false;
        loader->loadIconAsync (id);
        manager->getProduct (id).iconRequested = false;
        otherPage.loadIconAsync (id);
    }
    ASSERT_TRUE (settle (*loader));
    ASSERT_TRUE (settle (otherPage));

    EXPECT_EQ (events.loaded, juce::Array<int> ({ id })) << "one render, one store";
    EXPECT_EQ (otherEvents.loaded, juce::Array<int> ({ id })) << "the other page heard of it";
    EXPECT_TRUE (manager->getProduct (id).images[0].isValid());

    // Once delivered, a new request renders again.
    manager->getProduct (id).iconRequested = false;
    otherPage.loadIconAsync (id);
    ASSERT_TRUE (settle (otherPage));
    EXPECT_EQ (events.loaded.size(), 2);
    EXPECT_EQ (otherEvents.loaded.size(), 2);
    otherPage.stopJobs();
}

TEST_F (IconLoaderMemoryTest, EveryLoadersListenersHearOfStoresAndDropsByAnyLoader)
{
    addProducts (2);
    loader = std::make_unique<GUI_IconLoader> (*manager, *metadata);
    loader->addListener (&events);
    IconEvents smallEvents;
    {
        // While a loader with room for one product's images lives, that is the process's budget.
        GUI_IconLoader smallPage (*manager, *metadata, GUI_IconLoader::productImageBytes);
        smallPage.addListener (&smallEvents);

        smallPage.loadIconAsync (ids[0]);
        ASSERT_TRUE (settle (smallPage));
        smallPage.loadIconAsync (ids[1]);
        ASSERT_TRUE (settle (smallPage));
        smallPage.stopJobs();
    }

    for (const auto* heard : { &events, &smallEvents })
    {
        EXPECT_EQ (heard->loaded, juce::Array<int> ({ ids[0], ids[1] }));
        EXPECT_EQ (heard->released, juce::Array<int> ({ ids[0] }));
    }
    EXPECT_FALSE (manager->getProduct (ids[0]).iconLoaded);
    EXPECT_TRUE (manager->getProduct (ids[1]).iconLoaded);

    // With the small loader gone the default budget holds again: both are kept.
    loader->loadIconAsync (ids[0]);
    ASSERT_TRUE (settle (*loader));
    EXPECT_TRUE (manager->getProduct (ids[0]).iconLoaded);
    EXPECT_TRUE (manager->getProduct (ids[1]).iconLoaded);
    EXPECT_EQ (loader->getImageBytes(), 2 * GUI_IconLoader::productImageBytes);
}

//==============================================================================
namespace
{
/** Where the one ordinary icon lies among the costly ones of a screen, in the order its cards were bound and drawn. */
struct ScreenCase
{
    const char* name;
    int ordinaryPosition;
};

class IconLoaderScreenTest : public IconLoaderMemoryTest, public ::testing::WithParamInterface<ScreenCase>
{
};

} // namespace

// A screen of cards whose icons all run the renderer to its deadline but one: its cards are bound and drawn in grid
// order, and the ordinary icon is drawn before most of the costly ones, wherever its card lies.
TEST_P (IconLoaderScreenTest, TheOrdinaryIconIsDrawnBeforeMostCostlyOnes)
{
    constexpr int cards = 24;
    const auto ordinary = GetParam().ordinaryPosition;
    for (int i = 0; i < cards; ++i)
    {
        const auto name = i == ordinary ? juce::String ("ordinary") : "costly" + juce::String (i);
        ASSERT_NO_FATAL_FAILURE (writeCacheFile (
            cacheFile (name + ".svg"), i == ordinary ? solidSvg ("#ff0000") : HostilePictures::costlyPicture (i)));
        product::CatalogueEntry entry;
        entry.id = 910000 + i;
        entry.family = "SCREEN";
        entry.category = "exp";
        entry.displayName = name;
        entry.lastModification = "2024-03-01 12:00:00";
        entry.logo = ("/images/" + name + "_1.svg").toStdString();
        ASSERT_NO_FATAL_FAILURE (writeCacheFile (Metadata::getProductListFile (entry.id),
                                                 R"({"last_modification": "2024-03-01 12:00:00", "files": []})"));
        manager->addProduct (product::Instance (std::move (entry)));
        ids.push_back (910000 + i);
    }
    loader = std::make_unique<GUI_IconLoader> (*manager, *metadata);
    loader->addListener (&events);

    for (const auto id : ids) // bound
        loader->loadIconAsync (id);
    for (const auto id : ids) // drawn
        loader->markIconUsed (id);

    const auto ordinaryId = ids[(size_t) ordinary];
    ASSERT_TRUE (waitUntil ([&] { return events.loaded.contains (ordinaryId); }, 300000));
    const auto costlyBefore = events.loaded.indexOf (ordinaryId);
    EXPECT_LE (costlyBefore, Talvo::PictureRenderer::rendererCount)
        << "the ordinary icon waited for the costly ones drawn before it";
    EXPECT_EQ ((Pixel { 255, 0, 0, 255 }), getPixel (manager->getProduct (ordinaryId).images[0], 108, 108));
    loader->stopJobs();
}

const ScreenCase screenCases[] = {
    { "ordinary_first", 0 },
    { "ordinary_in_the_middle", 11 },
    { "ordinary_last", 23 },
};

INSTANTIATE_TEST_SUITE_P (Table, IconLoaderScreenTest, ::testing::ValuesIn (screenCases),
                          [] (const auto& info) { return std::string (info.param.name); });
