// SPDX-License-Identifier: GPL-3.0-or-later
// Plug-in presence: the install locations of each plug-in format in a sandboxed Wine prefix, the installed
// versions, removal (directly and through the elevator), and the running check answered by a plug-in stand-in
// in a process of its own.
#include "products/PluginStandIn.h"
#include "products/ProductTestSupport.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/GlobalNotifications.h"
#include "Core/NamedEvent.h"
#include "products/folders/PluginLocations.h"

#include <atomic>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using ProductTests::PluginStandIn;
using TestSupport::waitUntil;

namespace juce
{
/** Lists compared in these tests print as their lines. */
void PrintTo (const StringArray& lines, std::ostream* os)
{
    *os << "[ " << lines.joinIntoString (" | ") << " ]";
}
} // namespace juce

namespace
{

/** A Windows library with a known version resource (or none), built for the tests. */
juce::File peFixture (const char* name)
{
    // The fixtures lie outside the sandbox; tests work on copies made by put(), so a removal does
    // not touch the originals.
    return TestSupport::binaryFolder().getChildFile ("fixtures/pe").getChildFile (name);
}

constexpr const char* withVersion123 = "version-1.2.3.4-x64.dll";
// 65535 is the largest value a 16-bit part can hold, and 40000 is beyond the signed 16-bit range,
// so reading the parts as signed numbers would show up here.
constexpr const char* withVersion65535 = "version-65535.0.40000.7-x86.dll";
constexpr const char* withoutVersion = "no-version-x64.dll";

// Must stay equal to the ids given to setpriv in uninstallAsNobody, or the files would be handed
// to another user than the one who deletes them.
constexpr uid_t nobody = 65534;

// Keeps the order of the lines, which matters because StringArray compares element by element.
juce::StringArray textLines (std::initializer_list<juce::String> lines)
{
    juce::StringArray result;
    for (const auto& line : lines)
        result.add (line);
    return result;
}

/** A sandbox without the machine's program-folder variables, and with a registry of its own. */
class PluginLocationsTest : public ::testing::Test
{
protected:
    PluginLocationsTest()
    {
        // With these unset, the lookup falls back to the folders of the sandboxed prefix that
        // programFiles, commonFiles and commonFilesX86 describe.
        for (const auto* name : { "ProgramFiles", "CommonProgramFiles", "CommonProgramFiles(x86)" })
            variables.emplace_back (name, std::nullopt);
        // Nothing is registered until registerVst2Folder writes this file, so a test that does not
        // call it sees an empty machine registry.
        variables.emplace_back ("LUMORA_REGISTRY_HKLM", at ("registry/HKLM.json").getFullPathName());
    }

    juce::File at (const juce::String& relative) const { return sandbox.root().getChildFile (relative); }

    /** The path relative to the sandbox, for readable comparisons; a path outside it stays as it is. */
    juce::String relative (const juce::String& path) const
    {
        // The trailing slash keeps a sibling with a longer name from matching: with the root
        // "/tmp/a", the path "/tmp/ab/x" stays whole.
        const auto root = sandbox.root().getFullPathName() + "/";
        return path.startsWith (root) ? path.substring (root.length()) : path;
    }

    juce::StringArray relative (const juce::StringArray& paths) const
    {
        juce::StringArray result;
        for (const auto& path : paths)
            result.add (relative (path));
        return result;
    }

    /** Puts a file in place, with its parents: a copy of the PE fixture, or a few bytes of text. */
    static juce::File put (const juce::File& file, const char* fixture = nullptr)
    {
        // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
        // After a failure here the test carries on and may report follow-up failures.
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        if (fixture != nullptr)
            EXPECT_TRUE (peFixture (fixture).copyFileTo (file)) << fixture;
        else
            EXPECT_TRUE (file.replaceWithText ("stand-in", false, false, nullptr));
        return file;
    }

    // Writes the whole store anew, so a second call replaces the earlier registration. The folder
    // itself is not created here. A failed ASSERT leaves only this function, not the test that
    // called it.
    void registerVst2Folder (const juce::File& folder) const
    {
        // The juce::var that wraps the object below shares ownership by reference count, so
        // nothing is deleted by hand.
        auto* vst = new juce::DynamicObject();
        vst->setProperty ("VSTPluginsPath", folder.getFullPathName());
        auto* store = new juce::DynamicObject();
        // The key path is one flat property name, not nested objects: { "Software\\VST": {
        // "VSTPluginsPath": ... } }.
        store->setProperty ("Software\\VST", juce::var (vst));
        const auto file = at ("registry/HKLM.json");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (juce::JSON::toString (juce::var (store))));
    }

    // Declared before the variables, so it exists when their paths are built and is destroyed only
    // after they have been restored.
    TestSupport::Sandbox sandbox;
    // A list does not move its elements as it grows, so a scoped variable stays where it was
    // constructed until it is undone.
    std::list<TestSupport::ScopedEnvironment> variables;
};

//==============================================================================
// Where each plug-in format is looked for

const juce::String programFiles = "home/.wine/drive_c/Program Files/";
// Must stay below programFiles: globals of one source file are initialised from top to bottom, and
// the case table further down needs all three.
const juce::String commonFiles = programFiles + "Common Files/";
const juce::String commonFilesX86 = "home/.wine/drive_c/Program Files (x86)/Common Files/";

