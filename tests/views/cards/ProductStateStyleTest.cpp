// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cards/ProductStateStyle.h"

#include <gtest/gtest.h>

namespace
{
// Pins the product style tables to literal values, so that a changed word, colour or flag fails a
// test. The status and queue tests walk literal rows, index the real table by each row's state and
// hand both to expectRow. A third test probes indexes outside the tables, and the last one checks
// how getPaintStyle picks between the two tables for a product built by productIn.
struct Row
{
    int state;
    const char* label;
    juce::uint32 accent;
    const char* word;
    juce::uint32 wordColour;
    juce::uint32 secondColour;
    bool canDownload, canUninstall, canVerify;
};

// Colours are compared as getARGB() values, alpha first: 0xc0000000 is black at alpha 192 of 255.
// The EXPECT macros carry on after a mismatch, so one run reports all the differing fields of a
// row.
void expectRow (const ProductStateStyle& style, const Row& row)
{
    SCOPED_TRACE (row.state);
    EXPECT_EQ (juce::String (row.label), style.label);
    EXPECT_EQ (row.accent, style.accent.getARGB());
    EXPECT_EQ (juce::String (row.word), style.word);
    EXPECT_EQ (row.wordColour, style.wordColour.getARGB());
    EXPECT_EQ (row.secondColour, style.secondColour.getARGB());
    EXPECT_EQ (row.canDownload, style.canDownload);
    EXPECT_EQ (row.canUninstall, style.canUninstall);
    EXPECT_EQ (row.canVerify, style.canVerify);
}

product::Instance productIn (int status, int queueState)
{
    product::Instance p;
    p.status = status;
    p.queueState = queueState;
    return p;
}
} // namespace

TEST (ProductStateStyles, StatusRowsAreTheFixedTable)
{
    const Row rows[] = {
        { 0, "", 0xff000000, "unknown", 0xff666666, 0xff222222, false, false, false },
        { 1, "", 0xff000000, "not available", 0xff666666, 0xff222222, false, false, false },
        { 2, "", 0xff000000, "download", 0xff01e789, 0xffffffff, true, false, false },
        { 3, "", 0xff00ff00, "installed", 0xff666666, 0xff222222, false, true, true },
        { 4, "outdated", 0xffff0000, "update", 0xff01e789, 0xffffffff, true, true, true },
        { 5, "incompatible", 0xffff0000, "not available", 0xff666666, 0xffffffff, false, true, true },
    };
    for (const auto& row : rows)
        expectRow (productStateStyles[row.state], row);
}

TEST (ProductStateStyles, QueueRowsAreTheFixedTableAndOfferNothing)
{
    const Row rows[] = {
        { 0, "", 0xff000000, "", 0xff666666, 0xff222222, false, false, false },
        { 1, "queued", 0xffff00bb, "unqueue", 0xffff662a, 0xc0000000, false, false, false },
        { 2, "downloading", 0xff01e789, "cancel", 0xffff662a, 0xc0000000, false, false, false },
        { 3, "", 0xfffaa020, "", 0xfffaa020, 0xc0000000, false, false, false },
        { 4, "", 0xffff662a, "", 0xffff662a, 0xc0000000, false, false, false },
    };
    for (const auto& row : rows)
        expectRow (queueStateStyles[row.state], row);
}

TEST (ProductStateStyles, UnknownStateReadsAsTheEmptyStyle)
{
    const Row empty { 0, "", 0x00000000, "", 0x00000000, 0x00000000, false, false, false };
    // 6 is the first index past status row 5, and -1 lies below both tables. The result must
    // differ from state 0 as well: that row has an opaque black accent, this one is fully
    // transparent.
    for (const auto state : { -1, 6, 99 })
    {
        expectRow (productStateStyles[state], empty);
        expectRow (queueStateStyles[state], empty);
    }
}

TEST (ProductStateStyles, PaintingUsesTheStatusRowOnlyWhileIdle)
{
    struct Case
    {
        int status, queueState;
        const char* word;
        juce::uint32 accent;
    };
    // Status 4 with queue state 0 paints "update" in 0xffff0000 from the status row. With queue
    // state 2 the same status paints "cancel" in 0xff01e789, both from the queue row.
    const Case cases[] = {
        { 2, 0, "download", 0xff000000 }, { 4, 0, "update", 0xffff0000 }, { 3, 0, "installed", 0xff00ff00 },
        { 2, 1, "unqueue", 0xffff00bb },  { 4, 2, "cancel", 0xff01e789 }, { 3, 3, "", 0xfffaa020 }, // verifying
        { 3, 4, "", 0xffff662a },         { 5, 4, "", 0xffff662a },                                 // being removed
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + "/" + juce::String (c.queueState));
        const auto p = productIn (c.status, c.queueState);
        EXPECT_EQ (juce::String (c.word), getPaintStyle (p).word);
        EXPECT_EQ (c.accent, getPaintStyle (p).accent.getARGB());
    }
}
