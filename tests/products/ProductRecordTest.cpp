// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/ProductInstance.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <type_traits>

namespace
{
using Json = nlohmann::json;

/** A record with every required key; each case changes or removes what it is about. */
Json baseRecord()
{
    // Optional keys such as FREE, VERSION, PRIMARY_COLOR and PAYMENT_DATE are left out on purpose,
    // so a row whose changes are "{}" tests what their absence gives. Adding one here would change
    // what those rows prove.
    return Json::parse (R"({
        "PRODUCT_ID": "300101", "FAMILY": "PELLAR", "CATEGORY": "exp", "STATUS": "LIVE",
        "DISPLAY_NAME": "Pellar Essentials", "LAST_MODIFICATION": "2024-05-01 10:00:00"
    })");
}

// Built from the code point U+00A0, so the character does not depend on how this source file is
// encoded and cannot be mistaken for a plain space.
const juce::String nbsp = juce::String::charToString ((juce::juce_wchar) 0xa0);

// One row of the table: the change that sets up the record, and the expectations on the entry read
// from it.
struct DerivationCase
{
    const char* name;
    const char* changes; // merged into the base record; a null value removes the key
    // Takes the entry by const reference; the rows' generic lambdas are instantiated for
    // CatalogueEntry when they are stored here.
    std::function<void (const product::CatalogueEntry&)> check;
};