// One row of the candidate table: the surroundings to set up and the full list expected from them.
// A row that names a registeredFolder also names a registeredFile, because the test creates that
// file before it registers the folder.
struct CandidateCase
{
    const char* name;
    const char* family;
    juce::String vst2Folder;       // relative to the sandbox; "" for none
    bool variablesSet;             // ProgramFiles and both CommonProgramFiles point into "env/"
    juce::String registeredFolder; // registered as the machine's VST2 folder, relative to the sandbox
    const char* registeredFile;    // put into that folder first
    std::vector<juce::String> expected;
};

// Lets a failing parameter print as its row name instead of a dump of its bytes.
void PrintTo (const CandidateCase& c, std::ostream* os)
{
    *os << c.name;
}

// The lists are compared in order: the given VST2 folder, the registered one, Program Files, then
// the x86 and the 64-bit Common Files. A VST2 folder equal to the Program Files one is listed
// once, and an empty one adds no entry. The registered folder is added only if Pellar.dll lies in
// it. A family that is empty or holds path parts gives no candidates at all.
const CandidateCase candidateCases[] = {
    { "prefix_folders",
      "PELLAR",
      "VST Plugins",
      false,
      {},
      nullptr,
      { "VST Plugins/Pellar.dll", programFiles + "VstPlugins/Pellar.dll",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm.rsr",
        commonFilesX86 + "Avid/Audio/Plug-Ins/Pellar.aaxplugin", commonFiles + "VST3/Pellar.vst3",
        commonFiles + "Avid/Audio/Plug-Ins/Pellar.aaxplugin" } },
    { "variables_win",
      "corvane",
      "VST Plugins",
      true,
      {},
      nullptr,
      { "VST Plugins/Corvane.dll", "env/pf/VstPlugins/Corvane.dll", "env/cpf86/Digidesign/DAE/Plug-Ins/Corvane.dpm",
        "env/cpf86/Digidesign/DAE/Plug-Ins/Corvane.dpm.rsr", "env/cpf86/Avid/Audio/Plug-Ins/Corvane.aaxplugin",
        "env/cpf/VST3/Corvane.vst3", "env/cpf/Avid/Audio/Plug-Ins/Corvane.aaxplugin" } },
    { "vst2_folder_is_program_files_vstplugins",
      "Pellar",
      programFiles + "VstPlugins",
      false,
      {},
      nullptr,
      { programFiles + "VstPlugins/Pellar.dll", commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm.rsr",
        commonFilesX86 + "Avid/Audio/Plug-Ins/Pellar.aaxplugin", commonFiles + "VST3/Pellar.vst3",
        commonFiles + "Avid/Audio/Plug-Ins/Pellar.aaxplugin" } },
    { "no_vst2_folder_gives_no_relative_path",
      "Pellar",
      "",
      false,
      {},
      nullptr,
      { programFiles + "VstPlugins/Pellar.dll", commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm.rsr",
        commonFilesX86 + "Avid/Audio/Plug-Ins/Pellar.aaxplugin", commonFiles + "VST3/Pellar.vst3",
        commonFiles + "Avid/Audio/Plug-Ins/Pellar.aaxplugin" } },
    { "registered_folder_with_pellar",
      "Pellar",
      "VST Plugins",
      false,
      "Registered VST",
      "Pellar.dll",
      { "VST Plugins/Pellar.dll", "Registered VST/Pellar.dll", programFiles + "VstPlugins/Pellar.dll",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm.rsr",
        commonFilesX86 + "Avid/Audio/Plug-Ins/Pellar.aaxplugin", commonFiles + "VST3/Pellar.vst3",
        commonFiles + "Avid/Audio/Plug-Ins/Pellar.aaxplugin" } },
    { "registered_folder_without_pellar",
      "Pellar",
      "VST Plugins",
      false,
      "Registered VST",
      "Corvane.dll",
      { "VST Plugins/Pellar.dll", programFiles + "VstPlugins/Pellar.dll",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm",
        commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm.rsr",
        commonFilesX86 + "Avid/Audio/Plug-Ins/Pellar.aaxplugin", commonFiles + "VST3/Pellar.vst3",
        commonFiles + "Avid/Audio/Plug-Ins/Pellar.aaxplugin" } },
    { "family_that_cannot_name_a_file", "../../etc", "VST Plugins", false, {}, nullptr, {} },
    { "no_family", "", "VST Plugins", false, {}, nullptr, {} },
};

// Joins the sandbox fixture with the table parameter, so a row runs in a fresh sandbox with its
// own registry file.
class CandidatePaths : public PluginLocationsTest, public ::testing::WithParamInterface<CandidateCase>
{
};

