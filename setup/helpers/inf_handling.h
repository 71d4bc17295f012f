#pragma once

// The INF side of the install run: the placeholder runs of our templates (bytes 0xE4 for the
// first string, 0xE5 for the second), the OEM installation on Windows 2000 and XP, and the
// removal of older OEM copies, found by the marker ";TVX-<name>" that starts every template.

#include <cstddef>
#include <string>
#include <string_view>

namespace velarion::tvxusbvw {

inline constexpr std::size_t kMaxInfTemplate = 65500;
inline constexpr unsigned char kFirstPlaceholder = 0xE4;
inline constexpr unsigned char kSecondPlaceholder = 0xE5;

enum class InfRewrite { NotAsked, Rewritten, Refused };

// Fills the runs in place; the data keeps its length. Each string fills its runs from its
// start, goes on in the next run of its kind when longer than one, and after its last
// character puts a double quote and then blanks up to the line's end. The quote and the
// blanks stop at a CR or LF, which stay: a run exactly as long as its string would otherwise
// have lost the line end and blanked the next line. A null string counts as empty.
void FillPlaceholders(std::string& data, std::string_view first, std::string_view second);
// A string that may go into an INF: a CR, LF or double quote would end the quoted value and
// add lines of its own to a file the system installs with administrator rights.
bool IsPlaceholderText(std::string_view text);

// The file at the path, rewritten in place. Not asked when both strings are null; refused
// untouched when it does not open, is longer than kMaxInfTemplate (a rewrite of the part read
// would have cut it short) or a string is not IsPlaceholderText.
InfRewrite ModifyInfFile(const std::string& path, const char* first, const char* second);
// The Part's form: 1 when the file was rewritten, 0 otherwise.
int ModifyInf(const char* path, const char* first, const char* second);

// Whether the first bytes of a file are the OEM marker of the INF `name`: ";TVX-" exactly,
// then the name in any case.
bool HasOemMarker(std::string_view head, std::string_view name);

// Installs one INF as an OEM INF from a modified temporary copy in `destination`; false
// when the template was refused or the system refused the copy.
bool CopyINF(const std::string& source, const std::string& name, const std::string& destination, const char* first,
             const char* second);
// The OEM copies of the INF in %windir%\inf and %windir%\inf\Other, each with its .pnf.
void DeleteOemInfs(const std::string& name);
void DeleteOemInfsIn(const std::string& name, const std::string& sub_folder);

// The packed file that a name containing ".inf" is read from: the "f" of ".inf" made "_".
std::string PackedName(const std::string& name);
bool IsInfName(std::string_view name);

}  // namespace velarion::tvxusbvw
