// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/GUI_Avatar.h"

#include "views/Palette.h"
#include "views/PictureFailures.h"

#include "Gui/ImageEffects.h"
#include "Gui/PictureRenderer.h"

/** Decodes one picture and makes its hover copy, then hands both to the message thread, where the avatar takes them
    unless it is gone. */
class GUI_Avatar::DecodeJob : public juce::ThreadPoolJob
{
public:
    DecodeJob (GUI_Avatar& owner, int loadNumber, const juce::File& file)
        : juce::ThreadPoolJob ("AvatarDecode"), avatar (&owner), load (loadNumber), pictureFile (file)
    {
    }

    JobStatus runJob() override
    {
        // Replaced by a later load as it began: that load's pictures are the ones shown.
        if (shouldExit())
            return jobHasFinished;

        // The picture came with the sign-in reply: the renderer decodes it, at its own size, in its own process.
        // Read as a stream, up to one byte past the limit: the file may be a pipe, whose size says nothing.
        juce::Image picture;
        juce::MemoryBlock bytes;
        const auto limit = Talvo::PictureRenderer::maxRasterBytes;
        if (juce::FileInputStream in (pictureFile); in.openedOk())
            in.readIntoMemoryBlock (bytes, (ssize_t) limit + 1);
        // A picture that failed before, here or as an icon or a header, is not drawn again: the renderer's time
        // and a new renderer's start are spent once on it.
        auto& failures = PictureFailures::shared();
        const auto digest = PictureFailures::digestOf (bytes);
        if (! bytes.isEmpty() && bytes.getSize() <= limit && ! failures.hasFailed (digest))
        {
            const auto side = Talvo::PictureRenderer::maxSide;
            const auto drawn = Talvo::PictureRenderer::render (
                bytes, false, side, side, [this] { return shouldExit(); }, Talvo::PictureRenderer::Fit::shrinkToFit);
            picture = drawn.image;
            if (Talvo::PictureRenderer::isVerdict (drawn.outcome) && ! shouldExit())
            {
                if (drawn.outcome == Talvo::PictureRenderer::Outcome::drawn)
                    failures.forget (digest);
                else
                    failures.remember (digest);
            }
        }
        if (shouldExit())
            return jobHasFinished;
        auto highlight = picture.isValid() ? picture.createCopy() : juce::Image();
        if (highlight.isValid())
            gin::applyContrast (highlight, 30.0f);

        // Refused once the message loop has stopped: the pictures then go with the refused call, on this thread.
        (void) juce::MessageManager::callAsync (
            [target = avatar, load = load, picture, highlight]
            {
                if (auto* a = target.getComponent())
                    a->show (load, picture, highlight);
            });
        return jobHasFinished;
    }

private:
    const juce::Component::SafePointer<GUI_Avatar> avatar; // made on the message thread, read there
    const int load;
    const juce::File pictureFile;
};

GUI_Avatar::GUI_Avatar() : juce::Button ({})
{
    setButtonText ("user menu");
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (false);
}

void GUI_Avatar::loadAvatar (const juce::File& pictureFile)
{
    JUCE_ASSERT_MESSAGE_THREAD
    decoder.removeAllJobs (true, 0); // only the newest load matters: one under way is asked to stop, not waited for
    decoder.addJob (new DecodeJob (*this, ++lastLoad, pictureFile), true);
}

void GUI_Avatar::show (int load, const juce::Image& picture, const juce::Image& highlight)
{
    if (load != lastLoad)
        return;

    shownLoad = load;
    image = picture;
    highlightImage = highlight;
    repaint();
}

void GUI_Avatar::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (Palette::text);
    g.drawEllipse (bounds.getX() + 1.0f, bounds.getY() + 1.0f, juce::jmax (0.0f, bounds.getWidth() - 2.0f),
                   juce::jmax (0.0f, bounds.getHeight() - 2.0f), 2.0f);

    const juce::Rectangle<float> inner (bounds.getX() + 5.0f, bounds.getY() + 5.0f,
                                        juce::jmax (0.0f, bounds.getWidth() - 10.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 10.0f));
    const auto& picture = highlighted ? highlightImage : image;
    if (! picture.isValid() || inner.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    juce::Path clip;
    clip.addEllipse (inner);
    g.reduceClipRegion (clip);
    g.drawImage (picture, inner, juce::RectanglePlacement (0));
}
