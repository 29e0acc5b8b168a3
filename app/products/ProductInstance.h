// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace product
{
namespace Filesystem
{
    /** One file of a product's file list. */
    struct File
    {
        std::string name;             // "NAME": the server's path, beginning with a path placeholder
        juce::int64 size = 0;         // "SIZE"
        juce::int64 actualSize = 0;   // size found on disk by the last verification
        int crc32c = 0;               // "CRC32C" (Castagnoli); also the key of the product's urls
        juce::Time modified;          // "MTIME": the time the file must carry on disk; zero when absent
        bool ok = false;              // present and matching (size, checksum)
        juce::int64 downloaded = 0;   // bytes received in the current download session
        int session = 0;              // download session the file belongs to; 0 = none
    };
} // namespace Filesystem

/** What the catalogue says about one product, as the catalogue loader derives it from a product record. */
struct CatalogueEntry
{
    int id = 0;                     // "PRODUCT_ID"
    std::string family;             // "FAMILY": the family key as the record gives it
    std::string category;           // "CATEGORY": "main" or "exp" (others kept as they are)
    juce::String displayName;       // "DISPLAY_NAME", every "_" a no-break space
    std::string version;            // "VERSION", "0.0.0" when absent
    std::string minWindows;         // "MIN_WIN"
    bool inDevelopment = false;     // "STATUS" is the string "IN DEVELOPMENT"
    bool free = false;              // "FREE"
    std::string logo;               // "LOGO": the icon reference
    juce::Colour primaryColour;     // "PRIMARY_COLOR", always opaque once read
    std::string lastModification;   // "LAST_MODIFICATION"
    std::string purchaseDate;       // "PAYMENT_DATE", or the release date when that is empty or "0000-…"
    std::string releaseDate;        // "RELEASEDATE"
    std::string appLogo;            // "LUMORA_LOGO"
    std::string screenshot;         // "LUMORA_SCREENSHOT"
    std::string description;        // "LUMORA_DESCRIPTION"
    std::vector<int> requirements;  // "LUMORA_REQUIREMENTS": queued together with this product
    std::vector<int> parents;       // "LUMORA_PARENTS": installed parents keep this product from being removable

    /** True when the record's family key names the family: the catalogue gives keys ("PELLAR") and names
        ("Pellar") of one family in different case. */
    bool belongsTo (const juce::String& familyName) const;
};

/** Reads one product record of the catalogue. Nothing when a required key ("PRODUCT_ID", "FAMILY",
    "CATEGORY", "STATUS", "DISPLAY_NAME", "LAST_MODIFICATION") is missing, the record is not an object, or a
    key holds another JSON type than the catalogue defines; other keys are ignored. Any thread. */
std::optional<CatalogueEntry> readCatalogueEntry (const nlohmann::json& record);

/** An std::atomic<bool> that moves by value, so that a record holding one stays movable. */
struct MovableFlag : std::atomic<bool>
{
    MovableFlag() noexcept : std::atomic<bool> (false) {}
    MovableFlag (MovableFlag&& other) noexcept : std::atomic<bool> (other.load()) {}
    MovableFlag& operator= (MovableFlag&& other) noexcept
    {
        store (other.load());
        return *this;
    }
    using std::atomic<bool>::operator=;
};

/** One product of the account's catalogue in memory: the catalogue's description, its file list and its
    changing state. Owned by the product manager's table; everything else names it by id. Movable, not copyable. */
struct Instance : CatalogueEntry
{
    int status = 0;             // 0 unknown, 1 not available, 2 not installed, 3 installed, 4 update needed,
                                // 5 needs a newer Windows
    int queueState = 0;         // 0 idle, 1 queued, 2 downloading, 3 verifying, 4 removing
    double fileProgress = 0;    // fraction of the files complete during a download
    double completion = 0;      // fraction of the bytes present; kept between runs
    double taskProgress = 0;    // fraction done of the verification or removal under way
    bool visible = true;        // result of the last product filter
    juce::Time lastProgressTime; // when the last progress notification was posted

    std::vector<Filesystem::File> files;
    juce::int64 totalLength = 0;         // "total_length" of the file list
    MovableFlag updatingFileList;        // set while the file list is replaced
    /** The list in place came whole from the service in this run: a reply with status 200 whose "files" all read
        without error. Set and cleared by whatever applies a file list; a cached copy leaves it false. Only then
        may a verification remove files that the list does not name from the product's preset folder. */
    bool fileListFetched = false;
    std::unordered_map<int, std::string> urls; // download address by the file's CRC-32C

    bool iconRequested = false;
    bool iconLoaded = false;
    std::array<juce::Image, 6> images; // plain, contrast, grey, grey bright, shadow, grey shadow

    Instance() = default;
    explicit Instance (CatalogueEntry entry) : CatalogueEntry (std::move (entry)) {}

    /** Not in the download queue: the views offer per-product actions only then. */
    bool isIdle() const { return queueState == 0; }
};
} // namespace product
