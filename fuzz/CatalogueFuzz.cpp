// SPDX-License-Identifier: GPL-3.0-or-later
// The catalogue reply of the account service, read into an emptied product manager.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static FuzzSupport::Manager fixture;
    fixture.loadCatalogue (data, size);
    return 0;
}
