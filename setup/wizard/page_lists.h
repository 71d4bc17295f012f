#pragma once

// The lists the script gives the system check, ISP and settings pages as one text each, read
// into bounded rows: every row has a fixed room, and what a row cannot hold is dropped up to its
// separator, never carried into the next row.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velarion::setupwiz {

// A row of the provider, country, encapsulation and modulation lists holds 99 characters.
inline constexpr std::size_t kRowRoom = 99;
// A picture path holds 259 characters.
inline constexpr std::size_t kPathRoom = 259;

// The text cut to `room` characters.
std::string CutTo(std::string_view text, std::size_t room);

// The first `count` rows of a comma list (none for a count of 0 or less, at most `most_rows`),
// each cut to `room` characters; rows the list does not supply are empty, and the characters
// behind the count-th row are not read.
std::vector<std::string> SplitCommaRows(std::string_view list, int count, int most_rows, std::size_t room);

// One country of the country list: its fields as the row holds them, each ended by its NUL, all
// within the row's room.
struct CountryRow {
  std::string fields;
  // The first field, the one shown and returned.
  std::string Name() const;
};
// The country list: rows each ended by ";", fields within a row separated by ",". A last row
// without its ";" is not counted; rows beyond the 200th are read over and dropped.
inline constexpr int kMostCountries = 200;
std::vector<CountryRow> ParseCountryList(std::string_view list);

// The value of a text's leading decimal digits (0 without any), held at the largest signed
// 32-bit value when it is larger.
std::int32_t LeadingValue(std::string_view text);

// The system check's twelve icon rows.
inline constexpr int kSystemCheckRows = 12;
// The row each result line's icon stands on, for the first `count` lines of the text (CR LF
// between lines): a line of more than 65 characters after the pointer wraps onto two rows, the
// pointer then moving three characters past the CR (one into the next line, so later lines
// count as long from 67 characters on). The pointer never passes the end of the text: after a
// CR LF that ends it, every further line finds no CR LF and takes one row. Lines whose row
// would fall below the twelfth are not drawn.
std::vector<int> IconRowPositions(std::string_view lines, int count);

}  // namespace velarion::setupwiz
