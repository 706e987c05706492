/*
 * Cuts both pictures out of one byte array: each ButtonPictureDataParts row is an offset and a
 * length, row 0 for the question mark and row 1 for the gear.
 */
#include <cstddef>
#include <cstdint>

#include "window/ButtonPicture.h"

namespace kelvaris {

extern const std::uint8_t ButtonPictureData[];
extern const std::size_t ButtonPictureDataParts[][2];

std::span<const std::uint8_t> QuestionMarkPictureData() {
  return {ButtonPictureData + ButtonPictureDataParts[0][0], ButtonPictureDataParts[0][1]};
}

std::span<const std::uint8_t> GearPictureData() {
  return {ButtonPictureData + ButtonPictureDataParts[1][0], ButtonPictureDataParts[1][1]};
}

}  // namespace kelvaris
