/*
 * Turns a request path into a response body taken from the embedded table. The path is trimmed and
 * decoded, then tried against a short list of candidate table paths, and the first one that
 * decompresses is served. HTML gets further work on its own copy of the text: scripts are
 * inserted, placeholders become nonces, and those same nonces go into the policy returned beside
 * the body. Body and policy therefore belong together, and neither fits another response.
 */
#include "app_context/asset_serving.h"

#include <random>

#include "app_context/security_policy.h"

namespace lumivora::app_context {
namespace {

std::string fresh_nonce() {
  static thread_local std::mt19937_64 rng{std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32)};
  return std::to_string(rng());
}

// Replaces every placeholder with its own fresh number; answers the numbers.
std::vector<std::string> fill_nonces(std::string& html, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t pos = 0;
  while ((pos = html.find(placeholder, pos)) != std::string::npos) {
    nonces.push_back(fresh_nonce());
    html.replace(pos, placeholder.size(), nonces.back());
    // Steps past the number just written, so the search resumes in text not yet examined.
    pos += nonces.back().size();
  }
  return nonces;
}

// Puts the scripts ahead of the head's own content, so they run before the page's scripts. The
// search for '>' starts at the tag, which lets the tag carry attributes. Without a head tag they
// follow the html tag, and without either they lead the text.
void insert_after_head(std::string& html, std::string_view scripts) {
  if (scripts.empty()) return;
  std::size_t at = html.find("<head");
  if (at != std::string::npos && (at = html.find('>', at)) != std::string::npos) {
    html.insert(at + 1, scripts);
    return;
  }
  at = html.find("<html");
  if (at != std::string::npos && (at = html.find('>', at)) != std::string::npos) {
    html.insert(at + 1, scripts);
    return;
  }
  html.insert(0, scripts);
}

// A damaged stream behaves like a missing file: the next candidate answers.
std::optional<std::pair<const AssetTableEntry*, std::string>> resolve(const EmbeddedAssetTable& table,
                                                                      const std::string& path) {
  // For "about" this tries "/about", "/about.html", "/about/index.html" and "/index.html". The
  // last lets a route known only to the page's own code load the entry document, but a missing
  // image gets that document too.
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")})
    if (const auto* entry = lookup_asset(table, candidate))
      if (auto body = fetch_asset(*entry)) return std::pair{entry, std::move(*body)};
  return std::nullopt;
}

// The path must be the table path that answered, not the one requested: a request for "/" is
// served from "/index.html", and the document hashes are keyed by the latter.
std::string complete_policy(const EmbeddedAssetTable& table, std::string_view policy, std::string_view path,
                            const std::vector<std::string>& script_nonces,
                            const std::vector<std::string>& style_nonces) {
  auto directives = parse_policy(policy);
  std::vector<std::string> script_sources(table.global_script_hashes.begin(), table.global_script_hashes.end());
  if (const auto* doc = lookup_document_hashes(table, path))
    script_sources.insert(script_sources.end(), doc->hashes.begin(), doc->hashes.end());
  for (const auto& n : script_nonces) script_sources.push_back("'nonce-" + n + "'");
  add_policy_sources(directives, "script-src", script_sources);
  std::vector<std::string> style_sources;
  style_sources.reserve(style_nonces.size());
  for (const auto& n : style_nonces) style_sources.push_back("'nonce-" + n + "'");
  add_policy_sources(directives, "style-src", style_sources);
  return format_policy(directives);
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    // An escape needs two hex digits after the sign: "%41" gives 4 * 16 + 1 = 65, "A", while "%4"
    // or "%zz" stays as written. Decoding happens once, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string injected_script_elements(const EmbeddedAssetTable& table) {
  std::string out;
  // The source goes in unchanged because a CSP hash covers the exact text between the tags; even
  // an added line break would stop it matching.
  for (const auto& s : table.injected_scripts) out += "<script>" + std::string(s.source) + "</script>";
  return out;
}

std::optional<ServedAsset> serve_embedded_asset(const EmbeddedAssetTable& table, std::string_view request_path,
                                                std::string_view policy, std::string_view head_scripts) {
  // One trailing slash goes before decoding, so "/help/" is looked up as "help" and "/" ends up
  // empty, which means the entry document.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  auto found = resolve(table, path);
  if (!found) return std::nullopt;
  const AssetTableEntry* entry = found->first;
  ServedAsset out{std::string(entry->path), std::string(entry->content_type), std::move(found->second), std::nullopt};
  if (out.path.ends_with(".html")) {
    // Insertion comes before filling so that placeholders inside head_scripts are replaced too,
    // and the policy comes last because it needs both lists of nonces.
    insert_after_head(out.body, head_scripts);
    const auto script_nonces = fill_nonces(out.body, kScriptNoncePlaceholder);
    const auto style_nonces = fill_nonces(out.body, kStyleNoncePlaceholder);
    out.policy = complete_policy(table, policy, out.path, script_nonces, style_nonces);
  }
  return out;
}

}  // namespace lumivora::app_context