TEST_P (CandidatePaths, FollowTheFormatsInOrder)
{
    const auto& c = GetParam();
    // Lives until the end of the test body, so the variables still hold during the lookup and are
    // undone before the fixture restores its own.
    std::list<TestSupport::ScopedEnvironment> set;
    if (c.variablesSet)
    {
        set.emplace_back ("ProgramFiles", at ("env/pf").getFullPathName());
        set.emplace_back ("CommonProgramFiles", at ("env/cpf").getFullPathName());
        set.emplace_back ("CommonProgramFiles(x86)", at ("env/cpf86").getFullPathName());
    }
    if (c.registeredFolder.isNotEmpty())
    {
        // The file also creates the folder. For "registered_folder_without_pellar" it is
        // Corvane.dll, which must not make the folder count.
        put (at (c.registeredFolder).getChildFile (c.registeredFile));
        registerVst2Folder (at (c.registeredFolder));
    }

    // An empty name given to at() would yield the sandbox root, a real folder, so "no VST2 folder"
    // has to be passed on as an empty string.
    const auto vst2 = c.vst2Folder.isEmpty() ? juce::String() : at (c.vst2Folder).getFullPathName();
    const auto paths = getPluginCandidatePaths (PluginInstallInfo (c.family, "Any", vst2));

    EXPECT_EQ (juce::StringArray (c.expected.data(), (int) c.expected.size()), relative (paths));
    // The comparison above cannot catch a relative result: relative() leaves a path outside the
    // sandbox as it is, so a bare "VST Plugins/Pellar.dll" would equal the expected text.
    for (const auto& path : paths)
        EXPECT_TRUE (juce::File::isAbsolutePath (path)) << path;
}

// GoogleTest builds the test name from this, so row names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P (Table, CandidatePaths, ::testing::ValuesIn (candidateCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (PluginLocationsTest, VariablesThatNameNoAbsoluteFolderAreIgnored)
{
    // These override the fixture's unset variables. Two hold relative paths and one is empty; all
    // three must lead to the same folders as no variable at all.
    const TestSupport::ScopedEnvironment programFilesVariable ("ProgramFiles", "relative/pf");
    const TestSupport::ScopedEnvironment commonVariable ("CommonProgramFiles", "");
    const TestSupport::ScopedEnvironment x86Variable ("CommonProgramFiles(x86)", "cpf86");

    // No VST2 folder is given, so the list starts with the Program Files entry.
    const auto paths = relative (getPluginCandidatePaths (PluginInstallInfo ("Pellar", "Pellar", {})));
    EXPECT_EQ (
        textLines ({ programFiles + "VstPlugins/Pellar.dll", commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm",
                     commonFilesX86 + "Digidesign/DAE/Plug-Ins/Pellar.dpm.rsr",
                     commonFilesX86 + "Avid/Audio/Plug-Ins/Pellar.aaxplugin", commonFiles + "VST3/Pellar.vst3",
                     commonFiles + "Avid/Audio/Plug-Ins/Pellar.aaxplugin" }),
        paths);
}

TEST_F (PluginLocationsTest, RegisteredVst2FolderCountsOnlyWithThePellarPlugin)
{
    EXPECT_EQ (juce::File(), getVst2FolderFromRegistry()) << "nothing registered";

    // The registry value exists now but the folder does not: registering alone is not enough.
    registerVst2Folder (at ("Missing"));
    EXPECT_EQ (juce::File(), getVst2FolderFromRegistry()) << "a folder that is not there";

    registerVst2Folder (at ("Registered"));
    // Two near misses: a name that merely begins with the file's name, and below it a folder that
    // lacks the extension. The folder exists this time, so only the missing plug-in can be the
    // reason for the empty result.
    put (at ("Registered/Pellar.dll.bak"));
    EXPECT_TRUE (at ("Registered/pellar").createDirectory());
    EXPECT_EQ (juce::File(), getVst2FolderFromRegistry()) << "no pellar.dll there";

    // Lower case here, while the candidate table finds "Pellar.dll": the file is recognised in
    // either spelling.
    put (at ("Registered/pellar.dll"));
    EXPECT_EQ (at ("Registered"), getVst2FolderFromRegistry());
}

TEST_F (PluginLocationsTest, FamilyNamesAreCapitalised)
{
    // The first letter is raised and the rest lowered, so "cORVANE" becomes "Corvane". A single
    // letter and an empty name must pass through without reading past the end.
    const std::pair<const char*, const char*> cases[] = {
        { "PELLAR", "Pellar" }, { "pellar", "Pellar" }, { "cORVANE", "Corvane" }, { "x", "X" }, { "", "" },
    };
    for (const auto& [family, expected] : cases)
    {
        SCOPED_TRACE (family);
        EXPECT_EQ (juce::String (expected), capitaliseFamilyName (family));
        // The record derives baseName by the same rule, so callers may pass the family in any
        // case.
        EXPECT_EQ (juce::String (expected), PluginInstallInfo (family, "Name", "/vst").baseName);
    }
}

//==============================================================================
// Presence and installed versions