// Each row starts from a new base record, so rows do not affect each other and their order is
// free. Some rows pin two rules at once: "40102030" is read as alpha 40 and colour 102030, and the
// alpha is then replaced, giving 0xff102030; "  -12ab" skips the blanks, takes the sign and
// digits, and stops at the letter, giving -12.
const DerivationCase derivationCases[] = {
    { "display_name_underscores_become_no_break_spaces", R"({"DISPLAY_NAME": "Tape_Memories_Two"})",
      [] (const auto& e) { EXPECT_EQ (e.displayName, "Tape" + nbsp + "Memories" + nbsp + "Two"); } },
    { "colour_absent_is_grey", "{}", [] (const auto& e) { EXPECT_EQ (e.primaryColour, juce::Colour (80, 82, 84)); } },
    { "colour_empty_is_grey", R"({"PRIMARY_COLOR": ""})",
      [] (const auto& e) { EXPECT_EQ (e.primaryColour, juce::Colour (80, 82, 84)); } },
    { "colour_six_zeros_is_grey", R"({"PRIMARY_COLOR": "#000000"})",
      [] (const auto& e) { EXPECT_EQ (e.primaryColour, juce::Colour (80, 82, 84)); } },
    { "colour_without_hex_digits_is_grey", R"({"PRIMARY_COLOR": "#xyz"})",
      [] (const auto& e) { EXPECT_EQ (e.primaryColour.getARGB(), juce::Colour (80, 82, 84).getARGB()); } },
    { "colour_orange_made_opaque", R"({"PRIMARY_COLOR": "#ff5500"})",
      [] (const auto& e) { EXPECT_EQ (e.primaryColour.getARGB(), 0xffff5500u); } },
    { "colour_alpha_forced_opaque", R"({"PRIMARY_COLOR": "40102030"})",
      [] (const auto& e) { EXPECT_EQ (e.primaryColour.getARGB(), 0xff102030u); } },
    { "purchase_date_kept", R"({"PAYMENT_DATE": "2023-02-03", "RELEASEDATE": "2020-01-01"})",
      [] (const auto& e) { EXPECT_EQ (e.purchaseDate, "2023-02-03"); } },
    { "purchase_date_zero_falls_back_to_release", R"({"PAYMENT_DATE": "0000-00-00", "RELEASEDATE": "2020-01-01"})",
      [] (const auto& e) { EXPECT_EQ (e.purchaseDate, "2020-01-01"); } },
    { "purchase_date_empty_falls_back_to_release", R"({"PAYMENT_DATE": "", "RELEASEDATE": "2020-01-01"})",
      [] (const auto& e) { EXPECT_EQ (e.purchaseDate, "2020-01-01"); } },
    { "purchase_date_absent_without_release_is_empty", "{}", [] (const auto& e) { EXPECT_EQ (e.purchaseDate, ""); } },
    { "version_absent_is_zero", "{}", [] (const auto& e) { EXPECT_EQ (e.version, "0.0.0"); } },
    { "free_absent_is_false", "{}", [] (const auto& e) { EXPECT_FALSE (e.free); } },
    { "free_true", R"({"FREE": true})", [] (const auto& e) { EXPECT_TRUE (e.free); } },
    { "status_in_development", R"({"STATUS": "IN DEVELOPMENT"})",
      [] (const auto& e) { EXPECT_TRUE (e.inDevelopment); } },
    { "status_in_lower_case_is_released", R"({"STATUS": "in development"})",
      [] (const auto& e) { EXPECT_FALSE (e.inDevelopment); } },
    { "status_of_another_type_is_released", R"({"STATUS": 1})",
      [] (const auto& e) { EXPECT_FALSE (e.inDevelopment); } },
    { "id_decimal", R"({"PRODUCT_ID": "230447"})", [] (const auto& e) { EXPECT_EQ (e.id, 230447); } },
    { "id_leading_blanks_sign_and_trailing_text", R"({"PRODUCT_ID": "  -12ab"})",
      [] (const auto& e) { EXPECT_EQ (e.id, -12); } },
    { "id_without_digits_is_zero", R"({"PRODUCT_ID": "abc1"})", [] (const auto& e) { EXPECT_EQ (e.id, 0); } },
    { "id_beyond_int_stops_at_its_limit", R"({"PRODUCT_ID": "99999999999"})",
      [] (const auto& e) { EXPECT_EQ (e.id, INT_MAX); } },
    { "requirements_and_parents", R"({"LUMORA_REQUIREMENTS": [300101, 2.9], "LUMORA_PARENTS": [230447]})",
      [] (const auto& e)
      {
          // The fraction is cut off, not rounded: 2.9 becomes 2.
          EXPECT_EQ (e.requirements, (std::vector<int> { 300101, 2 }));
          EXPECT_EQ (e.parents, (std::vector<int> { 230447 }));
      } },
    { "single_number_counts_as_one_element", R"({"LUMORA_PARENTS": 7})",
      [] (const auto& e) { EXPECT_EQ (e.parents, (std::vector<int> { 7 })); } },
    { "optional_texts_absent_are_empty", "{}",
      [] (const auto& e)
      {
          // The joined text is empty only when all six parts are, so one check covers them, though
          // a failure does not say which part was filled.
          EXPECT_EQ (e.logo + e.minWindows + e.appLogo + e.screenshot + e.description + e.releaseDate, "");
          EXPECT_TRUE (e.requirements.empty() && e.parents.empty());
      } },
    { "fields_taken_as_given", R"({"FAMILY": "Pellar", "CATEGORY": "bundle", "MIN_WIN": "11", "LOGO": "/i/a_1.svg"})",
      [] (const auto& e)
      {
          // The base record has "PELLAR", so this also shows that the case of the family is left
          // alone.
          EXPECT_EQ (e.family, "Pellar");
          EXPECT_EQ (e.category, "bundle");
          EXPECT_EQ (e.minWindows, "11");
          // The underscore stays; only the display name has its underscores replaced.
          EXPECT_EQ (e.logo, "/i/a_1.svg");
          EXPECT_EQ (e.lastModification, "2024-05-01 10:00:00");
      } },
};

// Merges at the top level only: a value replaces the whole value under its key. As null means
// removal, a row cannot put a null into the record: {"STATUS": null} yields a record with no
// STATUS at all.
Json withChanges (const char* changes)
{
    auto record = baseRecord();
    // Kept in a variable because items() only refers to the object; iterating over a temporary
    // would leave the loop reading a destroyed value.
    const auto parsed = Json::parse (changes);
    for (const auto& [key, value] : parsed.items())
    {
        if (value.is_null())
            record.erase (key);
        else
            record[key] = value;
    }
    return record;
}
} // namespace

TEST (ProductRecord, DerivationRules)
{
    for (const auto& c : derivationCases)
    {
        // Adds the row's name to any failure until the end of this iteration, including failures
        // inside the row's check.
        SCOPED_TRACE (c.name);
        const auto entry = product::readCatalogueEntry (withChanges (c.changes));
        // Must be fatal, since the next line dereferences the optional. It ends the whole test, so
        // later rows do not run after a refused record.
        ASSERT_TRUE (entry.has_value());
        c.check (*entry);
    }
}

