// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/RendererSide.h"

#include "Core/SessionBus.h"
#include "Gui/PictureProtocol.h"
#include "Renderer/native/Confinement.h"

#include <juce_graphics/juce_graphics.h>

namespace Talvo
{
namespace
{
    /** The font files JUCE's font list reads: the folders its fonts.conf names, walked for the kinds of file it takes.
        The renderer's environment is its own, so no font path is set in it. */
    juce::Array<juce::File> fontFiles()
    {
        juce::StringArray folders;
        for (const auto* conf : { "/etc/fonts/fonts.conf", "/usr/share/fonts/fonts.conf",
                                  "/usr/local/etc/fonts/fonts.conf", "/usr/share/defaults/fonts/fonts.conf" })
        {
            const auto xml = juce::parseXML (juce::File (conf));
            if (xml == nullptr)
                continue;
            for (const auto* entry : xml->getChildWithTagNameIterator ("dir"))
            {
                const auto folder = entry->getAllSubText().trim();
                if (folder.isEmpty())
                    continue;
                folders.add (entry->getStringAttribute ("prefix") == "xdg"
                                 ? juce::File ("~/.local/share").getChildFile (folder).getFullPathName()
                                 : folder);
            }
            break;
        }
        if (folders.isEmpty())
            folders.add ("/usr/X11R6/lib/X11/fonts");

        juce::Array<juce::File> files;
        for (const auto& folder : folders)
            for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/").getChildFile (folder), true))
                if (entry.getFile().hasFileExtension ("ttf;pfb;pcf;otf"))
                    files.add (entry.getFile());
        return files;
    }
} // namespace

ConfinedRenderer::ConfinedRenderer (int parentId)
{
    if (! Confinement::limitProcess (parentId, PictureProtocol::maxRendererBytes))
    {
        failure = 3;
        return;
    }
    SessionBus::forbidAutolaunch();

    // JUCE's drawables are components: they are built, drawn and destroyed on this process's message thread, which
    // is this one. No window is ever made, so no display is opened.
    juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    // The system's fonts are listed now, while the renderer may still look for them where it likes (JUCE asks the
    // user database for a home folder); from here on it draws with what it has and reads their files only.
    (void) juce::Font::findAllTypefaceNames();
    if (! Confinement::limitFilesTo (fontFiles()) || ! Confinement::limitCalls())
        failure = 5;
}

ConfinedRenderer::~ConfinedRenderer() = default;

bool ConfinedRenderer::canRestrictFiles()
{
    return Confinement::hasFileRestrictions();
}
} // namespace Talvo
