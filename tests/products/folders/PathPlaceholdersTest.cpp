// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/PathPlaceholders.h"

#include "Core/Logging.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Checks how a path that starts with a placeholder, such as "$pellar$/x", becomes a path below the
// folder set for it, and which paths are refused. The table pairs inputs with the expected result
// and whether a refusal must reach the log; one test sets three placeholders and runs the rows
// against that one object. The other tests cover a folder that is the root itself, the names
// accepted as safe, and a reader thread that resolves while the main thread keeps replacing
// folders.
struct ResolveCase
{
    const char* name;
    const char* path;
    const char* expected; // below the library folder, "" for refused, "=" for the folder itself
    bool logged;          // a refusal is logged; an empty folder is not a fault of the path
};

// Doubled separators are dropped inside a path but refused right after the placeholder, where the
// rest would be an absolute path. A ".." is refused even if the result would still lie inside the
// folder.
const ResolveCase resolveCases[] = {
    { "ordinary_path", "$pellar$/Presets/Neon Drift/A.plr", "/Presets/Neon Drift/A.plr", false },
    { "backslashes_are_separators", "$pellar$\\Presets\\A.plr", "/Presets/A.plr", false },
    { "dot_and_double_separators_inside", "$pellar$/./Presets//A.plr", "/Presets/A.plr", false },
    { "dollar_after_the_placeholder_is_a_name", "$pellar$/Presets/a$b.fxp", "/Presets/a$b.fxp", false },
    { "tilde_is_a_name_not_home", "$pellar$/~root", "/~root", false },
    { "bare_placeholder_is_the_folder", "$pellar$", "=", false },
    { "placeholder_with_separator_is_the_folder", "$pellar$/", "=", false },
    { "undefined_placeholder", "$corvane$/Presets/x", "", true },
    { "placeholder_in_other_case", "$PELLAR$/x", "", true },
    { "empty_folder", "$kelvor$/Presets/x", "", false },
    { "parent_part", "$pellar$/../secret", "", true },
    { "parent_part_that_would_normalise_back_inside", "$pellar$/Presets/../Samples/x", "", true },
    { "parent_part_behind_backslash", "$pellar$\\..\\x", "", true },
    { "absolute_after_placeholder", "$pellar$//etc/passwd", "", true },
    { "absolute_after_backslash", "$pellar$/\\etc", "", true },
    { "drive_letter", "$pellar$/C:/Windows/x", "", true },
    { "name_glued_to_placeholder", "$pellar$x/y", "", true },
    { "control_character", "$pellar$/a\tb", "", true },
    { "no_placeholder", "Presets/x", "", true },
    { "absolute_path", "/etc/passwd", "", true },
    { "placeholder_in_the_middle", "x/$tmp$/y", "", true },
    { "unterminated_placeholder", "$pellar/x", "", true },
    { "empty", "", "", true },
};
} // namespace

TEST (PathPlaceholders, ResolvesOnlyPathsInsideTheirFolder)
{
    TestSupport::Sandbox sandbox;
    const auto library = sandbox.root().getChildFile ("Pellar library");

    PathPlaceholders placeholders;
    placeholders.set ("$pellar$", library.getFullPathName());
    placeholders.set ("$tmp$", sandbox.root().getChildFile ("tmp").getFullPathName());
    // Set but empty, unlike "$corvane$", which is not set here: both resolve to nothing, but only
    // the unset one is logged.
    placeholders.set ("$kelvor$", "");

    for (const auto& c : resolveCases)
    {
        SCOPED_TRACE (c.name);
        const juce::String path = juce::CharPointer_UTF8 (c.path);
        // Lines from earlier rows stay in the log, so only growth counts. An empty path has no
        // text to search for, hence "refused".
        const auto before = TestSupport::logLinesWith (path.isEmpty() ? "refused" : path);

        const juce::String expected = juce::String (c.expected) == "="      ? library.getFullPathName()
                                      : juce::String (c.expected).isEmpty() ? juce::String()
                                                                            : library.getFullPathName() + c.expected;
        EXPECT_EQ (placeholders.resolve (path), expected);
        EXPECT_EQ (TestSupport::logLinesWith (path.isEmpty() ? "refused" : path) > before, c.logged);
    }
}

TEST (PathPlaceholders, FolderAtTheDriveRoot)
{
    PathPlaceholders placeholders;
    // The folder already ends in a separator: joining must not give "//a/b", and the bare
    // placeholder must not be trimmed to nothing.
    placeholders.set ("$root$", "/");
    EXPECT_EQ (placeholders.resolve ("$root$/a/b"), "/a/b");
    EXPECT_EQ (placeholders.resolve ("$root$"), "/");
}

TEST (PathPlaceholders, SafeNames)
{
    // Stricter than a path part: "~root" and "a..b" are refused as names, although resolve accepts
    // "/~root" below a folder.
    const std::pair<const char*, bool> cases[] = {
        { "Pellar", true }, { "Corvane 2", true }, { "Réglisse", true }, { "", false },         { "a/b", false },
        { "a\\b", false },  { "..", false },       { "a..b", false },    { "$pellar$", false }, { "x$", false },
        { "a\nb", false },  { "a\x7f", false },    { "/Pellar", false }, { "~root", false },    { ".", false },
    };
    for (const auto& [name, safe] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (PathPlaceholders::isSafeName (juce::CharPointer_UTF8 (name)), safe);
    }
}

TEST (PathPlaceholders, ReadersSeeTheOldFolderOrTheNew)
{
    PathPlaceholders placeholders;
    const juce::String first = "/data/one", second = "/data/two/deeper";
    // Set before the reader starts, or its first lookups would find no folder and count as bad.
    placeholders.set ("$pellar$", first);

    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 };
    std::thread reader (
        [&]
        {
            while (! done)
            {
                const auto path = placeholders.resolve ("$pellar$/x");
                if (path != first + "/x" && path != second + "/x")
                    ++bad;
            }
        });

    for (int i = 0; i < 20000; ++i)
    {
        // Even passes set the second folder and odd ones the first, so the value changes on each
        // pass.
        placeholders.set ("$pellar$", i % 2 == 0 ? second : first);
        placeholders.set ("$other" + juce::String (i % 50) + "$", "/x"); // the map grows and rehashes meanwhile
    }
    // The reader loops until it sees this, so the join must come after it.
    done = true;
    reader.join();
    EXPECT_EQ (bad.load(), 0);
}
