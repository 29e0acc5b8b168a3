// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <mutex>

/** The products whose removal is queued or running, one count per removal job: such a product cannot be queued
    for download, verification or another removal meanwhile. Any thread. */
class Removals
{
public:
    void begin (int productId);
    void end (int productId);
    bool isUnderWay (int productId) const;

private:
    mutable std::mutex lock;
    std::map<int, int> counts;
};
