// The resources of the real Kelvaris.exe: one version block and the icons, nothing else.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WindowTestSupport.h"

namespace kelvaris {
namespace {

// Every test in this file reads the same built program, whose path is passed through
// test::WinePath.
const std::wstring Program = test::WinePath(KELVARIS_EXE);

// The size is asked for first and the block is filled in a second call. A size of zero, or a
// failed read, gives an empty vector, which each test asserts against.
std::vector<BYTE> VersionBlock() {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(Program.c_str(), &ignored);
  std::vector<BYTE> block(size);
  if (!size || !GetFileVersionInfoW(Program.c_str(), 0, size, block.data())) block.clear();
  return block;
}

TEST(VersionInfoTest, FixedPartHoldsZerosAndTheFileOs) {
  std::vector<BYTE> block = VersionBlock();
  ASSERT_FALSE(block.empty());
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The query path "\\" gives the fixed part. The signature check shows the pointer really lands
  // on a VS_FIXEDFILEINFO before its fields are compared.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x10001u);
  EXPECT_EQ(fixed->dwFileType, 0u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  WORD* translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  // Translation holds pairs of WORDs (language and code page), so a length of 4 bytes means
  // exactly one pair.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0);
  // Language 0 with code page 1200 (0x04b0) names the string table "000004b0" queried in the next
  // test.
  EXPECT_EQ(translation[1], 1200);
}

TEST(VersionInfoTest, StringTableHoldsTheKeysInOrderWithTheirValues) {
  std::vector<BYTE> block = VersionBlock();
  ASSERT_FALSE(block.empty());
  const std::pair<const wchar_t*, std::wstring> rows[] = {
      {L"CompanyName", L"Kelvaris"},
      {L"ProductName", L"Kelvaris"},
      {L"ProductVersion", L"Mini-GUI"},
      {L"FileVersion", L"2.09.1"},
      {L"FileDescription", L"one time pad - unbreakable encryption"},
      {L"InternalName", L"Kelvaris"},
      {L"OriginalFilename", L"Kelvaris.exe"},
      {L"LegalCopyright", L"Copyright (C) 2026 the Kelvaris authors"},  // as in LICENSE
      {L"LegalTrademarks", L""},
      {L"PrivateBuild", L""},
      {L"SpecialBuild", L""},
      {L"Email", L""},
      {L"Website", L"https://www.kelvaris.de"},
  };
  // The whole block is read as UTF-16 units, with size / 2 dropping an odd last byte, so the keys
  // can be found in the order they are stored.
  const std::wstring raw(reinterpret_cast<const wchar_t*>(block.data()), block.size() / 2);
  std::size_t previous = 0;
  for (const auto& [key, value] : rows) {
    SCOPED_TRACE(std::string(key, key + wcslen(key)));
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
    wchar_t* text = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length));
    // A length of zero is treated as an empty value without reading text.
    const std::wstring found = length ? std::wstring(text) : std::wstring();
    EXPECT_EQ(found, value);
    // Each key is searched for from the position of the one before, so a key stored earlier than
    // its row fails as out of order.
    const std::size_t at = raw.find(key, previous);
    ASSERT_NE(at, std::wstring::npos) << "out of order";
    previous = at;
  }
}

TEST(VersionInfoTest, TheVersionBlockAndTheIconsAreTheOnlyResources) {
  // The program is loaded as a data file, so its resources can be listed without running any of
  // its code.
  const HMODULE image = LoadLibraryExW(Program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_TRUE(image);
  std::vector<ULONG_PTR> types;
  EnumResourceTypesW(
      image,
      [](HMODULE, LPWSTR type, LONG_PTR found) {
        reinterpret_cast<std::vector<ULONG_PTR>*>(found)->push_back(reinterpret_cast<ULONG_PTR>(type));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&types));
  FreeLibrary(image);
  // Built-in types are small integers in pointer form and are compared as numbers. The vector
  // compares the order of enumeration as well as the set of types.
  EXPECT_EQ(types,
            (std::vector<ULONG_PTR>{reinterpret_cast<ULONG_PTR>(RT_ICON), reinterpret_cast<ULONG_PTR>(RT_GROUP_ICON),
                                    reinterpret_cast<ULONG_PTR>(RT_VERSION)}));
}

}  // namespace
}  // namespace kelvaris
