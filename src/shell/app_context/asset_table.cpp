/*
 * Finds entries in the embedded table and unpacks them. The two path lookups share the table's one
 * hash key but use separate displacement arrays, and they return pointers into the table's own
 * storage. fetch_asset then builds a fresh decompressed copy on each call; nothing is cached.
 */
#include "app_context/asset_table.h"

#include <brotli/decode.h>

namespace lumivora::app_context {

const AssetTableEntry* lookup_asset(const EmbeddedAssetTable& table, std::string_view path) {
  return phf_lookup(table.entries, table.displacements, table.key, path);
}

const DocumentHashes* lookup_document_hashes(const EmbeddedAssetTable& table, std::string_view path) {
  return phf_lookup(table.documents, table.document_displacements, table.key, path);
}

const InjectedScript* find_injected_script(const EmbeddedAssetTable& table, std::string_view name) {
  for (const auto& script : table.injected_scripts)
    if (script.name == name) return &script;
  return nullptr;
}

std::optional<std::string> fetch_asset(const AssetTableEntry& entry) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!decoder) return std::nullopt;
  std::string out;
  const std::uint8_t* next_in = entry.contents.data();
  std::size_t available_in = entry.contents.size();
  // Starting with this value gets the loop to run its first pass.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[65536];
    std::uint8_t* next_out = buffer;
    std::size_t available_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appends just the bytes written in this pass: a 70,000-byte file arrives as 65,536 and then
    // 4,464.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // All input was offered at once, so a request for more means a truncated stream. Bytes left over
  // after a complete stream also count as damage.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace lumivora::app_context
