#pragma once

// The adapter's record of the line state machine, its CMV messages and results.

// FIXME: the module fills this record in.
struct LineState {
  int placeholder;
};
