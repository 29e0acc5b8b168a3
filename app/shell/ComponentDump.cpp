// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ComponentDump.h"

#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "products/ProductManager.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace Lumora
{
namespace
{
    // Gives a test harness the state of the screen and the timing of frames and presses through
    // files, and lets it pace library moves. A dump walks each desktop window depth first into a
    // JSON array; frames and presses go into one bounded log that is written out as text. Both
    // outputs pass through writeInOneStep, which puts only a finished file in the target's place.
    // The log has no lock, so noting and writing belong on the message thread, while the hold
    // callback runs on the move's thread with its own state.
    juce::String classNameOf (const juce::Component& component)
    {
        const char* mangled = typeid (component).name();
        int status = 0;
        // The demangler allocates its result with malloc, so it is released with free, not delete.
        // On failure it gives null and the raw type name is returned.
        std::unique_ptr<char, decltype (&std::free)> demangled (
            abi::__cxa_demangle (mangled, nullptr, nullptr, &status), &std::free);
        return status == 0 && demangled != nullptr ? juce::String (demangled.get()) : juce::String (mangled);
    }

    juce::String visibleTextOf (const juce::Component& component)
    {
        // A text editor may hold a password or anything else the user typed: never its contents.
        if (dynamic_cast<const juce::TextEditor*> (&component) != nullptr)
            return {};
        if (auto* button = dynamic_cast<const juce::Button*> (&component))
            return button->getButtonText();
        // A label being edited reports no text, as an editor does; what is being typed stays out
        // of the dump.
        if (auto* label = dynamic_cast<const juce::Label*> (&component))
            return label->isBeingEdited() ? juce::String() : label->getText();
        return {};
    }

    bool writeInOneStep (const juce::File& file, const juce::String& text)
    {
        if (! Talvo::createFolder (file.getParentDirectory()))
            return false;
        // The temporary lies beside its target, so the last step is a replacement within one
        // folder, which must exist by now. If writing fails the target keeps its old contents, and
        // the destructor removes the temporary.
        juce::TemporaryFile temporary (file);
        return temporary.getFile().replaceWithText (text) && temporary.overwriteTargetFileWithTemporary();
    }

    /** What the window did when: painted a frame, or took a mouse press. */
    struct Moment
    {
        // Only the pointer is kept, so note() must be given a string that outlives the log, such
        // as a literal.
        const char* what;
        juce::int64 time; // nanoseconds on the monotonic clock
    };

    constexpr size_t maxMoments = 20000;

    std::deque<Moment>& moments()
    {
        static std::deque<Moment> noted;
        return noted;
    }

    void note (const char* what)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        auto& noted = moments();
        // Dropped before adding, so the log stays at its limit: moment 20001 pushes out the first.
        if (noted.size() == maxMoments)
            noted.pop_front();
        // The steady clock is not moved by changes of the system time, so differences between two
        // moments hold.
        noted.push_back ({ what, std::chrono::duration_cast<std::chrono::nanoseconds> (
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count() });
    }

    /** Notes every mouse press in the component's tree as it is handled, before the press's own handlers run. */
    struct PressNotes : public juce::MouseListener
    {
        void mouseDown (const juce::MouseEvent&) override { note ("press"); }
    };

    void describe (juce::Component& component, juce::Array<juce::var>& into)
    {
        // Ends the whole branch: inside a component that is not showing, no child can be showing
        // either.
        if (! component.isShowing())
            return;

        auto* entry = new juce::DynamicObject();
        const auto bounds = component.getScreenBounds();
        entry->setProperty ("class", classNameOf (component));
        entry->setProperty ("name", component.getName());
        entry->setProperty ("id", component.getComponentID());
        entry->setProperty ("text", visibleTextOf (component));
        entry->setProperty ("focused", component.hasKeyboardFocus (false));
        entry->setProperty ("x", bounds.getX());
        entry->setProperty ("y", bounds.getY());
        entry->setProperty ("width", bounds.getWidth());
        entry->setProperty ("height", bounds.getHeight());
        // The var takes a counted reference to the object, which frees it later. Added before the
        // children are visited, so that a parent precedes them.
        into.add (juce::var (entry));

        for (auto* child : component.getChildren())
            describe (*child, into);
    }
} // namespace

juce::var describeShowingComponents()
{
    juce::Array<juce::var> entries;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i))
            describe (*window, entries);
    return entries;
}

bool writeComponentDump (const juce::File& file)
{
    return writeInOneStep (file, juce::JSON::toString (describeShowingComponents()));
}

void noteFrame()
{
    note ("frame");
}

void notePresses (juce::Component& component)
{
    // One listener serves every component passed in, and being static it outlives them.
    static PressNotes notes;
    component.addMouseListener (&notes, true);
}

bool writeFrameLog (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::String text;
    for (const auto& moment : moments())
        text << moment.what << " " << juce::String (moment.time) << "\n";
    return writeInOneStep (file, text);
}

void holdMovesOnRequest (ProductManager& productManager)
{
    const auto request = Talvo::applicationDataFolder().getChildFile ("test-hooks").getChildFile ("hold-move");
    struct Allowance
    {
        juce::String text; // of the file when it was read last
        int steps = 0;
    };
    // The lambda is const and std::function may copy it; through the shared pointer the count can
    // still change, and copies use the same one.
    productManager.holdMove =
        [request, allowance = std::make_shared<Allowance>()] (const std::function<bool()>& shouldStop)
    {
        // The move's own thread only: the allowance needs no lock.
        while (request.existsAsFile() && ! shouldStop())
        {
            const auto text = request.loadFileAsString();
            // With "2" in the file, two calls return at once and the third waits here until the
            // text changes, the file goes or a stop is asked for. Writing the same "2" again
            // grants nothing. Text that does not start with a number reads as 0 and holds the
            // move.
            if (text != allowance->text)
            {
                allowance->text = text;
                allowance->steps = text.getIntValue();
            }
            if (allowance->steps > 0)
            {
                --allowance->steps;
                return;
            }
            juce::Thread::sleep (20);
        }
    };
}
} // namespace Lumora
