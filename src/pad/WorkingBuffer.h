#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "pad/PadFile.h"

namespace kelvaris {

// Working memory that held key or file bytes is wiped before it goes back.
class WorkingBuffer {
 public:
  // Zero-filled; Get() is null when there is not enough memory.
  explicit WorkingBuffer(std::size_t size)
      : data_(size ? new (std::nothrow) std::byte[size]() : nullptr), size_(size) {}
  ~WorkingBuffer() {
    if (data_) WipeMemory(data_.get(), size_);
  }
  WorkingBuffer(const WorkingBuffer&) = delete;
  WorkingBuffer& operator=(const WorkingBuffer&) = delete;
  std::byte* Get() const { return data_.get(); }

 private:
  std::unique_ptr<std::byte[]> data_;
  std::size_t size_;
};

}  // namespace kelvaris
