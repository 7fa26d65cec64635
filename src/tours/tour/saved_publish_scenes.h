#pragma once
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "models/failure.h"

// The scene entries of a tour's saved publish record ("publish.json").
namespace lumivora::tour {

struct SavedPublishScene {
  std::uint64_t row = 0;
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> file_size;
  friend bool operator==(const SavedPublishScene&, const SavedPublishScene&) = default;
};

inline constexpr std::string_view kSavedPublishUnreadable = "This saved publish can't be read.";

// The request scenes ("/request/scenes") by their `localId`; empty when that
// is not an array. Entries without a text `localId` are left out.
std::map<std::string, const json::Value*, std::less<>> index_request_scenes(const json::Value& publish);

// One entry: `localId` must be text and `row` a non-negative integer; the
// request scene of the same `localId` supplies `sha256` (text) and
// `fileSize` (non-negative integer) when it has them.
Outcome<SavedPublishScene> parse_saved_publish_entry(
    const json::Value& entry, const std::map<std::string, const json::Value*, std::less<>>& request_scenes);

// Every entry of `scenes`, or "This saved publish can't be read." for the
// first bad one (no partial list).
Outcome<std::vector<SavedPublishScene>> collect_saved_publish_scenes(
    const json::Array& scenes, const std::map<std::string, const json::Value*, std::less<>>& request_scenes);

}  // namespace lumivora::tour
