#include "driver/wan/tapi.h"
