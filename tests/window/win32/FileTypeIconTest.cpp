// The icons in the real Kelvaris.exe: the three drawn .ico files, in the order by which the
// installer's file types name them (Kelvaris.exe,0 to ,2), each at 16, 32, 48 and 256 pixels.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "support/TestFiles.h"

namespace kelvaris {
namespace {

const std::wstring Program = test::WinePath(KELVARIS_EXE);

#pragma pack(push, 2)
struct GroupEntry {  // an image of an icon group, as the resource holds it
  BYTE width, height, colours, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

struct FileEntry {  // an image of an .ico file
  int size;
  test::Bytes bytes;
};

std::vector<FileEntry> ImagesOfIconFile(const std::string& name) {
  const test::Bytes file = test::ReadBytes(test::WinePath(std::string(KELVARIS_RESOURCES) + "/" + name));
  std::vector<FileEntry> images;
  if (file.size() < 6) return images;
  const WORD count = file[4] | (file[5] << 8);
  for (WORD i = 0; i < count; ++i) {
    DWORD bytes = 0, offset = 0;
    std::memcpy(&bytes, &file[6 + 16 * i + 8], 4);
    std::memcpy(&offset, &file[6 + 16 * i + 12], 4);
    const int size = file[6 + 16 * i] ? file[6 + 16 * i] : 256;
    images.push_back({size, test::Bytes(file.begin() + offset, file.begin() + offset + bytes)});
  }
  return images;
}

std::vector<ULONG_PTR> GroupIds(HMODULE image) {
  std::vector<ULONG_PTR> ids;
  EnumResourceNamesW(
      image, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
        reinterpret_cast<std::vector<ULONG_PTR>*>(found)->push_back(reinterpret_cast<ULONG_PTR>(name));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

test::Bytes ResourceBytes(HMODULE image, ULONG_PTR id, LPCWSTR type) {
  const HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(id), type);
  if (!found) return {};
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(image, found)));
  return test::Bytes(data, data + SizeofResource(image, found));
}

TEST(FileTypeIconTest, TheThreeIconsAreTheDrawnFilesInTheirOrder) {
  const HMODULE image = LoadLibraryExW(Program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(image);
  ASSERT_EQ(GroupIds(image), (std::vector<ULONG_PTR>{1, 2, 3}));
  const char* files[] = {"EncryptedFileIcon.ico", "KeyFileIcon.ico", "SealFileIcon.ico"};
  for (ULONG_PTR group = 1; group <= 3; ++group) {
    SCOPED_TRACE(files[group - 1]);
    const test::Bytes directory = ResourceBytes(image, group, RT_GROUP_ICON);
    const std::vector<FileEntry> drawn = ImagesOfIconFile(files[group - 1]);
    ASSERT_EQ(drawn.size(), 4u);
    ASSERT_EQ(directory.size(), 6 + 4 * sizeof(GroupEntry));
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      GroupEntry entry;
      std::memcpy(&entry, &directory[6 + i * sizeof(GroupEntry)], sizeof entry);
      EXPECT_EQ(entry.width ? entry.width : 256, drawn[i].size);
      EXPECT_EQ(entry.bitCount, 32);
      EXPECT_TRUE(ResourceBytes(image, entry.id, RT_ICON) == drawn[i].bytes) << "the image of " << drawn[i].size;
    }
  }
  FreeLibrary(image);
}

// The colour bitmap of an icon, rows from the top, in blue, green, red and alpha.
test::Bytes ColourPixels(HICON icon, int size) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format = {};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  test::Bytes pixels(static_cast<std::size_t>(size) * size * 4);
  const HDC screen = GetDC(nullptr);
  const int rows = GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (rows != size) pixels.clear();
  return pixels;
}

// As the shell reads "Kelvaris.exe,N" for a file type: the N-th icon, at the size it shows.
TEST(FileTypeIconTest, TheShellFindsEachTypesIconByItsNumber) {
  EXPECT_EQ(ExtractIconExW(Program.c_str(), -1, nullptr, nullptr, 0), 3u);
  const char* files[] = {"EncryptedFileIcon.ico", "KeyFileIcon.ico", "SealFileIcon.ico"};
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(files[index]);
    for (const FileEntry& drawn : ImagesOfIconFile(files[index])) {
      if (drawn.size > 48) continue;  // stored as PNG: its bytes were compared above
      HICON icon = nullptr;
      ASSERT_EQ(PrivateExtractIconsW(Program.c_str(), index, drawn.size, drawn.size, &icon, nullptr, 1, 0), 1u);
      const test::Bytes shown = ColourPixels(icon, drawn.size);
      DestroyIcon(icon);
      // The drawn bitmap after its header, rows from the bottom.
      test::Bytes expected;
      const std::size_t rowBytes = static_cast<std::size_t>(drawn.size) * 4;
      for (int row = drawn.size - 1; row >= 0; --row) {
        const auto start = drawn.bytes.begin() + 40 + row * rowBytes;
        expected.insert(expected.end(), start, start + rowBytes);
      }
      EXPECT_TRUE(shown == expected) << "the icon at " << drawn.size << " pixels";
    }
  }
}

}  // namespace
}  // namespace kelvaris