TEST_F (PluginLocationsTest, AnyCandidateMakesThePluginInstalled)
{
    const PluginInstallInfo pellar ("PELLAR", "Pellar", at ("VST Plugins").getFullPathName());
    EXPECT_FALSE (isPluginInstalled (pellar));
    // For product id 1 the plug-in record decides, so this agrees with isPluginInstalled here and
    // after the bundle appears.
    EXPECT_FALSE (isProductBinaryInstalled (1, pellar));

    // A bundle is a folder, and counts.
    EXPECT_TRUE (at (commonFiles + "VST3/Pellar.vst3/Contents").createDirectory());
    EXPECT_TRUE (isPluginInstalled (pellar));
    EXPECT_TRUE (isProductBinaryInstalled (1, pellar));
    // The bundle is Pellar's: sharing the VST3 folder must not make another family count as
    // installed.
    EXPECT_FALSE (isPluginInstalled (PluginInstallInfo ("Corvane", "Corvane", at ("VST Plugins").getFullPathName())));

    // Kelvor is judged by its program alone, whatever the record says.
    EXPECT_FALSE (isProductBinaryInstalled (kelvorProductId, pellar));
    // Creates a folder with the program's name, to show that existence alone is not enough for
    // Kelvor, although it is for a plug-in bundle.
    EXPECT_TRUE (at (programFiles + "Talvo/Kelvor/Kelvor.exe").createDirectory());
    EXPECT_FALSE (isProductBinaryInstalled (kelvorProductId, pellar)) << "a folder is no program";
    // The folder has to go first, since a file cannot be put at a path that a folder occupies.
    EXPECT_TRUE (at (programFiles + "Talvo/Kelvor/Kelvor.exe").deleteRecursively());
    put (at (programFiles + "Talvo/Kelvor/Kelvor.exe"), withVersion123);
    // The record names a plug-in that is not installed, and the answer is still yes: the program
    // file alone decides.
    EXPECT_TRUE (isProductBinaryInstalled (kelvorProductId, PluginInstallInfo ("Corvane", "Corvane", {})));
}

// Turns the file entries into comparable lines. The family is always "PELLAR", so differences
// between results come from the display name, the VST2 folder and the files in place.
class InstalledFiles : public PluginLocationsTest
{
protected:
    /** The entries of getInstalledPluginFiles as "TYPE path exists version" lines, paths relative to the sandbox. */
    juce::StringArray filesOf (const juce::String& displayName, const juce::String& vst2Folder) const
    {
        juce::StringArray lines;
        // An entry without a version still ends in the separating space, which is why expected
        // lines end in "no " or "yes ".
        for (const auto& f : getInstalledPluginFiles (PluginInstallInfo ("PELLAR", displayName, vst2Folder)))
            lines.add (f.type + " " + relative (f.file.getFullPathName()) + " " + (f.exists ? "yes" : "no") + " "
                       + f.version);
        return lines;
    }

    const juce::String vst2 = at ("VST Plugins").getFullPathName();
    // The AAX entry names the binary inside the bundle, not the bundle folder that the candidate
    // list holds.
    const juce::String aax = commonFiles + "Avid/Audio/Plug-Ins/Pellar.aaxplugin/Contents/x64/Pellar.aaxplugin";
};

TEST_F (InstalledFiles, EachFormatWithItsVersion)
{
    // All three formats are listed in this order even when nothing is installed. The missing VST3
    // is shown by its bundle path; once the bundle holds a binary, the path of that binary takes
    // its place.
    EXPECT_EQ (textLines ({ "AAX " + aax + " no ", "VST VST Plugins/Pellar.dll no ",
                            "VST3 " + commonFiles + "VST3/Pellar.vst3 no " }),
               filesOf ("Pellar", vst2));
    EXPECT_EQ (juce::String(), getInstalledPluginVersion (PluginInstallInfo ("PELLAR", "Pellar", vst2)));

    // The VST3 bundle's version lies in the binary inside it; a plain VST3 file is read itself.
    put (at ("VST Plugins/Pellar.dll"), withVersion123);
    // Present but without a version resource: the entry must say "yes" and leave the version
    // empty.
    put (at (commonFiles + "VST3/Pellar.vst3/Contents/x86_64-win/Pellar.vst3"), withoutVersion);
    EXPECT_EQ (textLines ({ "AAX " + aax + " no ", "VST VST Plugins/Pellar.dll yes 1.2.3",
                            "VST3 " + commonFiles + "VST3/Pellar.vst3/Contents/x86_64-win/Pellar.vst3 yes " }),
               filesOf ("Pellar", vst2));
    EXPECT_EQ (juce::String ("1.2.3"), getInstalledPluginVersion (PluginInstallInfo ("PELLAR", "Pellar", vst2)))
        << "the first entry that exists, although AAX comes first";

    // AAX now exists and is first in the list, so its version replaces the "1.2.3" of the VST2
    // file.
    put (at (aax), withVersion65535);
    EXPECT_EQ (juce::String ("65535.0.40000"),
               getInstalledPluginVersion (PluginInstallInfo ("PELLAR", "Pellar", vst2)));

    // The bundle folder must be gone before a plain file can take the same name.
    EXPECT_TRUE (at (commonFiles + "VST3/Pellar.vst3").deleteRecursively());
    put (at (commonFiles + "VST3/Pellar.vst3"), withVersion123);
    // Index 2 is the VST3 entry, after AAX and VST.
    EXPECT_EQ (juce::String ("VST3 " + commonFiles + "VST3/Pellar.vst3 yes 1.2.3"), filesOf ("Pellar", vst2)[2]);
}

TEST_F (InstalledFiles, VersionMarkersOfTheStandInPlugin)
{
    // What a verification compares with the catalogue's version: only a real version resource gives one.
    const std::pair<const char*, const char*> cases[] = {
        { withVersion123, "1.2.3" },
        { withVersion65535, "65535.0.40000" },
        { withoutVersion, "" },
        { nullptr, "" },
    };
    for (const auto& [fixture, expected] : cases)
    {
        SCOPED_TRACE (fixture != nullptr ? fixture : "text file");
        // Clears the previous row's file, so a copy that failed could not pass with the old
        // version. On the first pass there is nothing to delete.
        at ("VST Plugins/Pellar.dll").deleteFile();
        // A null fixture makes put() write a few bytes of text, which exist as a file but hold no
        // version resource.
        put (at ("VST Plugins/Pellar.dll"), fixture);
        EXPECT_EQ (juce::String ("VST VST Plugins/Pellar.dll yes ") + expected, filesOf ("Pellar", vst2)[1]);
        // AAX is absent in this test, so the VST2 file is the first entry that exists and gives
        // the overall version.
        EXPECT_EQ (juce::String (expected), getInstalledPluginVersion (PluginInstallInfo ("PELLAR", "Pellar", vst2)));
    }
}

