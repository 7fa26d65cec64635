/*
 * Turns a folder of files into sealed descriptors whose content matches a manifest, and reads
 * which libraries an ELF file asks for. Each listed file is read once, and the same bytes feed
 * both the hash and the memory file, so the digest describes the copy whatever happens on disk
 * later. The first entry that fails ends the pass. The dependency reader works on one of the
 * resulting descriptors and relies on its seals.
 */
#include "tour_print/print_files.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "models/failure.h"
#include "platform/text_encoding.h"
#include <system_error>

namespace lumivora::tour_print {

using models::fail;

namespace fs = std::filesystem;

// The first "=" splits an entry, so a name can't contain one. "a=1;;b=2;" gives a and b: the empty
// piece has no "=", and the loop ends once nothing follows the last ";". Order and duplicates are
// kept.
std::vector<ManifestEntry> parse_manifest(std::string_view manifest) {
  std::vector<ManifestEntry> entries;
  while (!manifest.empty()) {
    const std::size_t end = manifest.find(';');
    const std::string_view entry = manifest.substr(0, end);
    manifest = end == std::string_view::npos ? std::string_view{} : manifest.substr(end + 1);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    entries.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
  }
  return entries;
}

// The first matching candidate wins. The error_code overloads make a path that can't be examined
// count as absent instead of throwing.
std::optional<fs::path> find_model_dir(const std::vector<fs::path>& candidates) {
  for (const fs::path& dir : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(dir / kModelFile, ec) && fs::is_regular_file(dir / kRuntimeLibrary, ec)) return dir;
  }
  return std::nullopt;
}

std::optional<fs::path> find_tour_print_dir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return find_model_dir({exe.parent_path() / "tour-print"});
}

namespace {

// Closes the descriptor on every early return. Don't copy an Fd: both copies would close the same
// number.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

// write may take fewer bytes than offered, so the loop advances by what was taken. A result of
// zero counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Hashes the file while copying it into a new in-memory file; answers the copy
// and the digest text, or nothing when the file cannot be read or copied.
std::optional<std::pair<int, std::string>> copy_and_hash(const fs::path& path, std::vector<unsigned char>& buffer) {
  Fd source{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (source.fd < 0) return std::nullopt;
  // Without MFD_ALLOW_SEALING the seals added at the end would be refused.
  Fd copy{::memfd_create("tour-print", MFD_CLOEXEC | MFD_ALLOW_SEALING)};
  if (copy.fd < 0) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (;;) {
    // The buffer must not be empty: a zero-length read returns 0, which would pass for the end of
    // the file.
    const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(n));
    if (!write_all(copy.fd, buffer.data(), static_cast<std::size_t>(n))) return std::nullopt;
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // Sealing has to follow the last write. F_SEAL_SEAL also fixes the set of seals itself.
  if (::fcntl(copy.fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return std::nullopt;
  return std::pair{copy.release(), platform::hex_lower(digest)};
}

}  // namespace

Outcome<std::vector<CheckedFile>> check_tour_print_files(const fs::path& dir, std::string_view manifest) {
  std::vector<CheckedFile> checked;
  auto close_and_fail = [&](std::string_view message) {
    for (CheckedFile& file : checked) ::close(file.fd);
    return fail(message);
  };
  std::vector<unsigned char> buffer(1 << 20);
  for (const ManifestEntry& entry : parse_manifest(manifest)) {
    auto copy = copy_and_hash(dir / entry.name, buffer);
    if (!copy) return close_and_fail(kFilesMissing);
    // Stored before the digests are compared, so that close_and_fail closes a mismatching copy
    // too.
    checked.push_back({entry.name, copy->first});
    if (copy->second != entry.digest) return close_and_fail(kFilesChanged);
  }
  return checked;
}

Outcome<std::vector<std::string>> elf_needed_libraries(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) return fail("not a shared library");
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  // Mapping is safe here: the descriptor is a sealed in-memory copy that
  // nothing can shrink, so no page can vanish under the reader.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return fail(std::strerror(errno));
  struct Unmap {
    void* p;
    std::size_t n;
    ~Unmap() { ::munmap(p, n); }
  } unmap{map, size};
  const auto* bytes = static_cast<const unsigned char*>(map);
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(bytes);
  // Subtracting and dividing avoids an overflow that adding could cause. With 1000 bytes and
  // e_phoff 64, at most 936 / 56 = 16 program headers fit.
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_phentsize != sizeof(Elf64_Phdr) || header->e_phoff > size ||
      header->e_phnum > (size - header->e_phoff) / sizeof(Elf64_Phdr))
    return fail("not a 64-bit shared library");
  const auto* phdrs = reinterpret_cast<const Elf64_Phdr*>(bytes + header->e_phoff);
  // File offset of a virtual address, through the loadable segments.
  auto offset_of = [&](Elf64_Addr address) -> std::optional<std::size_t> {
    for (int i = 0; i < header->e_phnum; ++i) {
      const Elf64_Phdr& p = phdrs[i];
      // p_filesz is the limit because the zero-filled tail of a segment has no bytes in the file.
      // With p_vaddr 0x2000 and p_offset 0x1000, address 0x2100 maps to offset 0x1100.
      if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz)
        return static_cast<std::size_t>(p.p_offset + (address - p.p_vaddr));
    }
    return std::nullopt;
  };
  for (int i = 0; i < header->e_phnum; ++i) {
    if (phdrs[i].p_type != PT_DYNAMIC) continue;
    if (phdrs[i].p_offset > size || phdrs[i].p_filesz > size - phdrs[i].p_offset) break;
    const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(bytes + phdrs[i].p_offset);
    const std::size_t count = phdrs[i].p_filesz / sizeof(Elf64_Dyn);
    std::optional<std::size_t> strtab;
    std::size_t strsz = 0;
    // A first pass finds the string table, since its entries may come after the DT_NEEDED ones
    // that depend on it.
    for (std::size_t k = 0; k < count && dyn[k].d_tag != DT_NULL; ++k) {
      if (dyn[k].d_tag == DT_STRTAB) strtab = offset_of(dyn[k].d_un.d_ptr);
      if (dyn[k].d_tag == DT_STRSZ) strsz = dyn[k].d_un.d_val;
    }
    if (!strtab || *strtab > size || strsz > size - *strtab) break;
    std::vector<std::string> names;
    for (std::size_t k = 0; k < count && dyn[k].d_tag != DT_NULL; ++k) {
      if (dyn[k].d_tag != DT_NEEDED || dyn[k].d_un.d_val >= strsz) continue;
      const char* start = reinterpret_cast<const char*>(bytes + *strtab + dyn[k].d_un.d_val);
      // strnlen stops at the end of the string table if a name has no terminator. The names are
      // copied, so they outlive the mapping.
      names.emplace_back(start, strnlen(start, strsz - dyn[k].d_un.d_val));
    }
    return names;
  }
  return fail("the library's dependency list can't be read");
}

}  // namespace lumivora::tour_print
