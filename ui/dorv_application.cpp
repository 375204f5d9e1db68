#include "dorv_application.h"