TEST_F (InstalledFiles, ProductsThatLackAFormat)
{
    // Installed for all the rows, which shows that the Pellar products do not list it even when it
    // is there.
    put (at (programFiles + "Talvo/Kelvor/Kelvor.exe"), withVersion65535);

    // The display name alone selects the formats, in any case: a "2" drops VST3, "Editor" drops
    // AAX, and "Pellar 2 EDITOR" follows the editor rule. A Kelvor name replaces the plug-in
    // formats by the one program.
    const std::pair<const char*, juce::StringArray> cases[] = {
        { "PELLAR2", { "AAX " + aax + " no ", "VST VST Plugins/Pellar.dll no " } },
        { "pellar2", { "AAX " + aax + " no ", "VST VST Plugins/Pellar.dll no " } },
        { "Pellar Editor", { "VST VST Plugins/Pellar.dll no ", "VST3 " + commonFiles + "VST3/Pellar.vst3 no " } },
        { "Pellar 2 EDITOR", { "VST VST Plugins/Pellar.dll no ", "VST3 " + commonFiles + "VST3/Pellar.vst3 no " } },
        { "KELVOR Player", { "APP " + programFiles + "Talvo/Kelvor/Kelvor.exe yes 65535.0.40000" } },
    };
    for (const auto& [displayName, expected] : cases)
    {
        SCOPED_TRACE (displayName);
        EXPECT_EQ (expected, filesOf (displayName, vst2));
    }
}

TEST_F (InstalledFiles, WithoutAVst2FolderNothingIsReadFromTheWorkingFolder)
{
    // A relative name would be found here.
    const auto working = at ("working");
    put (working.getChildFile ("Pellar.dll"), withVersion123);
    // The working folder belongs to the whole process, so it is kept here and put back for the
    // tests that follow.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (working.setAsCurrentWorkingDirectory());

    const PluginInstallInfo pellar ("PELLAR", "Pellar", {});
    // The results are gathered before anything is checked, because an ASSERT that failed in
    // between would leave the process in a folder that the sandbox removes.
    const auto files = getInstalledPluginFiles (pellar);
    const auto paths = getPluginCandidatePaths (pellar);
    const auto installed = isPluginInstalled (pellar);
    const auto version = getInstalledPluginVersion (pellar);
    EXPECT_TRUE (previous.setAsCurrentWorkingDirectory());

    // The reads of files[1] below rest on this count, so a wrong count ends the test.
    ASSERT_EQ (3, files.size());
    EXPECT_EQ (juce::String ("VST"), files[1].type);
    EXPECT_FALSE (files[1].exists);
    // The VST entry stays in the list with an empty file, which keeps the positions the same with
    // or without a VST2 folder.
    EXPECT_EQ (juce::File(), files[1].file);
    EXPECT_FALSE (installed);
    EXPECT_EQ (juce::String(), version);
    EXPECT_FALSE (paths.contains ("Pellar.dll"));
}

//==============================================================================
// Removal

/** Stands in for the elevation prompt; counts the requests and declines them. */
class CountingElevator final : public Talvo::ElevatedFileOperations::Elevator
{
public:
    int runElevated (const juce::File&, const juce::StringArray&) override
    {
        ++calls;
        // The script is not run, so whatever a removal hands over stays on disk, and the count
        // shows that it asked.
        return declinedByUser;
    }

    int calls = 0;
};

class Removal : public PluginLocationsTest
{
protected:
    Removal()
    {
        // The test counts exact log lines, so a logger left by an earlier test goes first and the
        // next message starts a new one.
        Talvo::Logging::deleteInstance();
        Talvo::ElevatedFileOperations::setElevator (&elevator);
    }

    ~Removal() override
    {
        // Removes the pointer before the member it refers to is destroyed. The logger goes next,
        // while the sandbox still exists, since the base class is destroyed after this body.
        Talvo::ElevatedFileOperations::setElevator (nullptr);
        Talvo::Logging::deleteInstance();
    }

    /** One file in each candidate place, bundles as folders with a binary inside. */
    void installEverywhere (const juce::String& name) const
    {
        // These are the seven paths the candidate list gives when a VST2 folder is set. The last
        // three are bundles, so a removal has to delete whole folder trees and not just files.
        put (at ("VST Plugins/" + name + ".dll"));
        put (at (programFiles + "VstPlugins/" + name + ".dll"));
        put (at (commonFilesX86 + "Digidesign/DAE/Plug-Ins/" + name + ".dpm"));
        put (at (commonFilesX86 + "Digidesign/DAE/Plug-Ins/" + name + ".dpm.rsr"));
        put (at (commonFilesX86 + "Avid/Audio/Plug-Ins/" + name + ".aaxplugin/Contents/Win32/" + name + ".aaxplugin"));
        put (at (commonFiles + "VST3/" + name + ".vst3/Contents/x86_64-win/" + name + ".vst3"));
        put (at (commonFiles + "Avid/Audio/Plug-Ins/" + name + ".aaxplugin/Contents/x64/" + name + ".aaxplugin"));
    }

