// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ChildProcess.h"
#include "Core/FileUtilities.h"
#include "Core/JsonFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using Talvo::JsonFile;

namespace
{
// Exercises JsonFile and the overwrite functions on real files in a sandbox that each test gets
// afresh. Most tests write raw bytes or start with no file, read and change the document through
// JSON pointer keys, save it and compare the exact text on disk, so indentation and member order
// count too. Later ones mix background saves with waited-for ones, make saves fail and kill a
// second process while it saves. The last two overwrite plain files without any JSON.
class JsonFileTest : public ::testing::Test
{
protected:
    juce::File fileWith (const char* bytes, const char* name = "settings.json") const
    {
        const auto f = sandbox.root().getChildFile (name);
        writeBytes (f, bytes);
        return f;
    }

    // appendData adds at the end, so an old file has to go first or its content would stay in
    // front. The length comes from strlen, so the content ends at its first zero byte.
    static void writeBytes (const juce::File& f, const char* bytes)
    {
        f.deleteFile();
        EXPECT_TRUE (f.create().wasOk());
        EXPECT_TRUE (f.appendData (bytes, std::strlen (bytes)));
    }

    // Loads raw data because loadFileAsString would drop a byte-order mark and hide it from the
    // comparisons. The bytes still pass through a UTF-8 string, so this suits text only. A failed
    // read fails the test and gives an empty string.
    static std::string bytesOf (const juce::File& f)
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (f.loadFileAsData (data));
        return data.toString().toStdString();
    }

    /** Saves the document over its file and gives the file's bytes. */
    static std::string save (JsonFile& json)
    {
        EXPECT_TRUE (json.save());
        return bytesOf (json.getFile());
    }

    TestSupport::Sandbox sandbox;
};
} // namespace

TEST_F (JsonFileTest, LoadsAnyJsonValueAndFallsBackToAnEmptyObject)
{
    struct Case
    {
        const char* name;
        const char* content; // null: no file at all
        const char* document;
    };
    // Comments and a byte-order mark are accepted, and an array or null stays as the top-level
    // value. Cut-off, empty and missing input all end as an empty object.
    const Case cases[] = {
        { "object", "{\"a\": 1}", "{\n    \"a\": 1\n}" },
        { "line comment after the object", "{\"a\": 1} // the end", "{\n    \"a\": 1\n}" },
        { "block comment inside", "{ /* first */ \"a\": 1 }", "{\n    \"a\": 1\n}" },
        { "byte-order mark", "\xef\xbb\xbf{\"a\": 1}", "{\n    \"a\": 1\n}" },
        { "array", "[1, 2]", "[\n    1,\n    2\n]" },
        { "null", "null", "null" },
        { "not json", "{\"a\": ", "{}" },
        { "empty file", "", "{}" },
        { "missing file", nullptr, "{}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = sandbox.root().getChildFile ("settings.json");
        // Every case uses the same path, so without this the missing-file case would load what the
        // case before it saved.
        f.deleteFile();
        if (c.content != nullptr)
            writeBytes (f, c.content);

        JsonFile json (f.getFullPathName());
        // Saving the untouched document shows what the constructor loaded, in its indented form.
        EXPECT_EQ (c.document, save (json));
    }

    // A folder in the file's place reads as no file.
    const auto folder = sandbox.root().getChildFile ("folder.json");
    ASSERT_TRUE (folder.createDirectory());
    JsonFile json (folder);
    EXPECT_EQ (0, json.get ("/a", 0));
    EXPECT_FALSE (json.save());
}

TEST_F (JsonFileTest, ReadsGiveTheDefaultUnlessTheValueFits)
{
    JsonFile json (fileWith (R"({ "one": 1, "float": 2.9, "negative": -2.9, "huge": 1e300, "big": 5000000000,
                                  "flag": true, "text": "hi", "nested": { "a": { "b": "deep" } },
                                  "list": [ 10, 20 ], "with/slash": 5, "with~tilde": 6 })"));

    struct IntCase
    {
        const char* key;
        int expected; // the default is always -7
    };
    // Fractions are cut toward zero, so 2.9 gives 2 and -2.9 gives -2, while 1e300 is beyond an
    // int and gives the default. In a key ~1 stands for a slash and ~0 for a tilde; ~2 is no
    // escape. A key without its leading slash finds nothing, and the empty key names the whole
    // object, which is no number.
    const IntCase ints[] = {
        { "/one", 1 },         { "/float", 2 },      { "/negative", -2 }, { "/huge", -7 },
        { "/text", -7 },       { "/nested", -7 },    { "/missing", -7 },  { "one", -7 },
        { "/list/1", 20 },     { "/list/5", -7 },    { "/list/x", -7 },   { "/with~1slash", 5 },
        { "/with~0tilde", 6 }, { "/with~2bad", -7 }, { "", -7 },          { "/nested/a/b/c", -7 },
    };
    for (const auto& c : ints)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (c.expected, json.get (c.key, -7));
    }

    struct BoolCase
    {
        const char* key;
        bool defaultValue, expected;
    };
    // The number 1 is read with both defaults and gives each of them back, which shows that it is
    // not converted to true.
    const BoolCase bools[] = {
        { "/flag", false, true }, { "/one", false, false }, { "/one", true, true },
        { "/text", true, true },  { "flag", false, false },
    };
    for (const auto& c : bools)
    {
        SCOPED_TRACE (c.key);
        EXPECT_EQ (c.expected, json.get (c.key, c.defaultValue));
    }

    // 5000000000 is above 4294967296, so it would not survive a detour through 32 bits.
    EXPECT_EQ ((juce::int64) 5000000000, json.get ("/big", (juce::int64) 0));
    EXPECT_TRUE (json.get (juce::String ("/fl") + "ag", false)) << "a key built as a juce::String";
    // A literal default has to select the string read, although a const char* converts to bool as
    // well.
    EXPECT_EQ (std::string ("deep"), json.get ("/nested/a/b", "none"));
    EXPECT_EQ (std::string ("none"), json.get ("/one", "none"));
    EXPECT_EQ (std::string ("none"), json.get ("text", "none"));
    EXPECT_EQ (juce::String ("hi"), json.get (juce::String ("/text"), juce::String ("none")));
    EXPECT_EQ (juce::String ("none"), json.get (juce::String ("/flag"), juce::String ("none")));
}