// Each change spoils one key of an otherwise acceptable record, so a refusal can be put down to
// that key alone.
TEST (ProductRecord, MalformedRecordsAreRefused)
{
    const char* const cases[] = {
        R"({"FREE": "yes"})",        // wrong type of an optional key
        R"({"PRODUCT_ID": 300101})", // the id is a text
        R"({"VERSION": 5})",
        R"({"PRIMARY_COLOR": 16777215})",
        R"({"LUMORA_REQUIREMENTS": ["300101"]})",
        R"({"DISPLAY_NAME": null})", // a required key missing
        R"({"LAST_MODIFICATION": null})",
        R"({"STATUS": null})",
    };
    for (const auto* changes : cases)
    {
        SCOPED_TRACE (changes);
        EXPECT_FALSE (product::readCatalogueEntry (withChanges (changes)).has_value());
    }

    // Records that are not objects at all; withChanges always yields an object, so these are
    // passed directly.
    EXPECT_FALSE (product::readCatalogueEntry (Json::array()).has_value());
    EXPECT_FALSE (product::readCatalogueEntry (Json ("record")).has_value());
}

TEST (ProductRecord, FamilyKeyMatchesItsNameIgnoringCase)
{
    product::CatalogueEntry entry;
    entry.family = "PELLAR";
    EXPECT_TRUE (entry.belongsTo ("Pellar"));
    EXPECT_TRUE (entry.belongsTo ("PELLAR"));
    // A name that merely begins with the family key does not match; the whole text counts.
    EXPECT_FALSE (entry.belongsTo ("Pellar2"));
    EXPECT_FALSE (entry.belongsTo (""));
}

// A record is moved into the table, never copied: a copy would be a second record that no job updates.
static_assert (std::is_move_constructible_v<product::Instance> && ! std::is_copy_constructible_v<product::Instance>);
// Files, unlike records, may be copied; the move test below relies on it when it adds one to the
// list.
static_assert (std::is_copy_constructible_v<product::Filesystem::File>);

// The numeric fields get differing values, so a move that mixes up two of them fails. The
// fractions 0.25, 0.5 and 0.75 are exact in binary, which makes plain equality sound.
TEST (ProductRecord, MovesEveryFieldIncludingTheSharedState)
{
    product::Instance original;
    original.id = 5;
    original.status = product::Status::installed;
    original.queueState = product::QueueState::downloading;
    original.fileProgress = 0.25;
    original.completion = 0.5;
    original.taskProgress = 0.75;
    original.lastProgressTime = juce::Time (1234567);
    product::Filesystem::File file;
    file.name = "$pellar$/a.fxp";
    file.ok = true;
    file.actualSize = 11;
    file.downloaded = 12;
    file.session = 13;
    original.files.push_back (file); // a copy
    original.updatingFileList = true;

    const product::Instance moved (std::move (original));
    EXPECT_EQ (moved.id, 5);
    EXPECT_EQ (moved.status, product::Status::installed);
    EXPECT_EQ (moved.queueState, product::QueueState::downloading);
    EXPECT_EQ (moved.fileProgress, 0.25);
    EXPECT_EQ (moved.completion, 0.5);
    EXPECT_EQ (moved.taskProgress, 0.75);
    EXPECT_EQ (moved.lastProgressTime.load(), juce::Time (1234567));
    // Fatal, because the lines below index the first element.
    ASSERT_EQ (moved.files.size(), 1u);
    EXPECT_TRUE (moved.files[0].ok);
    EXPECT_EQ (moved.files[0].actualSize, 11);
    EXPECT_EQ (moved.files[0].downloaded, 12);
    EXPECT_EQ (moved.files[0].session, 13);
    EXPECT_TRUE (moved.updatingFileList.load());
    EXPECT_FALSE (moved.isIdle());

    // Move assignment is a separate operation from the construction above, here onto a record that
    // already exists.
    product::Instance assigned;
    assigned.status = product::Status::updateNeeded;
    product::Instance target;
    target = std::move (assigned);
    EXPECT_EQ (target.status, product::Status::updateNeeded);
}
