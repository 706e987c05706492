/*
 * Gives the tests real files to work on: seeded byte patterns and their XOR reference, whole-file
 * reads and writes, folder listings by UTF-8 name, and a TempDir that owns a fresh folder under
 * the system temp path. The listing helpers all name entries through Utf8, so TemporaryBytesIn can
 * turn a listed name back into a path with u8path. The temporary-file helpers share the suffix
 * ".kelvaris-part": IsTemporaryName also demands a leading dot, while AnythingTemporaryIn takes
 * the suffix anywhere in a name. Filesystem failures in the listings surface as exceptions;
 * TemporaryBytesIn and the TempDir destructor use error codes instead.
 */
#include "support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kelvaris::test {

namespace fs = std::filesystem;

Bytes PatternBytes(std::size_t length, std::uint32_t seed) {
  // mt19937 is fully specified by the standard, so a seed gives the same bytes on every platform;
  // each byte keeps the low 8 bits of one generator output.
  std::mt19937 generator(seed);
  Bytes bytes(length);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

Bytes XorReference(const Bytes& source, const Bytes& key) {
  Bytes result(source.size());
  // key.at throws std::out_of_range when the key is shorter than the source; a longer key is only
  // read up to the source's length.
  for (std::size_t i = 0; i < source.size(); ++i) result[i] = source[i] ^ key.at(i);
  return result;
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  // trunc replaces any earlier content; a failed open leaves the stream failed, so the single
  // check after the write catches both.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Reads to end of file in one pass; istreambuf_iterator does no text translation, and each char
  // converts to its byte value.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::string Utf8(const fs::path& path) {
  // The generic form puts '/' between parts on every platform, so keys read "sub/b" on Windows
  // too; the char8_t text is copied byte for byte.
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::map<std::string, Bytes> Snapshot(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Any entry that is not a regular file, such as a folder, maps to no bytes.
    files[Utf8(entry.path().lexically_relative(folder))] = entry.is_regular_file() ? ReadBytes(entry.path()) : Bytes{};
  }
  return files;
}

bool IsTemporaryName(const std::string& name) {
  const std::string suffix = ".kelvaris-part";
  // The length test keeps the bare suffix out: ".kelvaris-part" fails, ".a.kelvaris-part" passes,
  // "a.kelvaris-part" fails for lacking the leading dot.
  return name.size() > suffix.size() && name.front() == '.' && name.ends_with(suffix);
}

std::vector<std::string> TemporaryFilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = Utf8(entry.path().filename());
    if (IsTemporaryName(name)) names.push_back(name);
  }
  // directory_iterator gives no order, so the names are sorted for stable comparisons.
  std::sort(names.begin(), names.end());
  return names;
}

bool AnythingTemporaryIn(const fs::path& folder) {
  return std::any_of(fs::directory_iterator(folder), fs::directory_iterator(), [](const fs::directory_entry& entry) {
    // Matches the suffix anywhere, so a name that goes on after it, such as
    // ".x.kelvaris-part:Zone.Identifier", counts too.
    return Utf8(entry.path().filename()).find(".kelvaris-part") != std::string::npos;
  });
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(Utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::uintmax_t TemporaryBytesIn(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  for (const std::string& name : TemporaryFilesIn(folder)) {
    // It may be gone by now.
    std::error_code error;
    // u8path reverses the listing's Utf8 conversion; the error_code overload turns a vanished file
    // into an error instead of an exception, and its size is then left out.
    const std::uintmax_t size = fs::file_size(folder / fs::u8path(name), error);
    if (!error) bytes += size;
  }
  return bytes;
}

TempDir::TempDir() {
  // The static counter keeps two TempDirs of one process apart, the random number keeps processes
  // apart; create_directory returns false for a name that already exists, so the loop tries again
  // until a name is new.
  static std::atomic<unsigned> counter{0};
  std::random_device entropy;
  for (;;) {
    root_ =
        fs::temp_directory_path() / ("kelvaris-test-" + std::to_string(entropy()) + "-" + std::to_string(counter++));
    if (fs::create_directory(root_)) break;
  }
}

TempDir::~TempDir() {
  // One ignored code gathers all errors because a destructor must not throw; the owner write bit
  // goes back onto every entry first so read-only files and folders do not stop remove_all.
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string DescribeCalls(const std::vector<FileCall>& calls, std::size_t failing) {
  std::string text;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // failing counts from 1, so i + 1 is compared and 0 never marks a call; calls Open, Lock, Read
    // with failing 3 give "Open Lock [Read] ", trailing space included.
    text += i + 1 == failing ? "[" : "";
    text += FileCallName(calls[i]);
    text += i + 1 == failing ? "] " : " ";
  }
  return text;
}

}  // namespace kelvaris::test
