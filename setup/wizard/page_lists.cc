/*
 * Turns the script's list texts into bounded rows, numbers and icon positions, each in one forward
 * pass. The functions share no state and do not call each other. Input that does not fit is
 * dropped without any report.
 */
#include "setup/wizard/page_lists.h"

#include <algorithm>
#include <limits>

namespace velarion::setupwiz {

std::string CutTo(std::string_view text, std::size_t room) { return std::string(text.substr(0, room)); }

std::vector<std::string> SplitCommaRows(std::string_view list, int count, int most_rows, std::size_t room) {
  // The inner max keeps the upper bound from falling below 0, since std::clamp needs its bounds in
  // order.
  std::vector<std::string> rows(static_cast<std::size_t>(std::clamp(count, 0, std::max(most_rows, 0))));
  std::size_t row = 0;
  for (char c : list) {
    if (row >= rows.size()) break;
    if (c == ',') {
      ++row;
    } else if (rows[row].size() < room) {
      rows[row] += c;
    }
  }
  return rows;
}

std::string CountryRow::Name() const { return fields.substr(0, fields.find('\0')); }

std::vector<CountryRow> ParseCountryList(std::string_view list) {
  std::vector<CountryRow> rows;
  CountryRow current;
  // Every field ends in its NUL inside the row, so a character is kept only while it and the
  // NUL of its field still fit; a field that begins with no room left is dropped whole.
  bool field_fits = true;
  for (char c : list) {
    if (c == ',' || c == ';') {
      // A full field of 98 characters leaves the 99th place for its NUL; the next field then finds
      // no room.
      if (field_fits && current.fields.size() < kRowRoom) {
        current.fields += '\0';
      }
      field_fits = current.fields.size() < kRowRoom;
      if (c == ';') {
        if (static_cast<int>(rows.size()) < kMostCountries) rows.push_back(current);
        current = CountryRow{};
        field_fits = true;
      }
    } else if (field_fits && current.fields.size() + 1 < kRowRoom) {
      current.fields += c;
    }
  }
  return rows;
}

std::int32_t LeadingValue(std::string_view text) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Capping at every digit keeps the product far inside 64 bits, however long the digit run.
    value = std::min(kMost, value * 10 + (c - '0'));
  }
  return static_cast<std::int32_t>(value);
}

std::vector<int> IconRowPositions(std::string_view lines, int count) {
  std::vector<int> positions;
  std::size_t pointer = 0;
  int position = 0;
  for (int line = 0; line < count; ++line) {
    if (position >= kSystemCheckRows) break;
    positions.push_back(position);
    std::size_t end = lines.find("\r\n", pointer);
    if (end != std::string_view::npos) {
      // A first line of 66 characters takes rows 0 and 1, so the second icon stands on row 2.
      if (end - pointer > 65) ++position;
      pointer = std::min(end + 3, lines.size());
    }
    ++position;
  }
  return positions;
}

}  // namespace velarion::setupwiz