    CountingElevator elevator;
};

TEST_F (Removal, WhatTheUserMayDeleteGoesWithoutAPrompt)
{
    installEverywhere ("Pellar");
    // A second plug-in in the very same folders, to show that the removal goes by name and does
    // not clear a folder.
    installEverywhere ("Corvane");
    // Shares the plug-in's name but is not a candidate, so it has to survive.
    put (at ("VST Plugins/Pellar.txt"));
    const PluginInstallInfo pellar ("PELLAR", "Pellar", at ("VST Plugins").getFullPathName());

    uninstallPlugin (pellar);

    EXPECT_EQ (0, elevator.calls);
    for (const auto& path : getPluginCandidatePaths (pellar))
        EXPECT_FALSE (juce::File (path).exists()) << path;
    EXPECT_FALSE (isPluginInstalled (pellar));
    EXPECT_TRUE (isPluginInstalled (PluginInstallInfo ("Corvane", "Corvane", at ("VST Plugins").getFullPathName())));
    EXPECT_TRUE (at ("VST Plugins/Pellar.txt").existsAsFile());
    EXPECT_TRUE (at (commonFiles + "VST3").isDirectory()) << "only the plug-in's own files go";
    // The message appears although no prompt was made, so it tells that a removal started, not
    // that rights were asked for.
    EXPECT_EQ (1, ProductTests::logLinesWith ("Requesting admin access to uninstall plugin"));

    // Logged on every call, before anyone knows whether rights are needed.
    uninstallPlugin (pellar);
    // Nothing is left to delete this time, and missing files must not count as files that need
    // rights.
    EXPECT_EQ (0, elevator.calls);
    EXPECT_EQ (2, ProductTests::logLinesWith ("Requesting admin access to uninstall plugin"));
}

// Runs the removal in a helper process under another user id, because the test itself runs as root
// and could delete everything directly. Changing owners and ids needs root, so these tests fail
// without it.
class UnprivilegedRemoval : public PluginLocationsTest
{
protected:
    /** Run as nobody, so from the sandbox: the build folder may be closed to other users. */
    juce::File helper() const { return sandbox.programForOtherUsers ("plugin_locations_helper"); }

    /** Runs the removal as nobody; the helper prints what its elevator was asked to run. */
    juce::String uninstallAsNobody (const juce::String& vst2Folder, const char* answer) const
    {
        juce::String output;
        // The ids and the supplementary groups are dropped before the helper starts. HOME and the
        // cache move to a folder that nobody owns, as root's would not be writable. The six values
        // from "uninstall" to the answer match the argument count the helper insists on.
        const int code = TestSupport::runProcess ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                    "env", "XDG_CACHE_HOME=" + at ("nobody/cache").getFullPathName(),
                                                    "HOME=" + at ("nobody").getFullPathName(),
                                                    helper().getFullPathName(), "uninstall", "PELLAR", "Pellar",
                                                    vst2Folder, scriptCopy().getFullPathName(), answer },
                                                  &output);
        EXPECT_EQ (0, code) << output;
        return output;
    }

    // Lies in nobody's own folder, since the helper writes it with that user's rights.
    juce::File scriptCopy() const { return at ("nobody/script copy.sh"); }

    /** Made as root and handed to nobody. */
    juce::File ownedByNobody (const juce::File& item) const
    {
        // Changes only the item itself, not what is inside a folder, so folders and files are
        // handed over one by one.
        EXPECT_EQ (0, ::chown (item.getFullPathName().toRawUTF8(), nobody, nobody)) << item.getFullPathName();
        return item;
    }
};

TEST_F (UnprivilegedRemoval, OnlyTheSystemFoldersGoThroughTheElevatedBatch)
{
    // The user's own VST2 folder; the Common Files tree belongs to root, as an installer run as administrator
    // leaves it.
    for (const auto* folder : { "nobody", "nobody/cache", "VST Plugins" })
    {
        // Deleting a file takes write access to the folder that holds it, so "VST Plugins" itself
        // must belong to nobody. "nobody" comes before "nobody/cache", so both can be created and
        // handed over in turn.
        EXPECT_TRUE (at (folder).createDirectory());
        ownedByNobody (at (folder));
    }
    ownedByNobody (put (at ("VST Plugins/Pellar.dll"), withVersion123));
    const auto bundle = at (commonFiles + "VST3/Pellar.vst3");
    // Not handed over: the bundle and its parents stay root's, so the helper cannot delete them
    // and has to ask its elevator.
    put (bundle.getChildFile ("Contents/x86_64-win/Pellar.vst3"), withVersion123);
    const auto vst2 = at ("VST Plugins").getFullPathName();

    // With "decline" the helper's elevator copies the script, prints the request and refuses, so
    // this step shows what would be elevated without doing it.
    const auto output = uninstallAsNobody (vst2, "decline");

    EXPECT_FALSE (at ("VST Plugins/Pellar.dll").exists()) << "deleted directly";
    EXPECT_TRUE (bundle.isDirectory()) << "the prompt was declined";
    // The elevation starts the same program again, with the argument that makes its main act as
    // the elevated side.
    EXPECT_TRUE (output.contains ("program " + helper().getFullPathName() + "\n")) << output;
    EXPECT_TRUE (output.contains ("argument --elevatedfilecopy\n")) << output;
    // The batch must hold only what could not be deleted directly: the bundle's path is in it, the
    // VST2 file that is already gone is not.
    const auto script = scriptCopy().loadFileAsString();
    EXPECT_TRUE (script.contains (bundle.getFullPathName())) << script;
    EXPECT_FALSE (script.contains ("Pellar.dll")) << script;

    // What the elevated copy of the program does with the script, given its digest as the elevation is.
    EXPECT_EQ (0, TestSupport::runProcess (
                      { helper().getFullPathName(), "--elevatedfilecopy",
                        Talvo::ElevatedFileOperations::digestOf (script.toRawUTF8(), script.getNumBytesAsUTF8()),
                        scriptCopy().getFullPathName() }));
    // The second run has the test's own root rights, so the script now removes what nobody could
    // not.
    EXPECT_FALSE (bundle.exists());
    EXPECT_FALSE (isPluginInstalled (PluginInstallInfo ("PELLAR", "Pellar", vst2)));
}

