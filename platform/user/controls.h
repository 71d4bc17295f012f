#pragma once

// The system's controls: their class names, styles, messages and notifications, one header
// a class under controls/. The controls keep their state (texts, items, positions, checks) so
// that tests read them back through the same messages the program uses.

#include "platform/user/controls/animation.h"
#include "platform/user/controls/button.h"
#include "platform/user/controls/combo_box.h"
#include "platform/user/controls/common_controls.h"
#include "platform/user/controls/edit.h"
#include "platform/user/controls/image_list.h"
#include "platform/user/controls/list_box.h"
#include "platform/user/controls/progress.h"
#include "platform/user/controls/static.h"
#include "platform/user/controls/tab.h"
#include "platform/user/controls/tooltip.h"
#include "platform/user/controls/up_down.h"
