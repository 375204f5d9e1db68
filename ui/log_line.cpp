#include "log_line.h"
