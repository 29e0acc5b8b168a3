// SPDX-License-Identifier: GPL-3.0-or-later
// Private to the network module's sources: libcurl's header stays out of the public headers.
#pragma once

#include <curl/curl.h>
#include <juce_core/juce_core.h>

#include <memory>

namespace Talvo::CurlCommon
{
struct EasyDeleter
{
    void operator() (CURL* h) const noexcept { curl_easy_cleanup (h); }
};
struct MultiDeleter
{
    void operator() (CURLM* h) const noexcept { curl_multi_cleanup (h); }
};
struct ListDeleter
{
    void operator() (curl_slist* l) const noexcept { curl_slist_free_all (l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

/** Allows only https, for the request and every redirect; verifies peer and host, and trusts the system store plus
    the extra CA file when one is set. */
CURLcode applyTrust (CURL* easy);

/** "curl/" and libcurl's version text as libcurl gives it. */
const char* defaultUserAgent();
} // namespace Talvo::CurlCommon
