/*
 * Finds one record by id in the block at the end of an Insta360 file and decodes the metadata
 * record into typed fields. A lookup checks the fixed tail, tries the index record, and walks the
 * records backwards when the index can't answer. An absent record is an empty result and a failed
 * read is an error, until read_insta360_video_metadata turns both into nullopt. The decoded
 * calibration texts decide the lens count, and metadata without a fitting text counts as none.
 */
#include "video/insta360_trailer.h"

#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "models/failure.h"
#include "platform/try.h"
#include "video/protobuf_splitter.h"
#include "platform/text_encoding.h"

namespace lumivora::video {

namespace {

constexpr std::string_view kMagic = "8db42d694ccc418790edff439fe026bf";
constexpr std::uint64_t kTailSize = 72;
constexpr std::uint64_t kRecordHeader = 6;
constexpr int kMaxRecordsVisited = 256;

using RecordResult = Outcome<std::optional<Bytes>>;

struct Trailer {
  std::uint64_t length;  // file length L
  std::uint64_t start;   // S = L - T
  std::uint64_t size;    // T
};

// Reads `size` bytes at `start` after the bounds every payload read needs.
RecordResult read_payload(const ByteSource& file, const Trailer& t, std::uint64_t start, std::uint64_t size,
                          std::uint64_t cap) {
  // start is compared with the length before the subtraction, which would otherwise wrap. An empty
  // or oversized record is reported as absent, and nothing is allocated for it.
  if (size == 0 || size > cap || start < t.start || start > t.length || size > t.length - start)
    return std::optional<Bytes>{};
  Bytes out(size);
  LUMIVORA_TRY(file.read_exact(start, out));
  return std::optional<Bytes>(std::move(out));
}

struct RecordHeader {
  std::uint8_t id;
  std::uint32_t size;
};

Outcome<RecordHeader> read_header(const ByteSource& file, std::uint64_t at) {
  std::array<std::uint8_t, kRecordHeader> h{};
  LUMIVORA_TRY(file.read_exact(at, h));
  // Byte 0 is skipped; the id is byte 1 and the little-endian payload size fills bytes 2 to 5.
  return RecordHeader{h[1], le32(h, 2)};
}

// Through the index record; nullopt means "walk instead".
std::optional<RecordResult> find_through_index(const ByteSource& file, const Trailer& t, RecordHeader index,
                                               std::uint8_t id, std::uint64_t cap) {
  // 78 is the 72-byte tail plus this record's 6-byte header, so passing this test keeps the
  // payload start computed below from falling before the trailer.
  if (index.id != kInsta360IndexRecord || index.size == 0 || t.size < std::uint64_t{index.size} + 78)
    return std::nullopt;
  const std::uint64_t header_at = t.length - kTailSize - kRecordHeader;
  auto payload = read_payload(file, t, header_at - index.size, index.size, cap);
  if (!payload) return RecordResult(std::unexpected(std::move(payload).error()));
  if (!*payload) return std::nullopt;
  ByteView entries(**payload);
  // An entry takes 10 bytes: id at 0, size at 2, offset from the trailer start at 6. The position
  // advances only when 10 bytes remain, so the unsigned subtraction can't wrap.
  for (std::size_t at = 0; entries.size() - at >= 10; at += 10) {
    if (entries[at] != id) continue;
    std::uint64_t size = le32(entries, at + 2);
    std::uint64_t offset = le32(entries, at + 6);
    // The first entry with the id settles the search: if its range fails the bounds, the record
    // counts as absent and no walk follows.
    return read_payload(file, t, t.start + offset, size, cap);
  }
  return std::nullopt;
}

// Each payload lies directly before its header, so the walk goes from the tail towards the trailer
// start. If the last record holds 100 bytes, its header is at L - 78, its payload at L - 178 and
// the next header at L - 184.
RecordResult walk_backwards(const ByteSource& file, const Trailer& t, std::uint8_t id, std::uint64_t cap) {
  std::uint64_t consumed = kTailSize;
  // consumed never exceeds t.size: it starts at 72 of at least 78 bytes, and the size check below
  // guards each step. Even empty records move it by 6.
  for (int visited = 0; visited < kMaxRecordsVisited && t.size - consumed >= kRecordHeader; ++visited) {
    const std::uint64_t header_at = t.length - consumed - kRecordHeader;
    auto header = LUMIVORA_TRY(read_header(file, header_at));
    if (std::uint64_t{header.size} > t.size - consumed - kRecordHeader) return std::optional<Bytes>{};
    if (header.id == id) return read_payload(file, t, header_at - header.size, header.size, cap);
    consumed += std::uint64_t{header.size} + kRecordHeader;
  }
  return std::optional<Bytes>{};
}

std::optional<LensWindow> read_lens_window(ByteView message) {
  // Slots are indexed by field number, and a repeated field keeps its last value. Fields 1 to 4
  // must be present, as the default 0 fails the range test; 5 and 6 may be missing.
  std::array<std::uint64_t, 7> v{};
  for (const auto& f : read_protobuf_fields(message))
    if (f.kind == ProtobufField::Kind::varint && f.number >= 1 && f.number <= 6) v[f.number] = f.value;
  for (int i = 1; i <= 4; ++i)
    if (v[i] < 1 || v[i] > 1'048'575) return std::nullopt;
  // The last two values are signed: keeping the low 32 bits turns both 0xFFFFFFFF and a
  // sign-extended 64-bit varint for -1 into -1.
  return LensWindow{static_cast<std::uint32_t>(v[1]),
                    static_cast<std::uint32_t>(v[2]),
                    static_cast<std::uint32_t>(v[3]),
                    static_cast<std::uint32_t>(v[4]),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(v[5])),
                    static_cast<std::int32_t>(static_cast<std::uint32_t>(v[6]))};
}

ImuRanges read_imu_ranges(ByteView message) {
  ImuRanges r;
  for (const auto& f : read_protobuf_fields(message)) {
    if (f.kind != ProtobufField::Kind::varint || (f.number != 1 && f.number != 2)) continue;
    std::optional<std::uint32_t> v;
    if (f.value < (1ull << 32)) v = static_cast<std::uint32_t>(f.value);
    (f.number == 1 ? r.accel : r.gyro) = v;
  }
  return r;
}

std::optional<double> finite(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

RecordResult read_insta360_record(const ByteSource& file, std::uint64_t file_length, std::uint8_t record_id,
                                  std::uint64_t size_cap) {
  if (file_length <= 77) return std::optional<Bytes>{};
  std::array<std::uint8_t, kTailSize> tail{};
  LUMIVORA_TRY(file.read_exact(file_length - kTailSize, tail));
  if (std::memcmp(tail.data() + 40, kMagic.data(), kMagic.size()) != 0) return std::optional<Bytes>{};
  // This size counts the tail itself, so 78 is the least that leaves room for one record header.
  const std::uint64_t trailer_size = le32(tail, 32);
  if (trailer_size < 78 || trailer_size > file_length) return std::optional<Bytes>{};
  const Trailer t{file_length, file_length - trailer_size, trailer_size};
  auto last = LUMIVORA_TRY(read_header(file, file_length - kTailSize - kRecordHeader));
  if (auto through_index = find_through_index(file, t, last, record_id, size_cap)) return *through_index;
  return walk_backwards(file, t, record_id, size_cap);
}

Insta360Metadata parse_insta360_metadata(ByteView message) {
  Insta360Metadata m;
  bool offset_enabled = false;
  std::optional<double> offset;
  using K = ProtobufField::Kind;
  for (const auto& f : read_protobuf_fields(message)) {
    if (f.kind == K::bytes) {
      ByteView b = f.bytes_in(message);
      switch (f.number) {
        case 2:
          m.camera_model = platform::trimmed_text(b);
          break;
        case 5:
          m.calibration_6 = platform::trimmed_text(b);
          break;
        case 54:
          m.calibration_19 = platform::trimmed_text(b);
          break;
        case 111:
          m.calibration_27 = platform::trimmed_text(b);
          break;
        case 27:
          if (auto w = read_lens_window(b)) m.lens_window = w;
          break;
        case 65:
          m.imu_ranges = read_imu_ranges(b);
          break;
        default:
          break;
      }
    } else if (f.kind == K::varint) {
      switch (f.number) {
        case 24:
          m.imu_time_origin = f.value;
          break;
        case 29:
          offset_enabled = f.value != 0;
          break;
        case 62:
          m.imu_short_records = f.value != 0;
          break;
        case 79:
          m.value_79 = f.value;
          break;
        case 80:
          m.lens_order = f.value;
          break;
        case 131:
          m.value_131 = f.value;
          break;
        default:
          break;
      }
    } else if (f.kind == K::fixed64) {
      if (f.number == 25) m.imu_time_shift = finite(f.as_double());
      if (f.number == 28) offset = finite(f.as_double());
    }
  }
  // Fields 28 and 29 may come in either order, so the offset is applied only after the loop, and
  // only when the last field 29 was nonzero.
  if (offset_enabled) m.imu_time_offset = offset;
  return m;
}

namespace {

// The lens count that leads a calibration text: an unsigned decimal (a leading
// plus allowed) that must be 1 or 2.
std::optional<unsigned> leading_lens_count(std::string_view text) {
  std::string_view first = text.substr(0, text.find('_'));
  if (!first.empty() && first.front() == '+') first.remove_prefix(1);
  if (first.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : first) {
    if (c < '0' || c > '9') return std::nullopt;
    // n stops growing once above 2, so a long digit run can't overflow. "12" reaches 12 and is
    // refused, while "002" gives 2.
    if (n <= 2) n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n != 1 && n != 2) return std::nullopt;
  return n;
}

// The returned pointer refers into m and is valid only while m lives unchanged.
const std::string* fitting_calibration(const Insta360Metadata& m) {
  const std::pair<const std::optional<std::string>*, std::size_t> order[] = {
      {&m.calibration_19, 19}, {&m.calibration_27, 27}, {&m.calibration_6, 6}};
  for (const auto& [text, fields] : order)
    if (*text && lens_calibration_fits(**text, fields)) return &**text;
  return nullptr;
}

}  // namespace

bool lens_calibration_fits(std::string_view text, std::size_t fields_per_lens) {
  auto n = leading_lens_count(text);
  if (!n) return false;
  std::size_t pieces = 1;
  for (char c : text) pieces += c == '_';
  // The leading count is a piece too, hence the strict comparison: two lenses of 19 fields need at
  // least 39 pieces. The values themselves are not parsed here.
  return pieces > *n * fields_per_lens;
}

int insta360_lens_count(const Insta360Metadata& m) {
  const std::string* text = fitting_calibration(m);
  return text ? static_cast<int>(*leading_lens_count(*text)) : 0;
}

std::optional<std::string> insta360_calibration_text(const Insta360Metadata& m) {
  const std::string* text = fitting_calibration(m);
  if (!text) return std::nullopt;
  return *text;
}

std::optional<Insta360Metadata> read_insta360_video_metadata(const ByteSource& file, std::uint64_t file_length) {
  auto record = read_insta360_record(file, file_length, kInsta360MetadataRecord, kInsta360MetadataCap);
  if (!record || !*record) return std::nullopt;
  Insta360Metadata m = parse_insta360_metadata(**record);
  if (insta360_lens_count(m) == 0) return std::nullopt;
  return m;
}

}  // namespace lumivora::video
