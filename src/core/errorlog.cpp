#include "core/errorlog.h"
