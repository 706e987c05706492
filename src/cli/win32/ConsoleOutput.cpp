/*
 * Replaces the stream buffers of std::cout and std::cerr with buffers that collect UTF-8 bytes and
 * write them out once 4096 are pending, or on a flush. Where the handle is a console, each piece
 * is converted to UTF-16 and written with WriteConsoleW. Otherwise the bytes go through WriteFile
 * unchanged. A multibyte sequence cut at the end of a size-triggered piece is held back until its
 * remaining bytes arrive.
 */
#include "cli/win32/ConsoleOutput.h"

#include <windows.h>

#include <iostream>
#include <streambuf>
#include <string>

namespace kelvaris {
namespace {

// The bytes of a UTF-8 sequence that starts with `lead`; 1 for anything else.
std::size_t SequenceLength(unsigned char lead) {
  // Lead bytes from 0xF0 start four bytes, from 0xE0 three, from 0xC0 two; ASCII and continuation
  // bytes count as one.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

class ConsoleBuffer : public std::streambuf {
 public:
  explicit ConsoleBuffer(DWORD which) : handle_(GetStdHandle(which)) {
    DWORD mode = 0;
    // Decided once: GetConsoleMode fails for a file or pipe, which then gets raw bytes.
    console_ = handle_ && handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode);
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : traits_type::eof();
    pending_.push_back(traits_type::to_char_type(c));
    if (pending_.size() >= 4096 && !Write(false)) return traits_type::eof();
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.size() >= 4096 && !Write(false)) return 0;
    return count;
  }

  int sync() override { return Write(true) ? 0 : -1; }

 private:
  // All that is pending; a sequence cut at the end of a piece waits for its rest unless `all`.
  bool Write(bool all) {
    std::size_t end = pending_.size();
    if (!all) {
      // Example: pending ends in E2 82, two of a euro sign's three bytes; lead steps back over 82
      // to E2, and since the sequence would need one more byte, end stops before E2 and both bytes
      // wait.
      std::size_t lead = end;
      while (lead > 0 && end - lead < 4 && (static_cast<unsigned char>(pending_[lead - 1]) & 0xC0) == 0x80) --lead;
      if (lead > 0 && lead - 1 + SequenceLength(static_cast<unsigned char>(pending_[lead - 1])) > end) end = lead - 1;
    }
    const bool written = console_ ? WriteToConsole(end) : WriteBytes(end);
    pending_.erase(0, end);
    return written;
  }

  bool WriteToConsole(std::size_t end) {
    if (end == 0) return true;
    const int units = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(end), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, pending_.data(), static_cast<int>(end), text.data(), units);
    for (std::size_t done = 0; done < text.size();) {
      DWORD wrote = 0;
      if (!WriteConsoleW(handle_, text.data() + done, static_cast<DWORD>(text.size() - done), &wrote, nullptr) ||
          wrote == 0) {
        return false;
      }
      // WriteConsoleW may write fewer units than asked, so the loop resumes at the rest.
      done += wrote;
    }
    return true;
  }

  bool WriteBytes(std::size_t end) {
    for (std::size_t done = 0; done < end;) {
      DWORD wrote = 0;
      if (!WriteFile(handle_, pending_.data() + done, static_cast<DWORD>(end - done), &wrote, nullptr) || wrote == 0) {
        return false;
      }
      done += wrote;
    }
    return true;
  }

  HANDLE handle_;
  bool console_ = false;
  std::string pending_;
};

}  // namespace

void WriteStandardStreamsThroughTheConsole() {
  static ConsoleBuffer output(STD_OUTPUT_HANDLE);
  static ConsoleBuffer error(STD_ERROR_HANDLE);
  std::cout.rdbuf(&output);
  std::cerr.rdbuf(&error);
}

void FlushStandardStreams() {
  std::cout.flush();
  std::cerr.flush();
}

}  // namespace kelvaris
