// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** A catalogue of one product, for the readers that need a product in place. */
namespace FuzzCatalogue
{
constexpr int productId = 1;
constexpr const char* text = R"({"families": ["PELLAR"], "familyNames": {"PELLAR": "Pellar"},
    "categories": {"PELLAR": ["exp"]},
    "data": {"PELLAR": {"exp": [{"PRODUCT_ID": "1", "FAMILY": "PELLAR", "CATEGORY": "exp", "STATUS": "RELEASED",
                                  "DISPLAY_NAME": "P1", "LAST_MODIFICATION": "2024-03-01 12:00:00"}]}}})";
} // namespace FuzzCatalogue
