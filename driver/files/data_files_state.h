#pragma once

// The adapter's record of the data files read at initialisation.

// FIXME: the module fills this record in.
struct DriverDataFiles {
  int placeholder;
};
