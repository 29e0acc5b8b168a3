// SPDX-License-Identifier: GPL-3.0-or-later
// What the product manager's jobs share: the product-job base, the registry that finds jobs by product, the
// progress throttle, and the creation points of the jobs the queue starts.
#include "products/Jobs.h"

#include <algorithm>

ProductManager::ProductJob::ProductJob (const juce::String& jobName, ProductManager& owner, JobKind jobKind,
                                        int product)
    : juce::ThreadPoolJob (jobName), manager (&owner), kind (jobKind), productId (product)
{
}

//==============================================================================
void ProductManager::JobRegistry::add (ProductJob* job)
{
    const std::lock_guard<std::mutex> guard (lock);
    jobs.push_back (job);
}

void ProductManager::JobRegistry::remove (ProductJob* job)
{
    const std::lock_guard<std::mutex> guard (lock);
    jobs.erase (std::remove (jobs.begin(), jobs.end(), job), jobs.end());
}

int ProductManager::JobRegistry::forEach (JobKind kind, int productId,
                                          const std::function<void (ProductJob&)>& function) const
{
    const std::lock_guard<std::mutex> guard (lock);
    int found = 0;
    for (auto* job : jobs)
    {
        if (job->kind == kind && job->productId == productId)
        {
            function (*job);
            ++found;
        }
    }
    return found;
}

bool ProductManager::JobRegistry::contains (const juce::ThreadPoolJob* job, JobKind kind, int productId) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return std::any_of (jobs.begin(), jobs.end(),
                        [&] (const ProductJob* registered) {
                            return registered == job && registered->kind == kind && registered->productId == productId;
                        });
}

//==============================================================================
bool isProgressDue (double fraction, double lastPosted, juce::Time lastPostTime, juce::Time now)
{
    if (fraction >= 0.999)
        return true;
    return fraction - lastPosted >= 0.001 && (now - lastPostTime).inSeconds() >= 0.05;
}

//==============================================================================
// Each job is made beside its definition: DownloadJob.cpp, UpdateLumoraJob.cpp and Removal.cpp.
