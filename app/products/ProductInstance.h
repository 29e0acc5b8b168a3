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
/** A field that a job writes while the views read it on the message thread: every access is one atomic load or
    store, so a reader sees either the old or the new value, never a torn one. It copies and moves by value, so
    the records that hold it copy and move as before. For values whose every bit pattern is valid (numbers, flags,
    juce::Time). */
template <typename T>
class SharedValue
{
public:
    SharedValue() noexcept : value (T {}) {}
    SharedValue (T initial) noexcept : value (initial) {}
    SharedValue (const SharedValue& other) noexcept : value (other.load()) {}
    SharedValue& operator= (const SharedValue& other) noexcept
    {
        store (other.load());
        return *this;
    }
    SharedValue& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

    operator T() const noexcept { return load(); }
    T load() const noexcept { return value.load (std::memory_order_acquire); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_release); }

private:
    std::atomic<T> value;
};

namespace Filesystem
{
    /** One file of a product's file list. */
    struct File
    {
        std::string name;     // "NAME": the server's path, beginning with a path placeholder
        juce::int64 size = 0; // "SIZE"
        int crc32c = 0;       // "CRC32C" (Castagnoli); also the key of the product's urls
        juce::Time modified;  // "MTIME": the time the file must carry on disk; zero when absent

        // Written by the verification and the download jobs while the views add them up.
        SharedValue<juce::int64> actualSize; // size found on disk by the last verification
        SharedValue<bool> ok;                // present and matching (size, checksum)
        SharedValue<juce::int64> downloaded; // bytes received in the current download session
        SharedValue<int> session;            // download session the file belongs to; 0 = none

        // What is known of the content on disk. Both are carried by name from one list of the product to the next,
        // so that a fresh list from the service does not forget them.
        SharedValue<juce::int64> installedCrc32c { unknownCrc }; // the CRC-32C its content was fetched or read with
        SharedValue<bool> foundWrong; // a check found it wrong: fetched again whatever its size and time say

        static constexpr juce::int64 unknownCrc = -1;

        /** The content on disk is known to have been made for another listing than this one. */
        bool isListingChanged() const
        {
            const auto installed = installedCrc32c.load();
            return installed != unknownCrc && installed != (juce::int64) (juce::uint32) crc32c;
        }
    };
} // namespace Filesystem

/** What the catalogue says about one product, as the catalogue loader derives it from a product record. */
struct CatalogueEntry
{
    int id = 0;                    // "PRODUCT_ID"
    std::string family;            // "FAMILY": the family key as the record gives it
    std::string category;          // "CATEGORY": "main" or "exp" (others kept as they are)
    juce::String displayName;      // "DISPLAY_NAME", every "_" a no-break space
    std::string version;           // "VERSION", "0.0.0" when absent
    std::string minWindows;        // "MIN_WIN"
    bool inDevelopment = false;    // "STATUS" is the string "IN DEVELOPMENT"
    bool free = false;             // "FREE"
    std::string logo;              // "LOGO": the icon reference
    juce::Colour primaryColour;    // "PRIMARY_COLOR", always opaque once read
    std::string lastModification;  // "LAST_MODIFICATION"
    std::string purchaseDate;      // "PAYMENT_DATE", or the release date when that is empty or "0000-…"
    std::string releaseDate;       // "RELEASEDATE"
    std::string appLogo;           // "LUMORA_LOGO"
    std::string screenshot;        // "LUMORA_SCREENSHOT"
    std::string description;       // "LUMORA_DESCRIPTION"
    std::vector<int> requirements; // "LUMORA_REQUIREMENTS": queued together with this product
    std::vector<int> parents;      // "LUMORA_PARENTS": installed parents keep this product from being removable

    /** True when the record's family key names the family: the catalogue gives keys ("PELLAR") and names
        ("Pellar") of one family in different case. */
    bool belongsTo (const juce::String& familyName) const;
};