TEST_F (JsonFileTest, WritesCreateThePathOrLeaveTheDocumentAsItWas)
{
    JsonFile json (sandbox.root().getChildFile ("settings.json"));
    json.set ("/ui/selectedFamily", true);
    EXPECT_EQ ("{\n    \"ui\": {\n        \"selectedFamily\": true\n    }\n}", save (json));

    json.set ("/ui/selectedFamily", "pellar"); // any type replaces any other
    // The list does not exist yet: index 2 makes it an array and fills places 0 and 1 with null.
    json.set ("/list/2", (juce::int64) 5000000000);
    // In a JSON pointer "-" names the place after the last element, so the 1 lands at index 3.
    json.set (juce::String ("/list/-"), 1);
    json.set ("/name", juce::String::fromUTF8 ("Grüße"));
    // Members come out sorted by name, not in the order they were set: list, name, ui.
    const std::string expected = "{\n    \"list\": [\n        null,\n        null,\n        5000000000,\n        1\n"
                                 "    ],\n    \"name\": \"Grüße\",\n    \"ui\": {\n        \"selectedFamily\": "
                                 "\"pellar\"\n    }\n}";
    EXPECT_EQ (expected, save (json));

    // Through a number, with a key that is no pointer, or with an index that is not one: nothing changes, and
    // nothing made on the way stays behind.
    json.set ("/ui/selectedFamily/deeper", 1);
    json.set ("eula_version", 3);
    // There is no "fresh" member yet, so a write that made it before finding "01" or the empty
    // name unusable would show up in the saved text as an extra member.
    json.set ("/fresh/01", 1);
    json.set ("/fresh/", 1);
    json.set ("/list/x", 1);
    EXPECT_EQ (expected, save (json));

    // The empty key is the whole document; on a top-level number no member can be made.
    json.set ("", 42);
    json.set ("/a", 1);
    EXPECT_EQ ("42", save (json));
    EXPECT_EQ (0, json.get ("", 0)) << "reads need an object";
}

TEST_F (JsonFileTest, ClearMakesTheDocumentNull)
{
    const auto f = fileWith ("{\"eula_version\": 1, \"other\": true}");
    JsonFile json (f);
    json.clear();
    // A null document has no members, so each read falls back to its default.
    EXPECT_EQ (-1, json.get ("/eula_version", -1));
    EXPECT_EQ (std::string ("none"), json.get ("/other", "none"));
    EXPECT_EQ ("{\"eula_version\": 1, \"other\": true}", bytesOf (f)) << "clear touched the file";

    EXPECT_EQ ("null", save (json));

    // The first member written turns the null document back into an object.
    json.set ("/eula_version", 12345);
    EXPECT_EQ ("{\n    \"eula_version\": 12345\n}", save (json));
}

