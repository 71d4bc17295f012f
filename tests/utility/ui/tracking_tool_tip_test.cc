#include "utility/ui/tracking_tool_tip.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/user/controls.h"
#include "tests/platform/user/ui_test.h"
#include "utility/ui/graph.h"

namespace {

using namespace std::chrono_literals;

// A page-like window at (100, 100) holding a bar graph of 4 pixels a bin whose bins hold
// their own index times 10, with its tracking tool-tip.
class TrackingToolTipTest : public velarion::testing::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    page_ = MakeWindow("Page", WS_POPUP | WS_VISIBLE, RECT{100, 100, 300, 200});
    SetActiveWindow(page_);
    graph_ = MakeGraph(page_, RECT{10, 10, 90, 60});
  }
  void TearDown() override {
    graphs_.clear();
    UiTest::TearDown();
  }

  Graph* MakeGraph(HWND parent, RECT at) {
    HWND control = CreateWindowEx(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_NOTIFY, at.left, at.top, at.right - at.left,
                                  at.bottom - at.top, parent, nullptr, nullptr, nullptr);
    auto graph = std::make_unique<GraphBar>("s", true);
    EXPECT_TRUE(graph->SubclassWindow(control));
    for (int bin = 0; bin < graph->GetBinCount(); ++bin) graph->AddValue(bin * 10, 0);
    EXPECT_TRUE(graph->ToolTip().Create());
    graph->ToolTip().AddTrackTool(graph->m_hWnd);
    graphs_.push_back(std::move(graph));
    return graphs_.back().get();
  }

  void MoveTo(POINT screen) {
    velarion::ui::MoveMouse(screen);
    velarion::ui::PumpMessages();
  }
  HWND Tip(Graph* graph) { return graph->ToolTip().GetSafeHwnd(); }
  std::string TipText(Graph* graph) {
    char text[100] = {};
    GetWindowText(Tip(graph), text, sizeof text);
    return text;
  }
  RECT TipRect(Graph* graph) {
    RECT rect{};
    GetWindowRect(Tip(graph), &rect);
    return rect;
  }

  HWND page_ = nullptr;
  Graph* graph_ = nullptr;
  std::vector<std::unique_ptr<Graph>> graphs_;
};

TEST_F(TrackingToolTipTest, FollowsTheMouseAndAsksTheGraphForItsText) {
  const int half_x = GetSystemMetrics(SM_CXCURSOR) / 2, half_y = GetSystemMetrics(SM_CYCURSOR) / 2;
  // The graph's client area starts at (110, 110) on the screen; bin 3 covers x 122..125.
  MoveTo(POINT{123, 130});
  ASSERT_TRUE(velarion::ui::ToolTipShown(Tip(graph_)));
  EXPECT_EQ(TipText(graph_), "30");
  EXPECT_EQ(TipRect(graph_).left, 123 + half_x);
  EXPECT_EQ(TipRect(graph_).top, 130 + half_y);

  MoveTo(POINT{150, 140});
  EXPECT_EQ(TipText(graph_), "100");
  EXPECT_EQ(TipRect(graph_).left, 150 + half_x);
  EXPECT_EQ(TipRect(graph_).top, 140 + half_y);
}

TEST_F(TrackingToolTipTest, KeepsToTheScreenEdge) {
  velarion::ui::SetScreenSize(200, 180);
  // The tip is held by the size it has from the text it shows; the next texts have as many
  // characters.
  MoveTo(POINT{185, 155});
  MoveTo(POINT{186, 156});
  ASSERT_TRUE(velarion::ui::ToolTipShown(Tip(graph_)));
  RECT tip = TipRect(graph_);
  EXPECT_EQ(tip.right, 200);
  EXPECT_EQ(tip.bottom, 180);
  EXPECT_GT(tip.right - tip.left, 0);
}

TEST_F(TrackingToolTipTest, HidesWhenTheMouseLeaves) {
  MoveTo(POINT{123, 130});
  ASSERT_TRUE(velarion::ui::ToolTipShown(Tip(graph_)));
  // Onto another window of the program: the hook sees the move.
  MoveTo(POINT{250, 150});
  EXPECT_FALSE(velarion::ui::ToolTipShown(Tip(graph_)));

  // Off every window of the program: no mouse message comes, the track timer notices.
  MoveTo(POINT{123, 130});
  ASSERT_TRUE(velarion::ui::ToolTipShown(Tip(graph_)));
  velarion::ui::MoveMouse(POINT{600, 500});
  velarion::ui::RunMessagesFor(150ms);
  EXPECT_TRUE(velarion::ui::ToolTipShown(Tip(graph_))) << "the timer has not run yet";
  velarion::ui::RunMessagesFor(100ms);
  EXPECT_FALSE(velarion::ui::ToolTipShown(Tip(graph_)));
}

TEST_F(TrackingToolTipTest, TwoGraphsSwitchTheTipAtOnce) {
  Graph* second = MakeGraph(page_, RECT{100, 10, 180, 60});
  MoveTo(POINT{123, 130});
  ASSERT_TRUE(velarion::ui::ToolTipShown(Tip(graph_)));
  MoveTo(POINT{205, 130});
  EXPECT_FALSE(velarion::ui::ToolTipShown(Tip(graph_)));
  EXPECT_TRUE(velarion::ui::ToolTipShown(Tip(second)));
  EXPECT_EQ(TipText(second), "10") << "client x 5 is bin 1 of the second graph";
}

TEST_F(TrackingToolTipTest, HidesAtTheFirstMoveAfterTheProgramIsDeactivated) {
  MoveTo(POINT{123, 130});
  ASSERT_TRUE(velarion::ui::ToolTipShown(Tip(graph_)));
  velarion::ui::ActivateOtherApplication();
  velarion::ui::PumpMessages();
  EXPECT_TRUE(velarion::ui::ToolTipShown(Tip(graph_))) << "nothing moved yet";
  MoveTo(POINT{124, 131});
  EXPECT_FALSE(velarion::ui::ToolTipShown(Tip(graph_)));
}

TEST_F(TrackingToolTipTest, DestroyedWhileShowingLeavesNoTimerBehind) {
  MoveTo(POINT{123, 130});
  ASSERT_TRUE(velarion::ui::ToolTipShown(Tip(graph_)));
  HWND tip = Tip(graph_);
  graphs_.clear();
  EXPECT_FALSE(IsWindow(tip));
  // A timer left behind would call into the destroyed instance here.
  velarion::ui::MoveMouse(POINT{600, 500});
  EXPECT_TRUE(velarion::ui::RunMessagesFor(1s));
}

}  // namespace
