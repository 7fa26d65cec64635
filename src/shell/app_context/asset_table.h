#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_context/siphash.h"

namespace lumivora::app_context {

// One embedded front-end file: its path ("/index.html"), the content type
// decided at build time and one complete Brotli stream of its bytes.
struct AssetTableEntry {
  std::string_view path;
  std::string_view content_type;
  std::span<const unsigned char> contents;
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// Inline-script hashes of one HTML document, keyed by its path.
struct DocumentHashes {
  std::string_view path;
  std::span<const std::string_view> hashes;
};

// A script the shell injects into every page before the page's own scripts;
// its CSP hash source is among the global script hashes.
struct InjectedScript {
  std::string_view name;
  std::string_view source;
  std::string_view hash;
};

struct EmbeddedAssetTable {
  std::span<const AssetTableEntry> entries;
  std::span<const Displacement> displacements;
  std::uint64_t key;
  std::span<const std::string_view> global_script_hashes;
  std::span<const DocumentHashes> documents;
  std::span<const Displacement> document_displacements;
  std::span<const InjectedScript> injected_scripts;
};

// Perfect-hash lookup: one SipHash over the path, one comparison, no probing.
template <typename Entry>
const Entry* phf_lookup(std::span<const Entry> entries, std::span<const Displacement> displacements, std::uint64_t key,
                        std::string_view path) {
  if (entries.empty() || displacements.empty()) return nullptr;
  const PhfHashes h = phf_hashes(key, path);
  const Displacement d = displacements[h.g % displacements.size()];
  const Entry& entry = entries[phf_index(h, d.d1, d.d2, static_cast<std::uint32_t>(entries.size()))];
  return entry.path == path ? &entry : nullptr;
}

const AssetTableEntry* lookup_asset(const EmbeddedAssetTable& table, std::string_view path);
const DocumentHashes* lookup_document_hashes(const EmbeddedAssetTable& table, std::string_view path);
const InjectedScript* find_injected_script(const EmbeddedAssetTable& table, std::string_view name);

// Decompresses an entry; a damaged stream counts as absent.
std::optional<std::string> fetch_asset(const AssetTableEntry& entry);

// The table generated from the built front end (linked from lumivora_embedded_assets).
const EmbeddedAssetTable& embedded_assets();

}  // namespace lumivora::app_context
