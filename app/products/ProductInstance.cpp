// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/ProductInstance.h"

#include <climits>
#include <cstdlib>

namespace product
{
namespace
{
    /** The leading decimal number of the text: blanks skipped, an optional sign, digits up to the first other
        character; 0 without digits. Numbers beyond an int stop at its limits. */
    int leadingNumber (const std::string& text)
    {
        const auto value = std::strtoll (text.c_str(), nullptr, 10);
        return (int) juce::jlimit ((long long) INT_MIN, (long long) INT_MAX, value);
    }

    /** Hexadecimal digits read as ARGB; transparent black (nothing given) becomes the default grey, anything else
        is made opaque. */
    juce::Colour readColour (const std::string& text)
    {
        const auto colour = juce::Colour::fromString (juce::String::fromUTF8 (text.c_str()));
        return colour.getARGB() == 0 ? juce::Colour (80, 82, 84) : colour.withAlpha (1.0f);
    }

    std::string optionalString (const nlohmann::json& record, const char* key)
    {
        return record.contains (key) ? record.at (key).get<std::string>() : std::string();
    }

    /** A JSON number as an int; a fraction is cut toward zero and a value beyond an int stops at its limits
        (converting it directly would be undefined). Other types throw like any wrong type. */
    int readInt (const nlohmann::json& number)
    {
        const auto value = number.is_number_float() ? number.get<double>() : (double) number.get<juce::int64>();
        return (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, value);
    }

    /** Each element read as an int; the catalogue's arrays iterate the way any JSON value does. */
    std::vector<int> optionalIds (const nlohmann::json& record, const char* key)
    {
        std::vector<int> ids;
        if (record.contains (key))
            for (const auto& element : record.at (key))
                ids.push_back (readInt (element));
        return ids;
    }
} // namespace

bool CatalogueEntry::belongsTo (const juce::String& familyName) const
{
    return juce::String::fromUTF8 (family.c_str()).equalsIgnoreCase (familyName);
}

std::optional<CatalogueEntry> readCatalogueEntry (const nlohmann::json& record)
{
    if (! record.is_object())
        return std::nullopt;

    try
    {
        // Read in the catalogue's key order, so that the first faulty key is the one that ends the reading.
        CatalogueEntry entry;
        entry.id = leadingNumber (record.at ("PRODUCT_ID").get<std::string>());
        entry.family = record.at ("FAMILY").get<std::string>();
        entry.category = record.at ("CATEGORY").get<std::string>();
        entry.inDevelopment = record.at ("STATUS") == "IN DEVELOPMENT";
        entry.displayName = juce::String::fromUTF8 (record.at ("DISPLAY_NAME").get<std::string>().c_str())
                                .replace ("_", juce::String::charToString ((juce::juce_wchar) 0xa0));
        entry.version = record.contains ("VERSION") ? record.at ("VERSION").get<std::string>() : "0.0.0";
        entry.free = record.contains ("FREE") && record.at ("FREE").get<bool>();
        entry.logo = optionalString (record, "LOGO");
        entry.primaryColour = readColour (optionalString (record, "PRIMARY_COLOR"));
        entry.minWindows = optionalString (record, "MIN_WIN");
        entry.requirements = optionalIds (record, "LUMORA_REQUIREMENTS");
        entry.parents = optionalIds (record, "LUMORA_PARENTS");
        entry.appLogo = optionalString (record, "LUMORA_LOGO");
        entry.screenshot = optionalString (record, "LUMORA_SCREENSHOT");
        entry.description = optionalString (record, "LUMORA_DESCRIPTION");
        entry.lastModification = record.at ("LAST_MODIFICATION").get<std::string>();
        entry.releaseDate = optionalString (record, "RELEASEDATE");
        entry.purchaseDate = optionalString (record, "PAYMENT_DATE");

        // A purchase the shop never dated counts from the release.
        if (entry.purchaseDate.empty() || entry.purchaseDate.rfind ("0000-", 0) == 0)
            entry.purchaseDate = entry.releaseDate;

        return entry;
    }
    catch (const nlohmann::json::exception&)
    {
        return std::nullopt;
    }
}
} // namespace product
