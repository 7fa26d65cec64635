#pragma once
// The photo list's visible photos counted per root, kept by triggers on every
// write to the rows they depend on: a list filtered by nothing but its root
// reads its total instead of counting every row after each change.
#include <string>
#include <string_view>

#include "catalog/database.h"

namespace lumivora::catalog {

// The condition of a photo the list shows, over the photo row named `row`
// ("p" in the list's statements, NEW or OLD in the triggers).
std::string visible_photo_condition(std::string_view row);

// Adds the table and its triggers to a catalog without them, counting its
// rows once; a catalog that has them is only looked at.
Status add_photo_list_totals(const Connection& conn);

// The visible photos of one root, or of all roots when `root_id` is empty.
Result<std::int64_t> kept_photo_total(const Connection& conn, const std::string& root_id);

}  // namespace lumivora::catalog