//==============================================================================
// Is a plug-in running?

class RunningCheck : public ProductTests::ManagerTest
{
protected:
    void SetUp() override
    {
        // This override replaces the base class's set-up, so it has to call it, and does so before
        // the start.
        ManagerTest::SetUp();
        start();
    }

    /** A family name no other test process uses. */
    static juce::String family (const juce::String& name) { return name + juce::String (::getpid()); }

    /** The blocking check on a worker thread, as a job asks, with the message loop running meanwhile (the answer
        arrives there); its answer and how long it took. */
    std::pair<bool, double> askFromWorker (const juce::String& familyKey)
    {
        // Atomic because the waiting thread reads isDone while the worker runs. tookMs can be a
        // plain double: it is written before the worker ends and read only after the join.
        std::atomic<bool> isDone { false }, answer { false };
        double tookMs = 0;
        std::thread worker (
            [&]
            {
                const auto started = juce::Time::getMillisecondCounterHiRes();
                answer = manager->isPluginRunning (familyKey);
                tookMs = juce::Time::getMillisecondCounterHiRes() - started;
                isDone = true;
            });
        // EXPECT, so that a timeout still reaches the join below: destroying a thread that is
        // still joinable ends the whole process.
        EXPECT_TRUE (waitUntil ([&isDone] { return isDone.load(); }, 10000));
        worker.join();
        return { answer.load(), tookMs };
    }

    /** Records the callbacks of the non-blocking checks, and whether each came on the message thread. */
    struct Answers
    {
        // The returned callback holds a pointer to this object, so an Answers must outlive the
        // checks it was given to, or the manager must be stopped first.
        auto forFamily()
        {
            return [this] (bool running) { add (running ? "yes" : "no"); };
        }

        auto forAny()
        {
            // Writes the family and the answer as one line, such as "Pellar4711:yes", so a test
            // can see which family the callback named.
            return [this] (const juce::String& family, bool running) { add (family + ":" + (running ? "yes" : "no")); };
        }

        void add (const juce::String& answer)
        {
            // The list has no lock and relies on the callbacks arriving on the message thread;
            // offThread counts those that do not.
            lines.add (answer);
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++offThread;
        }

        juce::StringArray lines;
        int offThread = 0;
    };
};

TEST_F (RunningCheck, WithoutAnAnswerTheBlockingCheckSaysNoAfterTheWholeWait)
{
    const auto [running, tookMs] = askFromWorker (family ("Unanswered"));
    EXPECT_FALSE (running);
    // The margin of 10 ms allows for timers that fire slightly early. An early "no" would be
    // wrong, since a plug-in may answer until the wait is over.
    EXPECT_GE (tookMs, PluginRunningCheck::answerTimeoutMs - 10) << "gave up before the answer could come";
}

TEST_F (RunningCheck, AnEarlierAnswerStillPulsingIsNoAnswer)
{
    // A plug-in answered someone else's question a moment ago: its pulse is still set when we ask.
    Talvo::GlobalNotifications elsewhere;
    elsewhere.sendNotification (PluginRunningCheck::answerName);
    // The pulse must be seen set before the question is asked, or the test would pass without
    // meeting the case it is for.
    ASSERT_TRUE (waitUntil ([] { return Talvo::NamedEvent (PluginRunningCheck::answerName).isSet(); }));

    // No plug-in of this family runs, so a "yes" could only come from the old pulse.
    EXPECT_FALSE (askFromWorker (family ("Unanswered")).first);
}

TEST_F (RunningCheck, APluginOfTheFamilyAnswers)
{
    PluginStandIn plugin (family ("pellar"));
    ASSERT_TRUE (plugin.waitUntilReady());

    // The key is lowered: the stand-in listens to "com.talvo.pellar<pid>.ask_is_running".
    EXPECT_TRUE (askFromWorker (family ("PELLAR")).first);
    EXPECT_EQ (1, plugin.quit());
}

