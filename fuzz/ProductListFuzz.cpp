// SPDX-License-Identifier: GPL-3.0-or-later
// A product's file list fetched with the product metadata: kept as the cached copy, then read back from it.
#include "FuzzSupport.h"

#include "ProductCatalogue.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static FuzzSupport::Manager fixture = []
    {
        FuzzSupport::Manager m;
        m.loadCatalogue (FuzzCatalogue::text, std::strlen (FuzzCatalogue::text));
        return m;
    }();
    const auto reply = juce::String::fromUTF8 ((const char*) data, (int) size);
    fixture.manager->writeCachedFileList (FuzzCatalogue::productId, reply);
    const auto cached = ProductManager::getCachedFileListFile (FuzzCatalogue::productId).loadFileAsString();
    if (fixture.manager->updateFileList (FuzzCatalogue::productId, cached, ProductManager::FileListSource::cachedCopy))
        FuzzSupport::dispatchMessages();
    return 0;
}