TEST_F (JsonFileTest, SaveWritesExactlyTheIndentedDocument)
{
    const auto f = sandbox.root().getChildFile ("new/folders/settings.json");
    JsonFile json (f);
    json.set ("/name", std::string ("Grüße ✓"));
    EXPECT_TRUE (json.save()) << "the folders are made";
    EXPECT_EQ ("{\n    \"name\": \"Grüße ✓\"\n}", bytesOf (f));

    // Reloading gives the same document back.
    json.set ("/name", std::string ("changed"));
    // The changed name was never saved, so loading drops it and brings back the one on disk.
    json.load();
    EXPECT_EQ (std::string ("Grüße ✓"), json.get ("/name", ""));
}

TEST_F (JsonFileTest, SavesInTheBackgroundKeepTheOneAskedLast)
{
    const auto f = sandbox.root().getChildFile ("new/settings.json");
    // Opens a new JsonFile on each call, so it sees the file and not the memory of the object
    // under test. It gives -1 while there is no file or no "/n" in it.
    const auto onDisk = [&f] { return JsonFile (f).get ("/n", -1); };

    // Only background saves: the object's end waits for them, and the last is what stays.
    {
        // The inner scope ends the object before the check. The loop asks for 0 to 199, so 199
        // must be on disk by then.
        JsonFile json (f);
        for (int i = 0; i < 200; ++i)
        {
            json.set ("/n", i);
            json.saveInBackground();
        }
    }
    EXPECT_EQ (onDisk(), 199);

    // A save waited for after background ones: an earlier background save still on its way never lands over it.
    JsonFile json (f);
    for (int round = 0; round < 50; ++round)
    {
        // Each round has its own range of numbers: round 3 asks for 300 to 319 in the background
        // and then saves 399. A stale value on disk therefore tells which save landed late.
        const int base = round * 100;
        for (int i = 0; i < 20; ++i)
        {
            json.set ("/n", base + i);
            json.saveInBackground();
        }
        json.set ("/n", base + 99);
        ASSERT_TRUE (json.save());
        // Without this wait the check could pass before a late background save had its chance to
        // overwrite the file.
        json.load(); // waits for the background saves still on their way
        ASSERT_EQ (onDisk(), base + 99) << "round " << round;
    }
    json.set ("/n", 7);
    json.saveInBackground();
    // Memory holds 8 while 7 may still be on its way. Reading 7 afterwards shows that load first
    // waited for that save and then replaced the document in memory.
    json.set ("/n", 8); // not saved
    json.load();        // waits for the saves on their way
    EXPECT_EQ (json.get ("/n", -1), 7);
    EXPECT_EQ (onDisk(), 7);

    // A background save that cannot be written is logged and leaves nothing behind.
    {
        // The parent of this path is a regular file, so its folder cannot be made. The end of the
        // scope waits for the attempt before the folder is searched.
        JsonFile underAFile (f.getChildFile ("settings.json"));
        underAFile.saveInBackground();
    }
    EXPECT_EQ (onDisk(), 7);
    EXPECT_TRUE (sandbox.find ("*.tmp-*").isEmpty());
}

TEST_F (JsonFileTest, AFailedSaveLeavesThePreviousFile)
{
    const auto f = fileWith ("{\"kept\": true}");
    JsonFile json (f);
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, so the document cannot be written as
    // JSON. save has to report that as false, and the old file has to keep its content.
    json.set ("/bad", std::string ("\xff\xfe"));
    EXPECT_FALSE (json.save()) << "a string of invalid UTF-8";
    EXPECT_EQ ("{\"kept\": true}", bytesOf (f));

    EXPECT_FALSE (JsonFile (juce::File()).save()) << "no file bound";

    JsonFile underAFile (f.getChildFile ("settings.json"));
    EXPECT_FALSE (underAFile.save()) << "its folder cannot be made";
    EXPECT_TRUE (sandbox.find ("*.tmp-*").isEmpty());
}

