#include "driver/wan/pppoe.h"
