// The file formats the engine reads and writes. Decoders read from memory (a
// JPEG also from an open file) and stream their rows into a RowSink; encoders
// write one file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "photo_engine/engine_failure.h"
#include "photo_engine/engine_image.h"
#include "photo_engine/row_sink.h"
#include "photo_engine/source_metadata.h"

namespace lumivora::photo_engine {

class SourceFile;

enum class FileFormat { Jpeg, Png, Webp, Heif, Unknown };

FileFormat sniff_format(std::span<const std::uint8_t> bytes);

EngineResult<SourceInfo> probe_jpeg(std::span<const std::uint8_t> bytes);
EngineResult<SourceInfo> probe_png(std::span<const std::uint8_t> bytes);
EngineResult<SourceInfo> probe_webp(std::span<const std::uint8_t> bytes);
EngineResult<SourceInfo> probe_heif(std::span<const std::uint8_t> bytes);

// Each decoder reads the header, asks the planner for the target size and
// streams rows of at least that size (a JPEG decoder shrinks in the DCT
// domain first). CMYK and grey sources arrive as RGBA already converted when
// they carry a profile of their own colour space.
EngineResult<void> decode_jpeg(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink);
EngineResult<void> decode_png(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink);
EngineResult<void> decode_webp(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink);
EngineResult<void> decode_heif(std::span<const std::uint8_t> bytes, const TargetPlanner& plan, RowSink& sink);
// The same JPEG reads, fed from the open file in pieces.
EngineResult<SourceInfo> probe_jpeg_file(const SourceFile& file);
EngineResult<void> decode_jpeg_file(const SourceFile& file, const TargetPlanner& plan, RowSink& sink);

// A segment or chunk to embed in a written file.
struct OutputMetadata {
  std::vector<std::uint8_t> exif_tiff;  // empty: no Exif
  std::vector<std::string> xmp_packets;
  const IccProfile* icc = nullptr;
};

// Quality 0.92, 4:2:0, 96 dpi; alpha dropped.
EngineResult<void> encode_jpeg(const std::string& path, const EngineImage& image, std::span<const std::uint8_t> rgba,
                               const OutputMetadata& metadata);
// 8-bit RGBA, 96 dpi, the ICC profile only.
EngineResult<void> encode_png(const std::string& path, const EngineImage& image, std::span<const std::uint8_t> rgba,
                              const IccProfile& icc);

}  // namespace lumivora::photo_engine
