#include "driver/wan/rfc2364.h"
