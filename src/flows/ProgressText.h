// The texts of the progress display, the same in every front-end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvaris {

inline constexpr std::u16string_view ProgressTitle = u"Bitte warten ...";
inline constexpr std::u16string_view CancelButtonText = u"Abbrechen";
// Once the last block is written, until the result is in place: a flush can take seconds.
inline constexpr std::u16string_view SavingText = u"Daten werden gespeichert ...";

// A run shows its progress only once it has taken this long.
inline constexpr int ProgressDelayMilliseconds = 500;
// How often a progress display is brought up to date.
inline constexpr int ProgressUpdateMilliseconds = 250;

// "verschlüsseln: a.pdf": the direction and the file's name without its folder.
std::u16string ProgressCaption(std::u16string_view direction, std::u16string_view path);

// Decimal units with a decimal comma, as German file managers show them: "1,2 GB".
std::u16string ByteCountText(std::int64_t bytes);

// 0 to 100, rounded down, so that 100 means done; 0 of 0 is nothing done yet.
int ProgressPercent(std::int64_t done, std::int64_t total);

// "37 % – 1,2 GB von 3,3 GB – 85 MB/s – noch 26 s"; rate and remaining time
// once there is anything to measure them by, the time capped ("noch mehr als
// 999 h"). Empty while the total is unknown (nothing reported yet), SavingText
// once everything is written.
std::u16string ProgressText(std::int64_t done, std::int64_t total, double elapsedSeconds);

}  // namespace kelvaris
