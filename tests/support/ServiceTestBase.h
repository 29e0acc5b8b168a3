// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Network/CurlManager.h"
#include "support/ReferenceService.h"

#include <gtest/gtest.h>

namespace TestSupport
{
/** A fixture base with one reference service for the whole suite, trusted through the transfer manager's extra CA.
    For suites of binaries that link the network module. */
template <class Base = ::testing::Test>
class WithReferenceService : public Base
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE (service.start());
        Talvo::CurlManager::setExtraCaFile (service.caFile());
    }

    static void TearDownTestSuite()
    {
        Talvo::CurlManager::setExtraCaFile ({});
        service.stop();
    }

    inline static ReferenceService service;
};
} // namespace TestSupport