TEST_F (JsonFileTest, AKilledSaveLeavesAWholeDocument)
{
    // A larger document takes longer to write, which makes it likelier that the kill lands inside
    // a save.
    constexpr size_t payloadBytes = 1024 * 1024;
    const auto f = sandbox.root().getChildFile ("data/settings.json");
    {
        JsonFile first (f);
        first.set ("/generation", 0);
        first.set ("/payload", std::string (payloadBytes, 'a'));
        ASSERT_TRUE (first.save());
    }

    /** The generation of the whole document on disk; fails the test on anything else. */
    const auto generationOnDisk = [&]() -> juce::int64
    {
        const auto text = bytesOf (f);
        try
        {
            // A cut-off text fails to parse, and a missing or mistyped member throws as well; the
            // handler below catches all of these through their common base class.
            const auto document = nlohmann::json::parse (text);
            const auto generation = document.at ("generation").get<juce::int64>();
            const auto& payload = document.at ("payload").get_ref<const std::string&>();
            EXPECT_EQ (payloadBytes, payload.size());
            // The letter follows the generation: 0 gives 'a', and 27 % 26 = 1 gives 'b'. A payload
            // mixed from two saves would hold a letter that does not belong.
            EXPECT_EQ (std::string::npos, payload.find_first_not_of ((char) ('a' + generation % 26)));
            return generation;
        }
        catch (const nlohmann::json::exception& e)
        {
            ADD_FAILURE() << "torn document of " << text.size() << " bytes: " << e.what();
            return -1;
        }
    };

    const auto helper = TestSupport::binaryFolder().getChildFile ("log_json_helper").getFullPathName();
    juce::Random random;
    juce::int64 seen = 0;
    int killedMidSave = 0;
    for (int round = 0; round < 8; ++round)
    {
        SCOPED_TRACE (round);
        Talvo::ChildProcess saver;
        ASSERT_TRUE (saver.start (
            juce::StringArray { helper, "save-loop", f.getFullPathName(), juce::String ((juce::int64) payloadBytes) }));

        // Killed a few saves on, at whatever point of its next save it has reached.
        const auto target = seen + 1 + random.nextInt (3);
        // Each poll reads the file while the helper is saving, so a torn document seen here fails
        // the test too, not just one left by the kill.
        ASSERT_TRUE (TestSupport::waitUntil ([&] { return generationOnDisk() >= target; }, 60000));
        ASSERT_TRUE (saver.kill());
        // The file may be judged only once the process is gone, because until then it could still
        // change. More saves may have finished before the kill, so the generation can be above the
        // target.
        ASSERT_TRUE (saver.waitForExit (TestSupport::hangBoundMs));

        const auto generation = generationOnDisk();
        EXPECT_GE (generation, target);
        seen = generation;

        // A temporary sibling is what a save cut short leaves; it never takes the document's place.
        for (const auto& left : f.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.tmp-*"))
        {
            ++killedMidSave;
            left.deleteFile();
        }
    }
    // The count is recorded, not checked, because chance decides whether a kill lands inside a
    // save.
    RecordProperty ("savesCutShort", killedMidSave);
}

TEST_F (JsonFileTest, OverwritingCutsOffTheOldTail)
{
    const auto f = fileWith ("0123456789", "data.bin");

    // Three bytes over ten must leave "abc", not "abc3456789".
    EXPECT_TRUE (Talvo::overwriteFileWithData (f, "abc", 3));
    EXPECT_EQ ("abc", bytesOf (f));

    EXPECT_TRUE (Talvo::overwriteFileWithText (f, juce::String::fromUTF8 ("ü\n")));
    EXPECT_EQ ("ü\n", bytesOf (f)) << "UTF-8, no byte-order mark, no line-ending conversion";

    EXPECT_TRUE (Talvo::overwriteFileWithData (f, juce::MemoryBlock ("0123456789", 10)));
    // A null pointer with length 0 is a valid request: it empties the file but does not delete it.
    EXPECT_TRUE (Talvo::overwriteFileWithData (f, nullptr, 0));
    EXPECT_TRUE (f.existsAsFile());
    EXPECT_EQ (0, f.getSize());

    const auto fresh = sandbox.root().getChildFile ("fresh.txt");
    EXPECT_TRUE (Talvo::overwriteFileWithText (fresh, "made"));
    EXPECT_EQ ("made", bytesOf (fresh));
}

TEST_F (JsonFileTest, OverwritingNeverMakesFolders)
{
    const auto missing = sandbox.root().getChildFile ("missing/folder");
    EXPECT_FALSE (Talvo::overwriteFileWithText (missing.getChildFile ("file.txt"), "text"));
    EXPECT_FALSE (Talvo::overwriteFileWithData (missing.getChildFile ("file.bin"), "abc", 3));
    // Looks at the upper of the two missing folders, so a path made only halfway would be noticed.
    EXPECT_FALSE (missing.getParentDirectory().exists());

    const auto folder = sandbox.root().getChildFile ("a folder");
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_FALSE (Talvo::overwriteFileWithText (folder, "text"));
    EXPECT_TRUE (folder.isDirectory());
}