/** Reads one product record of the catalogue. Nothing when a required key ("PRODUCT_ID", "FAMILY",
    "CATEGORY", "STATUS", "DISPLAY_NAME", "LAST_MODIFICATION") is missing, the record is not an object, or a
    key holds another JSON type than the catalogue defines; other keys are ignored. Any thread. */
std::optional<CatalogueEntry> readCatalogueEntry (const nlohmann::json& record);

/** A product's status. The saved product states hold these integers, so their values never change. */
namespace Status
{
    inline constexpr int unknown = 0;
    inline constexpr int notAvailable = 1;
    inline constexpr int notInstalled = 2;
    inline constexpr int installed = 3;
    inline constexpr int updateNeeded = 4;
    inline constexpr int needsNewerWindows = 5;
} // namespace Status

/** Where a product stands in the download queue. */
namespace QueueState
{
    inline constexpr int idle = 0;
    inline constexpr int queued = 1;
    inline constexpr int downloading = 2;
    inline constexpr int verifying = 3;
    inline constexpr int removing = 4;
} // namespace QueueState

/** What a download queue entry does with its product. */
namespace QueueEntryKind
{
    inline constexpr int download = 0;
    inline constexpr int verify = 1;
} // namespace QueueEntryKind

/** The product filter's modes: which products stay visible, besides the search text's test. */
namespace FilterMode
{
    inline constexpr int all = 0;
    inline constexpr int installed = 1;    // installed or update available
    inline constexpr int notInstalled = 2; // neither
    inline constexpr int updateAvailable = 3;
    inline constexpr int inProgress = 4; // queued, downloading or verifying
    inline constexpr int freeProducts = 5;
    inline constexpr int recentlyPurchased = 6; // less than 31 days ago
} // namespace FilterMode

/** One product of the account's catalogue in memory: the catalogue's description, its file list and its
    changing state. Owned by the product manager's table; everything else names it by id. Movable, not copyable.

    The state that jobs write (status, queue state, progress values, the files' flags and counts) is in
    SharedValue fields, since the views read it on the message thread at any moment. The catalogue's description,
    the file list as a whole, its addresses and the icon are replaced on the message thread only. */
struct Instance : CatalogueEntry
{
    SharedValue<int> status;                  // a Status
    SharedValue<int> queueState;              // a QueueState
    SharedValue<double> fileProgress;         // fraction of the files complete during a download
    SharedValue<double> completion;           // fraction of the bytes present; kept between runs
    SharedValue<double> taskProgress;         // fraction done of the verification or removal under way
    bool visible = true;                      // result of the last product filter
    SharedValue<juce::Time> lastProgressTime; // when the last progress notification was posted

    std::vector<Filesystem::File> files;
    juce::int64 totalLength = 0;        // "total_length" of the file list
    SharedValue<bool> updatingFileList; // set while the file list is replaced
    /** The list in place came whole from the service in this run: a reply with status 200 whose "files" all read
        without error, handed over by the product's own job (ProductManager::FileListSource::productJob); a cached
        copy clears it. Only then may a verification remove files that the list does not name from the product's
        preset folder. */
    bool fileListFetched = false;
    std::unordered_map<int, std::string> urls; // download address by the file's CRC-32C

    bool iconRequested = false;
    bool iconLoaded = false;
    std::array<juce::Image, 6> images; // plain, contrast, grey, grey bright, shadow, grey shadow

    Instance() = default;
    explicit Instance (CatalogueEntry entry) : CatalogueEntry (std::move (entry)) {}
    Instance (Instance&&) = default;
    Instance& operator= (Instance&&) = default;
    Instance (const Instance&) = delete; // a copy would be a second record that no job updates
    Instance& operator= (const Instance&) = delete;

    /** Not in the download queue: the views offer per-product actions only then. */
    bool isIdle() const { return queueState == QueueState::idle; }

    /** Installed, whether or not an update is available. */
    bool isInstalled() const { return status == Status::installed || status == Status::updateNeeded; }
};
} // namespace product
