// Build-time generator of the embedded front-end asset table: every file of the
// built front end Brotli-compressed, placed by a SipHash-1-3 perfect hash with
// displacement pairs, its content type decided here, plus the CSP hashes of the
// scripts the shell injects into every page and of each document's inline scripts.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_context/siphash.h"

namespace fs = std::filesystem;
using lumivora::app_context::phf_hashes;
using lumivora::app_context::phf_index;
using lumivora::app_context::PhfHashes;

namespace {

constexpr std::uint64_t kFirstKey = 0xE207DE9EB6020399ULL;
constexpr std::size_t kKeysPerBucket = 5;

const char* const kPlaceholderPage =
    "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\" />\n<title>Lumivora</title>\n</head>\n"
    "<body>\n<main id=\"app\"><p>Lumivora: this build embeds no front end.</p></main>\n</body>\n</html>\n";

struct Asset {
  std::string path;
  std::string content_type;
  std::string bytes;
  std::string compressed;
};

struct Script {
  std::string name;
  std::string source;
  std::string hash;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<std::string> sniff_type(const std::string& b) {
  auto starts = [&](std::string_view magic) { return b.compare(0, magic.size(), magic) == 0; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("wOFF") || starts("wOF2")) return "application/font-woff";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && b.size() >= 12 && b.compare(8, 4, "WEBP") == 0) return "image/webp";
  if (starts("%PDF-")) return "application/pdf";
  return std::nullopt;
}

std::string extension_type(const std::string& path) {
  static const std::map<std::string, std::string> types = {{".html", "text/html"},
                                                           {".htm", "text/html"},
                                                           {".js", "text/javascript"},
                                                           {".mjs", "text/javascript"},
                                                           {".css", "text/css"},
                                                           {".json", "application/json"},
                                                           {".map", "application/json"},
                                                           {".png", "image/png"},
                                                           {".jpg", "image/jpeg"},
                                                           {".jpeg", "image/jpeg"},
                                                           {".webp", "image/webp"},
                                                           {".gif", "image/gif"},
                                                           {".ico", "image/x-icon"},
                                                           {".woff", "font/woff"},
                                                           {".woff2", "font/woff2"},
                                                           {".ttf", "font/ttf"},
                                                           {".otf", "font/otf"},
                                                           {".txt", "text/plain"},
                                                           {".wasm", "application/wasm"},
                                                           {".webmanifest", "application/manifest+json"},
                                                           {".onnx", "application/octet-stream"}};
  const auto ext = fs::path(path).extension().string();
  std::string lower(ext.size(), '\0');
  std::transform(ext.begin(), ext.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = types.find(lower);
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string content_type(const std::string& path, const std::string& bytes) {
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (auto sniffed = sniff_type(bytes)) return *sniffed;
  return extension_type(path);
}

std::string brotli(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string csp_sha256(const std::string& text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

// Contents of every <script> element without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = html.find("<script", pos)) != std::string::npos) {
    const std::size_t tag_end = html.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string tag = html.substr(pos, tag_end - pos);
    const std::size_t close = html.find("</script>", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src=") == std::string::npos && close > tag_end + 1)
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

struct PerfectHash {
  std::uint64_t key;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::vector<std::size_t> order;  // order[slot] = index into keys
};

std::optional<PerfectHash> try_build(const std::vector<std::string>& keys, std::uint64_t key) {
  const std::uint32_t n = static_cast<std::uint32_t>(keys.size());
  const std::size_t buckets = (keys.size() + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<PhfHashes> hashes;
  for (const auto& k : keys) hashes.push_back(phf_hashes(key, k));
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < keys.size(); ++i) members[hashes[i].g % buckets].push_back(i);
  std::vector<std::size_t> bucket_order(buckets);
  for (std::size_t b = 0; b < buckets; ++b) bucket_order[b] = b;
  std::stable_sort(bucket_order.begin(), bucket_order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  PerfectHash out{key, std::vector<std::pair<std::uint32_t, std::uint32_t>>(buckets, {0, 0}),
                  std::vector<std::size_t>(n, SIZE_MAX)};
  std::vector<std::uint64_t> generation(n, 0);
  std::uint64_t try_id = 0;
  for (std::size_t b : bucket_order) {
    bool placed = members[b].empty();
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        ++try_id;
        bool ok = true;
        for (std::size_t i : members[b]) {
          const std::uint32_t slot = phf_index(hashes[i], d1, d2, n);
          if (out.order[slot] != SIZE_MAX || generation[slot] == try_id) {
            ok = false;
            break;
          }
          generation[slot] = try_id;
        }
        if (!ok) continue;
        for (std::size_t i : members[b]) out.order[phf_index(hashes[i], d1, d2, n)] = i;
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return out;
}

PerfectHash build_perfect_hash(const std::vector<std::string>& keys, std::uint64_t key) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    if (auto built = try_build(keys, key)) return *built;
    key = key * 6364136223846793005ULL + 1442695040888963407ULL;  // next candidate, deterministic
  }
  throw std::runtime_error("no perfect hash found");
}

std::string cxx_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') out += "\\n\"\n\"";
    else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else out += static_cast<char>(c);
  }
  return out + "\"";
}

void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ',';
    if (i % 24 == 23) out << '\n';
  }
}

void write_table(std::ostream& out, const std::vector<Asset>& assets, const PerfectHash& table,
                 const std::vector<std::pair<std::string, std::vector<std::string>>>& documents,
                 const PerfectHash& document_table, const std::vector<Script>& scripts) {
  out << "// Generated by tools/asset_table/generate_assets.cpp. Do not edit.\n"
         "#include \"app_context/asset_table.h\"\n\nnamespace lumivora::app_context {\nnamespace {\n\n"
         "using namespace std::string_view_literals;\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "const unsigned char asset_" << i << "[] = {";
    write_bytes(out, assets[i].compressed);
    out << "};\n";
  }
  out << "\nconst AssetTableEntry entries[] = {\n";
  for (std::size_t slot : table.order)
    out << "  {" << cxx_string(assets[slot].path) << "sv, " << cxx_string(assets[slot].content_type) << "sv, asset_"
        << slot << "},\n";
  out << "};\n\nconst Displacement displacements[] = {";
  for (auto [d1, d2] : table.displacements) out << "{" << d1 << "u, " << d2 << "u}, ";
  out << "};\n\nconst std::string_view global_hashes[] = {\n";
  for (const auto& s : scripts) out << "  " << cxx_string(s.hash) << "sv,\n";
  if (scripts.empty()) out << "  \"\"sv,\n";
  out << "};\n\n";
  for (std::size_t i = 0; i < documents.size(); ++i) {
    out << "const std::string_view document_hashes_" << i << "[] = {";
    for (const auto& h : documents[i].second) out << cxx_string(h) << "sv, ";
    out << "\"\"sv};\n";
  }
  out << "\nconst DocumentHashes documents[] = {\n";
  for (std::size_t slot : document_table.order)
    out << "  {" << cxx_string(documents[slot].first) << "sv, std::span(document_hashes_" << slot << ", "
        << documents[slot].second.size() << ")},\n";
  out << "};\n\nconst Displacement document_displacements[] = {";
  for (auto [d1, d2] : document_table.displacements) out << "{" << d1 << "u, " << d2 << "u}, ";
  out << "};\n\nconst InjectedScript injected[] = {\n";
  for (const auto& s : scripts)
    out << "  {" << cxx_string(s.name) << "sv, " << cxx_string(s.source) << "sv, " << cxx_string(s.hash) << "sv},\n";
  if (scripts.empty()) out << "  {\"\"sv, \"\"sv, \"\"sv},\n";
  out << "};\n\n}  // namespace\n\nconst EmbeddedAssetTable& embedded_assets() {\n"
         "  static const EmbeddedAssetTable table{entries, displacements, 0x"
      << std::hex << table.key << std::dec << "ULL, std::span(global_hashes, " << scripts.size()
      << "), documents, document_displacements, std::span(injected, " << scripts.size()
      << ")};\n  return table;\n}\n\n}  // namespace lumivora::app_context\n";
}

int run(int argc, char** argv) {
  std::string out_path;
  std::optional<fs::path> dist;
  std::vector<Script> scripts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) out_path = argv[++i];
    else if (arg == "--dist" && i + 1 < argc) dist = argv[++i];
    else if (arg == "--script" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos) throw std::runtime_error("--script takes NAME=PATH");
      Script s{spec.substr(0, eq), read_file(spec.substr(eq + 1)), {}};
      s.hash = csp_sha256(s.source);
      scripts.push_back(std::move(s));
    } else throw std::runtime_error("unknown argument " + arg);
  }
  if (out_path.empty())
    throw std::runtime_error("usage: generate_assets --out FILE [--dist DIR] [--script NAME=PATH]...");

  std::vector<Asset> assets;
  if (dist) {
    for (const auto& e : fs::recursive_directory_iterator(*dist)) {
      if (!e.is_regular_file()) continue;
      Asset a;
      a.path = "/" + fs::relative(e.path(), *dist).generic_string();
      a.bytes = read_file(e.path());
      assets.push_back(std::move(a));
    }
  } else {
    assets.push_back({"/index.html", {}, kPlaceholderPage, {}});
  }
  std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
  if (assets.empty()) throw std::runtime_error("the front-end folder holds no files");
  std::vector<std::string> keys;
  std::vector<std::pair<std::string, std::vector<std::string>>> documents;
  for (auto& a : assets) {
    a.content_type = content_type(a.path, a.bytes);
    a.compressed = brotli(a.bytes);
    keys.push_back(a.path);
    if (a.path.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const auto& s : inline_scripts(a.bytes)) hashes.push_back(csp_sha256(s));
      documents.emplace_back(a.path, std::move(hashes));
    }
  }
  if (!std::binary_search(keys.begin(), keys.end(), std::string("/index.html")))
    throw std::runtime_error("the front end has no /index.html");
  std::vector<std::string> document_keys;
  for (const auto& d : documents) document_keys.push_back(d.first);
  // Both maps share one key: look for a key that places both.
  std::uint64_t key = kFirstKey;
  PerfectHash table = build_perfect_hash(keys, key);
  PerfectHash document_table = build_perfect_hash(document_keys, table.key);
  while (document_table.key != table.key) {
    table = build_perfect_hash(keys, document_table.key);
    document_table = build_perfect_hash(document_keys, table.key);
  }

  const std::string tmp = out_path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary);
    write_table(out, assets, table, documents, document_table, scripts);
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  fs::rename(tmp, out_path);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "generate_assets: " << e.what() << "\n";
    return 1;
  }
}
