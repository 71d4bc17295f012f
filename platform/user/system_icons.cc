// The system's own icons (LoadIcon with no instance): our drawings in the classic colours, a
// sign on a round or three-cornered ground, so a page's icon can be told by its colours.

#include <array>
#include <map>
#include <memory>

#include "platform/core/lock.h"
#include "platform/resources/resource_formats.h"
#include "platform/user/icon_resource.h"

namespace velarion::ui {
namespace {

// The triangle, window and sign positions in Draw are literal numbers for a 32-pixel square, so
// they must change together with this.
constexpr int kSize = 32;
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);

// A sign of 8 x 10 cells drawn at 2 pixels a cell, centred on the ground.
using Sign = std::array<const char*, 10>;
// A '#' is drawn in the ink colour and anything else leaves the ground showing. Each row needs
// eight characters, because Draw reads columns 0 to 7 unchecked.
constexpr Sign kQuestionSign = {"..####..", ".##..##.", ".....##.", "....##..", "...##...",
                                "...##...", "........", "...##...", "...##...", "........"};
constexpr Sign kInformationSign = {"...##...", "...##...", "........", "..###...", "...##...",
                                   "...##...", "...##...", "...##...", "..####..", "........"};
constexpr Sign kExclamationSign = {"...##...", "...##...", "...##...", "...##...", "...##...",
                                   "...##...", "........", "...##...", "...##...", "........"};
// Only seven rows are used, 14 pixels in all: started at row 9 the cross fills rows 9 to 22, the
// exact middle.
constexpr Sign kCrossSign = {"##....##", ".##..##.", "..####..", "...##...", "..####..",
                             ".##..##.", "##....##", "........", "........", "........"};

enum class Ground { kRound, kThreeCornered, kWindow };

// Paints the ground first and the sign over it. Pixels outside the ground keep the mask colour,
// and a null sign leaves the ground plain.
std::shared_ptr<gdi::Surface> Draw(Ground ground, COLORREF fill, const Sign* sign, COLORREF ink, int sign_top) {
  auto surface = gdi::Surface::Create(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      COLORREF colour = resources::kIconMaskColour;
      if (ground == Ground::kRound) {
        // Doubled coordinates put the centre between pixels 15 and 16 without fractions. The fill
        // reaches a radius of 14.5 pixels and the black ring 15.5: pixel (0, 15) gives 31 * 31 + 1
        // = 962, just over 961, and stays mask.
        int dx = 2 * x - (kSize - 1), dy = 2 * y - (kSize - 1);
        int distance = dx * dx + dy * dy;
        if (distance <= 29 * 29) colour = fill;
        else if (distance <= 31 * 31) colour = kBlack;
      } else if (ground == Ground::kThreeCornered) {
        // Apex at the top middle, base on row 29.
        int half = (y - 2) / 2 + 1;
        // The sides step out one pixel every two rows: row 2 covers x 14 to 17 and row 29 covers x
        // 1 to 30.
        if (y >= 2 && y <= 29 && x >= 15 - half && x <= 16 + half) colour = (y == 29 || x == 15 - half || x == 16 + half) ? kBlack : fill;
      } else {
        // A window 28 wide and 24 high. The title bar test comes first, so rows 4 to 8 are navy
        // from edge to edge and the black outline starts below them.
        if (x >= 2 && x <= 29 && y >= 4 && y <= 27) colour = (y < 9) ? RGB(0, 0, 128) : (x == 2 || x == 29 || y == 27) ? kBlack : fill;
      }
      surface->SetPixel(x, y, colour);
    }
  }
  if (sign != nullptr) {
    for (int row = 0; row < 10; ++row) {
      for (int column = 0; column < 8; ++column) {
        if ((*sign)[static_cast<std::size_t>(row)][column] != '#') continue;
        // The four values of k cover a 2 x 2 cell: k % 2 steps right, k / 2 steps down. Starting
        // at x 8, the sign spans x 8 to 23.
        for (int k = 0; k < 4; ++k) surface->SetPixel(8 + column * 2 + k % 2, sign_top + row * 2 + k / 2, ink);
      }
    }
  }
  return surface;
}

}  // namespace

// Draws an icon on its first request and returns the same surface from then on, so a caller that
// painted on it would change it for everyone. The lock is held while drawing, so two threads
// cannot make the same icon twice.
std::shared_ptr<gdi::Surface> SystemIconSurface(WORD id) {
  static core::Lock lock;
  // Allocated and not deleted, so it outlives the destruction of static objects at exit.
  static auto& made VEL_GUARDED_BY(lock) = *new std::map<WORD, std::shared_ptr<gdi::Surface>>;
  core::LockGuard guard(lock);
  if (auto found = made.find(id); found != made.end()) return found->second;
  std::shared_ptr<gdi::Surface> surface;
  switch (id) {
    case 32512: surface = Draw(Ground::kWindow, kWhite, nullptr, kBlack, 0); break;                        // application
    case 32513: surface = Draw(Ground::kRound, RGB(255, 0, 0), &kCrossSign, kWhite, 9); break;             // error
    case 32514: surface = Draw(Ground::kRound, kWhite, &kQuestionSign, RGB(0, 0, 255), 6); break;          // question
    case 32515: surface = Draw(Ground::kThreeCornered, RGB(255, 255, 0), &kExclamationSign, kBlack, 9); break;  // warning
    case 32516: surface = Draw(Ground::kRound, kWhite, &kInformationSign, RGB(0, 0, 255), 6); break;       // information
    // An unknown id returns before the map is touched and leaves no entry behind.
    default: return nullptr;
  }
  made[id] = surface;
  return surface;
}

}  // namespace velarion::ui
