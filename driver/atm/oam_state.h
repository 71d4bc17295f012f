#pragma once

// The adapter's record of the OAM loopback and continuity supervision.

// FIXME: the module fills this record in.
struct OamState {
  int placeholder;
};
