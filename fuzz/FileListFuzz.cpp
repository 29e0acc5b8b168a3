// SPDX-License-Identifier: GPL-3.0-or-later
// A product's file list as the service sends it to the product's own job, applied on the message thread.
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
    const auto text = juce::String::fromUTF8 ((const char*) data, (int) size);
    if (fixture.manager->updateFileList (FuzzCatalogue::productId, text, ProductManager::FileListSource::productJob))
        FuzzSupport::dispatchMessages();
    return 0;
}