TEST_F (RunningCheck, QueriesAtTheSameTimeDoNotTakeEachOthersAnswer)
{
    PluginStandIn plugin (family ("pellar"));
    ASSERT_TRUE (plugin.waitUntilReady());

    // Say an installer job and a settings page ask at once: the family that runs must be seen running, whichever
    // query goes first.
    std::atomic<int> finished { 0 };
    // Written by the worker and read here, so it is atomic, as is the counter both threads raise.
    std::atomic<bool> pellarRunning { false };
    std::thread pellar (
        [&]
        {
            pellarRunning = manager->isPluginRunning (family ("Pellar"));
            ++finished;
        });
    // Only there to compete: plug-ins of all families answer under one shared name, so this query
    // could take the pulse meant for Pellar's. Its own result is not checked.
    std::thread corvane (
        [&]
        {
            (void) manager->isPluginRunning (family ("Corvane"));
            ++finished;
        });
    // The message loop has to run until both are finished, because the answers arrive there.
    // Joining at once would block it, and the running plug-in could not be seen.
    EXPECT_TRUE (waitUntil ([&finished] { return finished == 2; }, 10000));
    pellar.join();
    corvane.join();

    EXPECT_TRUE (pellarRunning);
    EXPECT_EQ (1, plugin.quit());
}

TEST_F (RunningCheck, TheNonBlockingCheckAnswersOnTheMessageThread)
{
    PluginStandIn plugin (family ("pellar"));
    ASSERT_TRUE (plugin.waitUntilReady());

    Answers answers;
    manager->isPluginRunning (family ("Pellar"), answers.forFamily());
    EXPECT_TRUE (waitUntil ([&answers] { return answers.lines.size() > 0; }));
    // The plug-in is gone before the second question, which asks for a family nobody runs and so
    // ends in "no" after the wait.
    EXPECT_EQ (1, plugin.quit());

    manager->isPluginRunning (family ("Nobody"), answers.forFamily());
    // Waiting for the second answer also keeps the local Answers alive until no callback for it is
    // left.
    EXPECT_TRUE (waitUntil ([&answers] { return answers.lines.size() > 1; }));

    EXPECT_EQ (textLines ({ "yes", "no" }), answers.lines);
    EXPECT_EQ (0, answers.offThread);
}

TEST_F (RunningCheck, AnyPluginRunningAsksTheFamiliesInTurn)
{
    Answers answers;
    manager->isAnyPluginRunning (answers.forAny());
    EXPECT_TRUE (waitUntil ([&answers] { return answers.lines.size() > 0; }));
    // Without families there is still exactly one callback, with an empty family name, so a caller
    // is not left waiting.
    EXPECT_EQ (textLines ({ ":no" }), answers.lines) << "no families";

    // Corvane's plug-in hears the question but answers under another name; Pellar's answers.
    manager->addFamily (family ("Pellar"));
    manager->addFamily (family ("Corvane"));
    // The second argument changes the name it answers under. The manager does not listen there, so
    // Corvane counts as not running even though its process is alive.
    PluginStandIn corvane (family ("corvane"), "com.talvo.test" + juce::String (::getpid()) + ".elsewhere");
    PluginStandIn pellar (family ("pellar"));
    ASSERT_TRUE (corvane.waitUntilReady());
    ASSERT_TRUE (pellar.waitUntilReady());

    manager->isAnyPluginRunning (answers.forAny());
    // The line ":no" from the first check is still in the list, so the new answer is the second
    // one.
    EXPECT_TRUE (waitUntil ([&answers] { return answers.lines.size() > 1; }));
    EXPECT_EQ (1, corvane.quit());
    EXPECT_EQ (1, pellar.quit());

    // Once only.
    EXPECT_TRUE (TestSupport::staysFalseFor ([&answers] { return answers.lines.size() > 2; }, 300));
    // One callback covers the whole round and names the family that runs; Corvane gets no "no" of
    // its own.
    EXPECT_EQ (textLines ({ ":no", family ("Pellar") + ":yes" }), answers.lines);
    EXPECT_EQ (0, answers.offThread);
}

TEST_F (RunningCheck, NoAnswerReachesAStoppedOrDestroyedManager)
{
    // The families are asked in turn and none of them answers, so with four the check is still
    // under way when the manager is stopped.
    for (const auto* name : { "Amber", "Basalt", "Cobalt", "Dune" })
        manager->addFamily (family (name));

    // Outlives the manager within this test, so a callback that came too late would be recorded
    // and not write to a destroyed object.
    Answers answers;
    manager->isAnyPluginRunning (answers.forAny());
    manager->isPluginRunning (family ("Amber"), answers.forFamily());
    manager->stop(); // joins the checks' threads: what they would have posted never comes

    // A check after the stop works as before.
    manager->isPluginRunning (family ("Amber"), answers.forFamily());
    // The first line can only come from the check made after the stop, as the two before it must
    // stay silent.
    EXPECT_TRUE (waitUntil ([&answers] { return answers.lines.size() > 0; }));

    manager->isAnyPluginRunning (answers.forAny());
    manager->isPluginRunning (family ("Basalt"), answers.forFamily());
    // Destroys the manager with two checks still pending, this time without a stop() beforehand.
    manager.reset();

    EXPECT_TRUE (TestSupport::staysFalseFor ([&answers] { return answers.lines.size() > 1; }, 1000));
    // The single "no" belongs to the check between the stop and the destruction. An answer from
    // isAnyPluginRunning would carry a colon, so the line also tells which kind of check replied.
    EXPECT_EQ (textLines ({ "no" }), answers.lines);
}
} // namespace
