#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "app_context/asset_table.h"

namespace lumivora::app_context {

inline constexpr std::string_view kScriptNoncePlaceholder = "__LUMIVORA_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__LUMIVORA_STYLE_NONCE__";

struct ServedAsset {
  std::string path;  // the table path that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> policy;  // the completed policy, for HTML documents only
};

// Resolves a request path of the page's own origin to an embedded file (exact,
// then ".html", then "/index.html" under it, then the entry document), and for
// HTML inserts `head_scripts` after the opening head tag, fills nonce
// placeholders and completes `policy` with the script hashes and nonces.
std::optional<ServedAsset> serve_embedded_asset(const EmbeddedAssetTable& table, std::string_view request_path,
                                                std::string_view policy, std::string_view head_scripts);

// The <script> elements of every injected script, in table order.
std::string injected_script_elements(const EmbeddedAssetTable& table);

std::string percent_decode(std::string_view text);

}  // namespace lumivora::app_context
